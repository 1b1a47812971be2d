#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/sample_converter.h"
#include "support/swings.h"

namespace bandix {
namespace {

// A square wave in the fixed format: `half` samples high, `half` low.
std::vector<std::uint8_t> Square(std::size_t count, int half, int amplitude) {
    std::vector<std::uint8_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::uint8_t>(128 + ((i / half) % 2 ? -amplitude : amplitude));
    return s;
}

TEST(SampleConverterTest, SamplesMapToFloatAndBack) {
    for (int v : {0, 1, 64, 127, 128, 129, 200, 255})
        EXPECT_EQ(FloatToSample(SampleToFloat(static_cast<std::uint8_t>(v))), v);
    EXPECT_EQ(FloatToSample(2.0f), 255);
    EXPECT_EQ(FloatToSample(-2.0f), 0);
}

// Out to a device at its own rate and channels, and back in: the swings of
// a tape signal keep their lengths within a sample.
TEST(SampleConverterTest, RoundTripThroughDeviceFormatsKeepsSwingLengths) {
    struct Case {
        double rate;
        int channels;
    } cases[] = {{22050, 2}, {44100, 1}, {48000, 2}, {96000, 2}, {8000 * 4, 1}};
    for (const Case &c : cases) {
        OutputConverter out(c.rate, c.channels);
        InputConverter in(c.rate, c.channels);
        ASSERT_TRUE(out.ok() && in.ok());
        std::vector<std::uint8_t> signal = Square(22050, 11, 64);
        std::vector<std::uint8_t> back;
        std::vector<float> frames;
        for (std::size_t pos = 0; pos < signal.size(); pos += 300) {
            std::size_t n = std::min<std::size_t>(300, signal.size() - pos);
            out.push(signal.data() + pos, n);
            frames.resize(out.queued() * c.channels);
            std::size_t k = out.queued();
            out.pop(frames.data(), k);
            in.convert(frames.data(), k, back);
        }
        // As many samples as went in, less what the two resamplers hold back
        // (well under a tenth of a second).
        EXPECT_LE(back.size(), 22050u) << c.rate;
        EXPECT_GE(back.size(), 22050u - 2000u) << c.rate;
        std::vector<int> swings = test::PolarityRuns(back);
        ASSERT_GT(swings.size(), 1000u) << c.rate;
        // The first and last swings are cut by the ends; the rest are 11 +- 1.
        for (std::size_t i = 2; i + 2 < swings.size(); ++i)
            ASSERT_NEAR(swings[i], 11, 1) << "rate " << c.rate << " swing " << i;
    }
}

TEST(SampleConverterTest, ChannelsAreMixedOnInputAndCopiedOnOutput) {
    InputConverter in(22050, 2);
    const float frames[] = {0.5f, 0.0f, -1.0f, -0.5f};
    std::vector<std::uint8_t> out;
    in.convert(frames, 2, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 128 + 32);
    EXPECT_EQ(out[1], 128 - 96);

    OutputConverter o(22050, 3);
    const std::uint8_t samples[] = {192};
    o.push(samples, 1);
    float f[3] = {};
    ASSERT_EQ(o.queued(), 1u);
    o.pop(f, 1);
    EXPECT_FLOAT_EQ(f[0], 0.5f);
    EXPECT_FLOAT_EQ(f[1], 0.5f);
    EXPECT_FLOAT_EQ(f[2], 0.5f);
}

} // namespace
} // namespace bandix
