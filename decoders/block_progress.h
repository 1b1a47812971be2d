// The block progress line: decides for every block read whether it is
// accepted, read again or skipped, and shows the history in the status line.
//
// From a recording that a front end converts, a block that is not accepted
// has the stretch since the last block read again with the front end's
// other settings, up to the read attempts in all, before a damaged one is
// taken with its error: as a tape played again, the decoder meets the block
// once more.
#pragma once
#include <cstdint>

#include "engine/transfer.h"

namespace bandix {

struct BlockProgress {
    std::uint16_t Expected;
    std::uint16_t Received;
    char Mark;
    bool Accepted;
    std::int16_t Retries;
    std::int16_t LineStart;
    std::uint16_t CellOffset;
    const char *CellFormat;   // " %02X%c" or " %04X%c"
    std::uint16_t CellWidth;  // 4 or 6
    char Text[32];
    // Reading the stretch of the next block again (from a recording):
    ReceiveMark ReadFrom;     // where its reading began
    std::uint64_t StretchEnd; // where the first reading of the stretch ended
    std::uint8_t Reading;     // the reading in progress, 1 for the first
    std::uint8_t Setting;     // the setting it reads with (0: the input's own)
    bool FirstExpected;       // the first reading gave the expected block, damaged
};

// What UpdateProgress tells an observer about every block read: its number
// or address, whether its check value was right, the decision, and where the
// reading of the input stood (ReceivePosition) when the block had been read.
struct BlockRead {
    std::uint16_t Received;
    std::uint16_t Expected;
    bool CheckRight;   // Accepted as the decoder set it
    bool Accepted;     // the decision
    char Mark;
    std::uint64_t Position;
    std::uint8_t Reading;   // of the block's stretch: 1 the first, 2 and up read again
    std::uint8_t Setting;   // the input's setting it was read with (0: its own)
};
using BlockReadObserver = void (*)(const BlockRead &);
// Set by the owner between transfers (nullptr: none); called in the transfer
// task after the decision on every block.
void SetBlockReadObserver(BlockReadObserver observer);

void InitProgress(BlockProgress &p, const char *cellFormat, std::uint16_t cellWidth);
void UpdateProgress(BlockProgress &p);
// Appends " %04X" when the text (in a 32-character buffer) has 26 characters or fewer.
void AppendAddress(char text[32], std::uint16_t value);

} // namespace bandix
