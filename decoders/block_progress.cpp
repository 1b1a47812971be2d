#include "decoders/block_progress.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// The line holds 31 visible characters; nothing is ever written behind them.
constexpr int LineColumns = 31;

std::atomic<BlockReadObserver> Observer{nullptr};

// Writes the cell of the block just read at `column` and ends the line behind it.
void WriteCell(BlockProgress &p, int column) {
    // Blank out what lies between the end of the line and the new cell, so
    // that an old terminator or the remains of older cells never show.
    int length = static_cast<int>(std::strlen(p.Text));
    for (int i = length; i < column && i < LineColumns; ++i)
        p.Text[i] = ' ';
    char cell[16];
    int n = std::snprintf(cell, sizeof cell, p.CellFormat, static_cast<unsigned>(p.Received), p.Mark);
    if (n < 0)
        n = 0;
    int end = column;
    for (int i = 0; i < n && column + i < LineColumns; ++i, ++end)
        p.Text[column + i] = cell[i];
    p.Text[end < LineColumns ? end : LineColumns] = 0;
}

// The longest stretch read again before a block: a block of any coding
// with its leader fits in it many times over; a longer search before it is
// not read again in full.
constexpr std::uint64_t LongestStretch = 4 * 22050;
// A block read again that ends this far behind the first reading of its
// stretch is another one: the reading has lost the stretch's block.
constexpr std::uint64_t LostBehind = 2048;

// The next block's reading begins here.
void MarkBlockStart(BlockProgress &p) {
    p.ReadFrom = MarkReceive();
    p.Reading = 1;
    p.Setting = 0;
    p.FirstExpected = false;
}

// Has the stretch of the block just read come again with the input's next
// setting; false when no further reading is to be tried.
bool ReadStretchAgain(BlockProgress &p, bool expected) {
    if (p.Reading == 1) {
        p.FirstExpected = expected;
        const std::uint64_t now = ReceivePosition();
        p.StretchEnd = now;
        if (now > p.ReadFrom.position + LongestStretch)
            p.ReadFrom = {now - LongestStretch, false, 0};
    }
    const int attempts = ReadAttempts.load(std::memory_order_relaxed);
    if (p.Reading < attempts && p.Reading < ReceiveSettings() && ReadAgain(p.ReadFrom, p.Reading)) {
        p.Setting = p.Reading++;
        return true;
    }
    // The last setting did not even find the damaged block that the first
    // reading gave: the stretch once more as it came then, to take that one.
    if (!expected && p.FirstExpected && p.Setting != 0 && ReadAgain(p.ReadFrom, 0)) {
        p.Setting = 0;
        ++p.Reading;
        return true;
    }
    return false;
}

} // namespace

void InitProgress(BlockProgress &p, const char *cellFormat, std::uint16_t cellWidth) {
    p = BlockProgress{};
    p.CellFormat = cellFormat;
    p.CellWidth = cellWidth;
    std::memset(p.Text, ' ', LineColumns);
    p.Text[LineColumns] = 0;
    MarkBlockStart(p);
}

void SetBlockReadObserver(BlockReadObserver observer) {
    assert(!TransferTaskAlive() && "not while a transfer runs");
    Observer.store(observer);
}

void UpdateProgress(BlockProgress &p) {
    const bool checkRight = p.Accepted;
    const std::uint64_t position = ReceivePosition();
    // From the wave file a block comes once, unless the input can read its
    // stretch again.
    const bool fromFile = WaveInId.load(std::memory_order_relaxed) == WaveFileId;
    const std::uint8_t reading = p.Reading, setting = p.Setting;
    bool again = false;
    p.CellOffset = p.CellWidth;
    if (p.Setting != 0 && ReadingAgainGivenUp() && ReadAgain(p.ReadFrom, 0)) {
        // The input ended inside a reading with another setting that lost
        // the block, and came again from the mark: what the decoder read
        // meanwhile is no block of the stretch. The stretch once more as it
        // came the first time; that reading is the last.
        p.Setting = 0;
        p.Reading = static_cast<std::uint8_t>(std::max<int>(p.Reading + 1, ReadAttempts.load(std::memory_order_relaxed)));
        p.Mark = '*';
        p.Accepted = false;
        again = true;
    } else if (p.Reading > 1 && position > p.StretchEnd + LostBehind) {
        // The reading with another setting has lost the block and read on to
        // a later one: that is no block of the stretch.
        p.Mark = '*';
        p.Accepted = false;
        again = ReadStretchAgain(p, false);
    } else if (p.Received == p.Expected) {
        if (p.Accepted) {
            p.Mark = '>';
        } else {
            p.Mark = '?';
            ++p.Retries;
            if (p.Retries >= ReadAttempts.load(std::memory_order_relaxed) ||
                (fromFile && !(again = ReadStretchAgain(p, true)))) {
                p.Accepted = true;
                p.Mark = '!';
            }
        }
        if (p.Accepted) {
            p.CellOffset = 0;
            p.Retries = 0;
        }
    } else {
        p.Mark = '*';
        p.Accepted = false;
        if (fromFile)
            again = ReadStretchAgain(p, false);
    }
    WriteCell(p, p.LineStart + p.CellOffset);
    if (p.Mark == '!' && StatusLineWidth.load(std::memory_order_relaxed) - 2 * p.CellWidth > p.LineStart)
        p.LineStart = static_cast<std::int16_t>(p.LineStart + p.CellWidth);
    if (BlockReadObserver observer = Observer.load(std::memory_order_relaxed))
        observer({p.Received, p.Expected, checkRight, p.Accepted, p.Mark, position, reading, setting});
    ShowStatus(p.Text);
    if (!again) {
        if (reading > 1) {
            EndReadingAgain();
            if (p.Accepted)
                NoteReadAgain({p.Received, reading, setting, checkRight});
        }
        MarkBlockStart(p);
    }
}

void AppendAddress(char text[32], std::uint16_t value) {
    std::size_t length = std::strlen(text);
    if (length <= 26)
        std::snprintf(text + length, 32 - length, " %04X", static_cast<unsigned>(value));
}

} // namespace bandix
