/*
 * Turns BASICODE bytes into status line characters.
 */
#include "codings/basicode.h"

namespace bandix {

char BasicodeDisplayForm(std::uint8_t c) {
    // Tested before masking, so 0x8D gives '.', not 0.
    if (c == 0x0D)
        return 0;
    c &= 0x7F;
    if ((c >= 0x01 && c <= 0x1F) || c == 0x7F)
        return '.';
    return static_cast<char>(c);
}

} // namespace bandix
