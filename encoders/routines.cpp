#include "encoders/encoders.h"

namespace bandix {

std::uint64_t LeastSendSamples(int sendCoding, std::uint64_t dataBytes) {
    // Per byte: KC85 eight bits of at least 11 samples and the 39 of the
    // byte end; MPM eight swings of 5; Zeppo eight of 4; Z1013 sixteen bits a
    // word of at least 9; BASICODE eleven bits of 18.
    constexpr std::uint64_t PerByte[] = {0, 8 * 11 + 39, 8 * 5, 8 * 4, 8 * 9, 11 * 18};
    if (sendCoding < 1 || sendCoding > 5)
        return 0;
    const std::uint64_t perByte = PerByte[sendCoding];
    return dataBytes > UINT64_MAX / perByte ? UINT64_MAX : dataBytes * perByte;
}

} // namespace bandix
