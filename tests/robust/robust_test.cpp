// Every coding decodes analogue-looking versions of what BANDIX writes:
// inverted, through the command-line tool's conversion from 44.1 kHz 16-bit
// stereo, off the centre line, with noise, too fast and too slow.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "robust/render.h"
#include "engine/state.h"
#include "support/testkit.h"

namespace bandix::robust {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A coding's signal as BANDIX writes it and what its decoder makes of it.
struct Reference {
    CodingCase coding;
    Bytes samples;
    Bytes decoded;
};

// Made on first use, one coding at a time (each test runs in a process of its own).
const Reference &ReferenceOf(int coding) {
    static std::map<int, Reference> references;
    auto found = references.find(coding);
    if (found == references.end()) {
        for (CodingCase &c : RobustCodings()) {
            if (c.coding != coding)
                continue;
            Reference r{c, SendToSamples(BuiltInSendRoutine(c.coding), c.sent), {}};
            r.decoded = ReceiveFromSamples(BuiltInReceiveRoutine(c.coding), r.samples).data;
            found = references.emplace(coding, std::move(r)).first;
        }
    }
    return found->second;
}

TEST(RobustReference, OwnSignalDecodesToWhatWasSent) {
    for (int coding = 1; coding <= 5; ++coding) {
        const Reference &r = ReferenceOf(coding);
        SCOPED_TRACE(r.coding.name);
        ASSERT_FALSE(r.coding.sent.empty());
        ASSERT_FALSE(r.samples.empty());
        Received clean = ReceiveFromSamples(BuiltInReceiveRoutine(coding), r.samples);
        EXPECT_TRUE(DecodedCleanly(clean, r.decoded));
        ASSERT_GE(r.decoded.size(), r.coding.sent.size());
        EXPECT_TRUE(std::equal(r.coding.sent.begin(), r.coding.sent.end(), r.decoded.begin()));
    }
}

struct Condition {
    const char *name;
    RenderOptions options;
    bool stereo44k = false;   // written as 44.1 kHz 16-bit stereo, read through the conversion
};

Bytes Rendered(const Reference &r, const Condition &c) {
    if (!c.stereo44k)
        return Render(r.samples, c.options);
    test::TempDir dir;
    const std::string path = dir.file("stereo.wav");
    RenderOptions o = c.options;
    o.outputRate = 44100;
    EXPECT_TRUE(WriteStereo16(path, RenderAnalogue(r.samples, o), 44100));
    Bytes samples;
    EXPECT_EQ(cli::ConvertToFixedFormat(path, cli::Channel::Mix, samples), "");
    return samples;
}

const Condition Conditions[] = {
    {"inverted", {.invert = true}},
    {"stereo44k", {}, true},
    {"dcPlus5", {.dcOffset = 0.05}},
    {"dcMinus5", {.dcOffset = -0.05}},
    {"noise30dB", {.snrDb = 30, .seed = 7}},
    {"speedPlus2", {.speed = 0.02}},
    {"speedMinus2", {.speed = -0.02}},
};

const char *const CodingNames[] = {"", "KC85", "TurboMPM", "TurboZeppo", "Z1013", "BASICODE"};

// BASICODE's leader takes half-waves under 6 samples; its 9-sample waves are
// written as 4 + 5, so a slow tape or one off the centre line loses it.
std::vector<std::tuple<int, int>> Cases() {
    std::vector<std::tuple<int, int>> cases;
    for (int coding = 1; coding <= 5; ++coding)
        for (int i = 0; i < static_cast<int>(std::size(Conditions)); ++i)
            if (coding != 5 || (Conditions[i].options.dcOffset == 0 && Conditions[i].options.speed >= 0))
                cases.emplace_back(coding, i);
    return cases;
}

class Robust : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Robust, DecodesCleanly) {
    const auto [coding, index] = GetParam();
    const Reference &r = ReferenceOf(coding);
    Received got = ReceiveFromSamples(BuiltInReceiveRoutine(coding), Rendered(r, Conditions[index]));
    EXPECT_TRUE(DecodedCleanly(got, r.decoded)) << got.done << " " << got.data.size() << " bytes, last status "
                                                << (got.status.empty() ? "" : got.status.back());
}

INSTANTIATE_TEST_SUITE_P(AllCodings, Robust, ::testing::ValuesIn(Cases()), [](const auto &info) {
    return std::string(CodingNames[std::get<0>(info.param)]) + "_" + Conditions[std::get<1>(info.param)].name;
});

// Automatic recognition finds KC85 and Z1013 on a tape that runs 2 % off.
class RobustDetect : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(RobustDetect, FindsTheCoding) {
    const auto [coding, speed] = GetParam();
    const Reference &r = ReferenceOf(coding);
    Received got = ReceiveFromSamples(DetectCoding, Render(r.samples, {.speed = speed}));
    EXPECT_TRUE(DecodedCleanly(got, r.decoded));
}

INSTANTIATE_TEST_SUITE_P(KC85AndZ1013, RobustDetect,
                         ::testing::Combine(::testing::Values(1, 4), ::testing::Values(-0.02, 0.02)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == 1 ? "KC85" : "Z1013") +
                                    (std::get<1>(info.param) > 0 ? "_fast" : "_slow");
                         });

// Worn tapes through the front end: the coding's signal as a 44.1 kHz 16-bit
// stereo recording, opened and read as bandix-cli opens and reads it, at the
// levels the front end is built for. Each coding lists the cases it meets
// (fixed seeds).
struct WornCase {
    const char *name;
    RenderOptions options;
    std::vector<int> codings;   // 1..5
};

const WornCase WornCases[] = {
    {"noise6dBSeed1", {.snrDb = 6, .seed = 1}, {1, 2, 3, 4, 5}},
    {"noise6dBSeed2", {.snrDb = 6, .seed = 2}, {1, 2, 3, 4, 5}},
    {"noise8dB", {.snrDb = 8, .seed = 1}, {1, 2, 3, 4, 5}},
    {"hum50Hz6dB", {.humDb = 6}, {1, 2, 3, 4, 5}},
    {"wowFlutter12dB", {.snrDb = 12, .seed = 3, .wow = 0.02, .flutter = 0.01}, {1, 2, 3, 4, 5}},
    {"band300To3k10dB", {.lowPassHz = 3000, .snrDb = 10, .highPassHz = 300}, {1, 2, 3, 4, 5}},
    // A tape that runs well off: the limits follow the speed from the start.
    {"speedMinus6", {.speed = -0.06, .snrDb = 20}, {1, 2, 3, 4, 5}},
    {"speedPlus6", {.speed = 0.06, .snrDb = 20}, {1, 2, 3, 4, 5}},
    // Read again without the high-pass where a block (or a BASICODE text)
    // comes damaged; the fast part of Turbo Zeppo has no check, and reads
    // through the drop-outs as it is.
    {"dropouts", {.dropoutMs = 5}, {1, 2, 3, 4, 5}},
};

std::vector<std::tuple<int, int>> WornCasesList() {
    std::vector<std::tuple<int, int>> cases;
    for (int i = 0; i < static_cast<int>(std::size(WornCases)); ++i)
        for (int coding : WornCases[i].codings)
            cases.emplace_back(coding, i);
    return cases;
}

class WornTape : public ::testing::TestWithParam<std::tuple<int, int>> {};

// A 44.1 kHz signal as a 16-bit stereo recording, received through the
// front end with these read attempts.
Received ReceiveRecording(int coding, const std::vector<float> &signal, int attempts) {
    test::TempDir dir;
    const std::string path = dir.file("worn.wav");
    EXPECT_TRUE(WriteStereo16(path, signal, 44100));
    cli::WaveInput input;
    int code = 0;
    EXPECT_EQ(cli::OpenWaveInput(path, cli::InputOptions{}, input, code), "");
    EXPECT_NE(WaveInputSource, nullptr);
    Received got = ReceiveFromInput(BuiltInReceiveRoutine(coding), attempts);
    cli::CloseWaveInput();
    return got;
}

// Fixed-format samples rendered as the case says, received so.
Received ReceiveWorn(int coding, const Bytes &samples, const RenderOptions &options, int attempts) {
    RenderOptions o = options;
    o.outputRate = 44100;
    return ReceiveRecording(coding, RenderAnalogue(samples, o), attempts);
}

// The coding's own signal.
Received ReceiveWorn(int coding, const RenderOptions &options, int attempts) {
    return ReceiveWorn(coding, ReferenceOf(coding).samples, options, attempts);
}

TEST_P(WornTape, DecodesCleanlyThroughTheFrontEnd) {
    const auto [coding, index] = GetParam();
    Received got = ReceiveWorn(coding, WornCases[index].options, 4);
    EXPECT_TRUE(DecodedCleanly(got, ReferenceOf(coding).decoded))
        << got.done << " " << got.data.size() << " bytes, last status "
        << (got.status.empty() ? "" : got.status.back());
}

// With one read attempt nothing is read again: the drop-outs spoil the
// codings that the front end's high-pass lets down there.
TEST(WornTapeOneReading, DropoutsSpoilTheBlocksThatAreNotReadAgain) {
    for (int coding : {1, 2, 5}) {
        SCOPED_TRACE(CodingNames[coding]);
        EXPECT_FALSE(DecodedCleanly(ReceiveWorn(coding, {.dropoutMs = 5}, 1), ReferenceOf(coding).decoded));
    }
}

// The KC85 signal as other tools write it: square waves in the KC's own
// tones (2005, 1050 and 565 Hz, each half-wave a fraction of a sample off
// BANDIX's). Through the band limit the separator's first half behind the
// leader comes cut down to a long leader half-wave, and the separator is
// still found in its place.
Bytes InOtherToolsTiming(const Bytes &samples) {
    Bytes out;
    double phase = 0;
    bool high = true;
    for (int length : HalfWaves(samples)) {
        const double hz = length <= 7 ? 2005 : length <= 13 ? 1050 : 565;
        phase += 11025.0 / hz;
        const auto n = static_cast<std::size_t>(phase);
        phase -= static_cast<double>(n);
        out.insert(out.end(), n, high ? 192 : 64);
        high = !high;
    }
    return out;
}

TEST(WornTapeOtherTools, KC85UnderTheBandLimitFindsEveryBlock) {
    const Bytes samples = InOtherToolsTiming(ReferenceOf(1).samples);
    ASSERT_TRUE(DecodedCleanly(ReceiveFromSamples(BuiltInReceiveRoutine(1), samples), ReferenceOf(1).decoded));
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        Received got = ReceiveWorn(1, samples, {.lowPassHz = 3000, .snrDb = 14, .seed = seed, .highPassHz = 300}, 1);
        EXPECT_TRUE(DecodedCleanly(got, ReferenceOf(1).decoded))
            << got.data.size() << " bytes, last status " << (got.status.empty() ? "" : got.status.back());
    }
}

// Square waves as other tools write KC85 tapes, at 44.1 kHz: in the KC's
// own tones, in the nominal 2400/1200/600 Hz, and MAME's castool's own
// recording. With white noise, and under the band limit with noise, a few
// dB short of the levels BANDIX's own signal meets (square waves at full
// level with noise saturate; the nominal tones leave a 1 bit little room).
TEST(WornTapeOtherTools, KC85SquareWavesUnderNoise) {
    static constexpr double KC[3] = {2005, 1050, 565}, Nominal[3] = {2400, 1200, 600};
    const RenderOptions band{.lowPassHz = 3000, .highPassHz = 300};
    struct Form {
        const char *name;
        std::vector<float> recording;
        double whiteDb, bandDb;
    };
    std::vector<Form> forms = {
        {"KC tones", SquareWaves(ReferenceOf(1).samples, 7, 13, KC), 6, 12},
        {"nominal tones", SquareWaves(ReferenceOf(1).samples, 7, 13, Nominal), 10, 12},
    };
    const std::vector<float> castool = CastoolRecording();
    if (castool.empty())
        std::printf("castool (mame-tools) is not installed: its recording is left out\n");
    else
        forms.push_back({"castool", castool, 8, 10});
    for (const Form &f : forms) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(f.name) + ", seed " + std::to_string(seed));
            RenderOptions white{.snrDb = f.whiteDb, .seed = seed}, limited = band;
            limited.snrDb = f.bandDb;
            limited.seed = seed;
            for (const RenderOptions &o : {white, limited}) {
                Received got = ReceiveRecording(1, RenderRecording(f.recording, 44100, o), 1);
                EXPECT_TRUE(DecodedCleanly(got, ReferenceOf(1).decoded))
                    << o.snrDb << " dB" << (o.lowPassHz > 0 ? " band" : "") << ": " << got.data.size()
                    << " bytes, last status " << (got.status.empty() ? "" : got.status.back());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, WornTape, ::testing::ValuesIn(WornCasesList()), [](const auto &info) {
    return std::string(CodingNames[std::get<0>(info.param)]) + "_" + WornCases[std::get<1>(info.param)].name;
});

} // namespace
} // namespace bandix::robust
