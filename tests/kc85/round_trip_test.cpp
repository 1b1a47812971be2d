// Files sent with the KC85 encoder into a wave file come back through the
// decoder from that wave file.
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"
#include "signal.h"

namespace bandix {
namespace {

struct RoundTripCase {
    std::size_t size;
    bool headerTellsSize;
    std::size_t received;   // bytes stored by the decoder: whole blocks, and
                            // never fewer than two (the header is never the last)
};

std::vector<std::uint8_t> FileOf(const RoundTripCase &c) {
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < c.size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    if (c.size >= 128) {
        test::Block h = c.headerTellsSize
                            ? test::KCHeader("RT", "KCC", 2, 0x1000, static_cast<std::uint16_t>(0x1000 + c.size - 128), 0)
                            : test::KCHeader("RT", "DAT", 0, 0, 0, 0);
        std::copy(h.begin(), h.end(), data.begin());
    } else if (c.size > 0) {
        data[0] = 'A';  // a header block of 'A' and zeros: size unknown
    }
    return data;
}

class KC85RoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, int>> {};

TEST_P(KC85RoundTrip, ThroughAWaveFile) {
    const auto &[c, polarity] = GetParam();
    std::vector<std::uint8_t> data = FileOf(c);
    auto sent = test::RunSend(SendKC85, data);
    ASSERT_EQ(sent.done, 1);
    // The measurement may begin on either polarity; the waves then pair
    // differently in the leader, and the decoder must find its way either way.
    SignalLevel = static_cast<std::int8_t>(polarity);
    auto got = test::RunReceiveSamples(ReceiveKC85, sent.samples, 4);
    EXPECT_EQ(got.done, 1);
    EXPECT_EQ(got.endMessages, 1);
    ASSERT_EQ(got.data.size(), c.received);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.data.begin())) << "data differ";
    EXPECT_EQ(std::count_if(got.status.begin(), got.status.end(),
                            [](const std::string &s) { return s.find('!') != std::string::npos ||
                                                              s.find('?') != std::string::npos; }),
              0)
        << "no block may be damaged";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KC85RoundTrip,
    ::testing::Combine(::testing::Values(RoundTripCase{1, false, 256}, RoundTripCase{128, false, 256},
                                         RoundTripCase{128, true, 256}, RoundTripCase{129, false, 256},
                                         RoundTripCase{129, true, 256}, RoundTripCase{256, false, 256},
                                         RoundTripCase{256, true, 256}, RoundTripCase{300, false, 384},
                                         RoundTripCase{300, true, 384}, RoundTripCase{32640, false, 32768},
                                         RoundTripCase{32640, true, 32640}, RoundTripCase{40000, false, 40064},
                                         RoundTripCase{40000, true, 40064}),
                       ::testing::Values(1, -1)),
    [](const auto &info) {
        const RoundTripCase &c = std::get<0>(info.param);
        return std::to_string(c.size) + (c.headerTellsSize ? "Announced" : "Unknown") +
               (std::get<1>(info.param) > 0 ? "Positive" : "Negative");
    });

} // namespace
} // namespace bandix
