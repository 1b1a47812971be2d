// The KC85 standard encoder's pieces that the Turbo codings reuse.
#pragma once
#include <cstdint>

namespace bandix {

void SendKC85Byte(std::uint8_t value);
void SendKC85Block(std::uint8_t number, const std::uint8_t block[128], std::int16_t leaderCount);
// The leader waves the encoder writes before the first block of a file and before any other.
std::int16_t KC85LeaderCount(bool firstBlock);

// A block writer: writes `leaderCount` leader waves, the block number, the
// 128 bytes and their check byte.
using BlockWriter = void (*)(std::uint8_t number, const std::uint8_t block[128], std::int16_t leaderCount);

// How the sender shows each block's number on the status line: the cell's
// printf format, attached before the block is written or once it is written.
struct BlockStatusCell {
    const char *format;
    bool afterBlock;
};

// The block sequence of the numbered-block codings: the data store in blocks
// of 128 bytes, numbered from 1, the block that completes the data numbered
// 0xFF; the first block behind `headerLeader` leader waves, every later one
// behind `blockLeader`. Returns when the end block is written.
void SendNumberedBlocks(BlockWriter writer, int statusText, BlockStatusCell cell, std::int16_t headerLeader,
                        std::int16_t blockLeader);

} // namespace bandix
