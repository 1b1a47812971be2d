#include <random>

#include "engine/state.h"
#include "engine/transfer.h"
#include "engine_run.h"
#include "support/swings.h"

namespace bandix {
namespace {
using namespace test;
using Samples = std::vector<std::uint8_t>;

// --- measurement -------------------------------------------------------------

std::vector<std::uint16_t> Measure(std::int8_t oldLevel, const std::vector<std::uint8_t> &samples,
                                   std::size_t wanted, bool fullWaves = false) {
    TransferResult r;
    std::vector<std::uint16_t> swings =
        EngineSwings(samples, {.level = oldLevel, .limit = wanted, .fullWaves = fullWaves}, &r);
    EXPECT_EQ(r.done, 1);
    return swings;
}

std::vector<std::uint8_t> Square(int half, int periods) {
    std::vector<std::uint8_t> s;
    for (int k = 0; k < periods; ++k)
        s = s + Steady(half, 200) + Steady(half, 50);
    return s;
}

struct SwingCase {
    const char *name;
    std::int8_t oldLevel;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint16_t> swings;
    std::int8_t levelAfter;
};

const SwingCase SwingCases[] = {
    {"swings after one ended on 50", -78, {50, 200, 200, 200, 50}, {2, 3}, -78},
    {"first swing from a non-negative level", 5, {200, 200, 50}, {3}, -78},
    {"first swing from level 0", 0, {200, 50}, {2}, -78},
    {"first swing from a negative level", -5, {200, 50}, {1, 1}, -78},
    {"128 extends a non-negative swing", -78, {50, 200, 128, 128, 50}, {2, 3}, -78},
    {"128 extends a negative swing", -78, {50, 128, 128, 200, 50}, {4, 1}, -78},
    {"128 alone does not end a swing", 5, {128, 128, 128, 50, 128, 200}, {4, 2}, 72},
    {"square wave of period 18", 0, Square(9, 4), {10, 9, 9, 9, 9, 9, 9}, -78},
    {"a run of 65534", -78, Steady(65533, 50) + Samples{200, 50}, {65534, 1}, -78},
    {"a run of 65535", -78, Steady(65534, 50) + Samples{200, 50}, {65535, 1}, -78},
    {"a run of 65536 saturates", -78, Steady(65535, 50) + Samples{200, 50}, {65535, 1}, -78},
    {"a run of 200000 saturates", -78, Steady(199999, 50) + Samples{200, 50}, {65535, 1}, -78},
};

TEST(SwingMeasurement, SwingsOfRawSamples) {
    for (const SwingCase &c : SwingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Measure(c.oldLevel, c.samples, c.swings.size()), c.swings);
        EXPECT_EQ(SignalLevel.load(), c.levelAfter);
    }
}

TEST(SwingMeasurement, FullWaves) {
    EXPECT_EQ(Measure(-78, Samples{50} + Square(9, 3), 3, true), (std::vector<std::uint16_t>{11, 18, 18}));
    // The sum saturates as a single swing does (40000 + 40000).
    EXPECT_EQ(Measure(-78, Steady(39999, 50) + Steady(40000, 200) + Samples{50, 200, 50}, 2, true),
              (std::vector<std::uint16_t>{65535, 2}));
}

struct EndCase {
    const char *name;
    std::int8_t oldLevel;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint16_t> swings;  // everything delivered before the end
};

const EndCase EndCases[] = {
    {"the swing in progress, then a pause", -78, {50, 200, 200, 50, 50}, {2, 2, 1, 65535, 65535}},
    {"the last sample ended a swing", -78, {50, 200}, {2, 65535, 65535}},
    {"a swing in progress over buffers", 5, Steady(5000, 200), {5000, 65535, 65535}},
    {"no samples at all", -78, {}, {65535, 65535}},
};

TEST(SwingMeasurement, EndOfRecordingIsAPauseThenAFailure) {
    for (const EndCase &c : EndCases) {
        SCOPED_TRACE(c.name);
        TransferResult r;
        EXPECT_EQ(EngineSwings(c.samples, {.level = c.oldLevel}, &r), c.swings);
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(r.endMessages, 1);
        EXPECT_EQ(ReceivePosition(), c.samples.size());
    }
}

// A decoder that ends its file at a pause still gets it when the recording
// stops right behind the last bit.
void ReadUntilPause() {
    while (ReadSwing() < 65535) {
    }
}

TEST(SwingMeasurement, RoutineEndingAtThePauseSucceeds) {
    SignalLevel = -78;
    auto r = RunReceiveSamples(ReadUntilPause, Square(9, 10));
    EXPECT_EQ(r.done, 1);
}

void ReadForever() {
    for (;;)
        ReadSwing();
}

TEST(SwingMeasurement, BuffersOf4096AndTheRest) {
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 10000; ++i)
        samples.push_back(i % 2 ? 255 : 0);
    TempDir dir;
    WriteWave(dir.file("in.wav"), samples);
    LevelObserver obs;
    ASSERT_TRUE(BeginReceive(ReadForever, dir.file("in.wav"), obs));
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_EQ(obs.doneFlag(), 0);
    // Every sample ends a swing, so the position at each new buffer is
    // where the buffer before it ended; the last update clears the meter.
    EXPECT_EQ(obs.positions(), (std::vector<std::uint64_t>{0, 4096, 8192, 10000}));
    EXPECT_EQ(ReceiveInputSize(), 10000u);
    EndRun();
}

TEST(SwingMeasurement, LevelPeakPerBuffer) {
    auto samples = Steady(4096, 0) + Steady(4096, 255) + Steady(4096, 128) +
                   Steady(4000, 140) + Samples{100, 130} + Steady(94, 128);
    TempDir dir;
    WriteWave(dir.file("in.wav"), samples);
    LevelObserver obs;
    ASSERT_TRUE(BeginReceive(ReadForever, dir.file("in.wav"), obs));
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_EQ(obs.peaks(), (std::vector<std::uint16_t>{128, 127, 0, 28, 0}));
    EXPECT_EQ(LevelPeak.load(), 0);
    EndRun();
}

// A volume change during a receive keeps the sign, so it does not disturb
// the measurement.
TEST(SwingMeasurement, VolumeChangesDuringAReceive) {
    PrepareSwingRecord({.level = -78, .limit = 4000});
    TempDir dir;
    WriteWave(dir.file("in.wav"), Samples{50} + Square(9, 2100));
    RecordingObserver obs;
    ASSERT_TRUE(BeginReceive(RecordSwings, dir.file("in.wav"), obs));
    for (int v = 1; obs.endMessages() == 0; v = v % 7 + 1)
        SetVolume(v);
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_EQ(obs.doneFlag(), 1);
    const std::vector<std::uint16_t> &swings = RecordedSwings();
    ASSERT_EQ(swings.size(), 4000u);
    EXPECT_EQ(std::count(swings.begin() + 1, swings.end(), 9), 3999);
    EndRun();
}

// The search for a swing's end among 16 samples, in the form the processor
// uses and in the portable one: every position of the end, with samples of
// the swing's own class (the centre line among them) before it and any
// samples behind it.
TEST(SwingMeasurement, EndAmongSixteenSamplesBothForms) {
    const std::uint8_t negativeOnes[] = {0, 1, 64, 127, 128};
    const std::uint8_t positiveOnes[] = {128, 129, 200, 254, 255};
    const std::uint8_t negativeEnds[] = {129, 130, 200, 255};
    const std::uint8_t positiveEnds[] = {0, 1, 100, 127};
    std::mt19937 rng(7);
    for (bool negative : {false, true}) {
        for (unsigned end = 0; end <= 16; ++end) {
            for (int round = 0; round < 50; ++round) {
                std::uint8_t p[16];
                for (unsigned k = 0; k < 16; ++k) {
                    if (k < end)
                        p[k] = negative ? negativeOnes[rng() % 5] : positiveOnes[rng() % 5];
                    else if (k == end)
                        p[k] = negative ? negativeEnds[rng() % 4] : positiveEnds[rng() % 4];
                    else
                        p[k] = static_cast<std::uint8_t>(rng());
                }
                ASSERT_EQ(swing_detail::FindSwingEndIn16Portable(p, negative), end)
                    << "negative " << negative << " round " << round;
                ASSERT_EQ(swing_detail::FindSwingEndIn16(p, negative), end)
                    << "negative " << negative << " round " << round;
            }
        }
    }
}

// --- synthesis ---------------------------------------------------------------

std::vector<std::int16_t> Lengths;
bool AsFullWaves;

void WriteLengths() {
    for (std::int16_t n : Lengths) {
        if (AsFullWaves)
            WriteFullWave(n);
        else
            WriteSwing(n);
    }
}

// The samples of the swings; the end that every send writes behind them (a
// closing swing as long as the last swing, at least 4, and the quiet tail) is
// checked and taken off.
std::vector<std::uint8_t> Synthesize(std::vector<std::int16_t> lengths, int volume, bool fullWaves = false) {
    Lengths = std::move(lengths);
    AsFullWaves = fullWaves;
    auto r = RunSend(WriteLengths, {}, volume);
    EXPECT_EQ(r.done, 1);
    std::int16_t last = 0;
    for (std::int16_t n : Lengths)
        if (n > 0)
            last = fullWaves ? static_cast<std::int16_t>(n - n / 2) : n;
    return StripSignalEnd(r.samples, static_cast<std::size_t>(std::max<std::int16_t>(last, 4)));
}

struct EdgeCase {
    int volume;
    std::vector<std::uint8_t> below, above;  // four edge samples, then the full level
};

const EdgeCase EdgeCases[] = {
    {1, {128, 127, 126, 125, 126}, {128, 129, 129, 129, 130}},
    {2, {128, 124, 122, 121, 120}, {128, 132, 134, 135, 136}},
    {3, {128, 119, 114, 111, 110}, {128, 137, 141, 143, 146}},
    {4, {128, 112, 104, 100, 96}, {128, 144, 152, 156, 160}},
    {5, {128, 103, 90, 83, 78}, {128, 153, 165, 171, 178}},
    {6, {128, 92, 74, 65, 56}, {128, 164, 182, 191, 200}},
    {7, {128, 79, 54, 41, 30}, {128, 177, 201, 213, 226}},
};

TEST(SwingSynthesis, SteppedEdgeAtEveryVolume) {
    for (const EdgeCase &c : EdgeCases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(Synthesize({5, 5}, c.volume), c.below + c.above);
    }
}

struct SynthCase {
    const char *name;
    std::vector<std::int16_t> lengths;
    bool fullWaves;
    std::vector<std::uint8_t> samples;  // at volume 4
};

const SynthCase SynthCases[] = {
    {"two swings of 9", {9, 9}, false,
     {128, 112, 104, 100, 96, 96, 96, 96, 96, 128, 144, 152, 156, 160, 160, 160, 160, 160}},
    {"short swings jump to the level", {4, 2, 1, 3}, false,
     {128, 112, 104, 100, 160, 160, 96, 160, 160, 160}},
    {"a swing of 0 only flips the polarity", {5, 2, 0, 2}, false,
     {128, 112, 104, 100, 96, 160, 160, 160, 160}},
    {"full wave of 21 is 10 then 11", {21}, true,
     Steady(1, 128) + Samples{112, 104, 100} + Steady(6, 96) +
         Samples{128, 144, 152, 156} + Steady(7, 160)},
};

TEST(SwingSynthesis, SamplesOfSwings) {
    for (const SynthCase &c : SynthCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Synthesize(c.lengths, 4, c.fullWaves), c.samples);
    }
}

// Behind the routine's last swing the task writes a closing wave, two swings
// as long as it (at least 4 samples), then 20 ms on the centre line: behind
// the coding's last swing the signal crosses the line both ways, so a reader
// that counts the edges of one direction finds the end of the last wave in
// either polarity. A send that wrote nothing stays empty.
TEST(SwingSynthesis, EverySendEndsWithAClosingWaveAndAQuietTail) {
    const Samples tail = Steady(441, 128);
    const Samples below9 = {128, 112, 104, 100, 96, 96, 96, 96, 96}, above9 = {128, 144, 152, 156, 160, 160, 160, 160, 160};
    const Samples below6 = {128, 112, 104, 100, 96, 96}, above6 = {128, 144, 152, 156, 160, 160};
    const Samples below4 = {128, 112, 104, 100}, above4 = {128, 144, 152, 156};
    const struct {
        const char *name;
        std::vector<std::int16_t> lengths;
        bool fullWaves;
        Samples samples;   // at volume 4
    } cases[] = {
        {"two swings of 9", {9, 9}, false, below9 + above9 + below9 + above9 + tail},
        {"a full wave of 21 closes with 11 + 11", {21}, true,
         below4 + Steady(6, 96) + above4 + Steady(7, 160) + below4 + Steady(7, 96) + above4 + Steady(7, 160) + tail},
        {"after a short swing the closing swings have their edge", {3}, false,
         Samples{96, 96, 96} + above4 + below4 + tail},
        {"a turn behind the last swing: still closed from the other side", {6, 0}, false,
         below6 + above6 + below6 + tail},
        {"two turns", {6, 0, 0}, false, below6 + above6 + below6 + tail},
        {"nothing written, nothing closed", {}, false, {}},
        {"only a turn of the polarity", {0}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Lengths = c.lengths;
        AsFullWaves = c.fullWaves;
        auto r = RunSend(WriteLengths, {}, 4);
        EXPECT_EQ(r.done, 1);
        EXPECT_EQ(r.samples, c.samples);
    }
}

// What is sent reads back as the same swings: the stepped edge starts on
// the centre line, which belongs to the swing before it.
struct RoundTripCase {
    const char *name;
    std::vector<std::int16_t> lengths;
};

const RoundTripCase RoundTripCases[] = {
    {"BASICODE leader (full waves of 9)", {4, 5, 4, 5, 4, 5, 4, 5, 4, 5}},
    {"swings of 9", {9, 9, 9, 9, 9, 9}},
    {"KC85 bits and separator", {12, 12, 11, 11, 20, 20, 12, 12, 20, 20, 11, 11, 12, 12}},
    {"short swings", {1, 2, 3, 1, 3, 2, 1, 3}},
};

TEST(SwingSynthesis, ReadsBackAsTheSameSwings) {
    for (int volume : {1, 4, 7}) {
        for (const RoundTripCase &c : RoundTripCases) {
            SCOPED_TRACE(std::string(c.name) + " at volume " + std::to_string(volume));
            auto samples = Synthesize(c.lengths, volume);
            // The first swing measured runs from the old level to the first
            // edge; the last one is cut by the end of the data.
            auto swings = Measure(0, samples, c.lengths.size());
            ASSERT_EQ(swings.size(), c.lengths.size());
            for (std::size_t i = 0; i + 1 < c.lengths.size(); ++i)
                EXPECT_EQ(swings[i + 1], c.lengths[i]) << "swing " << i;
        }
    }
}

// The samples of swings written one by one, the plain way, at volume 4.
std::vector<std::uint8_t> PlainSynthesis(const std::vector<std::int16_t> &lengths) {
    std::vector<std::uint8_t> out;
    int level = 32;
    for (int n : lengths) {
        if (n >= 4) {
            int b = -level;
            out.push_back(128);
            out.push_back(static_cast<std::uint8_t>(128 + (b >> 1)));
            out.push_back(static_cast<std::uint8_t>(128 + (b >> 1) + (b >> 2)));
            out.push_back(static_cast<std::uint8_t>(128 + (b >> 1) + (b >> 2) + (b >> 3)));
            level = b;
            n -= 4;
        } else {
            level = -level;
        }
        out.insert(out.end(), n, static_cast<std::uint8_t>(level + 128));
    }
    return out;
}

// Many swings of every length over many buffers, some ending right at a
// buffer's end: written as the plain way writes them, and read back.
TEST(SwingSynthesis, LongSignalOverManyBuffers) {
    std::vector<std::int16_t> lengths;
    std::uint32_t x = 7;
    for (int total = 0; total < 60000;) {
        x = x * 1103515245u + 12345u;
        auto n = static_cast<std::int16_t>(4 + (x >> 16) % 37);
        if ((x >> 8) % 97 == 0)
            n = 2000;
        // Now and then a swing that ends exactly where the buffer does.
        if ((x >> 4) % 53 == 0 && 4096 - total % 4096 >= 4)
            n = static_cast<std::int16_t>(4096 - total % 4096);
        lengths.push_back(n);
        total += n;
    }
    auto samples = Synthesize(lengths, 4);
    EXPECT_EQ(samples, PlainSynthesis(lengths));
    auto swings = Measure(0, samples, lengths.size());
    ASSERT_EQ(swings.size(), lengths.size());
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
        ASSERT_EQ(swings[i + 1], lengths[i]) << "swing " << i;
}

TEST(SwingSynthesis, VolumeSetsTheLevelKeepingItsSign) {
    struct {
        std::int8_t before;
        int volume;
        std::int8_t after;
    } cases[] = {{-32, 7, -98}, {32, 7, 98}, {0, 1, 2}, {-98, 1, -2}, {-32, 0, -32}, {-32, 8, -32}};
    for (auto &c : cases) {
        SignalLevel = c.before;
        SetVolume(c.volume);
        EXPECT_EQ(SignalLevel.load(), c.after) << int(c.before) << " volume " << c.volume;
    }
    Volume = 4;
}

} // namespace
} // namespace bandix
