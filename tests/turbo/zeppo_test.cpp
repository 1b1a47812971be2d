// Turbo Zeppo: the fast part behind the loader, read and written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "support/testkit.h"
#include "turbo/turbo_signal.h"

namespace bandix::test {
namespace {

// A first file of `size` bytes: a machine-program header that announces it
// (256 for the loader) and code bytes.
std::vector<std::uint8_t> FirstFile(std::size_t size) {
    std::vector<std::uint8_t> file = MachineHeader(0xB870, static_cast<std::uint16_t>(0xB870 + size - 128));
    std::vector<std::uint8_t> code = RandomBytes(size - 128, 11);
    file.insert(file.end(), code.begin(), code.end());
    return file;
}

Swings FastPart(std::initializer_list<std::pair<std::int16_t, int>> runs, std::initializer_list<std::uint8_t> bytes,
                std::initializer_list<std::int16_t> tail) {
    Swings s;
    for (auto [swing, count] : runs)
        AppendRepeated(s, swing, count);
    for (auto b : bytes)
        AppendZeppoByte(s, b);
    s.insert(s.end(), tail);
    return s;
}

struct FastCase {
    const char *name;
    Swings fast;                      // behind the loader
    bool success;
    std::vector<std::uint8_t> stored; // behind the loader's 256 bytes
};
void PrintTo(const FastCase &c, std::ostream *os) { *os << c.name; }

class ZeppoReceiveTest : public ::testing::TestWithParam<FastCase> {};

TEST_P(ZeppoReceiveTest, StoresTheFastPartAndItsSum) {
    const std::vector<std::uint8_t> loader = FirstFile(256);
    ReceivedFileType = 1;
    TransferResult r = RunReceiveSamples(ReceiveZeppo, SignalOf(GetParam().fast, loader));
    ASSERT_EQ(r.done, GetParam().success ? 1 : 0);
    EXPECT_NE(std::find(r.status.begin(), r.status.end(), "Turbo Zeppo"), r.status.end());
    if (!GetParam().success)
        return;
    EXPECT_EQ(ReceivedFileType, 0);
    std::vector<std::uint8_t> expected = loader;
    expected.insert(expected.end(), GetParam().stored.begin(), GetParam().stored.end());
    EXPECT_EQ(r.data, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeppoReceiveTest,
    ::testing::Values(
        FastCase{"ThreeBytes", FastPart({{15, 1024}, {9, 1}}, {0x01, 0x02, 0x03}, {30}), true, {1, 2, 3, 6}},
        FastCase{"TwentyIsAOneTwentyOneEnds", FastPart({{15, 1024}, {9, 1}, {20, 1}, {4, 7}}, {}, {21}), true,
                 {0x80, 0x80}},
        FastCase{"SixIsAZeroSevenAOne", FastPart({{15, 1024}, {9, 1}, {7, 1}, {6, 6}, {7, 1}}, {}, {30}), true,
                 {0x81, 0x81}},
        FastCase{"UnfinishedByteDropped", FastPart({{15, 1024}, {9, 1}}, {0x01, 0x02, 0x03}, {9, 4, 9, 30}), true,
                 {1, 2, 3, 6}},
        FastCase{"EndRightAfterSync", FastPart({{15, 1024}, {9, 1}}, {}, {30}), true, {0}},
        FastCase{"FortyLongAfterShort", FastPart({{5, 1}, {15, 39}, {5, 1}, {15, 40}, {9, 1}}, {0x42}, {30}), true,
                 {0x42, 0x42}},
        FastCase{"ThirtyNineLongAfterShort", FastPart({{5, 1}, {15, 39}, {5, 1}, {15, 39}, {9, 1}}, {0x42}, {30}),
                 false, {}},
        FastCase{"FortyOneLongAtTheStart", FastPart({{15, 41}, {9, 1}}, {0x42}, {30}), true, {0x42, 0x42}},
        FastCase{"FortyLongAtTheStart", FastPart({{15, 40}, {9, 1}}, {0x42}, {30}), false, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A first file of three blocks is no Turbo Zeppo loader.
TEST(ZeppoDecoder, FailsBehindAFirstFileOfThreeBlocks) {
    TransferResult r = RunReceiveSamples(ReceiveZeppo, SignalOf(FastPart({{15, 1024}, {9, 1}}, {1}, {30}),
                                                                FirstFile(384)));
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(std::find(r.status.begin(), r.status.end(), "Turbo Zeppo"), r.status.end());
}

// SendZeppo as seen through a wrapper that notes DataSize at its end.
std::int32_t SizeAfterSend;
void SendZeppoAndNoteSize() {
    SendZeppo();
    SizeAfterSend = DataSize;
}

struct SendCase {
    const char *name;
    std::vector<std::uint8_t> program;
};
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.name; }

class ZeppoSendTest : public ::testing::TestWithParam<SendCase> {};

// The loader in the KC85 coding, then 512 leader waves of 30, the sync
// swing, the bytes most significant bit first, and one end swing of 30.
TEST_P(ZeppoSendTest, WritesTheFastPartBehindTheLoader) {
    std::vector<std::uint8_t> stream = FirstFile(256);
    const std::vector<std::uint8_t> &program = GetParam().program;
    stream.insert(stream.end(), program.begin(), program.end());
    SizeAfterSend = -1;
    TransferResult r = RunSend(SendZeppoAndNoteSize, stream);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(SizeAfterSend, static_cast<std::int32_t>(stream.size()));
    // Behind the end swing comes the end of every send (checked here).
    std::vector<std::uint16_t> swings = SentSwings(StripSignalEnd(r.samples));
    ZeppoTapeFastPart fast = ReadZeppoTape(swings);
    EXPECT_EQ(fast.leaderWaves, 512);
    EXPECT_EQ(fast.bytes, program);
    EXPECT_EQ(fast.after, std::vector<std::uint16_t>{30});
    // In front: exactly the loader as the KC85 encoder sends it alone (less
    // the end of that send: the fast part follows without a pause).
    std::vector<std::uint8_t> loaderOnly = StripSignalEnd(RunSend(SendKC85, FirstFile(256)).samples);
    EXPECT_EQ(fast.loaderSwings, SentSwings(loaderOnly).size());
    ASSERT_GE(r.samples.size(), loaderOnly.size());
    EXPECT_TRUE(std::equal(loaderOnly.begin(), loaderOnly.end(), r.samples.begin()));
}

INSTANTIATE_TEST_SUITE_P(Programs, ZeppoSendTest,
                         ::testing::Values(SendCase{"NoBytes", {}}, SendCase{"A5And00", {0xA5, 0x00}},
                                           SendCase{"Random1024", RandomBytes(1024, 5)}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace bandix::test
