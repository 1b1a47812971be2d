// The scan of a recording (the swings as the engine measures them, level,
// peaks, leaders, the coding they point to) and the speed correction.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "convert/convert.h"
#include "analysis/speed_correct.h"
#include "analysis/tape_scan.h"
#include "encoders/encoders.h"
#include "engine/transfer.h"
#include "support/swings.h"
#include "support/testkit.h"

namespace bandix::cli {
namespace {

using bandix::test::CorpusFile;

// The engine's swings of the samples, without the two pause swings it adds at the end.
std::vector<std::uint16_t> SwingsOfEngine(const std::vector<std::uint8_t> &samples) {
    std::vector<std::uint16_t> swings = bandix::test::EngineSwings(samples);
    EXPECT_GE(swings.size(), 2u);
    swings.resize(swings.size() - 2);
    return swings;
}

SwingHistogram HistogramOf(const std::vector<std::uint16_t> &swings) {
    SwingHistogram h{};
    for (auto s : swings)
        ++h[std::min<std::size_t>(s, HistogramSize - 1)];
    return h;
}

// Random swings around the centre line, with samples of exactly 128 inside
// them and a length that is no multiple of 16.
std::vector<std::uint8_t> RoughSignal() {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out;
    bool high = true;
    while (out.size() < 100003) {
        int length = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < length; ++i)
            out.push_back(rng() % 9 == 0 ? 128 : static_cast<std::uint8_t>(high ? 129 + rng() % 127 : rng() % 128));
        high = !high;
    }
    out.resize(100003);
    return out;
}

TEST(TapeScanTest, SwingsAreTheEnginesOwn) {
    std::vector<std::vector<std::uint8_t>> signals{RoughSignal()};
    if (!CorpusFile("").empty()) {
        std::vector<std::uint8_t> real;
        ASSERT_EQ(ConvertToFixedFormat(CorpusFile("wav/kc85/kcc2wav_sample_SCRDUMP.wav"), Channel::Mix, real), "");
        signals.push_back(real);
    }
    for (const auto &samples : signals) {
        TapeScan scan = ScanTape(samples.data(), samples.size());
        std::vector<std::uint16_t> engine = SwingsOfEngine(samples);
        EXPECT_EQ(scan.swings, engine.size());
        EXPECT_EQ(scan.histogram, HistogramOf(engine));
    }
}

TEST(TapeScanTest, LevelOfKnownSignals) {
    struct Case {
        std::vector<std::uint8_t> samples;
        int peak;
        double dc, rms;
        std::uint64_t clipped;
    };
    std::vector<std::uint8_t> square(5001);   // odd length: the vector loop and its tail
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 10) % 2 ? 0 : 255;
    std::vector<std::uint8_t> quiet(33, 138);
    quiet[5] = 100;
    const Case cases[] = {
        {{128}, 0, 0, 0, 0},
        {quiet, 28, (32 * 10.0 - 28) / 33, std::sqrt((32 * 100.0 + 784) / 33), 0},
        {square, 128, (2501 * 127.0 - 2500 * 128.0) / 5001, std::sqrt((2501 * 127.0 * 127 + 2500 * 128.0 * 128) / 5001), 5001},
    };
    for (const auto &c : cases) {
        LevelStats level = MeasureLevel(c.samples.data(), c.samples.size());
        EXPECT_EQ(level.peak, c.peak);
        EXPECT_NEAR(level.dcOffset, c.dc, 1e-9);
        EXPECT_NEAR(level.rms, c.rms, 1e-9);
        EXPECT_EQ(level.clipped, c.clipped);
    }
}

TEST(TapeScanTest, PeaksOfTonesOnOneOrTwoLengths) {
    SwingHistogram h{};
    h[5] = 400, h[6] = 380;     // one tone that falls on two lengths
    h[10] = 900, h[11] = 880;
    h[19] = 60, h[20] = 70;
    h[40] = 3;                  // too rare for a peak
    std::vector<SwingPeak> peaks = FindPeaks(h);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[0].length, 5.49, 0.01);
    EXPECT_NEAR(peaks[1].length, 10.49, 0.01);
    EXPECT_NEAR(peaks[2].length, 19.54, 0.01);

    SwingHistogram close{};     // two tones with empty lengths between them
    close[3] = 4378, close[4] = 18311, close[5] = 10119;
    close[7] = 980, close[8] = 6671, close[9] = 2335;
    EXPECT_EQ(FindPeaks(close).size(), 2u);
}

// Twenty million samples of data swings with leaders of 20 to 2000 waves
// between them: the scan in pieces on threads finds what the whole scan finds.
TEST(TapeScanTest, LeadersFoundOnThreadsAreThoseOfTheWholeScan) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> samples;
    samples.reserve(20'000'000);
    bool high = true;
    auto swing = [&](int length) {
        samples.insert(samples.end(), static_cast<std::size_t>(length), high ? 200 : 56);
        high = !high;
    };
    while (samples.size() < 20'000'000) {
        for (int i = 0; i < 2000; ++i)
            swing(static_cast<int>(4 + rng() % 18));
        const int waves = 20 + static_cast<int>(rng() % 1980);
        for (int i = 0; i < waves; ++i) {
            swing(10);
            swing(11);
        }
    }
    std::vector<LeaderRun> whole = FindLeaders(samples.data(), samples.size(), 0, samples.size(), 16);
    std::vector<LeaderRun> pieces = FindLeadersOnThreads(samples.data(), samples.size(), 16);
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].start, whole[i].start) << i;
        EXPECT_EQ(pieces[i].swings, whole[i].swings) << i;
    }
}

// A steady tone as the recognition judges it: the full waves (each two
// neighbouring swings) spread by at most an eighth of a wave plus one sample.
// Swings 4,4,5,5 make waves of 8, 9 and 10 samples: one leader; 4,4,6,5 make
// 8 to 11: none.
TEST(TapeScanTest, SteadyToneToleranceIsAnEighthOfTheWavePlusOne) {
    struct Case {
        std::vector<int> swings;   // repeated
        std::size_t leaders;
    };
    for (const Case &c : {Case{{4, 4, 5, 5}, 1}, Case{{4, 4, 6, 5}, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(c.swings));
        std::vector<std::uint8_t> samples;
        bool high = true;
        for (int i = 0; i < 400; ++i, high = !high)
            samples.insert(samples.end(), static_cast<std::size_t>(c.swings[static_cast<std::size_t>(i) % 4]),
                           high ? 200 : 56);
        samples.insert(samples.end(), 200, 128);
        const std::vector<LeaderRun> found = FindLeaders(samples.data(), samples.size(), 0, samples.size(), 100);
        EXPECT_EQ(found.size(), c.leaders);
    }
}

std::vector<std::uint8_t> Program(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(3);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    std::memcpy(data.data(), "SCANTEST KCC", 11);
    data[16] = 2;
    data[17] = 0x00, data[18] = 0x10;
    data[19] = static_cast<std::uint8_t>(size - 128), data[20] = static_cast<std::uint8_t>(0x10 + ((size - 128) >> 8));
    return data;
}

TEST(TapeScanTest, EveryEncoderPointsToItsCoding) {
    const struct {
        TransferRoutine send;
        const char *coding;
    } cases[] = {
        {SendKC85, "kc85"}, {SendMPM, "mpm"}, {SendZeppo, "zeppo"}, {SendZ1013, "z1013"}, {SendBasicode, "basicode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.coding);
        std::vector<std::uint8_t> data = Program(1024);
        if (std::string_view(c.coding) == "basicode")
            data.assign(1000, '1');
        auto sent = bandix::test::RunSend(c.send, data);
        TapeScan scan = ScanTape(sent.samples.data(), sent.samples.size());
        CodingGuess guess = GuessCoding(scan);
        ASSERT_NE(guess.shape, nullptr);
        EXPECT_STREQ(guess.shape->name, c.coding);
        EXPECT_NEAR(guess.speed, 0, 0.01);
    }
}

// A KC85 signal of two files; the second played 10 % slow.
std::vector<std::uint8_t> TwoFilesSecondSlow(std::size_t &secondStart) {
    auto first = bandix::test::RunSend(SendKC85, Program(640)).samples;
    auto second = bandix::test::RunSend(SendKC85, Program(1024)).samples;
    SpeedCorrection slow;
    slow.segments.push_back({0, second.size(), 0, 1.0 / 0.9, 0, nullptr});
    std::vector<std::uint8_t> slowed;
    EXPECT_EQ(ApplySpeedCorrection(second, slow, slowed), "");
    std::vector<std::uint8_t> tape(5000, 128);
    tape.insert(tape.end(), first.begin(), first.end());
    tape.insert(tape.end(), 3000, 128);
    secondStart = tape.size();
    tape.insert(tape.end(), slowed.begin(), slowed.end());
    return tape;
}

TEST(TapeScanTest, SpeedCorrectionBringsEachFileLeaderToItsLength) {
    std::size_t secondStart = 0;
    std::vector<std::uint8_t> tape = TwoFilesSecondSlow(secondStart);
    TapeScan before = ScanTape(tape.data(), tape.size());
    ASSERT_GE(before.leaders.size(), 2u);
    EXPECT_NEAR(before.leaders.back().period, 21 / 0.9, 0.1);

    SpeedCorrection plan = PlanSpeedCorrection(tape.data(), tape.size(), {FindCodingShape("kc85")});
    ASSERT_EQ(plan.segments.size(), 2u);
    EXPECT_NEAR(plan.segments[0].factor, 1.0, 0.002);
    EXPECT_NEAR(plan.segments[1].factor, 0.9, 0.002);
    EXPECT_NEAR(static_cast<double>(plan.segments[1].from), static_cast<double>(secondStart), 2);

    std::vector<std::uint8_t> corrected;
    ASSERT_EQ(ApplySpeedCorrection(tape, plan, corrected), "");
    TapeScan after = ScanTape(corrected.data(), corrected.size());
    for (const auto &run : after.leaders)
        EXPECT_NEAR(run.period, 21, 0.1);
    // Positions in the corrected signal map back to the recording.
    EXPECT_EQ(plan.originalPosition(plan.segments[1].correctedFrom), plan.segments[1].from);
    EXPECT_NEAR(static_cast<double>(plan.originalPosition(corrected.size())), static_cast<double>(tape.size()), 2);
}

} // namespace
} // namespace bandix::cli
