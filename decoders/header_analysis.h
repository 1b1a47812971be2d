// Analysis of a received header block and the name formatters that turn the
// name fields of KC and Z1013 headers into PC text (code page 1252).
#pragma once
#include <cstdint>

namespace bandix {

struct MappedChar {
    char c;
    bool blank;
};

MappedChar MapKCChar(std::uint8_t c);
// Writes a terminated text into dest and returns its length (at most 12).
int FormatKCName(char dest[32], const std::uint8_t header[11]);
// From bytes 16..31 of the first 32-byte block of a Z1013 file (at most 16).
int FormatZ1013Name(char dest[32], const std::uint8_t block[32]);
// Sets ReceivedFileType, shows the name in the status line and returns the
// expected size of the whole file (SizeUnknown when the header does not tell).
std::int32_t AnalyzeKCHeader(const std::uint8_t block[128]);
// The same size alone, without touching anything.
std::int32_t AnnouncedKCSize(const std::uint8_t block[128]);

} // namespace bandix
