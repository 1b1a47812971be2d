#include "encoders/mpm.h"

#include "encoders/encoders.h"
#include "encoders/kc85.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Lengths in samples at 22050 Hz as the Turbo MPM encoder writes them.
struct MPMWriteTiming {
    std::int16_t OneBitSwing;
    std::int16_t ZeroBitSwing;
    std::int16_t LeaderWave;     // full wave, about 2205 Hz
    std::int16_t SyncWave;       // full wave in front of the block number
    std::int16_t HeaderLeader;   // leader waves before the first block
    std::int16_t BlockLeader;    // before every later block
};
constexpr MPMWriteTiming MPMWrite = {12, 5, 10, 24, 4096, 112};


} // namespace

void SendMPMByte(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit, value >>= 1)
        WriteSwing((value & 1) ? MPMWrite.OneBitSwing : MPMWrite.ZeroBitSwing);
}

void SendMPMBlock(std::uint8_t number, const std::uint8_t block[128], std::int16_t leaderCount) {
    for (std::int16_t i = 0; i < leaderCount; ++i)
        WriteFullWave(MPMWrite.LeaderWave);
    WriteFullWave(MPMWrite.SyncWave);
    SendMPMByte(number);
    std::uint8_t check = 0;
    for (int i = 0; i < 128; ++i) {
        check ^= block[i];
        SendMPMByte(block[i]);
    }
    SendMPMByte(check);
}

std::int16_t MPMLeaderCount(bool firstBlock) {
    return firstBlock ? MPMWrite.HeaderLeader : MPMWrite.BlockLeader;
}

// The blocks as in the KC85 coding; each block's number is shown once the
// block is written, without a blank in front.
void SendMPM() {
    SendNumberedBlocks(SendMPMBlock, TextMPM, {"%02X<", true}, MPMWrite.HeaderLeader, MPMWrite.BlockLeader);
}

} // namespace bandix
