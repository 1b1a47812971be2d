// What a KC header says about the file behind it, decided in one place for
// the decoders (a received header), the tape images and the file details.
// Pure: reads the 128 bytes and nothing else.
#pragma once
#include <cstdint>

#include "engine/file_kinds.h"
#include "engine/state.h"

namespace bandix {

// Little-endian words, as the home computers keep them.
inline std::uint16_t ReadWord(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void WriteWord(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The KC characters that differ from the PC's (code page 1252); every other
// character is the same on both.
struct KCCharPair {
    std::uint8_t kc;
    std::uint8_t pc;
};
inline constexpr KCCharPair KCCharTable[] = {
    {0x5C, 0x7C},  // |
    {0x5D, 0xAC},  // ¬
    {0x7B, 0xE4},  // ä
    {0x7C, 0xF6},  // ö
    {0x7D, 0xFC},  // ü
    {0x7E, 0xDF},  // ß
};

// KCHeader: 128 bytes in front of a machine program.
inline constexpr int KCHeaderSize = 128;
inline constexpr int KCNameOffset = 0;
inline constexpr int KCNameWidth = 8;
inline constexpr int KCTypeOffset = 8;
inline constexpr int KCTypeWidth = 3;
inline constexpr int KCNameFieldWidth = 11;      // name and type
inline constexpr int KCArgCountOffset = 16;
inline constexpr int KCLoadOffset = 17;
inline constexpr int KCEndOffset = 19;
inline constexpr int KCStartOffset = 21;
inline constexpr int KCZ1013HeaderOffset = 96;   // a Z1013Header carried in a KC header

// BasicFile: a length word, then the program text from 0x0401 on.
inline constexpr int BasicLengthSize = 2;
inline constexpr std::uint16_t BasicTextAddress = 0x0401;
// BasicHeader: 11 bytes in front of a BasicFile on a KC85 tape.
inline constexpr int BasicHeaderSize = 11;
inline constexpr int BasicMarkerWidth = 3;
inline constexpr int BasicNameOffset = 3;

// The fields a KC header is classified by besides those.
inline constexpr int KCBasicMarkerOffset = 0;    // a BASIC header: its marker three times
inline constexpr int KCBasicLengthOffset = BasicHeaderSize;   // the BASIC program's length word
inline constexpr int KCZeroTestOffset = 12;      // four bytes: zero in a machine program's header
// A BASIC program's file on tape: its length, the 11-byte header and the
// length word and end byte around the text.
inline constexpr std::int32_t KCBasicSizeExtra = 14;

enum class KCHeaderKind {
    BasicWithLength,   // marker 0xD3 or 0xD7: a BASIC program that tells its length
    Basic,             // another marker 0xD4..0xDA: BASIC data
    Machine,           // 2..10 addresses
    Unclear,           // neither; `guessedType` by the zero test
};

struct KCHeaderClass {
    KCHeaderKind kind = KCHeaderKind::Unclear;
    int fileType = FileTypeMachine;   // what the data are taken for
    int addresses = 0;                // the address count as it stands
    std::uint16_t basicLength = 0;    // BasicWithLength
    std::uint16_t load = 0, end = 0, start = 0;   // the address fields as they stand
    // The bytes of the whole file as the header announces them (with the
    // header); SizeUnknown where it does not tell.
    std::int32_t announced = SizeUnknown;
};

inline KCHeaderClass ClassifyKCHeader(const std::uint8_t *h) {
    KCHeaderClass c;
    const std::uint8_t marker = h[KCBasicMarkerOffset];
    const bool sameMarker = h[KCBasicMarkerOffset + 1] == marker && h[KCBasicMarkerOffset + 2] == marker;
    c.addresses = h[KCArgCountOffset];
    c.load = ReadWord(h + KCLoadOffset);
    c.end = ReadWord(h + KCEndOffset);
    c.start = ReadWord(h + KCStartOffset);
    if (sameMarker && (marker == 0xD3 || marker == 0xD7)) {
        c.kind = KCHeaderKind::BasicWithLength;
        c.fileType = FileTypeBasic;
        c.basicLength = ReadWord(h + KCBasicLengthOffset);
        c.announced = static_cast<std::int32_t>(c.basicLength) + KCBasicSizeExtra;
    } else if (sameMarker && marker >= 0xD3 && marker <= 0xDA) {
        c.kind = KCHeaderKind::Basic;
        c.fileType = FileTypeBasic;
    } else if (c.addresses >= 2 && c.addresses <= 10) {
        c.kind = KCHeaderKind::Machine;
        c.fileType = FileTypeMachine;
        c.announced = static_cast<std::uint16_t>(c.end - c.load) + KCHeaderSize;
    } else {
        const std::uint8_t *z = h + KCZeroTestOffset;
        c.kind = KCHeaderKind::Unclear;
        c.fileType = (z[0] | z[1] | z[2] | z[3]) != 0 ? FileTypeBasic : FileTypeMachine;
    }
    return c;
}

} // namespace bandix
