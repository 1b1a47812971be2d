// BASICODE decoder: one stream of characters framed by start and stop bits,
// from the start mark through the end mark and the check character.
#include <cstdint>

#include "codings/basicode.h"
#include "decoders/decoders.h"
#include "engine/file_kinds.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {

namespace {

// Half-wave and full-wave lengths in samples at 22050 Hz.
struct BasicodeTiming {
    std::uint16_t leaderSwingBelow;     // leader half-waves are shorter than this
    std::uint16_t leaderCount;          // leader half-waves in a row
    std::uint16_t shortestStartSwing;   // both half-waves of the start bit
    std::uint16_t shortestZeroWave;     // a data-bit full wave this long or longer is a 0
};
constexpr BasicodeTiming Timing{6, 40, 7, 16};

constexpr std::uint8_t EndMark = 0x03;
constexpr std::uint8_t LongStartMark = 0x01;  // a leading 0x01 is followed by one more leading character
constexpr int LineLength = BasicodeLineLength;
// A reading with another setting that has gone this far past the end of the
// first reading without its end mark has lost the text.
constexpr std::uint64_t LostAfter = 2 * 22050;

struct BasicodeRun {
    std::uint8_t check = 0;   // exclusive-or of the bytes as they came
    char line[LineLength + 1] = {};
    int linePos = 0;
};

std::uint8_t ReadBasicodeByte(BasicodeRun &run) {
    int inRow = 0;
    while (inRow < 2)
        inRow = ReadSwing() >= Timing.shortestStartSwing ? inRow + 1 : 0;
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = static_cast<std::uint8_t>(value >> 1);
        if (ReadFullWave() < Timing.shortestZeroWave) {
            value |= 0x80;
            ReadFullWave();
        }
    }
    run.check ^= value;
    return static_cast<std::uint8_t>(value ^ 0x80);
}

// The leader that the recognition has measured (full waves) counts.
void WaitForLeader() {
    const std::uint32_t credit = 2u * HandedOverLeader;
    HandedOverLeader = 0;
    std::uint16_t left = credit < Timing.leaderCount ? static_cast<std::uint16_t>(Timing.leaderCount - credit) : 0;
    while (left > 0) {
        if (ReadSwing() < Timing.leaderSwingBelow)
            --left;
        else
            left = Timing.leaderCount;
    }
}

// How a reading of the text ended.
enum class TextReading { Right, Wrong, Lost };

// Reads the text from its leader through the check character into the
// store. Lost: a reading with another setting went far past where the first
// reading ended, or the input ended inside it.
TextReading ReadBasicodeText(std::uint64_t firstEnd, int setting) {
    WaitForLeader();
    BasicodeRun run;
    if (ReadBasicodeByte(run) == LongStartMark)
        ReadBasicodeByte(run);
    for (;;) {
        std::uint8_t c = ReadBasicodeByte(run);
        if (setting != 0 && (ReceivePosition() > firstEnd + LostAfter || ReadingAgainGivenUp()))
            return TextReading::Lost;
        if (c == EndMark) {
            // Tools disagree about bit 7 of the check (some fold the tape
            // bytes, some the characters), so only the low 7 bits count.
            const std::uint8_t expected = run.check;
            const std::uint8_t check = ReadBasicodeByte(run);
            return ((check ^ expected) & 0x7F) == 0 ? TextReading::Right : TextReading::Wrong;
        }
        AppendDataBlock(&c, 1);
        const char shown = BasicodeDisplayForm(c);
        run.line[run.linePos] = shown;
        if (run.linePos < LineLength)
            ++run.linePos;
        if (shown == 0) {
            ShowStatus(run.line);
            run.linePos = 0;
        }
    }
}

} // namespace

void ReceiveBasicode() {
    ShowStatus(TextBasicode);
    ReceivedFileType = FileTypeBasicode;
    // From a recording that a front end converts, a text whose check is
    // wrong is read again from its leader with the input's other settings,
    // up to the read attempts in all.
    const ReceiveMark start = MarkReceive();
    const std::int32_t stored = DataPos;
    std::uint64_t firstEnd = 0;   // where the first reading ended
    int reading = 1, setting = 0;
    for (;;) {
        const TextReading got = ReadBasicodeText(firstEnd, setting);
        if (got == TextReading::Right)
            break;
        if (reading == 1)
            firstEnd = ReceivePosition();
        const int attempts = ReadAttempts.load(std::memory_order_relaxed);
        int next = -1;
        if (reading < attempts && reading < ReceiveSettings() && ReadAgain(start, reading))
            next = reading;
        else if (got == TextReading::Lost && setting != 0 && ReadAgain(start, 0))
            next = 0;   // the first reading once more, to keep its text
        if (next < 0) {
            if (reading > 1) {
                EndReadingAgain();
                NoteReadAgain({0, static_cast<std::uint8_t>(reading), static_cast<std::uint8_t>(setting), false});
            }
            // Never taken for a good file: the text is kept, as incomplete.
            ShowStatus(TextReadErrorFound);
            EndTransfer(0);
        }
        DataPos = stored;
        setting = next;
        ++reading;
    }
    if (reading > 1) {
        EndReadingAgain();
        NoteReadAgain({0, static_cast<std::uint8_t>(reading), static_cast<std::uint8_t>(setting), true});
    }
    // The file ends with its end tone: read past it, so that what follows on
    // the tape is not taken for more of this file.
    ReceiveCompleteAtEnd = true;
    while (ReadSwing() < Timing.leaderSwingBelow) {
    }
}

} // namespace bandix
