#include "decoders/kc85.h"

#include "decoders/decoders.h"
#include "decoders/header_analysis.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Lengths in samples at 22050 Hz as the KC85 standard decoder reads them.
struct KC85ReadTiming {
    std::uint16_t OneBitWave;        // full wave of at least this: a 1
    std::uint16_t LeaderWaveMin;     // full leader wave
    std::uint16_t LeaderWaveMax;
    std::uint16_t LeaderSwingMin;    // half-wave still counted as leader
    std::uint16_t SeparatorSwingMin; // first half of the separator
    std::uint16_t SeparatorSwingMax;
    std::uint16_t SeparatorWaveMin;  // both halves together
    std::uint16_t SeparatorWaveMax;
    std::uint16_t HeaderLeader;      // leader waves in a row before the header
    std::uint16_t BlockLeader;       // before every later block
};
constexpr KC85ReadTiming KC85Read = {17, 17, 26, 8, 14, 25, 27, 50, 300, 16};

constexpr std::uint16_t NoBlock = 0xFFFF;
constexpr std::uint8_t EndBlock = 0xFF;

// Waits for `leaderCount` leader waves in a row and the separator behind them.
void FindBlockStart(std::uint16_t leaderCount) {
    for (;;) {
        for (std::uint16_t left = leaderCount; left > 0;) {
            std::uint16_t wave = ReadFullWave();
            if (wave < KC85Read.LeaderWaveMin || wave > KC85Read.LeaderWaveMax)
                left = leaderCount;
            else
                --left;
        }
        for (;;) {
            std::uint16_t swing = ReadSwing();
            if (swing > KC85Read.SeparatorSwingMax || swing < KC85Read.LeaderSwingMin)
                break;  // not a KC85 signal: search the leader again
            if (swing < KC85Read.SeparatorSwingMin)
                continue;  // still leader
            std::uint32_t wave = swing + ReadSwing();
            if (wave >= KC85Read.SeparatorWaveMin && wave <= KC85Read.SeparatorWaveMax)
                return;
        }
    }
}

} // namespace

std::uint8_t ReadKC85Byte() {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value >>= 1;
        if (ReadFullWave() >= KC85Read.OneBitWave)
            value |= 0x80;
    }
    ReadFullWave();  // the byte's end wave
    return static_cast<std::uint8_t>(value);
}

bool ReadKC85Block(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount) {
    FindBlockStart(leaderCount);
    received = static_cast<std::uint16_t>((received & 0xFF00) | ReadKC85Byte());
    std::uint8_t sum = 0;
    for (int i = 0; i < 128; ++i) {
        block[i] = ReadKC85Byte();
        sum = static_cast<std::uint8_t>(sum + block[i]);
    }
    return ReadKC85Byte() == sum;
}

void ReceiveNumberedBlocks(BlockReader reader, int statusText, const char *cellFormat) {
    ShowStatus(static_cast<TextOrNumber>(statusText));
    BlockProgress p;
    InitProgress(p, cellFormat, 4);
    std::uint8_t block[128];

    do {
        p.Accepted = reader(p.Received, block, KC85Read.HeaderLeader);
        p.Expected = p.Received <= 1 ? p.Received : NoBlock;  // a header is numbered 0 (KC87) or 1
        UpdateProgress(p);
    } while (!p.Accepted);
    AppendDataBlock(block, 128);
    std::int32_t expectedSize = AnalyzeKCHeader(block);

    for (;;) {
        p.Expected = static_cast<std::uint16_t>((p.Expected + 1) & 0xFF);
        do {
            p.Accepted = reader(p.Received, block, KC85Read.BlockLeader);
            // The encoder numbers the last block 0xFF: a sound one ends the
            // file wherever it comes, unless 0xFF is due by counting anyway.
            if (p.Received == EndBlock && p.Accepted && p.Expected != EndBlock) {
                p.Expected = EndBlock;
                expectedSize = 0;
            }
            UpdateProgress(p);
        } while (!p.Accepted);
        AppendDataBlock(block, 128);
        if (DataRemaining() >= expectedSize)
            return;
    }
}

void ReceiveKC85() {
    ReceiveNumberedBlocks(ReadKC85Block, TextKC85, " %02X%c");
}

} // namespace bandix
