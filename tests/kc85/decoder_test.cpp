/*
 * Checks KC85 reception on made-up signals at two levels. The lower tests lay leader, separator
 * and bytes wave by wave, have ReadKC85Block read one block, and use the block number that comes
 * back to tell which block the search settled on. The upper tests run whole files through
 * ReceiveKC85 and compare the stored blocks, the end result and the status cells. In those cells >
 * marks a block taken, ! one kept with a wrong check and * one passed over. Each signal is closed
 * with end() before it is received.
 */
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "decoders/kc85.h"
#include "engine/state.h"
#include "signal.h"

namespace bandix {
namespace {

using test::Block;
using test::Signal;

Block Filled(std::uint8_t v) {
    Block b;
    b.fill(v);
    return b;
}

// The 128 bytes all differ, so a byte that is lost or put in the wrong place shows in a
// comparison. The cast wraps the values modulo 256 when start is above 128.
Block Counting(std::uint8_t start) {
    Block b;
    for (int i = 0; i < 128; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(start + i);
    return b;
}

// --- one block read with ReadKC85Block -----------------------------------------

struct ReadOutcome {
    // Set only after ReadKC85Block has returned, so the tests assert it before they look at the
    // other fields.
    bool read = false;
    std::uint16_t received = 0;
    bool checkRight = false;
    Block data{};
};

// The receive routine is a lambda without captures, so its arguments and its result travel through
// statics that are set anew on each call. The pointer refers to a local of this call: the routine
// must be finished when ReceiveSignal returns, and two calls must not overlap.
ReadOutcome ReadOneBlock(const Signal &s, std::uint16_t leaderCount = 16) {
    ReadOutcome out;
    static ReadOutcome *target;
    static std::uint16_t leader;
    target = &out;
    leader = leaderCount;
    test::ReceiveSignal(
        [] {
            // Starts with a high byte that is not zero, so that a write to all 16 bits would show.
            // Tests that want just the block number mask it with 0xFF.
            target->received = 0xAB00;
            target->checkRight = ReadKC85Block(target->received, target->data.data(), leader);
            target->read = true;
        },
        s);
    return out;
}

TEST(KC85Block, ReadsNumberDataAndCheck) {
    Signal s;
    s.block(0x42, Counting(7), true, 16);
    s.end();
    ReadOutcome r = ReadOneBlock(s);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.received, 0xAB42) << "only the low 8 bits are written";
    EXPECT_TRUE(r.checkRight);
    EXPECT_EQ(r.data, Counting(7));

    // The same block with a wrong check byte: the reader still returns, and its result alone tells
    // of the damage.
    Signal bad;
    bad.block(0x42, Counting(7), false, 16);
    bad.end();
    r = ReadOneBlock(bad);
    ASSERT_TRUE(r.read);
    EXPECT_FALSE(r.checkRight);
    EXPECT_EQ(r.data, Counting(7)) << "the data stay in the buffer";
}

TEST(KC85Block, BitThresholdBetween16And17) {
    // A wave of 17 samples reads as a one and a wave of 16 as a zero. With both waves at 16 the
    // number 0x5A collapses to 0x00, with both at 17 it becomes 0xFF.
    struct {
        int one, zero;
        std::uint8_t number;
    } cases[] = {{17, 16, 0x5A}, {16, 16, 0x00}, {17, 17, 0xFF}, {26, 8, 0x5A}};
    for (const auto &c : cases) {
        Signal s;
        // Leader and separator keep fixed lengths of 21 and 39 samples, so nothing but the bit
        // decision differs between the cases.
        s.waves(21, 16);
        s.wave(39);
        s.oneWave = c.one;
        s.zeroWave = c.zero;
        s.byte(0x5A);
        // 128 data bytes and the check byte, all zero, complete the block.
        for (int i = 0; i < 129; ++i)
            s.byte(0);
        s.end();
        ReadOutcome r = ReadOneBlock(s);
        ASSERT_TRUE(r.read);
        EXPECT_EQ(r.received & 0xFF, c.number) << "one " << c.one << " zero " << c.zero;
    }
}

// A leader of 16 waves of `leaderWave` with one wave of `oddWave` at position
// `oddAt`, a standard separator, block 0x11; then a good block 0x22.
TEST(KC85Block, LeaderWaveRange) {
    // Waves of 17 and 26 samples still count as leader, 16 and 27 break it. With the odd wave at
    // position 3 only 12 good waves follow, fewer than the 16 asked for, so the search runs on to
    // the leader of block 0x22.
    struct {
        int leaderWave, oddWave, oddAt;
        std::uint8_t number;
    } cases[] = {
        {21, 21, 0, 0x11}, {26, 26, 0, 0x11}, {17, 17, 0, 0x11},
        {21, 27, 3, 0x22}, {21, 16, 3, 0x22}, {26, 27, 3, 0x22},
        {21, 27, 0, 0x11},  // 16 good waves still follow the odd one... see below
    };
    for (const auto &c : cases) {
        Signal s;
        for (int i = 0; i < 16; ++i)
            s.wave(i == c.oddAt ? c.oddWave : c.leaderWave);
        // An odd wave at position 0 leaves 15 good ones, one too few. The 16 added here make 31 in
        // a row before the separator, so block 0x11 is found after all.
        if (c.oddAt == 0 && c.oddWave != c.leaderWave)
            s.waves(c.leaderWave, 16);
        s.wave(39);
        s.byte(0x11);
        for (int i = 0; i < 129; ++i)
            s.byte(0);
        s.block(0x22, Filled(0), true, 16);
        s.end();
        ReadOutcome r = ReadOneBlock(s);
        ASSERT_TRUE(r.read);
        EXPECT_EQ(r.received & 0xFF, c.number) << c.leaderWave << "/" << c.oddWave << " at " << c.oddAt;
    }
}

TEST(KC85Block, SeparatorSearch) {
    // The cases mark the limits: half-waves of 8 and 13 samples still belong to the leader, one of
    // 14 or 25 may open a separator, and the pair counts with a sum of 27 or 50 but not with 26 or
    // 51. After a half-wave of 7 or 26 a full leader is needed again, and the next one stands
    // before block 0x22.
    struct {
        const char *name;
        std::vector<int> separator;  // half-waves between leader and block 0x11
        std::uint8_t number;         // 0x22: the search went back to the leader
    } cases[] = {
        {"standard", {19, 20}, 0x11},
        {"13 is still leader", {13, 19, 20}, 0x11},
        {"8 is still leader", {8, 19, 20}, 0x11},
        {"14+12 is none, search goes on", {14, 12, 19, 20}, 0x11},
        {"14+13 is one", {14, 13}, 0x11},
        {"25+25 is one", {25, 25}, 0x11},
        {"14+37 is none, search goes on", {14, 37, 19, 20}, 0x11},
        {"7 goes back to the leader", {7, 19, 20}, 0x22},
        {"26 goes back to the leader", {26, 19, 20}, 0x22},
    };
    for (const auto &c : cases) {
        Signal s;
        s.waves(21, 16);
        for (int h : c.separator)
            s.swing(h);
        s.byte(0x11);
        for (int i = 0; i < 129; ++i)
            s.byte(0);
        s.block(0x22, Filled(0), true, 16);
        s.end();
        ReadOutcome r = ReadOneBlock(s);
        ASSERT_TRUE(r.read) << c.name;
        EXPECT_EQ(r.received & 0xFF, c.number) << c.name;
    }
}

// --- whole receives with ReceiveKC85 -------------------------------------------

struct SentBlock {
    std::uint8_t number;
    Block data;
    // False sends the block with a wrong check byte.
    bool good = true;
    int leader = 0;  // 0: 300 for the first block, 16 for the others
};

// Filled blocks mostly repeat their number in each byte, so the first byte is enough to name a
// stored block. Where two blocks share a number, different fillings tell them apart: 0xEE in
// `stored` means the second 0xFF block was kept, not the damaged first.
struct ReceiveCase {
    const char *name;
    std::vector<SentBlock> blocks;
    std::optional<int> done;              // 1: complete, 0: ran out of signal
    std::vector<std::uint8_t> stored;     // the first byte of each stored block
    std::vector<std::string> marks;       // cells that must have been shown, in order
    int readAttempts = 4;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ReceiveCase &c, std::ostream *os) { *os << c.name; }

// With an address count of 0 the header gives no size, so the file runs until a closing block
// 0xFF.
const Block UnknownSize = test::KCHeader("DATEN", "", 0, 0, 0, 0);
// 0x0400 - 0x0300 gives 256 bytes, and the header block adds 128: 384 bytes, or three blocks in
// all.
const Block Size384 = test::KCHeader("PROG", "KCC", 2, 0x0300, 0x0400, 0);

// With a known size the receive ends once that size is reached, so block 4 of the first case is
// sent but not stored. A sound 0xFF ends a file of either kind, while a damaged 0xFF that comes
// out of turn is passed over and the block that was due may still follow.
std::vector<ReceiveCase> ReceiveCases() {
    return {
        {"KnownSizeEndsWithItsLastBlock",
         {{1, Size384}, {2, Filled(2)}, {3, Filled(3)}, {4, Filled(4)}},
         1, {Size384[0], 2, 3}, {" 01>", " 02>", " 03>"}},
        {"HeaderNumberedZero",
         {{0, Size384}, {1, Filled(1)}, {2, Filled(2)}},
         1, {Size384[0], 1, 2}, {" 00>", " 01>", " 02>"}},
        {"HeaderNumberedOtherIsSkipped",
         {{3, Filled(3)}, {1, Size384, true, 300}, {2, Filled(2)}, {3, Filled(3)}},
         1, {Size384[0], 2, 3}, {"     03*", " 01>"}},
        {"UnknownSizeEndsWithBlockFF",
         {{1, UnknownSize}, {2, Filled(2)}, {3, Filled(3)}, {0xFF, Filled(0xFF)}, {4, Filled(4)}},
         1, {UnknownSize[0], 2, 3, 0xFF}, {" 03>", " FF>"}},
        {"DamagedFFIsSkippedEvenFromTheWaveFile",
         {{1, UnknownSize}, {2, Filled(2)}, {0xFF, Filled(0xFF), false}, {3, Filled(3)}, {0xFF, Filled(0xEE)}},
         1, {UnknownSize[0], 2, 3, 0xEE}, {" 02>", " 02> FF*", " 03>", " FF>"}},
        {"KnownSizeEndsEarlyWithSoundFF",
         {{1, Size384}, {2, Filled(2)}, {0xFF, Filled(0xFF)}, {3, Filled(3)}},
         1, {Size384[0], 2, 0xFF}, {" 02>", " FF>"}},
        {"KnownSizeSkipsDamagedFF",
         {{1, Size384}, {2, Filled(2)}, {0xFF, Filled(0xFF), false}, {3, Filled(3)}},
         1, {Size384[0], 2, 3}, {" 02> FF*", " 03>"}},
        {"DamagedBlockFromTheWaveFileIsKept",
         {{1, Size384}, {2, Filled(2), false}, {3, Filled(3)}},
         1, {Size384[0], 2, 3}, {" 02!", " 02! 03>"}},
        {"EndOfSignalBeforeTheEndFails",
         {{1, UnknownSize}, {2, Filled(2)}},
         0, {UnknownSize[0], 2}, {" 02>"}},
    };
}

class ReceiveKC85Run : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveKC85Run, BlocksMarksAndEnd) {
    const ReceiveCase &c = GetParam();
    Signal s;
    bool firstBlock = true;
    for (const SentBlock &b : c.blocks) {
        // A length given in the case wins. Otherwise the first block gets the 300 waves a header
        // needs and the others 16; a header that comes second must therefore ask for 300 itself.
        s.block(b.number, b.data, b.good, b.leader ? b.leader : firstBlock ? 300 : 16);
        firstBlock = false;
    }
    s.end();
    auto r = test::ReceiveSignal(ReceiveKC85, s, c.readAttempts);
    EXPECT_EQ(r.done, c.done);
    EXPECT_EQ(r.endMessages, 1);
    // Must stop the test on a mismatch, because the loop below indexes r.data by the expected
    // count.
    ASSERT_EQ(r.data.size(), c.stored.size() * 128);
    for (std::size_t i = 0; i < c.stored.size(); ++i)
        EXPECT_EQ(r.data[i * 128], c.stored[i]) << "block " << i;
    ASSERT_FALSE(r.status.empty());
    EXPECT_EQ(r.status.front(), "KC85,KC87");
    // `at` moves only forward, which enforces the order. It is not stepped past a match, so two
    // equal marks in a row would be met by one line; after a miss it stays at the end and the
    // later marks fail as well.
    std::size_t at = 0;
    for (const std::string &m : c.marks) {
        while (at < r.status.size() && r.status[at] != m)
            ++at;
        EXPECT_LT(at, r.status.size()) << "line \"" << m << "\" not shown in order";
    }
}

// GoogleTest wants unique names of letters and digits here, so the case names are written without
// blanks.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiveKC85Run, ::testing::ValuesIn(ReceiveCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReceiveKC85Run, HeaderNameIsShown) {
    Signal s;
    s.block(1, Size384, true, 300);
    s.block(2, Filled(2), true, 16);
    s.block(3, Filled(3), true, 16);
    s.end();
    auto r = test::ReceiveSignal(ReceiveKC85, s);
    EXPECT_EQ(r.done, 1);
    EXPECT_NE(std::find(r.status.begin(), r.status.end(), "PROG.KCC 0300 0400"), r.status.end());
    EXPECT_EQ(ReceivedFileType, 1);
}

TEST(ReceiveKC85Run, HeaderNeedsTheLongLeader) {
    Signal s;
    // One wave short of 300, so this header does not start the file; the blocks behind the second
    // copy get by with 16.
    s.block(1, Size384, true, 299);
    s.block(1, Size384, true, 300);
    s.block(2, Filled(2), true, 16);
    s.block(3, Filled(3), true, 16);
    s.end();
    auto r = test::ReceiveSignal(ReceiveKC85, s);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data.size(), 384u);
    // The first copy of the header was passed over without a mark.
    EXPECT_EQ(std::count(r.status.begin(), r.status.end(), std::string(" 01>")), 1);
}

// Counting past 0xFE: 0xFF is then an ordinary block, and 0x00 comes next.
TEST(ReceiveKC85Run, BlockFFByCountingIsOrdinary) {
    Signal s;
    s.block(1, UnknownSize, true, 300);
    // n takes 0x100 values: the numbers 02 to FF, then 00 and 01 after the wrap. Only 0xFF is
    // damaged. Being the number that is due, it must be kept with ! and not passed over like a
    // damaged 0xFF out of turn.
    for (int n = 2; n <= 0x101; ++n)
        s.block(static_cast<std::uint8_t>(n), Filled(static_cast<std::uint8_t>(n)), n != 0xFF, 16);
    // Block 02 is due now, so this 0xFF is out of turn and ends the file.
    s.block(0xFF, Filled(0xEE), true, 16);
    s.end();
    auto r = test::ReceiveSignal(ReceiveKC85, s);
    EXPECT_EQ(r.done, 1);
    // The header, 0x100 counted blocks and the closing one make 0x102. The counted block n lies at
    // index n - 1, which puts 0xFF at 0xFE and the block numbered 00 at 0xFF.
    ASSERT_EQ(r.data.size(), 0x102u * 128);
    EXPECT_EQ(r.data[0xFE * 128], 0xFF) << "the damaged expected 0xFF is kept with !";
    EXPECT_EQ(r.data[0xFF * 128], 0x00);
    EXPECT_EQ(r.data[0x101 * 128], 0xEE);
    for (const char *line : {" FE>", " FF!", " FF! 00>", " FF! 01>", " FF! FF>"})
        EXPECT_NE(std::find(r.status.begin(), r.status.end(), line), r.status.end()) << line;
}

TEST(ReceiveKC85Run, RetriesFromADeviceLikeSetting) {
    // From the wave file a damaged block is kept at once; the table above
    // covers that. Read attempts have no effect there.
    Signal s;
    s.block(1, Size384, true, 300);
    s.block(2, Filled(2), false, 16);
    s.block(3, Filled(3), true, 16);
    s.end();
    auto r = test::ReceiveSignal(ReceiveKC85, s, 7);
    EXPECT_EQ(r.done, 1);
    // All three blocks are stored, the damaged 02 included.
    EXPECT_EQ(r.data.size(), 384u);
}

// Index 0 has a receive routine too, while 7 and -1 give a null pointer.
TEST(BuiltInRoutines, KC85ForAutomaticAndIndex1) {
    EXPECT_EQ(BuiltInReceiveRoutine(1), &ReceiveKC85);
    EXPECT_NE(BuiltInReceiveRoutine(0), nullptr);
    EXPECT_EQ(BuiltInReceiveRoutine(7), nullptr);
    EXPECT_EQ(BuiltInReceiveRoutine(-1), nullptr);
}

} // namespace
} // namespace bandix
