// The KC85 standard decoder's pieces that the Turbo codings reuse.
#pragma once
#include <cstdint>

#include "decoders/block_progress.h"

namespace bandix {

// A block reader: stores the block number in the low 8 bits of `received`,
// fills the 128-byte buffer, returns true when the check byte matches.
using BlockReader = bool (*)(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount);

std::uint8_t ReadKC85Byte();
// A block from its number on (behind the separator).
bool ReadKC85BlockBody(std::uint16_t &received, std::uint8_t block[128]);
bool ReadKC85Block(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount);
// The block sequence of the numbered-block codings; returns when the file is complete.
void ReceiveNumberedBlocks(BlockReader reader, int statusText, const char *cellFormat);

} // namespace bandix
