#include "decoders/block_progress.h"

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

} // namespace

void InitProgress(BlockProgress &p, const char *cellFormat, std::uint16_t cellWidth) {
    p = BlockProgress{};
    p.CellFormat = cellFormat;
    p.CellWidth = cellWidth;
    std::memset(p.Text, ' ', LineColumns);
    p.Text[LineColumns] = 0;
}

void SetBlockReadObserver(BlockReadObserver observer) {
    assert(!TransferTaskAlive() && "not while a transfer runs");
    Observer.store(observer);
}

void UpdateProgress(BlockProgress &p) {
    const bool checkRight = p.Accepted;
    p.CellOffset = p.CellWidth;
    if (p.Received == p.Expected) {
        if (p.Accepted) {
            p.Mark = '>';
        } else {
            p.Mark = '?';
            ++p.Retries;
            if (p.Retries >= ReadAttempts.load(std::memory_order_relaxed) ||
                WaveInId.load(std::memory_order_relaxed) == WaveFileId) {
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
    }
    WriteCell(p, p.LineStart + p.CellOffset);
    if (p.Mark == '!' && StatusLineWidth.load(std::memory_order_relaxed) - 2 * p.CellWidth > p.LineStart)
        p.LineStart = static_cast<std::int16_t>(p.LineStart + p.CellWidth);
    if (BlockReadObserver observer = Observer.load(std::memory_order_relaxed))
        observer({p.Received, p.Expected, checkRight, p.Accepted, p.Mark, ReceivePosition()});
    ShowStatus(p.Text);
}

void AppendAddress(char text[32], std::uint16_t value) {
    std::size_t length = std::strlen(text);
    if (length <= 26)
        std::snprintf(text + length, 32 - length, " %04X", static_cast<unsigned>(value));
}

} // namespace bandix
