// Sending the blocks of a tape image as they are: every block with the
// number it holds, every file with its own leader.
#pragma once
#include <cstddef>

namespace bandix {

// One record of the store: the flag, the block number, 128 data bytes.
inline constexpr std::size_t TapSendRecordSize = 2 + 128;

// Send routines (TransferRoutine form) over a store of tape image records
// (files/tap.h, TapSendRecords): a flag byte, 1 for the first block of a file,
// the block number and 128 data bytes. The first block of each file gets the
// leader of a file's first block, every other block the short one.
void SendTapeBlocksKC85();
void SendTapeBlocksMPM();

} // namespace bandix
