// Real recordings, converted in memory to the fixed format, measured by the
// engine: the swing lengths gather at the lengths of the KC85 coding.
#include <map>

#include "convert/convert.h"
#include "engine/state.h"
#include "engine_run.h"
#include "support/swings.h"

namespace bandix {
namespace {
using namespace test;

struct Peak {
    int low, high;  // swing lengths at 22050 Hz, inclusive
};

struct Recording {
    const char *wav;
    // The half-waves of a 0 bit, a 1 bit and the separator, as the
    // recording's own timing puts them.
    Peak zero, one, separator;
};

const Recording Recordings[] = {
    {"wav/kc85/caos_e-anfang.wav", {5, 6}, {10, 11}, {19, 20}},
    {"wav/kc85/gleest_KC85-3_0200H.wav", {5, 6}, {10, 11}, {19, 21}},
    {"wav/kc85/kcc2wav_sample_SCRDUMP.wav", {5, 6}, {10, 11}, {19, 20}},
    {"wav/kc85/generated-mame/CAOS_E.KCC.wav", {4, 5}, {8, 10}, {17, 19}},
};

TEST(CorpusRecording, SwingHistogramHasThePeaksOfTheCoding) {
    BANDIX_REQUIRE_CORPUS();
    for (const Recording &rec : Recordings) {
        SCOPED_TRACE(rec.wav);
        std::vector<std::uint8_t> samples;
        ASSERT_EQ(cli::ConvertToFixedFormat(CorpusFile(rec.wav), cli::Channel::Mix, samples), "");
        PrepareSwingRecord({.level = 0});
        RecordingObserver obs;
        ASSERT_TRUE(BeginReceiveSamples(RecordSwings, samples, obs));
        ASSERT_TRUE(obs.waitForEnd());
        EndRun();
        EXPECT_EQ(obs.doneFlag(), 0);

        const std::vector<std::uint16_t> &swings = RecordedSwings();
        std::map<int, std::size_t> histogram;
        for (std::uint16_t s : swings)
            ++histogram[s];
        auto within = [&](const Peak &p) {
            std::size_t n = 0;
            for (int len = p.low; len <= p.high; ++len)
                n += histogram[len];
            return n;
        };
        std::size_t zero = within(rec.zero), one = within(rec.one), separator = within(rec.separator);
        std::size_t all = swings.size();
        std::string shape;
        for (auto [len, n] : histogram)
            if (n * 200 >= all)
                shape += std::to_string(len) + ":" + std::to_string(n) + " ";
        SCOPED_TRACE("histogram " + shape);
        // Nearly every swing belongs to one of the three, each one is
        // present, and between them the histogram falls away.
        EXPECT_GE((zero + one + separator) * 100, all * 97);
        EXPECT_GE(zero * 100, all * 5);
        EXPECT_GE(one * 100, all * 20);
        EXPECT_GE(separator * 1000, all * 5);
        for (int len : {rec.zero.high + 2, rec.one.high + 3})
            EXPECT_LT(histogram[len] * 100, all) << "no valley at " << len;
    }
}

} // namespace
} // namespace bandix
