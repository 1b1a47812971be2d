/*
 * Checks the KC85 send side by taking the generated samples apart again. RunSend yields the
 * samples, StripSignalEnd and CentreLineSwings turn them into half-wave lengths, and
 * ParseKC85Signal rebuilds numbered blocks from those. One test compares the half-waves of single
 * bytes; the others compare block numbers, leader lengths, check bytes and contents with a model
 * of the block buffer or with values worked out by hand.
 */
#include <numeric>
#include <string>
#include <vector>

#include "encoders/encoders.h"
#include "encoders/kc85.h"
#include "signal.h"

namespace bandix {
namespace {

// Adds the half-waves in pairs; a last one without a partner is dropped. The test i + 1 < size()
// also holds for an empty list, where size() - 1 would wrap.
std::vector<int> FullWaves(const std::vector<int> &swings) {
    std::vector<int> waves;
    for (std::size_t i = 0; i + 1 < swings.size(); i += 2)
        waves.push_back(swings[i] + swings[i + 1]);
    return waves;
}

// The set bit is at opposite ends of the two bytes, so the order of the bits shows in the
// waveform.
void SendTwoBytes() {
    SendKC85Byte(0x01);
    SendKC85Byte(0x80);
}

TEST(KC85Encoder, ByteWaveforms) {
    auto r = test::RunSend(SendTwoBytes, {});
    EXPECT_EQ(r.done, 1);
    std::vector<int> swings = test::CentreLineSwings(test::StripSignalEnd(r.samples));
    // The lowest bit goes first: 0x01 starts with its one, 10 + 11 samples, and seven zeros of 5 +
    // 6 follow; in 0x80 the one comes last. A separator of 19 + 20 closes each byte.
    std::vector<int> expected = {10, 11, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 19, 20,
                                 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 10, 11, 19, 20};
    EXPECT_EQ(swings, expected);
    EXPECT_EQ(FullWaves(swings),
              (std::vector<int>{21, 11, 11, 11, 11, 11, 11, 11, 39, 11, 11, 11, 11, 11, 11, 11, 21, 39}));
}

// i * 7 alone would repeat after 256 bytes; adding i / 256 makes blocks that far apart differ.
// Byte 0 is 0, while byte 256 is 1792 + 1, cut to 1.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return data;
}

// What a block sent from `data` must hold: `from` the data's bytes at
// `offsets[0..]` positions; built by the rules of the block buffer.
struct NumberingCase {
    std::size_t size;
    std::vector<int> numbers;   // in order; a negative entry -n stands for n counted blocks 01, 02, ...
};
void PrintTo(const NumberingCase &c, std::ostream *os) { *os << c.size << " bytes"; }

// An entry of -254 becomes the numbers 01 to FE. Zero stands for itself, since block number 00
// does occur after a wrap.
std::vector<int> Expand(const std::vector<int> &numbers) {
    std::vector<int> out;
    for (int n : numbers) {
        if (n >= 0) {
            out.push_back(n);
        } else {
            for (int k = 1; k <= -n; ++k)
                out.push_back(k & 0xFF);
        }
    }
    return out;
}

// The block buffer as the encoder fills it: each block takes the next 128
// bytes, a short one keeps the rest of the previous block.
std::vector<test::Block> ExpectedBlocks(const std::vector<std::uint8_t> &data, std::size_t count) {
    std::vector<test::Block> blocks;
    // Lives across the blocks on purpose: once the data are used up, a further block repeats the
    // previous one in full. It starts as zeros, which is what empty data must give.
    test::Block buffer{};
    std::size_t pos = 0;
    for (std::size_t b = 0; b < count; ++b) {
        for (std::size_t i = 0; i < 128 && pos < data.size(); ++i)
            buffer[i] = data[pos++];
        blocks.push_back(buffer);
    }
    return blocks;
}

class KC85Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(KC85Numbering, BlocksLeadersAndContents) {
    const NumberingCase &c = GetParam();
    std::vector<std::uint8_t> data = Pattern(c.size);
    auto r = test::RunSend(SendKC85, data);
    EXPECT_EQ(r.done, 1);
    std::vector<test::SentBlock> blocks = test::ParseKC85Signal(test::CentreLineSwings(test::StripSignalEnd(r.samples)));
    std::vector<int> numbers = Expand(c.numbers);
    // Ends the test on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(blocks.size(), numbers.size());
    std::vector<test::Block> contents = ExpectedBlocks(data, blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].number, numbers[i]) << "block " << i;
        // Only the first block has the long leader of 2560 waves.
        EXPECT_EQ(blocks[i].leader, i == 0 ? 2560 : 160) << "block " << i;
        EXPECT_EQ(blocks[i].check, test::CheckSum(blocks[i].data)) << "block " << i;
        EXPECT_EQ(blocks[i].data, contents[i]) << "block " << i;
    }
}

// The sizes lie around block limits. The last block is numbered 0xFF whatever the count, and there
// are at least two blocks, even for 0 or 128 bytes. 32640 bytes are 255 blocks, whose last is 0xFF
// by counting already, and one more 0xFF still follows. 32896 bytes are 257 blocks, so 00 comes
// between the two.
INSTANTIATE_TEST_SUITE_P(Sizes, KC85Numbering,
                         ::testing::Values(NumberingCase{0, {1, 0xFF}}, NumberingCase{1, {1, 0xFF}},
                                           NumberingCase{128, {1, 0xFF}}, NumberingCase{129, {1, 0xFF}},
                                           NumberingCase{256, {1, 0xFF}}, NumberingCase{300, {1, 2, 0xFF}},
                                           NumberingCase{384, {1, 2, 0xFF}},
                                           NumberingCase{32640, {-254, 0xFF, 0xFF}},
                                           NumberingCase{32641, {-254, 0xFF, 0xFF}},
                                           NumberingCase{32768, {-254, 0xFF, 0xFF}},
                                           NumberingCase{32896, {-254, 0xFF, 0x00, 0xFF}}),
                         [](const auto &info) { return std::to_string(info.param.size); });

// Fixed positions worked out by hand, independent of ExpectedBlocks. With 300 bytes the third
// block has 44 new ones, so its byte 44 is still byte 128 + 44 = 172 of the data.
TEST(KC85Encoder, SpotChecksOfTheBlockBuffer) {
    // 300 bytes: the last block holds 256..299, then what block 02 held there.
    std::vector<std::uint8_t> data = Pattern(300);
    auto blocks = test::ParseKC85Signal(test::CentreLineSwings(test::StripSignalEnd(test::RunSend(SendKC85, data).samples)));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].data[0], data[256]);
    EXPECT_EQ(blocks[2].data[43], data[299]);
    EXPECT_EQ(blocks[2].data[44], data[172]);
    EXPECT_EQ(blocks[2].data[127], data[255]);
    // 128 bytes of 0xFF: check byte 0x80, twice.
    blocks = test::ParseKC85Signal(
        test::CentreLineSwings(test::StripSignalEnd(test::RunSend(SendKC85, std::vector<std::uint8_t>(128, 0xFF)).samples)));
    ASSERT_EQ(blocks.size(), 2u);
    // 128 * 255 = 32640 = 0x7F80, of which the check keeps the low 8 bits. The second block
    // repeats the first, as no data are left.
    EXPECT_EQ(blocks[0].check, 0x80);
    EXPECT_EQ(blocks[1].check, 0x80);
    // A first block shorter than 128 bytes is filled up with zeros.
    blocks = test::ParseKC85Signal(test::CentreLineSwings(test::StripSignalEnd(test::RunSend(SendKC85, {0x55}).samples)));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].data[0], 0x55);
    EXPECT_EQ(blocks[0].data[1], 0);
    EXPECT_EQ(blocks[0].data[127], 0);
}

// Unlike on the receive side, index 0 has no routine here.
TEST(BuiltInRoutines, KC85SendCoding1) {
    EXPECT_EQ(BuiltInSendRoutine(1), &SendKC85);
    EXPECT_EQ(BuiltInSendRoutine(0), nullptr);
    EXPECT_EQ(BuiltInSendRoutine(6), nullptr);
}

} // namespace
} // namespace bandix
