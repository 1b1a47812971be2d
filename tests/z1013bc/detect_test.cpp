// Automatic recognition: steady tones of the table and others, the signals
// BANDIX writes, and recordings made elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"
#include "support/kc_headers.h"
#include "tape.h"

namespace bandix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ToneCase {
    const char *name;
    std::vector<std::pair<int, int>> waves;   // (count, full-wave length), in order
    const char *shown;                        // a status line that must appear, or ""
};
void PrintTo(const ToneCase &c, std::ostream *os) { *os << c.name; }

class DetectTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(DetectTones, JudgesTheSteadyTone) {
    const ToneCase &c = GetParam();
    Tape t;
    t.wave(300);   // keeps the starting swings out of the first window
    for (auto [count, length] : c.waves)
        t.waves(count, length);
    TransferResult r = ReceiveTape(DetectCoding, t);
    EXPECT_EQ(r.done, 0);   // nothing to decode behind the tone
    const std::string all = JoinStatus(r);
    ASSERT_FALSE(r.status.empty());
    EXPECT_EQ(r.status.front(), "Suche...");
    if (*c.shown)
        EXPECT_NE(all.find(std::string("|") + c.shown + "|"), std::string::npos) << all;
    else
        EXPECT_EQ(all, "Suche...|");
}

Tape Alternating(int count, int a, int b) {
    Tape t;
    for (int i = 0; i < count; ++i)
        t.wave(i % 2 ? b : a);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Detect, DetectTones,
    ::testing::Values(ToneCase{"kc85", {{600, 21}}, "KC85,KC87"},
                      ToneCase{"z1013", {{600, 34}}, "Z1013"},
                      // the 1200 Hz leader of emulators' tools and MAME
                      ToneCase{"kc85Nominal18", {{600, 18}}, "KC85,KC87"},
                      ToneCase{"kc85Nominal19", {{600, 19}}, "KC85,KC87"},
                      ToneCase{"unknown15", {{600, 15}}, "1470 Hz ???"},
                      ToneCase{"turboLeader10", {{600, 10}}, "2205 Hz ???"},
                      // the minimum never rises above 100
                      ToneCase{"longWaves110", {{600, 110}}, "210 Hz ???"},
                      ToneCase{"tooLongToBeSteady", {{1200, 116}}, ""},
                      // a broken window needs 180 steady waves anew: more
                      // than the 160-wave leader of a block inside a file
                      ToneCase{"brokenBy30", {{179, 21}, {1, 30}, {179, 21}}, ""},
                      ToneCase{"blockLeader", {{160, 21}, {1, 30}, {160, 21}}, ""},
                      ToneCase{"brokenBy30ThenWhole", {{179, 21}, {1, 30}, {180, 21}}, "KC85,KC87"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DetectCoding, AlternatingWavesOfNineAndTenAreBasicode) {
    TransferResult r = ReceiveTape(DetectCoding, Alternating(600, 9, 10));
    EXPECT_NE(JoinStatus(r).find("|BASICODE|"), std::string::npos) << JoinStatus(r);
    r = ReceiveTape(DetectCoding, Alternating(600, 20, 22));
    EXPECT_NE(JoinStatus(r).find("|KC85,KC87|"), std::string::npos) << JoinStatus(r);
}

// The tolerance of a steady tone is an eighth of the wave plus one sample:
// waves of 8 and 10 samples (10 / 8 + 1 = 2) are one tone, around BASICODE's
// 9, while 8 and 11 never make a tone at all.
TEST(DetectCoding, SteadyToneToleranceIsAnEighthOfTheWavePlusOne) {
    TransferResult r = ReceiveTape(DetectCoding, Alternating(600, 8, 10));
    EXPECT_NE(JoinStatus(r).find("|BASICODE|"), std::string::npos) << JoinStatus(r);
    r = ReceiveTape(DetectCoding, Alternating(600, 8, 11));
    EXPECT_EQ(JoinStatus(r), "Suche...|");
    EXPECT_EQ(r.done, 0);
}

Bytes KCProgram() {
    Bytes program(512);
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<std::uint8_t>((128 + i) * 7 + 3);
    return KCMachineFile("ERKENNE", "COM", 0x0300, program, 0x0300);
}

Bytes Z1013Program() {
    Bytes f(32 + 320, 0);
    f[0] = 0x00, f[1] = 0x01;     // load 0x0100
    f[2] = 0x3F, f[3] = 0x02;     // end 0x023F (inclusive)
    f[12] = 'C';
    f[13] = f[14] = f[15] = 0xD3;
    std::memcpy(f.data() + 16, "ERKENNE         ", 16);
    for (std::size_t i = 32; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return f;
}

struct OwnCase {
    const char *name;
    TransferRoutine send;
    Bytes data;
    const char *coding;   // the decoder's status text
};
void PrintTo(const OwnCase &c, std::ostream *os) { *os << c.name; }

class DetectOwnSignals : public ::testing::TestWithParam<OwnCase> {};

TEST_P(DetectOwnSignals, FindsTheCodingAndDecodes) {
    const OwnCase &c = GetParam();
    TransferResult sent = RunSend(c.send, c.data);
    ASSERT_EQ(sent.done, 1);
    TransferResult r = RunReceiveSamples(DetectCoding, sent.samples);
    ASSERT_EQ(r.done, 1) << JoinStatus(r);
    EXPECT_EQ(r.data, c.data);
    EXPECT_NE(JoinStatus(r).find(std::string("|") + c.coding + "|"), std::string::npos) << JoinStatus(r);
}

INSTANTIATE_TEST_SUITE_P(
    Detect, DetectOwnSignals,
    ::testing::Values(OwnCase{"kc85", SendKC85, KCProgram(), "KC85,KC87"},
                      OwnCase{"z1013", SendZ1013, Z1013Program(), "Z1013"},
                      OwnCase{"basicode", SendBasicode, Bytes{'1', '0', ' ', 'R', 'E', 'M', '\r'}, "BASICODE"}),
    [](const auto &info) { return std::string(info.param.name); });

// Recordings of the corpus in the KC's own timing.
struct CorpusCase {
    const char *wav;
    const char *file;        // what it holds, or "" when there is no file
    std::size_t bytes;       // bytes received
    std::vector<int> differ; // offsets where the recording's header differs from the file
};
void PrintTo(const CorpusCase &c, std::ostream *os) { *os << c.wav; }

class DetectCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(DetectCorpus, FindsKC85) {
    BANDIX_REQUIRE_CORPUS();
    const CorpusCase &c = GetParam();
    TransferResult r = RunReceiveSamples(DetectCoding, CorpusSamples(c.wav));
    ASSERT_EQ(r.done, 1) << JoinStatus(r);
    EXPECT_NE(JoinStatus(r).find("|KC85,KC87|"), std::string::npos);
    EXPECT_EQ(JoinStatus(r).find('!'), std::string::npos) << JoinStatus(r);
    ASSERT_EQ(r.data.size(), c.bytes);
    if (!*c.file)
        return;
    Bytes file = CorpusBytes(c.file);
    file.resize(c.bytes);
    for (int at : c.differ)
        r.data[static_cast<std::size_t>(at)] = file[static_cast<std::size_t>(at)];
    EXPECT_EQ(r.data, file);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, DetectCorpus,
    ::testing::Values(CorpusCase{"wav/kc85/caos_e-anfang.wav", "files/kcc/CAOS_E.KCC", 640, {}},
                      // the recordings carry the end address 04FF where the file has 0500
                      CorpusCase{"wav/kc85/gleest_KC85-3_0200H.wav", "files/kcc/gleest_KC85-3_0200H.kcc", 896, {19, 20}},
                      CorpusCase{"wav/kc85/gleest_KC85-4_0200H.wav", "files/kcc/gleest_KC85-4_0200H.kcc", 896, {19, 20}},
                      CorpusCase{"wav/kc85/kcc2wav_sample_SCRDUMP.wav", "", 1152, {}}),
    [](const auto &info) {
        std::string n = info.param.wav;
        n = n.substr(n.rfind('/') + 1);
        n = n.substr(0, n.find('.'));
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// MAME's castool writes the KC85 leader at 1200 Hz, not the KC's 1050 Hz:
// the recognition takes it for KC85 as well.
TEST(DetectCorpusMame, ThousandTwoHundredHertzLeaderIsKC85) {
    BANDIX_REQUIRE_CORPUS();
    struct Case {
        const char *wav, *file;
    };
    for (const Case &c : {Case{"wav/kc85/generated-mame/CAOS_E.KCC.wav", "files/kcc/CAOS_E.KCC"},
                          Case{"wav/kc85/generated-mame/HEX-DEZ.KCC.wav", "files/kcc/HEX-DEZ.KCC"}}) {
        TransferResult r = RunReceiveSamples(DetectCoding, CorpusSamples(c.wav));
        ASSERT_EQ(r.done, 1) << c.wav << ": " << JoinStatus(r);
        EXPECT_NE(JoinStatus(r).find("|KC85,KC87|"), std::string::npos) << c.wav;
        Bytes file = CorpusBytes(c.file);
        ASSERT_GE(r.data.size(), file.size());
        r.data.resize(file.size());
        EXPECT_EQ(r.data, file) << c.wav;
    }
}

// No recording of another coding is taken for KC85 because of it.
TEST(DetectCorpusMame, OtherCodingsStayWhatTheyAre) {
    BANDIX_REQUIRE_CORPUS();
    TransferResult r = RunReceiveSamples(DetectCoding, CorpusSamples("wav/z1013/B.FUNKTION.wav"));
    EXPECT_NE(JoinStatus(r).find("|Z1013|"), std::string::npos) << JoinStatus(r);
    EXPECT_EQ(JoinStatus(r).find("KC85"), std::string::npos) << JoinStatus(r);
}

} // namespace
} // namespace bandix::test
