#include "encoders/kc85.h"

#include <cstdio>

#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Full-wave lengths in samples at 22050 Hz as the KC85 standard encoder writes them.
struct KC85WriteTiming {
    std::int16_t OneBitWave;     // about 1050 Hz
    std::int16_t ZeroBitWave;    // about 2005 Hz
    std::int16_t SeparatorWave;  // byte end and block separator, about 565 Hz
    std::int16_t LeaderWave;
    std::int16_t HeaderLeader;   // leader waves before the first block
    std::int16_t BlockLeader;    // before every later block
};
constexpr KC85WriteTiming KC85Write = {21, 11, 39, 21, 2560, 160};

constexpr std::uint8_t FirstBlock = 1;  // what the KC85 loads; a KC87 takes it as well
constexpr std::uint8_t EndBlock = 0xFF;

} // namespace

void SendKC85Byte(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit, value >>= 1)
        WriteFullWave((value & 1) ? KC85Write.OneBitWave : KC85Write.ZeroBitWave);
    WriteFullWave(KC85Write.SeparatorWave);
}

void SendKC85Block(std::uint8_t number, const std::uint8_t block[128], std::int16_t leaderCount) {
    for (std::int16_t i = 0; i < leaderCount; ++i)
        WriteFullWave(KC85Write.LeaderWave);
    WriteFullWave(KC85Write.SeparatorWave);
    SendKC85Byte(number);
    std::uint8_t check = 0;
    for (int i = 0; i < 128; ++i) {
        check = static_cast<std::uint8_t>(check + block[i]);
        SendKC85Byte(block[i]);
    }
    SendKC85Byte(check);
}

std::int16_t KC85LeaderCount(bool firstBlock) {
    return firstBlock ? KC85Write.HeaderLeader : KC85Write.BlockLeader;
}

void SendNumberedBlocks(BlockWriter writer, int statusText, BlockStatusCell cell, std::int16_t headerLeader,
                        std::int16_t blockLeader) {
    AttachSendStatus(static_cast<TextOrNumber>(statusText));
    std::uint8_t number = FirstBlock;
    bool first = true;
    bool last = false;
    std::uint8_t block[128] = {};
    char status[32];
    do {
        std::int16_t count = ReadDataBlock(block, 128);
        // The block that completes the data is numbered 0xFF; the header never is,
        // and neither is a block that counting numbers 0xFF already.
        if ((count < 128 || DataRemaining() == 0) && !first && number != EndBlock) {
            last = true;
            number = EndBlock;
        }
        std::snprintf(status, sizeof status, cell.format, static_cast<unsigned>(number));
        if (!cell.afterBlock)
            AttachSendStatus(status);
        writer(number, block, first ? headerLeader : blockLeader);
        if (cell.afterBlock)
            AttachSendStatus(status);
        ++number;
        first = false;
    } while (!last);
}

void SendKC85() {
    SendNumberedBlocks(SendKC85Block, TextKC85, {" %02X<", false}, KC85Write.HeaderLeader,
                       KC85Write.BlockLeader);
}

} // namespace bandix
