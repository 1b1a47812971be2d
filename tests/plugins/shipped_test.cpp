// The plug-ins that come with BANDIX, and the example of the developer
// README, loaded as files of the current directory like any plug-in.
#include <algorithm>
#include <cstring>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "files/kc_files.h"
#include "support/kc_headers.h"
#include "tape.h"

namespace bandix::test {
namespace {

// Each test runs a plug-in through SendWith or ReceiveWith, which load one entry, run one transfer
// and release the library again, so no plug-in state passes from a send to the receive that checks
// it. What a test still needs afterwards is kept in the returned result, in hint_ and in the
// engine's ReceivedFileType.
class ShippedPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlugin(BANDIX_KC87_PLUGIN, dir_.path(), "KC87.BDX");
        InstallPlugin(BANDIX_SWINGS_PLUGIN, dir_.path(), "SWINGS.BDX");
        InstallPlugin(BANDIX_EXAMPLE_PLUGIN, dir_.path(), "TON.BDX");
    }
    void TearDown() override { ReleaseCodingPlugin(); }

    TransferResult ReceiveWith(const char *plugin, const std::vector<std::uint8_t> &samples) {
        TransferRoutine routine = LoadEntry(plugin, "LOAD");
        if (!routine)
            return {};
        TransferResult r = RunReceiveSamples(routine, samples);
        // Must come before the release, which clears the hint. When loading fails this line isn't
        // reached and hint_ keeps its former value.
        hint_ = CodingPluginNameHint();
        ReleaseCodingPlugin();
        return r;
    }
    TransferResult SendWith(const char *plugin, const std::vector<std::uint8_t> &data) {
        TransferRoutine routine = LoadEntry(plugin, "SAVE");
        if (!routine)
            return {};
        TransferResult r = RunSend(routine, data);
        ReleaseCodingPlugin();
        return r;
    }

    // LoadEntry gets bare names here, and those are looked up in the current directory, so the
    // copies have to lie in it.
    TempDir dir_{true};
    std::string hint_;
};

// Received as whole blocks of 128 bytes: the file, then what the last
// block held behind it.
void ExpectBlocksOf(const std::vector<std::uint8_t> &received, const std::vector<std::uint8_t> &file) {
    // Rounds up to whole blocks: a file of 200 bytes must arrive as 327 / 128 * 128 = 256. The
    // assertion also guards the comparison below, which would read past the end of a shorter
    // result. It leaves only this helper; the calling test goes on.
    ASSERT_EQ(received.size(), (file.size() + 127) / 128 * 128);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), received.begin()));
}

// For texts whose place among the status lines isn't fixed; part of one line is enough. An empty
// list gives false, so a test that expects a text to be absent must also check that the receive
// worked.
bool Shows(const std::vector<std::string> &status, const std::string &text) {
    return std::any_of(status.begin(), status.end(),
                       [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

TEST_F(ShippedPluginTest, Kc87SaveNumbersTheHeaderBlock0AndReadsBackBothWays) {
    const std::vector<std::uint8_t> program = MachineProgram("SPIEL", "KCC", 0x0300, 300);
    TransferResult sent = SendWith("KC87.BDX", program);
    // A failed send leaves no samples, so there would be nothing to decode below.
    ASSERT_EQ(sent.done, 1);

    TransferResult builtIn = RunReceiveSamples(ReceiveKC85, sent.samples);
    EXPECT_EQ(builtIn.done, 1);
    ExpectBlocksOf(builtIn.data, program);
    ASSERT_GE(builtIn.status.size(), 2u);
    EXPECT_EQ(builtIn.status[1].substr(0, 4), " 00>");   // the header block's cell
    EXPECT_TRUE(Shows(builtIn.status, " FF>"));

    TransferResult plugin = ReceiveWith("KC87.BDX", sent.samples);
    EXPECT_EQ(plugin.done, 1);
    // Stricter than ExpectBlocksOf: the filler behind the file must agree between both decoders as
    // well.
    EXPECT_EQ(plugin.data, builtIn.data);
    // Load, end and start address in hex. The end is the first address behind the program: 0x0300
    // + 300 = 0x042C.
    EXPECT_TRUE(Shows(plugin.status, "SPIEL.KCC 0300 042C 0300"));
    EXPECT_EQ(ReceivedFileType, FileTypeMachine);
    EXPECT_EQ(hint_, "SPIEL.KCC");
}

TEST_F(ShippedPluginTest, Kc87SaveStartsABasicProgramWithBlock1) {
    std::vector<std::uint8_t> basic(200, 0x20);
    std::memset(basic.data(), 0xD3, 3);
    std::memcpy(basic.data() + 3, "HALLO   ", 8);
    // 200 - 14 = 186 = 0x00BA, low byte first in bytes 11 and 12; the plug-in's status line must
    // show the same 00BA.
    basic[11] = 200 - 14;   // the program's length: the header announces 200 bytes
    basic[12] = 0;
    TransferResult sent = SendWith("KC87.BDX", basic);
    TransferResult builtIn = RunReceiveSamples(ReceiveKC85, sent.samples);
    ASSERT_GE(builtIn.status.size(), 2u);
    EXPECT_EQ(builtIn.status[1].substr(0, 4), " 01>");
    TransferResult plugin = ReceiveWith("KC87.BDX", sent.samples);
    ExpectBlocksOf(plugin.data, basic);
    EXPECT_EQ(ReceivedFileType, FileTypeBasic);
    EXPECT_TRUE(Shows(plugin.status, "HALLO.SSS 00BA"));
}

// Tapes of other machines and tools, worn ones and ones played too fast or
// too slow: the plug-in measures the leader; the built-in decoder's fixed
// lengths miss some of them.
TEST_F(ShippedPluginTest, Kc87LoadAdaptsToTheLeader) {
    const std::vector<std::uint8_t> program = MachineProgram("TEMPO", "KCC", 0x1000, 700);
    struct Case {
        const char *what;
        Tones tones;
        double speed, jitter;
        int first;
        // Unset where the built-in decoder's result is left open. A set value is checked both
        // ways, so a false case also fails once the built-in decoder manages to read that tape.
        std::optional<bool> builtInReads;
    } cases[] = {
        {"the built-in encoder's tones", BandixTones, 1.0, 0.0, 0, true},
        {"1200/2400/600 Hz", NominalTones, 1.0, 0.0, 1, true},
        {"1200/2400 Hz, 15% fast", NominalTones, 1.15, 0.0, 0, false},
        {"1200/2400 Hz, 35% fast", NominalTones, 1.35, 0.0, 1, false},
        {"1200/2400 Hz, 30% slow", NominalTones, 0.7, 0.0, 0, {}},
        {"built-in tones, 25% slow", BandixTones, 0.75, 0.0, 1, false},
        {"built-in tones, 30% fast", BandixTones, 1.3, 0.0, 0, {}},
        {"worn: every half-wave up to 12% off", NominalTones, 0.9, 0.12, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both decoders get the samples of this one tape, so with jitter they would still face the
        // same distorted half-waves.
        KC85Tape tape(c.tones, c.speed, c.jitter);
        tape.file(program, c.first);
        TransferResult plugin = ReceiveWith("KC87.BDX", tape.samples());
        EXPECT_EQ(plugin.done, 1);
        ExpectBlocksOf(plugin.data, program);
        EXPECT_FALSE(Shows(plugin.status, "!")) << "a block read with errors";
        if (c.builtInReads) {
            TransferResult builtIn = RunReceiveSamples(ReceiveKC85, tape.samples());
            // The size is tested first because a broken receive may return fewer bytes than
            // std::equal would read. More bytes are fine: the last block is filled up to 128.
            bool read = builtIn.done == 1 && builtIn.data.size() >= program.size() &&
                        std::equal(program.begin(), program.end(), builtIn.data.begin());
            EXPECT_EQ(read, *c.builtInReads);
        }
    }
}

// After block 2 only block 3 continues the file, so the second 2 and the 7 must leave no bytes
// behind. Block FF is taken whatever number was due, and its data belong to the file: the result
// is the header, a, b and a again.
TEST_F(ShippedPluginTest, Kc87LoadTakesTheBlockSequenceOfTheBuiltInDecoder) {
    // A header of unknown size (no addresses): the file ends with block FF;
    // a repeated block and a block of another number are skipped.
    const std::vector<std::uint8_t> header = KCFile(KCHeader("DATEN", "DAT", 0, 0, 0), {});
    std::vector<std::uint8_t> a(128, 0x11), b(128, 0x22);
    KC85Tape tape(NominalTones);
    tape.block(1, header.data(), 400);
    tape.block(2, a.data(), 160);
    tape.block(2, a.data(), 160);
    tape.block(7, b.data(), 160);
    tape.block(3, b.data(), 160);
    tape.block(0xFF, a.data(), 160);
    tape.block(4, b.data(), 160);   // behind the end: not read
    std::vector<std::uint8_t> expected = header;
    for (const auto *block : {&a, &b, &a})
        expected.insert(expected.end(), block->begin(), block->end());
    TransferResult builtIn = RunReceiveSamples(ReceiveKC85, tape.samples());
    TransferResult plugin = ReceiveWith("KC87.BDX", tape.samples());
    EXPECT_EQ(builtIn.data, expected);
    EXPECT_EQ(plugin.data, expected);
    // Equal data could still hide a different end, so the last status line of both decoders is
    // compared too.
    EXPECT_EQ(plugin.status.back(), builtIn.status.back());
    EXPECT_EQ(ReceivedFileType, FileTypeMachine);
}

TEST_F(ShippedPluginTest, SwingsRecordsEveryHalfWaveUntilTheSignalEnds) {
    // All lengths differ, so a lost, doubled or merged half-wave breaks the sequence at once. 200
    // samples are long for a swing yet far below the 65535 that stands for a pause.
    const int pattern[] = {5, 9, 13, 200, 7, 40};
    std::vector<std::uint8_t> samples;
    std::vector<int> lengths;
    bool high = false;
    for (int i = 0; i < 3000; ++i) {
        int n = pattern[i % 6];
        samples.insert(samples.end(), static_cast<std::size_t>(n), high ? 180 : 70);
        lengths.push_back(n);
        high = !high;
    }
    TransferResult r = ReceiveWith("SWINGS.BDX", samples);
    EXPECT_EQ(r.done, 1);
    ASSERT_EQ(r.data.size() % 2, 0u);
    std::vector<int> recorded;
    // Two bytes for each half-wave, low byte first: 200 is stored as C8 00, a pause as FF FF. The
    // even size asserted above keeps i + 1 inside the data.
    for (std::size_t i = 0; i < r.data.size(); i += 2)
        recorded.push_back(r.data[i] | r.data[i + 1] << 8);
    // The first swing is measured against the level before the receive and
    // the last one is cut by the recording's end; every other one is there,
    // in order, and two pauses of 65535 end the recording.
    ASSERT_GE(recorded.size(), lengths.size() + 1);
    // With 3000 swings made, 3001 to 3003 entries are accepted. That covers the two pauses and
    // leaves room for what becomes of the first and last swing.
    ASSERT_LE(recorded.size(), lengths.size() + 3);
    // Looks for the 2998 inner lengths as one unbroken run, wherever it starts, so an extra entry
    // at the front does no harm.
    EXPECT_NE(std::search(recorded.begin(), recorded.end(), lengths.begin() + 1, lengths.end() - 1),
              recorded.end());
    EXPECT_EQ(recorded[recorded.size() - 2], 65535);
    EXPECT_EQ(recorded.back(), 65535);
    EXPECT_EQ(hint_, "swings.bin");
    EXPECT_EQ(ReceivedFileType, FileTypeDump);
    // An intermediate count, shown while the recording still runs; the last line then gives the
    // total, pauses included.
    EXPECT_TRUE(Shows(r.status, "Halbwellen: 2048"));
    EXPECT_EQ(r.status.back(), "Halbwellen: " + std::to_string(recorded.size()));
}

TEST_F(ShippedPluginTest, ReadmeExampleSendsAndReceivesAFile) {
    std::vector<std::uint8_t> data(1000);
    // i * 31 alone repeats every 256 bytes. Adding i / 256 shifts each further stretch by one, so
    // byte 0 is 0 but byte 256 is 1, and a stretch lost or sent twice can't go unnoticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    TransferResult sent = SendWith("TON.BDX", data);
    ASSERT_EQ(sent.done, 1);
    TransferResult received = ReceiveWith("TON.BDX", sent.samples);
    EXPECT_EQ(received.done, 1);
    // No rounding to blocks here: exactly the 1000 bytes sent must come back.
    EXPECT_EQ(received.data, data);
    EXPECT_EQ(hint_, "ton.bin");
    EXPECT_TRUE(Shows(received.status, "Suche..."));
}

} // namespace
} // namespace bandix::test
