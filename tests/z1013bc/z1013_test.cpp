// The Z1013 coding: the decoder on hand-made tapes, the encoder's exact form,
// and the two together.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"
#include "tape.h"

namespace bandix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The swing lengths of a hand-made Z1013 tape.
struct Z1013Form {
    // The cases fill these fields by position: {7, 6, 22, 12, 5, 11} is a 1 of 7 samples, a 0 of 6
    // and 22, leader swings of 12 and a sync of 5 and 11.
    int one = 9;      // a 1: one swing
    int zeroA = 4;    // a 0: two swings
    int zeroB = 5;
    int leader = 17;
    int syncA = 8;
    int syncB = 8;
};

// The lowest bit goes out first. 0x0001 becomes one swing of 9 and then fifteen pairs of 4 and 5;
// in the nominal form each bit lasts 9 samples, whichever value it has.
void PutWord(Tape &t, std::uint16_t w, const Z1013Form &f) {
    for (int i = 0; i < 16; ++i, w >>= 1) {
        if (w & 1)
            t.swing(f.one);
        else
            t.swing(f.zeroA).swing(f.zeroB);
    }
}

// Low byte first: the bytes 0x01 0x00 give 0x0001. The byte at i + 1 must exist.
std::uint16_t WordAt(const Bytes &b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)); }

// A block is leader, sync pair, address, 16 data words and check word. leaderCount counts swings,
// not full waves, so 14 is seven waves. data32 must hold at least 32 bytes, as the loop reads them
// without asking for the size.
void PutBlock(Tape &t, std::uint16_t address, const Bytes &data32, int leaderCount, const Z1013Form &f = {},
              bool damaged = false) {
    t.swings(leaderCount, f.leader).swing(f.syncA).swing(f.syncB);
    PutWord(t, address, f);
    // The check starts from the address and adds the data words modulo 65536: address 0x0000 with
    // sixteen words of 0x0001 gives 0x0010.
    std::uint16_t sum = address;
    for (std::size_t i = 0; i < 32; i += 2) {
        PutWord(t, WordAt(data32, i), f);
        sum = static_cast<std::uint16_t>(sum + WordAt(data32, i));
    }
    // Damage touches only the check word. Address and data stay right, so a test can still compare
    // the bytes of a damaged block.
    PutWord(t, static_cast<std::uint16_t>(sum + (damaged ? 1 : 0)), f);
}

// Each byte differs by 100 from the one 32 places before it (32 * 11 + 4 = 356, less 256), so a
// block stored twice, left out or swapped with its neighbour shows up in a comparison.
Bytes Pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + (i >> 3));
    return b;
}

// The range from .. from + n must lie inside b; nothing here cuts it to the size.
Bytes Slice(const Bytes &b, std::size_t from, std::size_t n = 32) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Builds the 32 header bytes: load, end and start address, each low byte first, the type at 12,
// the marker at 13 to 15 and the name from 16 on. Bytes 6 to 11 stay zero.
Bytes Z1013Header(std::uint16_t load, std::uint16_t end, std::uint16_t start, char type, const char *name,
                  bool marker = true) {
    Bytes h(32, 0);
    h[0] = static_cast<std::uint8_t>(load), h[1] = static_cast<std::uint8_t>(load >> 8);
    h[2] = static_cast<std::uint8_t>(end), h[3] = static_cast<std::uint8_t>(end >> 8);
    h[4] = static_cast<std::uint8_t>(start), h[5] = static_cast<std::uint8_t>(start >> 8);
    h[12] = static_cast<std::uint8_t>(type);
    if (marker)
        h[13] = h[14] = h[15] = 0xD3;
    // The name field is filled with blanks before the name is laid over it without its terminating
    // zero. A name of more than 16 characters would run past the end of h.
    std::memset(h.data() + 16, ' ', 16);
    std::memcpy(h.data() + 16, name, std::strlen(name));
    return h;
}

// Z1013WholeMode is a global that the decoder reads, so it is set just before the receive and
// cleared right after it; otherwise one test's setting would reach the next.
TransferResult Receive(const Tape &t, bool whole = false) {
    Z1013WholeMode = whole;
    TransferResult r = ReceiveTape(ReceiveZ1013, t);
    Z1013WholeMode = false;
    return r;
}

// --- decoder: bit, leader and sync forms -------------------------------------

struct FormCase {
    const char *name;
    Z1013Form form;
    bool read;   // the two blocks come back right
};
// GoogleTest finds this overload through the argument's namespace and prints a failing case by its
// name instead of dumping its bytes.
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class Z1013Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Z1013Forms, TwoBlocksWithoutHeader) {
    const FormCase &c = GetParam();
    const Bytes data = Pattern(64, 1);
    Tape t;
    PutBlock(t, 0x2000, Slice(data, 0), 50, c.form);
    PutBlock(t, 0x2020, Slice(data, 32), 14, c.form);
    // Without a header nothing announces the end. This full wave of 200 samples is longer than the
    // 100 that still count as a gap between blocks, so it ends the file.
    t.wave(200);
    TransferResult r = Receive(t);
    // The conditions are folded into one value because a form that must not be read may fail in
    // several ways: no end, other data, or a block marked '!'.
    const bool right = r.done == 1 && r.data == data && JoinStatus(r).find('!') == std::string::npos;
    EXPECT_EQ(right, c.read) << JoinStatus(r);
}

// The cases sit on both sides of the limits: a 1 of 7 is read and one of 6 is not, leader swings
// of 12 and 22 are read but 11 and 23 are not, and sync swings of 5 and 11 pass where 4 and 12
// fail.
INSTANTIATE_TEST_SUITE_P(
    Decoder, Z1013Forms,
    ::testing::Values(FormCase{"nominal", {}, true},
                      // a 1 from 7 samples on; a 0's second swing is not looked at
                      FormCase{"shortOneLongZeroPartner", {7, 6, 22, 12, 5, 11}, true},
                      FormCase{"longestLeaderAndSync", {9, 4, 5, 22, 11, 5}, true},
                      FormCase{"oneOfSixIsAZero", {6, 4, 5, 17, 8, 8}, false},
                      FormCase{"leaderTooShort", {9, 4, 5, 11, 8, 8}, false},
                      FormCase{"leaderTooLong", {9, 4, 5, 23, 8, 8}, false},
                      FormCase{"syncSwingOfFour", {9, 4, 5, 17, 4, 8}, false},
                      FormCase{"syncFollowedByLeaderSwing", {9, 4, 5, 17, 8, 12}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- decoder: the header and the end of the file ------------------------------

struct HeaderCase {
    const char *name;
    Bytes header;
    // May be more than the header announces (typeC has nine for eight) or fewer than its inclusive
    // end asks for (the exclusiveEnd cases have one for two).
    int blocksOnTape;      // program blocks at load, load + 0x20, ...
    bool pauseBehind;      // a pause behind the last block (else the recording just ends)
    // At least 32, and no more than 32 + 32 * blocksOnTape, because the test cuts its expected
    // data out of the program by this number.
    std::size_t bytes;     // expected data: header and blocks
    // The start address appears for type C with the marker; type M and the header without marker
    // show load and end only.
    const char *status;    // the header's line
    // 1 for a header with the three marker bytes, 2 for the one without them that loads at 0x1000.
    // A receive without any header leaves 0.
    int kind;              // Z1013HeaderKind
};
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class Z1013Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Z1013Headers, ReadsTheAnnouncedBlocks) {
    const HeaderCase &c = GetParam();
    const Bytes program = Pattern(32 * static_cast<std::size_t>(c.blocksOnTape), 2);
    Tape t;
    PutBlock(t, 0x00E0, c.header, 50);
    const std::uint16_t load = WordAt(c.header, 0);
    // The block addresses run on from the header's load address. The first program block gets a
    // long leader of 2000 swings, as the encoder writes it too, and the later ones 14.
    for (int i = 0; i < c.blocksOnTape; ++i)
        PutBlock(t, static_cast<std::uint16_t>(load + 32 * i), Slice(program, 32 * static_cast<std::size_t>(i)),
                 i == 0 ? 2000 : 14);
    if (c.pauseBehind)
        t.wave(220);
    TransferResult r = Receive(t);
    ASSERT_EQ(r.done, 1) << JoinStatus(r);
    Bytes expected = c.header;
    // Only the announced part is expected: with 288 bytes and nine blocks on tape, 256 program
    // bytes are taken and the ninth block is left out.
    expected.insert(expected.end(), program.begin(), program.begin() + static_cast<long>(c.bytes - 32));
    EXPECT_EQ(r.data, expected);
    EXPECT_NE(JoinStatus(r).find(std::string("|") + c.status + "|"), std::string::npos) << JoinStatus(r);
    EXPECT_EQ(Z1013HeaderKind, c.kind);
    EXPECT_EQ(ReceivedFileType, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, Z1013Headers,
    ::testing::Values(
        // end 0x01FF is the last byte: 256 program bytes, eight blocks; a ninth is not waited for
        HeaderCase{"typeC", Z1013Header(0x0100, 0x01FF, 0x0100, 'C', "HALLO"), 9, true, 288,
                   "HALLO 0100 01FF 0100", 1},
        HeaderCase{"typeMShowsTwoAddresses", Z1013Header(0x0100, 0x01FF, 0x0100, 'M', "HALLO"), 8, false, 288,
                   "HALLO 0100 01FF", 1},
        // end - load a multiple of 32: the last byte needs a block of its own
        HeaderCase{"inclusiveEndNeedsOneMoreBlock", Z1013Header(0x0100, 0x0120, 0, 'C', "X"), 2, false, 96,
                   "X 0100 0120 0000", 1},
        // a tape whose header counts the end exclusively ends at the pause behind its last block
        HeaderCase{"exclusiveEndEndsAtPause", Z1013Header(0x0100, 0x0120, 0, 'C', "X"), 1, true, 64,
                   "X 0100 0120 0000", 1},
        HeaderCase{"exclusiveEndEndsAtRecordingEnd", Z1013Header(0x0100, 0x0120, 0, 'C', "X"), 1, false, 64,
                   "X 0100 0120 0000", 1},
        HeaderCase{"loadAddress1000WithoutMarker", Z1013Header(0x1000, 0x103F, 0x1000, 'C', "OHNE", false), 2,
                   false, 96, "OHNE 1000 103F", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// A header and a pause, and nothing more: a file of only its header.
TEST(Z1013Decoder, HeaderAloneBehindAPauseIsAFile) {
    Tape t;
    // 0x2000 to 0x26B6 announces 54 blocks, of which none follows. The pause has to end the
    // receive all the same, with the 32 header bytes as its data.
    PutBlock(t, 0x00E0, Z1013Header(0x2000, 0x26B6, 0x2000, 'I', "HEADERPRINT"), 50);
    t.wave(220);
    TransferResult r = Receive(t);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data.size(), 32u);
}

// Every block up to the end address (counted exclusively) with a right
// check: complete when the signal ends, also without a pause behind it.
TEST(Z1013Decoder, AllBlocksToTheEndAddressCompleteAtTheSignalsEnd) {
    const Bytes data = Pattern(64, 6);
    Tape t;
    // Read as an inclusive end, 0x3040 would ask for a third block at that address. The tape holds
    // just the two at 0x3000 and 0x3020.
    PutBlock(t, 0x00E0, Z1013Header(0x3000, 0x3040, 0x3000, 'C', "ENDE"), 50);
    PutBlock(t, 0x3000, Slice(data, 0), 50);
    PutBlock(t, 0x3020, Slice(data, 32), 14);
    // These waves split into swings of 17, the leader's own length, so they are no pause; what
    // completes the file is the end of the samples.
    t.waves(30, 34);   // leader that leads nowhere
    TransferResult r = Receive(t);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data.size(), 96u);
}

// --- decoder: block sequence without a header --------------------------------

struct SequenceCase {
    const char *name;
    std::vector<std::uint16_t> addresses;   // blocks on tape, in order
    bool whole;
    // Counted by position on the tape, not by address. With 0x2000, 0x2020, 0x2080, 0x2040 the
    // third does not continue the sequence and 0x2040 is still awaited, which gives 0, 1, 3.
    std::vector<int> kept;                  // indexes of the blocks stored
    // In the progress line '>' follows the address of a block that was stored and '*' that of one
    // passed over.
    const char *status;                     // part of the last progress line
    int done = 1;                           // 0: still waiting at the end of the recording
};
void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

class Z1013Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Z1013Sequences, KeepsTheExpectedBlocks) {
    const SequenceCase &c = GetParam();
    // Every block has its own bytes, so storing a wrong one changes the data even where the length
    // would agree.
    const Bytes data = Pattern(32 * c.addresses.size(), 3);
    Tape t;
    for (std::size_t i = 0; i < c.addresses.size(); ++i)
        PutBlock(t, c.addresses[i], Slice(data, 32 * i), i == 0 ? 50 : 14);
    t.wave(220);
    TransferResult r = Receive(t, c.whole);
    ASSERT_EQ(r.done, c.done);
    Bytes expected;
    for (int k : c.kept)
        expected.insert(expected.end(), data.begin() + 32 * k, data.begin() + 32 * (k + 1));
    EXPECT_EQ(r.data, expected);
    EXPECT_EQ(Z1013HeaderKind, 0);
    EXPECT_NE(r.status.back().find(c.status), std::string::npos) << JoinStatus(r);
}

// Address zero is taken although 0x2020 would be next, and the sequence then continues from it:
// 0x0020 is stored as well. In whole mode the addresses need no order at all.
INSTANTIATE_TEST_SUITE_P(
    Decoder, Z1013Sequences,
    ::testing::Values(
        SequenceCase{"oneBlockEndsAtPause", {0x4000}, false, {0}, " 4000>"},
        SequenceCase{"otherAddressSkipped", {0x2000, 0x2020, 0x2080, 0x2040}, false, {0, 1, 3}, " 2040>"},
        // without a header the signal's end ends the file
        SequenceCase{"otherAddressShownWithStar", {0x2000, 0x2020, 0x2080}, false, {0, 1}, " 2020> 2080*"},
        SequenceCase{"addressZeroIsAlwaysExpected", {0x2000, 0x0000, 0x0020}, false, {0, 1, 2}, " 0020>"},
        SequenceCase{"wholeModeTakesEveryBlock", {0x2000, 0x5000, 0x1234}, true, {0, 1, 2}, " 1234>"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Z1013Decoder, PauseEndsTheFileOnlyWhenLongerThan100Samples) {
    // The third block carries the address that is due, 0x3040, so the gap alone decides: a full
    // wave of 100 keeps the file open for 96 bytes, one of 101 closes it at 64.
    for (int gap : {100, 101}) {
        const Bytes data = Pattern(96, 4);
        Tape t;
        PutBlock(t, 0x3000, Slice(data, 0), 50);
        PutBlock(t, 0x3020, Slice(data, 32), 14);
        t.wave(gap);
        PutBlock(t, 0x3040, Slice(data, 64), 14);
        t.wave(220);
        TransferResult r = Receive(t);
        EXPECT_EQ(r.done, 1) << gap;
        EXPECT_EQ(r.data.size(), gap > 100 ? 64u : 96u) << gap;
    }
}

TEST(Z1013Decoder, DamagedBlockFromTheWaveFileIsTakenWithItsMark) {
    const Bytes data = Pattern(64, 5);
    Tape t;
    PutBlock(t, 0x3000, Slice(data, 0), 50);
    PutBlock(t, 0x3020, Slice(data, 32), 14, {}, true);
    t.wave(220);
    // Calls ReceiveTape directly because Receive has no parameter for the read attempts; whole
    // mode is off here, as each helper clears it after use.
    TransferResult r = ReceiveTape(ReceiveZ1013, t, 7);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(r.data, data);
    EXPECT_NE(r.status.back().find(" 3020!"), std::string::npos) << JoinStatus(r);
}

// --- encoder: the form the machine writes ------------------------------------

struct SentBlock {
    int leader = 0;
    std::uint16_t address = 0;
    std::vector<std::uint16_t> words;   // the 16 data words
    // The word as read from the tape. ParseSent does not compare it with the data; CheckOf works
    // out the sum for that.
    std::uint16_t check = 0;
};

struct SentTape {
    std::vector<SentBlock> blocks;
    std::vector<std::uint16_t> tail;   // swings behind the last block
};

// Reads the swings strictly in the encoder's form: leader swings of 17, a
// sync wave of 8 + 8, a 1 as one swing of 9 and a 0 as swings of 4 and 5.
SentTape ParseSent(const std::vector<std::uint16_t> &s) {
    SentTape tape;
    std::size_t i = 0;
    // Reads 16 bits, lowest first, and moves i behind them. The first swing decides: 9 is a whole
    // 1, 4 must be followed by 5 for a 0.
    auto word = [&](std::uint16_t &w) {
        w = 0;
        for (int b = 0; b < 16; ++b) {
            if (i < s.size() && s[i] == 9) {
                w = static_cast<std::uint16_t>(w | (1u << b));
                i += 1;
            } else if (i + 1 < s.size() && s[i] == 4 && s[i + 1] == 5) {
                i += 2;
            } else {
                ADD_FAILURE() << "no bit at swing " << i;
                // Going to the end keeps the parser from reading on out of step. The remaining
                // words of the block then report a failure too, and the outer loop stops.
                i = s.size();
                return;
            }
        }
    };
    // A swing of 17 is what opens a block. The first other length behind a check word starts the
    // tail, so an unexpected signal there ends up in tail, where tests can compare it.
    while (i < s.size() && s[i] == 17) {
        SentBlock b;
        while (i < s.size() && s[i] == 17)
            ++b.leader, ++i;
        if (i + 1 >= s.size() || s[i] != 8 || s[i + 1] != 8) {
            ADD_FAILURE() << "no sync at swing " << i;
            return tape;
        }
        i += 2;
        word(b.address);
        b.words.resize(16);
        for (auto &w : b.words)
            word(w);
        word(b.check);
        tape.blocks.push_back(b);
    }
    tape.tail.assign(s.begin() + static_cast<long>(i), s.end());
    return tape;
}

SentTape Send(const Bytes &data) {
    TransferResult r = RunSend(SendZ1013, data);
    // EXPECT and not ASSERT, which GoogleTest allows only in functions that return void.
    EXPECT_EQ(r.done, 1);
    // Behind the tail comes the end of every send, checked and taken off.
    return ParseSent(SentSwings(StripSignalEnd(r.samples)));
}

// Adds in unsigned int and drops the carries at the end, which gives the same 16 bits as a sum cut
// after each word.
std::uint16_t CheckOf(const SentBlock &b) {
    return static_cast<std::uint16_t>(std::accumulate(b.words.begin(), b.words.end(), 0u) + b.address);
}

TEST(Z1013Encoder, WordsAndCheckInTheMachinesForm) {
    Bytes data;
    for (int i = 0; i < 16; ++i)
        data.insert(data.end(), {0x01, 0x00});
    SentTape t = Send(data);
    ASSERT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.blocks[0].address, 0x0000);
    EXPECT_EQ(t.blocks[0].words, std::vector<std::uint16_t>(16, 0x0001));
    EXPECT_EQ(t.blocks[0].check, 0x0010);
    // the pause a machine leaves when its motor stops
    EXPECT_EQ(t.tail, (std::vector<std::uint16_t>{110, 110}));
}

TEST(Z1013Encoder, HeadersaveFileGoesOutAtTheHeaderAndLoadAddresses) {
    Bytes file = Z1013Header(0x0100, 0x01FF, 0x0100, 'C', "HALLO");
    const Bytes program = Pattern(256, 6);
    file.insert(file.end(), program.begin(), program.end());
    SentTape t = Send(file);
    ASSERT_EQ(t.blocks.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        const SentBlock &b = t.blocks[k];
        // The header has an address of its own, and the program counts from the load address: k =
        // 1 is 0x0100 and k = 8 is 0x01E0. Both the header and the first program block have the
        // long leader.
        EXPECT_EQ(b.address, k == 0 ? 0x00E0 : 0x0100 + 0x20 * (k - 1)) << k;
        EXPECT_EQ(b.leader, k < 2 ? 2000 : 14) << k;
        EXPECT_EQ(b.check, CheckOf(b)) << k;
        for (std::size_t w = 0; w < 16; ++w)
            EXPECT_EQ(b.words[w], WordAt(file, 32 * k + 2 * w));
    }
    // The two swings make a full wave of 220 samples, well over the 100 at which the decoder takes
    // a pause for the end of the file.
    EXPECT_EQ(t.tail, (std::vector<std::uint16_t>{110, 110}));
}

TEST(Z1013Encoder, DataWithoutHeaderCountFromZeroAndShortBlockKeepsTheBytesBefore) {
    const Bytes data = Pattern(40, 7);
    SentTape t = Send(data);
    ASSERT_EQ(t.blocks.size(), 2u);
    EXPECT_EQ(t.blocks[0].address, 0x0000);
    EXPECT_EQ(t.blocks[1].address, 0x0020);
    EXPECT_EQ(t.blocks[0].leader, 2000);
    EXPECT_EQ(t.blocks[1].leader, 14);
    // 40 bytes leave 8 for the second block. Its other 24 are bytes 8 to 31 of the first block,
    // still at their places, so the block is full but its end is no data of the file.
    Bytes second = Slice(data, 32, 8);
    second.insert(second.end(), data.begin() + 8, data.begin() + 32);
    for (std::size_t w = 0; w < 16; ++w)
        EXPECT_EQ(t.blocks[1].words[w], WordAt(second, 2 * w));
}

TEST(Z1013Encoder, EmptyStoreWritesNothing) {
    // Does not use Send, which takes off a signal end: for an empty store there are no samples at
    // all, yet the send counts as done.
    TransferResult r = RunSend(SendZ1013, {});
    EXPECT_EQ(r.done, 1);
    EXPECT_TRUE(r.samples.empty());
}

// --- both directions -----------------------------------------------------------

struct RoundTripCase {
    const char *name;
    Bytes file;
    bool whole;
};
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

// With load 0x0300 and 1024 bytes the last byte lies at 0x06FF; that is the inclusive end, and
// 0x0700 the exclusive one.
Bytes HeadersaveFile(std::uint16_t load, std::size_t programBytes, bool exclusiveEnd) {
    const auto end = static_cast<std::uint16_t>(load + programBytes - (exclusiveEnd ? 0 : 1));
    Bytes f = Z1013Header(load, end, load, 'C', "RUNDE");
    const Bytes p = Pattern(programBytes, 8);
    f.insert(f.end(), p.begin(), p.end());
    return f;
}

class Z1013RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Z1013RoundTrip, SentDataComeBackInWholeBlocks) {
    const RoundTripCase &c = GetParam();
    TransferResult sent = RunSend(SendZ1013, c.file);
    ASSERT_EQ(sent.done, 1);
    // The mode is restored inside the lambda, before the ASSERTs below, since a failing ASSERT
    // leaves the test at once and would skip a reset placed behind it.
    TransferResult r = [&] {
        Z1013WholeMode = c.whole;
        TransferResult got = RunReceiveSamples(ReceiveZ1013, sent.samples);
        Z1013WholeMode = false;
        return got;
    }();
    ASSERT_EQ(r.done, 1) << JoinStatus(r);
    // The tape knows whole blocks only: 32 + 1000 bytes come back as 1056, and 500 as 512. The
    // bytes behind the file's own are filler, so the next comparison stops at the end of the file.
    ASSERT_EQ(r.data.size(), (c.file.size() + 31) / 32 * 32);
    EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), r.data.begin()));
    EXPECT_EQ(JoinStatus(r).find('!'), std::string::npos);
    EXPECT_EQ(JoinStatus(r).find('*'), std::string::npos);
}

// The exclusive end is tried in both modes. allOnes sends data words of sixteen single swings,
// without a 0 among them, the shortest in swings that a word can be.
INSTANTIATE_TEST_SUITE_P(
    Both, Z1013RoundTrip,
    ::testing::Values(RoundTripCase{"inclusiveEnd", HeadersaveFile(0x0300, 1000, false), false},
                      RoundTripCase{"inclusiveEndWholeBlocks", HeadersaveFile(0x0300, 1024, false), false},
                      RoundTripCase{"exclusiveEnd", HeadersaveFile(0x0300, 1024, true), false},
                      RoundTripCase{"exclusiveEndWholeMode", HeadersaveFile(0x0300, 1024, true), true},
                      RoundTripCase{"noHeader", Pattern(500, 9), false},
                      RoundTripCase{"allOnes", Bytes(96, 0xFF), false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace bandix::test
