/*
 * Feeds sequences of block reads to UpdateProgress and checks the mark, the acceptance and the
 * line of text after each one. Every ProgressCase becomes a test of its own, which sets the
 * globals ReadAttempts, WaveInId and StatusLineWidth and then passes a single BlockProgress
 * through all its reads, so that each result builds on the reads before. Two plain tests cover the
 * blank first line and AppendAddress.
 */
#include <string>
#include <vector>

#include "decoders/block_progress.h"
#include "engine/state.h"
#include "signal.h"

namespace bandix {
namespace {

// checkRight and accepted are the same field, Accepted, before and after the call. A read with a
// right check but another number than expected goes in as true and comes back false, with the mark
// '*'.
struct Read {
    std::uint16_t expected, received;
    bool checkRight;
    char mark;          // expected mark
    bool accepted;      // expected on return
    const char *text;   // the line shown afterwards (nullptr: not checked)
};

struct ProgressCase {
    const char *name;
    int readAttempts;
    bool fromWaveFile;
    std::vector<Read> reads;
    // Must be the length of one formatted cell: " 05!" has 4 characters, " 0100!" has 6.
    int cellWidth = 4;
    int statusLineWidth = 31;
};
// Found by GoogleTest through the argument's namespace, so failures show the name and not raw
// bytes.
void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }

// Cells marked '!' stay in the line, while one marked '>' is overwritten by the next block. Reads
// not accepted appear one cell further right. A line of 31 holds 31 / 4 = 7 cells: six stay and
// the seventh is replaced, as 08 replaces 07. Behind them 3 characters remain, enough for " 0A"
// without its mark.
const std::vector<ProgressCase> &ProgressCases() {
    // In the case with four attempts only the damaged reads count: the two with a wrong number
    // between them use up none, so the fourth damaged read of block 5 is the one accepted with
    // '!'.
    static const std::vector<ProgressCase> cases = {
        {"OneAttemptAcceptsFirstDamagedRead", 1, false,
         {{5, 5, false, '!', true, " 05!"}}},
        {"FourAttemptsFromDevice", 4, false,
         {{5, 5, false, '?', false, "     05?"},
          {5, 6, true, '*', false, "     06*"},
          {5, 5, false, '?', false, nullptr},
          {5, 3, true, '*', false, "     03*"},
          {5, 5, false, '?', false, nullptr},
          {5, 5, false, '!', true, " 05!"},
          {6, 6, true, '>', true, " 05! 06>"}}},
        {"WaveFileAcceptsAtOnceWhateverTheAttempts", 7, true,
         {{5, 5, false, '!', true, " 05!"}}},
        {"RetriesStartAgainAfterEveryAcceptedBlock", 2, false,
         {{1, 1, false, '?', false, "     01?"},
          {1, 1, true, '>', true, " 01>"},
          {2, 2, false, '?', false, " 01> 02?"},
          {2, 2, false, '!', true, " 02!"},
          {3, 3, false, '?', false, " 02!     03?"},
          {3, 3, false, '!', true, " 02! 03!"}}},
        {"FirstUnexpectedReadGoesOneCellRight", 4, true,
         {{0xFFFF, 7, true, '*', false, "     07*"}}},
        {"SevenErrorCellsKeepSixInPlace", 1, false,
         {{1, 1, false, '!', true, nullptr},
          {2, 2, false, '!', true, nullptr},
          {3, 3, false, '!', true, nullptr},
          {4, 4, false, '!', true, nullptr},
          {5, 5, false, '!', true, nullptr},
          {6, 6, false, '!', true, " 01! 02! 03! 04! 05! 06!"},
          {7, 7, false, '!', true, " 01! 02! 03! 04! 05! 06! 07!"},
          {8, 8, false, '!', true, " 01! 02! 03! 04! 05! 06! 08!"},
          {9, 10, true, '*', false, " 01! 02! 03! 04! 05! 06! 08! 0A"}}},
        {"WideCellsKeepFourInPlace", 1, false,
         {{0x100, 0x100, false, '!', true, nullptr},
          {0x200, 0x200, false, '!', true, nullptr},
          {0x300, 0x300, false, '!', true, nullptr},
          {0x400, 0x400, false, '!', true, " 0100! 0200! 0300! 0400!"},
          {0x500, 0x500, false, '!', true, " 0100! 0200! 0300! 0400! 0500!"},
          {0x600, 0x600, true, '>', true, " 0100! 0200! 0300! 0400! 0600>"}},
         6},
        {"WiderStatusLineNeverShowsMoreThan31", 1, false,
         {{1, 1, false, '!', true, nullptr},
          {2, 2, false, '!', true, nullptr},
          {3, 3, false, '!', true, nullptr},
          {4, 4, false, '!', true, nullptr},
          {5, 5, false, '!', true, nullptr},
          {6, 6, false, '!', true, nullptr},
          {7, 7, false, '!', true, " 01! 02! 03! 04! 05! 06! 07!"},
          {8, 8, false, '!', true, " 01! 02! 03! 04! 05! 06! 07! 08"},
          {9, 9, false, '!', true, " 01! 02! 03! 04! 05! 06! 07! 08"},
          {10, 10, true, '>', true, " 01! 02! 03! 04! 05! 06! 07! 08"}},
         4, 60},
    };
    return cases;
}

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, MarksAcceptanceAndText) {
    const ProgressCase &c = GetParam();
    test::RunInTask([&] {
        ReadAttempts = static_cast<std::int16_t>(c.readAttempts);
        WaveInId = static_cast<std::int16_t>(c.fromWaveFile ? WaveFileId : 0);
        StatusLineWidth = c.statusLineWidth;
        // Created once for all reads, because the retries and the cells already shown carry over
        // from one to the next.
        BlockProgress p;
        InitProgress(p, c.cellWidth == 4 ? " %02X%c" : " %04X%c", static_cast<std::uint16_t>(c.cellWidth));
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const Read &r = c.reads[i];
            p.Expected = r.expected;
            p.Received = r.received;
            p.Accepted = r.checkRight;
            UpdateProgress(p);
            EXPECT_EQ(p.Mark, r.mark) << "read " << i;
            EXPECT_EQ(p.Accepted, r.accepted) << "read " << i;
            if (p.Accepted) {
                // The next block must start with its full number of attempts.
                EXPECT_EQ(p.Retries, 0) << "read " << i;
            }
            if (r.text) {
                EXPECT_EQ(std::string(p.Text), r.text) << "read " << i;
            }
            // The status line never takes more than 31 characters, even with a width of 60.
            EXPECT_EQ(StatusTextCp1252(), std::string(p.Text).substr(0, 31)) << "read " << i;
        }
        // These globals outlive the test, so later ones in the same process find the wave file and
        // the 31 columns set again.
        WaveInId = WaveFileId;
        StatusLineWidth = 31;
    });
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine, ::testing::ValuesIn(ProgressCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProgressLine, InitGivesBlankLine) {
    BlockProgress p;
    InitProgress(p, " %02X%c", 4);
    EXPECT_EQ(std::string(p.Text), std::string(31, ' '));
    EXPECT_EQ(p.Received, 0);
    EXPECT_FALSE(p.Accepted);
}

// The blank and four digits need 5 characters: 26 + 5 = 31 just fits with the closing zero in
// text[32], 27 + 5 does not. Then nothing is appended, not even a part of the address.
TEST(AppendAddress, AppendsOnlyWhileTheLineHoldsIt) {
    struct {
        std::string before, after;
    } cases[] = {
        {"NAME", "NAME 1234"},
        {std::string(26, 'x'), std::string(26, 'x') + " 1234"},
        {std::string(27, 'x'), std::string(27, 'x')},
        {std::string(31, 'x'), std::string(31, 'x')},
    };
    for (const auto &c : cases) {
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.before.c_str());
        AppendAddress(text, 0x1234);
        EXPECT_EQ(std::string(text), c.after) << c.before.size() << " characters";
    }
}

} // namespace
} // namespace bandix
