// Turbo MPM and Turbo Zeppo: what the encoder writes to the wave file, the
// decoder reads back.
#include <gtest/gtest.h>

#include <numeric>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "support/testkit.h"
#include "turbo/turbo_signal.h"

namespace bandix::test {
namespace {

// The size counts the bytes behind the 128-byte header, so a case of 300 sends a file of 428
// bytes.
struct MPMCase {
    std::size_t programBytes;
    bool sizeKnown;   // a machine-program header, else one that tells no size
    int volume;
};
void PrintTo(const MPMCase &c, std::ostream *os) { *os << c.programBytes << " bytes"; }

class MPMRoundTrip : public ::testing::TestWithParam<MPMCase> {};

// The decoder hands back whole 128-byte blocks, so the result may be longer than the file: 428
// bytes come back as 4 blocks, or 512 bytes. The length is checked against that rounding, the
// content just up to the file's own end.
TEST_P(MPMRoundTrip, ComesBackInWholeBlocks) {
    const MPMCase c = GetParam();
    // The end address is the load address plus the size and has to fit 16 bits: 40000 bytes from
    // 0x0300 end at 0x9F40.
    std::vector<std::uint8_t> file = MachineHeader(0x0300, static_cast<std::uint16_t>(0x0300 + c.programBytes));
    if (!c.sizeKnown) {
        file[16] = 0;   // no addresses, and a reserved byte set: a BASIC file of unknown length
        file[12] = 1;
    }
    // The size doubles as the seed, so a failing case repeats with the same bytes.
    const std::vector<std::uint8_t> program = RandomBytes(c.programBytes, static_cast<unsigned>(c.programBytes));
    file.insert(file.end(), program.begin(), program.end());

    TransferResult sent = RunSend(SendMPM, file, c.volume);
    ASSERT_EQ(sent.done, 1);
    TransferResult r = RunReceiveSamples(ReceiveMPM, sent.samples);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(FirstMarkedBlock(r.status), "");
    EXPECT_EQ(ReceivedFileType, c.sizeKnown ? 1 : 3);
    // Rounds up to whole blocks: 129 bytes give (129 + 127) / 128 = 2.
    const std::size_t blocks = std::max<std::size_t>((file.size() + 127) / 128, c.sizeKnown ? 1 : 2);
    ASSERT_EQ(r.data.size(), blocks * 128);
    // What follows the file's last byte is filling from the encoder and is not compared.
    EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(file.size())),
              file);
}

// 40000 bytes and the header make 314 blocks, more than a one-byte block number can tell apart, so
// numbers have to repeat within that recording.
INSTANTIATE_TEST_SUITE_P(Sizes, MPMRoundTrip,
                         ::testing::Values(MPMCase{128, true, 4}, MPMCase{1, true, 4}, MPMCase{300, true, 1},
                                           MPMCase{1000, true, 7}, MPMCase{254 * 128, true, 4},
                                           MPMCase{300, false, 4}, MPMCase{40000, true, 4}),
                         [](const auto &info) {
                             // gtest needs unique alphanumeric names; the two cases of 300 bytes
                             // differ in the SizeUnknown and volume parts.
                             return "Bytes" + std::to_string(info.param.programBytes) +
                                    (info.param.sizeKnown ? "" : "SizeUnknown") + "Volume" +
                                    std::to_string(info.param.volume);
                         });

// Puts 128 header bytes and 128 loader bytes in front of the program bytes. The header's addresses
// span 0x80 bytes, so it announces the loader but not the program behind it.
std::vector<std::uint8_t> ZeppoStreamOf(std::size_t programBytes, unsigned seed) {
    std::vector<std::uint8_t> stream = MachineHeader(0xB870, 0xB8F0);
    const std::vector<std::uint8_t> code = RandomBytes(128 + programBytes, seed);
    stream.insert(stream.end(), code.begin(), code.end());
    return stream;
}

struct ZeppoCase {
    std::size_t programBytes;
    int volume;
};
void PrintTo(const ZeppoCase &c, std::ostream *os) { *os << c.programBytes << " bytes"; }

class ZeppoRoundTrip : public ::testing::TestWithParam<ZeppoCase> {};

// The loader and the program bytes come back, followed by their sum.
TEST_P(ZeppoRoundTrip, ComesBackWithTheSum) {
    const std::vector<std::uint8_t> stream = ZeppoStreamOf(GetParam().programBytes, 21);
    TransferResult sent = RunSend(SendZeppo, stream, GetParam().volume);
    ASSERT_EQ(sent.done, 1);
    TransferResult r = RunReceiveSamples(ReceiveZeppo, sent.samples);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(FirstMarkedBlock(r.status), "");
    EXPECT_EQ(ReceivedFileType, 0);
    std::vector<std::uint8_t> expected = stream;
    // The sum starts behind the 256 loader bytes and keeps the low eight bits. Without program
    // bytes it is 0, and 257 bytes come back.
    expected.push_back(static_cast<std::uint8_t>(std::accumulate(stream.begin() + 256, stream.end(), 0u)));
    EXPECT_EQ(r.data, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZeppoRoundTrip,
                         ::testing::Values(ZeppoCase{0, 4}, ZeppoCase{1, 1}, ZeppoCase{1000, 7},
                                           ZeppoCase{40000, 4}),
                         [](const auto &info) {
                             return "Bytes" + std::to_string(info.param.programBytes) + "Volume" +
                                    std::to_string(info.param.volume);
                         });

// Two recordings on one tape: the first receive stops at the end swing behind
// its last bit instead of reading the next recording as bits, and a receive
// from where it stopped finds the second.
TEST(ZeppoEnd, StopsBehindTheLastBit) {
    // Different lengths and seeds, so that neither recording can pass for the other.
    const std::vector<std::uint8_t> first = ZeppoStreamOf(500, 1), second = ZeppoStreamOf(700, 2);
    std::vector<std::uint8_t> tape = RunSend(SendZeppo, first).samples;
    const std::vector<std::uint8_t> next = RunSend(SendZeppo, second).samples;
    tape.insert(tape.end(), next.begin(), next.end());
    TempDir dir;
    WriteWave(dir.file("tape.wav"), tape);

    TransferResult a = RunReceive(ReceiveZeppo, dir.file("tape.wav"));
    ASSERT_EQ(a.done, 1);
    // The last byte received is the decoder's sum, which was not in the stream sent.
    EXPECT_EQ(std::vector<std::uint8_t>(a.data.begin(), a.data.end() - 1), first);
    WaveInputStart = ReceivePosition();
    TransferResult b = RunReceive(ReceiveZeppo, dir.file("tape.wav"));
    // This global outlives the test. It is reset before the assertion, because a failing ASSERT_EQ
    // returns at once and would leave later receives starting in the middle of their tape.
    WaveInputStart = 0;
    ASSERT_EQ(b.done, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(b.data.begin(), b.data.end() - 1), second);
}

} // namespace
} // namespace bandix::test
