// The BASICODE coding: the decoder on hand-made tapes, the encoder's exact
// form, and the two together.
#include <gtest/gtest.h>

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

// The full-wave lengths of a hand-made BASICODE tape.
struct BasicodeForm {
    int oneFirst = 9;    // a 1: two full waves
    int oneSecond = 9;
    int zero = 18;       // a 0: one full wave
    int start = 18;      // the start bit's full wave
    int leader = 9;      // leader full waves
};

void PutChar(Tape &t, std::uint8_t c, const BasicodeForm &f) {
    const std::uint8_t tapeByte = static_cast<std::uint8_t>(c ^ 0x80);
    t.wave(f.start);
    for (int i = 0; i < 8; ++i) {
        if ((tapeByte >> i) & 1)
            t.wave(f.oneFirst).wave(f.oneSecond);
        else
            t.wave(f.zero);
    }
    t.waves(4, 9);   // two stop bits
}

std::uint8_t XorOf(const Bytes &chars) {
    std::uint8_t x = 0;
    for (std::uint8_t c : chars)
        x ^= c;
    return x;
}

// Leader, the characters as given (start mark, text, end mark), the check
// character, a trailer.
Tape BasicodeTape(const Bytes &chars, std::uint8_t check, const BasicodeForm &f = {}) {
    Tape t;
    t.waves(200, f.leader);
    for (std::uint8_t c : chars)
        PutChar(t, c, f);
    PutChar(t, check, f);
    t.waves(100, 9);
    return t;
}

Bytes Framed(const std::string &text) {
    Bytes b{0x02};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0x03);
    return b;
}

Bytes AsBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// --- decoder --------------------------------------------------------------------

struct FormCase {
    const char *name;
    BasicodeForm form;
    bool read;
};
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class BasicodeForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(BasicodeForms, ReadsTheText) {
    const FormCase &c = GetParam();
    const Bytes chars = Framed("10 PRINT\rAB\r");
    TransferResult r = ReceiveTape(ReceiveBasicode, BasicodeTape(chars, XorOf(chars), c.form));
    const bool right = r.done == 1 && r.data == AsBytes("10 PRINT\rAB\r") &&
                       JoinStatus(r).find("Lesefehler") == std::string::npos;
    EXPECT_EQ(right, c.read) << JoinStatus(r);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, BasicodeForms,
    ::testing::Values(FormCase{"nominal", {}, true},
                      // a 0 from 16 samples on; a 1's second wave is not looked at
                      FormCase{"zeroOf16OneOf15", {15, 30, 16, 18, 9}, true},
                      // start bit half-waves of 7; leader half-waves of 5
                      FormCase{"startOf14LeaderOf10", {9, 9, 18, 14, 10}, true},
                      FormCase{"zeroOf15IsAOne", {9, 9, 15, 18, 9}, false},
                      FormCase{"startOf12IsNoStart", {9, 9, 18, 12, 9}, false},
                      FormCase{"leaderOf12IsNoLeader", {9, 9, 18, 18, 12}, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct TextCase {
    const char *name;
    Bytes chars;          // everything between leader and check
    Bytes stored;
    const char *shown;    // a status line that must appear
};
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class BasicodeTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(BasicodeTexts, StoresAndShows) {
    const TextCase &c = GetParam();
    TransferResult r = ReceiveTape(ReceiveBasicode, BasicodeTape(c.chars, XorOf(c.chars)));
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(r.data, c.stored);
    EXPECT_NE(JoinStatus(r).find(std::string("|") + c.shown + "|"), std::string::npos) << JoinStatus(r);
    EXPECT_EQ(ReceivedFileType, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, BasicodeTexts,
    ::testing::Values(
        TextCase{"lineShownAtItsCarriageReturn", Framed("10 PRINT\r20 END\r"), AsBytes("10 PRINT\r20 END\r"), "10 PRINT"},
        // the first character is dropped whatever it is; a first 0x01 takes one more with it
        TextCase{"firstCharacterDropped", {'A', 'B', 'C', '\r', 0x03}, AsBytes("BC\r"), "BC"},
        TextCase{"leadingOneDropsTwo", {0x01, 0x02, 'B', 'C', '\r', 0x03}, AsBytes("BC\r"), "BC"},
        TextCase{"controlAndBit7", {0x02, 0x07, 0xC1, '\r', 0x03}, {0x07, 0xC1, '\r'}, ".A"},
        TextCase{"longLineShowsItsFirst31", Framed(std::string(40, 'x') + "\r"), AsBytes(std::string(40, 'x') + "\r"),
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}),
    [](const auto &info) { return std::string(info.param.name); });

struct CheckCase {
    const char *name;
    std::uint8_t flip;   // bits flipped in the right check character
    bool readError;
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class BasicodeChecks : public ::testing::TestWithParam<CheckCase> {};

// Tools disagree in bit 7 of the check only; a wrong low bit is a read error.
TEST_P(BasicodeChecks, ComparesTheLowSevenBits) {
    const CheckCase &c = GetParam();
    const Bytes chars = Framed("10 REM\r");   // an odd count: folding tape bytes gives bit 7 set
    TransferResult r =
        ReceiveTape(ReceiveBasicode, BasicodeTape(chars, static_cast<std::uint8_t>(XorOf(chars) ^ c.flip)));
    // a wrong check ends the receive as a failure: the text is never taken for a good one
    ASSERT_EQ(r.done, c.readError ? 0 : 1);
    EXPECT_EQ(r.data, AsBytes("10 REM\r"));
    EXPECT_EQ(r.status.back() == "Lesefehler erkannt!", c.readError) << JoinStatus(r);
}

INSTANTIATE_TEST_SUITE_P(Decoder, BasicodeChecks,
                         ::testing::Values(CheckCase{"characters", 0x00, false}, CheckCase{"tapeBytes", 0x80, false},
                                           CheckCase{"lowBitWrong", 0x01, true}, CheckCase{"bit6Wrong", 0x40, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- encoder ---------------------------------------------------------------------

struct SentText {
    int leader = 0;
    Bytes tapeBytes;    // as on tape: the start mark, text, end mark, check
    int trailer = 0;
};

// Reads the full waves strictly in the form of the standard: a leader of 9s,
// per character a start wave of 18, eight bits (9 + 9 a 1, 18 a 0) and two
// stop bits (9 + 9 each), then a trailer of 9s.
SentText ParseSent(const std::vector<std::uint16_t> &swings) {
    std::vector<int> w;
    for (std::size_t i = 0; i + 1 < swings.size(); i += 2)
        w.push_back(swings[i] + swings[i + 1]);
    SentText t;
    std::size_t i = 0;
    while (i < w.size() && w[i] == 9)
        ++t.leader, ++i;
    while (i < w.size() && w[i] == 18) {
        ++i;
        std::uint8_t b = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (i < w.size() && w[i] == 18) {
                i += 1;
            } else if (i + 1 < w.size() && w[i] == 9 && w[i + 1] == 9) {
                b = static_cast<std::uint8_t>(b | (1 << bit));
                i += 2;
            } else {
                ADD_FAILURE() << "no bit at wave " << i;
                return t;
            }
        }
        for (int k = 0; k < 4; ++k, ++i)
            if (i >= w.size() || w[i] != 9) {
                ADD_FAILURE() << "no stop bits at wave " << i;
                return t;
            }
        t.tapeBytes.push_back(b);
        // the trailer follows the check character
        if (t.tapeBytes.size() >= 2 && t.tapeBytes[t.tapeBytes.size() - 2] == 0x83)
            break;
    }
    while (i < w.size() && w[i] == 9)
        ++t.trailer, ++i;
    EXPECT_EQ(i, w.size()) << "unexpected waves behind the trailer";
    return t;
}

SentText Send(const std::string &text) {
    TransferResult r = RunSend(SendBasicode, AsBytes(text));
    EXPECT_EQ(r.done, 1);
    // Behind the trailer comes the end of every send, checked and taken off.
    return ParseSent(SentSwings(StripSignalEnd(r.samples)));
}

TEST(BasicodeEncoder, CharacterTakesTwoStopBits) {
    TransferResult r = RunSend(SendBasicode, AsBytes("A"));
    const std::vector<std::uint16_t> s = SentSwings(r.samples);
    // leader of 9000 waves, then the start mark's 198 samples, then "A"
    std::vector<int> a;
    for (std::size_t i = 2 * 9000 + 2 * 15, n = 0; n < 198; i += 2) {
        a.push_back(s[i] + s[i + 1]);
        n += static_cast<std::size_t>(a.back());
    }
    EXPECT_EQ(a, (std::vector<int>{18, 9, 9, 18, 18, 18, 18, 18, 9, 9, 9, 9, 9, 9, 9, 9}));
}

struct SentCase {
    const char *name;
    std::string text;
    Bytes tapeBytes;
};
void PrintTo(const SentCase &c, std::ostream *os) { *os << c.name; }

class BasicodeSent : public ::testing::TestWithParam<SentCase> {};

TEST_P(BasicodeSent, TapeBytesAndCheck) {
    const SentCase &c = GetParam();
    SentText t = Send(c.text);
    EXPECT_EQ(t.leader, 9000);
    EXPECT_EQ(t.tapeBytes, c.tapeBytes);
    EXPECT_EQ(t.trailer, 3500);
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, BasicodeSent,
    ::testing::Values(
        // the check folds the characters 0x02 .. 0x03 (0x77) and goes out with bit 7 set
        SentCase{"tenRem", "10 REM\r", {0x82, 0xB1, 0xB0, 0xA0, 0xD2, 0xC5, 0xCD, 0x8D, 0x83, 0xF7}},
        SentCase{"empty", "", {0x82, 0x83, 0x81}},
        SentCase{"tabAndBit7", "\t\xE4", {0x82, 0x89, 0x64, 0x83, 0x6C}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- both directions ------------------------------------------------------------

TEST(BasicodeRoundTrip, EveryCharacterButTheEndMarkComesBack) {
    Bytes text;
    for (int c = 0; c < 256; ++c)
        if (c != 0x03)
            text.push_back(static_cast<std::uint8_t>(c));
    TransferResult sent = RunSend(SendBasicode, text);
    ASSERT_EQ(sent.done, 1);
    TransferResult r = RunReceiveSamples(ReceiveBasicode, sent.samples);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(r.data, text);
    EXPECT_EQ(JoinStatus(r).find("Lesefehler"), std::string::npos);
}

} // namespace
} // namespace bandix::test
