#include "decoders/mpm.h"

#include "decoders/decoders.h"
#include "decoders/kc85.h"
#include "engine/transfer.h"

#include <algorithm>

namespace bandix {
namespace {

// Half-wave lengths in samples at 22050 Hz as the Turbo MPM decoder reads them.
struct MPMReadTiming {
    std::uint16_t OneBitSwing;   // a bit half-wave this long or longer is a 1
    std::uint16_t LongSwing;     // leader half-waves are shorter; the sync is two this long or longer
};
constexpr MPMReadTiming MPMRead = {9, 10};

// Through the front end the band limit draws a 0 out after a 1 and cuts a 1
// short after a 0. There the 0/1 limit after each kind of bit lies halfway
// between the lengths of the 0s and 1s lately read after such a bit (in
// sixteenths of a sample, starting from the written lengths), at most a
// sample off the design's limit. The sync's long half-waves count as a 1.
struct BitHistory {
    bool lastOne = true;
    std::uint16_t mean[2][2] = {{5 * 16, 12 * 16}, {5 * 16, 12 * 16}};  // [bit before][bit]
};
BitHistory History;

bool ReadMPMBit(bool feedback) {
    const std::uint16_t swing = ReadSwing();
    if (!feedback)
        return swing >= MPMRead.OneBitSwing;
    std::uint16_t(&mean)[2] = History.mean[History.lastOne];
    // A sample above or below the design's limit once the halfway point
    // (mean0 + mean1) / 32 lies at least three quarters of a sample from it.
    const unsigned sum = mean[0] + mean[1];
    const unsigned design = MPMRead.OneBitSwing;
    const unsigned centre = design * 128u - 64u;  // sum * 4 at the design's halfway point
    const unsigned limit = sum * 4u >= centre + 96u ? design + 1u : sum * 4u <= centre - 96u ? design - 1u : design;
    const bool one = swing >= limit;
    const unsigned length = std::min<unsigned>(swing, 40u) * 16u;
    mean[one] = static_cast<std::uint16_t>((7u * mean[one] + length) / 8u);
    History.lastOne = one;
    return one;
}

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
        if (ReadSwing() >= MPMRead.LongSwing) {
            History.lastOne = true;
            return;
        }
    }
}

} // namespace

std::uint8_t ReadMPMByte() {
    const bool feedback = ReceiveThroughFrontEnd();
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value >>= 1;
        if (ReadMPMBit(feedback))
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
    History = BitHistory();
    ReceiveNumberedBlocks(ReadMPMBlock, TextMPM, " %02X%c");
}

} // namespace bandix
