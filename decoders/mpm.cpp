#include "decoders/mpm.h"

#include "decoders/decoders.h"
#include "decoders/kc85.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Half-wave lengths in samples at 22050 Hz as the Turbo MPM decoder reads them.
struct MPMReadTiming {
    std::uint16_t OneBitSwing;   // a bit half-wave this long or longer is a 1
    std::uint16_t LongSwing;     // leader half-waves are shorter; the sync is two this long or longer
};
constexpr MPMReadTiming MPMRead = {9, 10};


void FindBlockStart(std::uint16_t leaderCount) {
    for (;;) {
        for (std::uint16_t left = leaderCount; left > 0;) {
            if (ReadSwing() >= MPMRead.LongSwing)
                left = leaderCount;
            else
                --left;
        }
        while (ReadSwing() < MPMRead.LongSwing) {
        }
        if (ReadSwing() >= MPMRead.LongSwing)
            return;
    }
}

} // namespace

std::uint8_t ReadMPMByte() {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value >>= 1;
        if (ReadSwing() >= MPMRead.OneBitSwing)
            value |= 0x80;
    }
    return static_cast<std::uint8_t>(value);
}

bool ReadMPMBlock(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount) {
    FindBlockStart(leaderCount);
    received = static_cast<std::uint16_t>((received & 0xFF00) | ReadMPMByte());
    std::uint8_t sum = 0;
    std::uint8_t exclusive = 0;
    for (int i = 0; i < 128; ++i) {
        block[i] = ReadMPMByte();
        sum = static_cast<std::uint8_t>(sum + block[i]);
        exclusive ^= block[i];
    }
    // Tapes in the field carry either check: the exclusive-or (what the
    // Turbo MPM encoders write) or the sum of the KC85 standard coding.
    std::uint8_t check = ReadMPMByte();
    return check == sum || check == exclusive;
}

void ReceiveMPM() {
    ReceiveNumberedBlocks(ReadMPMBlock, TextMPM, " %02X%c");
}

} // namespace bandix
