// Turbo MPM: the block reader's thresholds, leader and sync search and check,
// and the blocks the encoder writes.
#include <gtest/gtest.h>

#include <numeric>

#include "decoders/decoders.h"
#include "decoders/mpm.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "support/testkit.h"
#include "turbo/turbo_signal.h"

namespace bandix::test {
namespace {

// Reads one block with leader count 16 and stores its number, the result of
// the check and its 128 bytes.
void ReadOneBlock() {
    std::uint16_t number = 0;
    std::uint8_t block[128];
    bool checked = ReadMPMBlock(number, block, 16);
    std::uint8_t head[2] = {static_cast<std::uint8_t>(number), checked};
    AppendDataBlock(head, 2);
    AppendDataBlock(block, 128);
}

std::uint8_t SumOf(const std::vector<std::uint8_t> &data) {
    return static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u));
}
std::uint8_t ExclusiveOrOf(const std::vector<std::uint8_t> &data) {
    std::uint8_t x = 0;
    for (auto b : data)
        x ^= b;
    return x;
}

void AppendBlock(Swings &s, std::uint8_t number, const std::vector<std::uint8_t> &data, std::uint8_t check,
                 std::int16_t one = 12, std::int16_t zero = 5) {
    AppendMPMByte(s, number, one, zero);
    for (auto b : data)
        AppendMPMByte(s, b, one, zero);
    AppendMPMByte(s, check, one, zero);
}

struct LeaderCase {
    const char *name;
    Swings lead;           // in front of the first sync
    std::uint8_t found;    // number of the block that the reader finds
};
void PrintTo(const LeaderCase &c, std::ostream *os) { *os << c.name; }

class MPMLeaderTest : public ::testing::TestWithParam<LeaderCase> {};

// Block 0x11 (bytes 0xFF: no leader in it) behind the case's half-waves and a
// sync, then block 0x22 behind a proper leader.
TEST_P(MPMLeaderTest, FindsTheBlockBehindLeaderAndSync) {
    const std::vector<std::uint8_t> ones(128, 0xFF);
    Swings s = {30};  // a long half-wave: no leader counted before the case's own
    s.insert(s.end(), GetParam().lead.begin(), GetParam().lead.end());
    s.insert(s.end(), {12, 12});
    AppendBlock(s, 0x11, ones, SumOf(ones));
    AppendRepeated(s, 5, 16);
    s.insert(s.end(), {12, 12});
    AppendBlock(s, 0x22, ones, SumOf(ones));
    TransferResult r = RunReceiveSamples(ReadOneBlock, SignalOf(s));
    ASSERT_EQ(r.done, 1);
    ASSERT_EQ(r.data.size(), 130u);
    EXPECT_EQ(r.data[0], GetParam().found);
    EXPECT_EQ(r.data[1], 1);
}

Swings Leader(std::initializer_list<std::pair<std::int16_t, int>> runs) {
    Swings s;
    for (auto [swing, count] : runs)
        AppendRepeated(s, swing, count);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MPMLeaderTest,
    ::testing::Values(LeaderCase{"SixteenShort", Leader({{5, 16}}), 0x11},
                      LeaderCase{"FifteenShort", Leader({{5, 15}}), 0x22},
                      LeaderCase{"NineIsShort", Leader({{5, 15}, {9, 1}}), 0x11},
                      LeaderCase{"TenRestartsTheCount", Leader({{5, 15}, {10, 1}, {5, 15}}), 0x22},
                      LeaderCase{"SixteenAfterTheRestart", Leader({{5, 15}, {10, 1}, {5, 16}}), 0x11},
                      LeaderCase{"LongShortIsNoSync", Leader({{5, 16}, {12, 1}, {5, 1}}), 0x22},
                      LeaderCase{"LeaderAgainAfterFalseSync", Leader({{5, 16}, {12, 1}, {5, 17}}), 0x11}),
    [](const auto &info) { return std::string(info.param.name); });

struct CheckCase {
    const char *name;
    int check;   // -1 the sum, -2 the exclusive-or, else this byte
    bool accepted;
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class MPMCheckTest : public ::testing::TestWithParam<CheckCase> {};

// Bits at the thresholds (9 samples a 1, 8 a 0); the check byte may be the
// sum or the exclusive-or of the data, nothing else.
TEST_P(MPMCheckTest, ReadsBitsAtTheThresholdAndChecks) {
    const std::vector<std::uint8_t> data = RandomBytes(128, 7);
    ASSERT_NE(SumOf(data), ExclusiveOrOf(data));
    const int c = GetParam().check;
    const std::uint8_t check = c == -1 ? SumOf(data) : c == -2 ? ExclusiveOrOf(data) : static_cast<std::uint8_t>(c);
    Swings s = {30};
    AppendRepeated(s, 9, 16);
    s.insert(s.end(), {10, 10});
    AppendBlock(s, 0x5A, data, check, 9, 8);
    s.push_back(30);  // closes the last bit
    TransferResult r = RunReceiveSamples(ReadOneBlock, SignalOf(s));
    ASSERT_EQ(r.done, 1);
    ASSERT_EQ(r.data.size(), 130u);
    EXPECT_EQ(r.data[0], 0x5A);
    EXPECT_EQ(r.data[1], GetParam().accepted);
    EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin() + 2, r.data.end()), data);
}

INSTANTIATE_TEST_SUITE_P(Cases, MPMCheckTest,
                         ::testing::Values(CheckCase{"Sum", -1, true}, CheckCase{"ExclusiveOr", -2, true},
                                           CheckCase{"Neither", 0x00, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A block with a wrong check from the wave file is taken at once with "!".
TEST(MPMDecoder, DamagedBlockFromTheWaveFileIsTakenWithMark) {
    std::vector<std::uint8_t> file = MachineHeader(0x0300, 0x0380);
    const std::vector<std::uint8_t> program = RandomBytes(128, 9);
    Swings s;
    AppendRepeated(s, 5, 600);
    s.insert(s.end(), {12, 12});
    AppendBlock(s, 0x01, file, ExclusiveOrOf(file));
    AppendRepeated(s, 5, 32);
    s.insert(s.end(), {12, 12});
    AppendBlock(s, 0x02, program, static_cast<std::uint8_t>(SumOf(program) + 1));
    TransferResult r = RunReceiveSamples(ReceiveMPM, SignalOf(s), 7);
    ASSERT_EQ(r.done, 1);
    file.insert(file.end(), program.begin(), program.end());
    EXPECT_EQ(r.data, file);
    ASSERT_FALSE(r.status.empty());
    EXPECT_EQ(r.status.front(), "Turbo MPM");
    EXPECT_EQ(r.status.back(), " 02!");
}

struct SendCase {
    std::size_t size;
    std::vector<std::uint8_t> numbers;
};
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.size << " bytes"; }

class MPMSendTest : public ::testing::TestWithParam<SendCase> {};

// Every block in the encoder's lengths: leader, sync, number, the data with
// the last block's unread positions repeating the block before, and the
// exclusive-or as the check.
TEST_P(MPMSendTest, WritesNumberedBlocksWithExclusiveOr) {
    const std::vector<std::uint8_t> data = RandomBytes(GetParam().size, 3);
    TransferResult r = RunSend(SendMPM, data);
    ASSERT_EQ(r.done, 1);
    std::vector<MPMTapeBlock> blocks = ReadMPMTape(SentSwings(StripSignalEnd(r.samples)));
    ASSERT_EQ(blocks.size(), GetParam().numbers.size());
    std::vector<std::uint8_t> buffer(128, 0);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(blocks[k].leaderWaves, k == 0 ? 4096 : 112);
        EXPECT_EQ(blocks[k].number, GetParam().numbers[k]);
        for (std::size_t i = 0; i < 128 && k * 128 + i < data.size(); ++i)
            buffer[i] = data[k * 128 + i];
        EXPECT_EQ(std::vector<std::uint8_t>(blocks[k].data.begin(), blocks[k].data.end()), buffer);
        EXPECT_EQ(blocks[k].check, ExclusiveOrOf(buffer));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MPMSendTest,
                         ::testing::Values(SendCase{256, {0x01, 0xFF}}, SendCase{300, {0x01, 0x02, 0xFF}},
                                           SendCase{129, {0x01, 0xFF}}, SendCase{100, {0x01, 0xFF}}),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param.size); });

TEST(MPMEncoder, BitsAndCheckBytes) {
    std::vector<std::uint8_t> data(256, 0);
    data[0] = 0xA5;
    std::fill(data.begin() + 1, data.begin() + 128, 0xFF);  // block 01: 0xA5 and 127 x 0xFF
    data[200] = 0x5A;                                        // block FF: 127 x 0 and 0x5A
    TransferResult r = RunSend(SendMPM, data);
    std::vector<std::uint16_t> swings = SentSwings(StripSignalEnd(r.samples));
    // Behind the first leader and the sync: block number 01, then 0xA5.
    const std::vector<std::uint16_t> expected = {12, 5, 5, 5, 5, 5, 5, 5, 12, 5, 12, 5, 5, 12, 5, 12};
    ASSERT_GT(swings.size(), 8194u + expected.size());
    EXPECT_EQ(std::vector<std::uint16_t>(swings.begin() + 8194, swings.begin() + 8194 + 16), expected);
    std::vector<MPMTapeBlock> blocks = ReadMPMTape(swings);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].check, 0xA5 ^ 0xFF);  // 127 bytes 0xFF give 0xFF
    EXPECT_EQ(blocks[1].check, 0x5A);
}

} // namespace
} // namespace bandix::test
