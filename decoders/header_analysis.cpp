/*
 * Turns header name bytes into terminated PC text and joins it with the addresses found by
 * ClassifyKCHeader into one status line. KC characters pass through MapKCChar, whose blank flag
 * lets AppendMapped trim a field; Z1013 names are copied without that table. The announced size
 * comes from the same classification whether or not the header is also shown.
 */
#include "decoders/header_analysis.h"

#include <cstring>

#include "codings/kc_header.h"
#include "decoders/block_progress.h"
#include "engine/file_kinds.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Header offsets.
constexpr int Z1013NameField = 16, Z1013NameLength = 16;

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
    // Blanks inside the field stay, those behind it are dropped; a field with no visible character
    // gives back the length passed in.
    return visibleEnd;
}

} // namespace

MappedChar MapKCChar(std::uint8_t c) {
    c &= 0x7F;
    // The table goes first, so a code up to 0x20 that it lists counts as visible.
    for (const KCCharPair &pair : KCCharTable)
        if (pair.kc == c)
            return {static_cast<char>(pair.pc), false};
    if (c <= 0x20)
        return {' ', true};
    return {static_cast<char>(c), false};
}

int FormatKCName(char dest[32], const std::uint8_t header[11]) {
    const bool basic = (header[0] & 0x80) != 0;
    const std::uint8_t *name = header + (basic ? BasicNameOffset : KCNameOffset);
    const std::uint8_t *type = header + (basic ? KCBasicMarkerOffset : KCTypeOffset);
    int length = AppendMapped(dest, 0, name, 8);
    const int point = length;
    dest[length++] = '.';
    length = AppendMapped(dest, length, type, 3);
    // With TEST and three blank type characters, length is 5 and point 4, so the terminator
    // overwrites the point.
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
        // Only a visible byte moves the end, so inner blanks survive and an all-blank field gives
        // an empty text.
        if (c > 0x20)
            length = i + 1;
    }
    dest[length] = 0;
    return length;
}

std::int32_t AnnouncedKCSize(const std::uint8_t block[128]) { return ClassifyKCHeader(block).announced; }

std::int32_t AnalyzeKCHeader(const std::uint8_t block[128]) {
    std::uint8_t header[128];
    std::memcpy(header, block, sizeof header);
    // At most 12 name characters and three addresses of 5 make 27, which fits with the terminator.
    char text[32];
    FormatKCName(text, header);

    const KCHeaderClass c = ClassifyKCHeader(header);
    if (c.kind == KCHeaderKind::BasicWithLength) {
        AppendAddress(text, c.basicLength);
    } else if (c.kind == KCHeaderKind::Machine) {
        AppendAddress(text, c.load);
        AppendAddress(text, c.end);
        if (c.addresses > 2)
            AppendAddress(text, c.start);
    }
    ReceivedFileType = static_cast<std::uint8_t>(c.fileType);
    ShowStatus(text);
    return c.announced;
}

} // namespace bandix
