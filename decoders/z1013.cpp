// Z1013 decoder: blocks of 32 data bytes as 16-bit words, each with its load
// address and a check word; a headersave header names the file and tells
// its length.
#include <cstdint>
#include <cstring>

#include "decoders/block_progress.h"
#include "decoders/decoders.h"
#include "decoders/header_analysis.h"
#include "engine/file_kinds.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {

namespace {

// Half-wave and full-wave lengths in samples at 22050 Hz.
struct Z1013Timing {
    std::uint16_t longestZeroSwing;   // a bit half-wave up to this is a 0 (with its partner)
    std::uint16_t leaderShortest;     // leader half-waves
    std::uint16_t leaderLongest;
    std::uint16_t syncShortest;       // each of the two sync half-waves
    std::uint16_t syncLongest;
    std::uint16_t firstLeaderCount;   // leader half-waves in a row before the first block
    std::uint16_t laterLeaderCount;   // ... before every later block
    std::uint16_t longestBlockGap;    // a full wave longer than this after a block is a pause
};
constexpr Z1013Timing Timing{6, 12, 22, 5, 11, 50, 8, 100};

constexpr int BlockBytes = 32;
constexpr int BlockWords = BlockBytes / 2;
constexpr std::uint16_t HeaderLoadMark = 0x1000;  // a first block without marker that loads here

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool HasHeaderMarker(const std::uint8_t block[BlockBytes]) {
    return block[13] == 0xD3 && block[14] == 0xD3 && block[15] == 0xD3;
}

// The leader that the recognition has measured (full waves, two half-waves
// each) counts for the first search.
void WaitForLeader(std::uint16_t count) {
    const std::uint32_t credit = 2u * HandedOverLeader;
    HandedOverLeader = 0;
    std::uint16_t left = credit < count ? static_cast<std::uint16_t>(count - credit) : 0;
    while (left > 0) {
        std::uint16_t s = ReadSwing();
        if (s >= Timing.leaderShortest && s <= Timing.leaderLongest)
            --left;
        else
            left = count;
    }
}

// A pause behind a block: a full wave longer than a gap between blocks. The
// ringing of a filtered last edge comes first as waves shorter than any of
// the coding's; they are passed over. A wave of the coding is no pause.
bool PauseFollows() {
    for (int ringing = 0; ringing < 32; ++ringing) {
        const std::uint16_t wave = ReadFullWave();
        if (wave > Timing.longestBlockGap)
            return true;
        if (wave > Timing.longestZeroSwing)
            return false;
    }
    return false;
}

bool IsSyncSwing(std::uint16_t s) { return s >= Timing.syncShortest && s <= Timing.syncLongest; }

// Leader and sync; back to the leader on anything else.
void FindBlockStart(std::uint16_t leaderCount) {
    for (;;) {
        WaitForLeader(leaderCount);
        for (;;) {
            std::uint16_t s = ReadSwing();
            if (s >= Timing.leaderShortest && s <= Timing.leaderLongest)
                continue;
            if (IsSyncSwing(s) && IsSyncSwing(ReadSwing()))
                return;
            break;
        }
    }
}

// Shows the header's name and addresses; the start address only for type C.
void ShowHeader(const std::uint8_t block[BlockBytes], bool withStart) {
    char text[32];
    FormatZ1013Name(text, block);
    AppendAddress(text, Word(block + 0));
    AppendAddress(text, Word(block + 2));
    if (withStart && block[12] == 'C')
        AppendAddress(text, Word(block + 4));
    ShowStatus(text);
}

// Through the front end the band limit moves the crossing inside a 0 behind
// a 1: its first half-wave comes as long as a short 1 (7 or 8 samples) and
// its second one short. A 0 is a whole wave of one bit's length, a 1 a
// single half-wave of it; so there such a half-wave behind a 1 is a 0 when
// it and the next one together last no longer than a 0's whole wave read
// long. The fixed-format wave file read as it is keeps the design's limit.
struct Z1013FrontEndTiming {
    std::uint16_t shortestDoubtful;   // a half-wave behind a 1 from this ...
    std::uint16_t longestDoubtful;    // ... to this is weighed with the next one
    std::uint16_t longestZeroWave;    // the two together up to this are a 0
};
constexpr Z1013FrontEndTiming FrontEnd{7, 8, 10};

// The bits of one block as they are read, with the half-wave read ahead.
struct BitReader {
    bool throughFrontEnd = false;
    bool lastOne = true;        // the sync's half-waves before the first bit count as a 1
    bool ahead = false;
    std::uint16_t aheadSwing = 0;

    std::uint16_t swing() {
        if (!ahead)
            return ReadSwing();
        ahead = false;
        return aheadSwing;
    }
    // `last`: the block's last bit; a half-wave read ahead behind it is what
    // follows the block (its leader or pause), whose first half-wave goes.
    bool bit(bool last) {
        const std::uint16_t s = swing();
        bool one = s > Timing.longestZeroSwing;
        if (throughFrontEnd && lastOne && s >= FrontEnd.shortestDoubtful && s <= FrontEnd.longestDoubtful) {
            const std::uint16_t next = ReadSwing();
            one = s + next > FrontEnd.longestZeroWave;
            ahead = one && !last;
            aheadSwing = next;
        } else if (!one) {
            swing();   // the 0's second half-wave
        }
        lastOne = one;
        return one;
    }
    std::uint16_t word(bool last) {
        std::uint16_t value = 0;
        for (int i = 0; i < 16; ++i) {
            value = static_cast<std::uint16_t>(value >> 1);
            if (bit(last && i == 15))
                value |= 0x8000;
        }
        return value;
    }
};

bool ReadZ1013Block(std::uint16_t &received, std::uint8_t block[BlockBytes], std::uint16_t leaderCount) {
    FindBlockStart(leaderCount);
    BitReader reader;
    reader.throughFrontEnd = ReceiveThroughFrontEnd();
    received = reader.word(false);
    std::uint16_t sum = received;
    for (int i = 0; i < BlockWords; ++i) {
        std::uint16_t w = reader.word(false);
        block[2 * i] = static_cast<std::uint8_t>(w);
        block[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
        sum = static_cast<std::uint16_t>(sum + w);
    }
    return reader.word(true) == sum;
}

} // namespace

void ReceiveZ1013() {
    ShowStatus(TextZ1013);
    BlockProgress progress;
    InitProgress(progress, " %04X%c", 6);
    std::uint8_t block[BlockBytes] = {};

    do {
        progress.Accepted = ReadZ1013Block(progress.Received, block, Timing.firstLeaderCount);
        progress.Expected = progress.Received;
        UpdateProgress(progress);
    } while (!progress.Accepted);
    AppendDataBlock(block, BlockBytes);

    // The header's end address is that of the last byte, so the whole file
    // has end - load + 1 program bytes behind the header block. A tape whose
    // header counts the end exclusively lacks its last byte: it ends at the
    // pause behind its last block instead.
    std::int32_t expectedSize = SizeUnknown;
    std::int32_t pauseEndsFrom = SizeUnknown;
    bool nextAtExpected = false;
    const bool marker = HasHeaderMarker(block);
    if (marker || Word(block) == HeaderLoadMark) {
        Z1013HeaderKind = marker ? 1 : 2;
        ShowHeader(block, marker);
        const std::int32_t span = static_cast<std::uint16_t>(Word(block + 2) - Word(block + 0));
        expectedSize = span + 1 + BlockBytes;
        pauseEndsFrom = span + BlockBytes;
        progress.Expected = Word(block + 0);
        nextAtExpected = true;
    } else {
        Z1013HeaderKind = 0;
    }
    ReceivedFileType = FileTypeZ1013;

    // Without a header the file ends at the pause behind a block, the first
    // block included.
    for (;;) {
        if (DataRemaining() >= expectedSize)
            return;
        if (expectedSize != SizeUnknown && DataRemaining() >= pauseEndsFrom) {
            // Every block up to the end address has come: the file is
            // complete whatever follows, unless the one more block that an
            // exclusive end address lacks follows directly.
            ReceiveCompleteAtEnd = true;
            ReceivedFileEnd = ReceivePosition();
            if (PauseFollows())
                return;
            const std::uint16_t next = static_cast<std::uint16_t>(progress.Expected + BlockBytes);
            std::uint16_t address = 0;
            if (ReadZ1013Block(address, block, Timing.laterLeaderCount) && address == next) {
                progress.Expected = next;
                progress.Received = address;
                progress.Accepted = true;
                UpdateProgress(progress);
                AppendDataBlock(block, BlockBytes);
                ReceivedFileEnd = 0;
            }
            return;
        }
        if (expectedSize == SizeUnknown) {
            // Without a header the file ends at a pause, or with the signal.
            ReceiveCompleteAtEnd = true;
            if (PauseFollows())
                return;
        }
        // A pause behind the header alone: a file of only its header (as
        // headersave writes one that announces no data), unless data follow.
        const bool headerOnly = expectedSize != SizeUnknown && DataRemaining() == BlockBytes;
        if (headerOnly && !ReceiveCompleteAtEnd && PauseFollows()) {
            ReceiveCompleteAtEnd = true;
            ReceivedFileEnd = ReceivePosition();
        }
        if (!nextAtExpected)
            progress.Expected = static_cast<std::uint16_t>(progress.Expected + BlockBytes);
        nextAtExpected = false;
        do {
            progress.Accepted = ReadZ1013Block(progress.Received, block, Timing.laterLeaderCount);
            // behind a file of only its header, the next file
            if (headerOnly && ReceiveCompleteAtEnd && progress.Accepted &&
                (HasHeaderMarker(block) || progress.Received != progress.Expected))
                return;
            if (progress.Received == 0 || Z1013WholeMode)
                progress.Expected = progress.Received;
            UpdateProgress(progress);
        } while (!progress.Accepted);
        AppendDataBlock(block, BlockBytes);
        ReceiveCompleteAtEnd = expectedSize == SizeUnknown;
        ReceivedFileEnd = 0;
    }
}

} // namespace bandix
