// What the BASICODE decoder and encoder share.
#pragma once
#include <cstdint>

namespace bandix {

// The characters of a received or sent text that the status line shows.
inline constexpr int BasicodeLineLength = 31;

// How a BASICODE character shows in the status line: 0 for the line end
// (0x0D, which ends the line shown), '.' for a control character, else the
// character without its top bit.
char BasicodeDisplayForm(std::uint8_t c);

} // namespace bandix
