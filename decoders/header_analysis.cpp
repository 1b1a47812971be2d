#include "decoders/header_analysis.h"

#include <cstring>

#include "decoders/block_progress.h"
#include "engine/file_kinds.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// KC characters that differ from the PC's (code page 1252).
struct CharPair {
    std::uint8_t kc;
    std::uint8_t pc;
};
constexpr CharPair KCCharTable[] = {
    {0x5C, 0x7C},  // |
    {0x5D, 0xAC},  // ¬
    {0x7B, 0xE4},  // ä
    {0x7C, 0xF6},  // ö
    {0x7D, 0xFC},  // ü
    {0x7E, 0xDF},  // ß
};

// Header offsets.
constexpr int NameField = 0, TypeField = 8;           // KC85/KC87 header
constexpr int BasicTypeField = 0, BasicNameField = 3; // BASIC header
constexpr int BasicLength = 11;
constexpr int ZeroTestField = 12;
constexpr int AddressCount = 16, LoadAddress = 17, EndAddress = 19, StartAddress = 21;
constexpr int Z1013NameField = 16, Z1013NameLength = 16;

std::uint16_t Word(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Appends `count` mapped characters and cuts the text behind the last visible
// one; returns the new length.
int AppendMapped(char *dest, int length, const std::uint8_t *field, int count) {
    int visibleEnd = length;
    for (int i = 0; i < count; ++i) {
        MappedChar m = MapKCChar(field[i]);
        dest[length++] = m.c;
        if (!m.blank)
            visibleEnd = length;
    }
    return visibleEnd;
}

} // namespace

MappedChar MapKCChar(std::uint8_t c) {
    c &= 0x7F;
    for (const CharPair &pair : KCCharTable)
        if (pair.kc == c)
            return {static_cast<char>(pair.pc), false};
    if (c <= 0x20)
        return {' ', true};
    return {static_cast<char>(c), false};
}

int FormatKCName(char dest[32], const std::uint8_t header[11]) {
    const bool basic = (header[0] & 0x80) != 0;
    const std::uint8_t *name = header + (basic ? BasicNameField : NameField);
    const std::uint8_t *type = header + (basic ? BasicTypeField : TypeField);
    int length = AppendMapped(dest, 0, name, 8);
    const int point = length;
    dest[length++] = '.';
    length = AppendMapped(dest, length, type, 3);
    if (length == point + 1)
        length = point;  // no visible type: no point either
    dest[length] = 0;
    return length;
}

int FormatZ1013Name(char dest[32], const std::uint8_t block[32]) {
    int length = 0;
    for (int i = 0; i < Z1013NameLength; ++i) {
        std::uint8_t c = block[Z1013NameField + i];
        dest[i] = c <= 0x20 ? ' ' : static_cast<char>(c);
        if (c > 0x20)
            length = i + 1;
    }
    dest[length] = 0;
    return length;
}

std::int32_t AnnouncedKCSize(const std::uint8_t block[128]) {
    const std::uint8_t marker = block[BasicTypeField];
    const bool sameMarker = block[1] == marker && block[2] == marker;
    const int addresses = block[AddressCount];
    if (sameMarker && (marker == 0xD3 || marker == 0xD7))
        return static_cast<std::int32_t>(Word(block + BasicLength)) + 14;
    if (sameMarker && marker >= 0xD3 && marker <= 0xDA)
        return SizeUnknown;
    if (addresses >= 2 && addresses <= 10)
        return static_cast<std::uint16_t>(Word(block + EndAddress) - Word(block + LoadAddress)) + 128;
    return SizeUnknown;
}

std::int32_t AnalyzeKCHeader(const std::uint8_t block[128]) {
    std::uint8_t header[128];
    std::memcpy(header, block, sizeof header);
    std::int32_t size = SizeUnknown;
    char text[32];
    FormatKCName(text, header);

    const std::uint8_t marker = header[BasicTypeField];
    const bool sameMarker = header[1] == marker && header[2] == marker;
    const int addresses = header[AddressCount];
    if (sameMarker && (marker == 0xD3 || marker == 0xD7)) {
        std::uint16_t length = Word(header + BasicLength);
        size = static_cast<std::int32_t>(length) + 14;
        AppendAddress(text, length);
        ReceivedFileType = FileTypeBasic;
    } else if (sameMarker && marker >= 0xD3 && marker <= 0xDA) {
        ReceivedFileType = FileTypeBasic;
    } else if (addresses >= 2 && addresses <= 10) {
        std::uint16_t load = Word(header + LoadAddress);
        std::uint16_t end = Word(header + EndAddress);
        size = static_cast<std::uint16_t>(end - load) + 128;
        AppendAddress(text, load);
        AppendAddress(text, end);
        if (addresses > 2)
            AppendAddress(text, Word(header + StartAddress));
        ReceivedFileType = FileTypeMachine;
    } else {
        const std::uint8_t *z = header + ZeroTestField;
        ReceivedFileType = (z[0] | z[1] | z[2] | z[3]) != 0 ? FileTypeBasic : FileTypeMachine;
    }
    ShowStatus(text);
    return size;
}

} // namespace bandix
