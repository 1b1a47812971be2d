// How a sent signal ends, in every coding, through the real bandix-cli: a
// closing wave and a quiet tail behind the coding's last swing, so that a
// load routine that counts the edges of one direction finds the end of the
// last wave however the playback turns the signal; and either way round the
// recording reads back as the file sent.
#include <algorithm>
#include <cstring>

#include "cli_runner.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::ReadFileBytes;
using bandix::test::ReadWaveSamples;
using bandix::test::StripSignalEnd;
using bandix::test::TempDir;
using bandix::test::WriteFileBytes;
using bandix::test::WriteWave;
using Bytes = std::vector<std::uint8_t>;

// The samples where the signal crosses the centre line from below to above
// (a sample of 128 stays on the side it continues): the edges a load routine
// counts that reacts to one direction only.
std::vector<std::size_t> RisingEdges(const Bytes &samples) {
    std::vector<std::size_t> edges;
    int side = 0;   // -1 below, 1 above, 0 not yet known
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] > 128) {
            if (side < 0)
                edges.push_back(i);
            side = 1;
        } else if (samples[i] < 128) {
            side = -1;
        }
    }
    return edges;
}

// The signal the other way round, as a chain that inverts the polarity plays it.
Bytes Inverted(Bytes samples) {
    for (auto &s : samples)
        s = static_cast<std::uint8_t>(std::min(255, 256 - s));
    return samples;
}

// A KC-TAPE image of one file: the signature, then 129-byte records (the
// block number and 128 bytes), numbered 01, 02, ... and FF for the last.
Bytes TapeImage(const Bytes &file) {
    const char signature[] = "\xC3KC-TAPE by AF. ";
    Bytes image(signature, signature + 16);
    const std::size_t blocks = (file.size() + 127) / 128;
    for (std::size_t b = 0; b < blocks; ++b) {
        image.push_back(b + 1 == blocks ? 0xFF : static_cast<std::uint8_t>(b + 1));
        for (std::size_t i = 0; i < 128; ++i)
            image.push_back(b * 128 + i < file.size() ? file[b * 128 + i] : 0);
    }
    return image;
}

class SignalEndTest : public ::testing::Test {
protected:
    TempDir root;
    std::string path(const std::string &name) const { return root.file(name); }
    CliRun run(const std::vector<std::string> &args) const { return RunCli(args, root.path()); }
};

TEST_F(SignalEndTest, EveryCodingEndsOnAClosingWaveAndReadsBackEitherWayRound) {
    // A machine program of whole blocks, so that every coding gives back the file as it is.
    const Bytes kcc = MakeKcc("SPIEL", "KCC", 0x0300, Pattern(1024, 31), 0x0300);
    Bytes z80(32, 0);
    z80[0] = 0x00, z80[1] = 0x01;   // load 0x0100
    z80[2] = 0x3F, z80[3] = 0x02;   // end 0x023F (inclusive)
    z80[12] = 'C';
    z80[13] = z80[14] = z80[15] = 0xD3;
    std::memcpy(z80.data() + 16, "PROGRAMM        ", 16);
    const Bytes program = Pattern(320, 32);
    z80.insert(z80.end(), program.begin(), program.end());
    const std::string text = "1000 A=1:GOTO20\r1010 PRINT \"HALLO\"\r";
    WriteFileBytes(path("spiel.kcc"), kcc);
    WriteFileBytes(path("prog.z80"), z80);
    WriteFileBytes(path("text.bac"), Bytes(text.begin(), text.end()));
    WriteFileBytes(path("spiel.tap"), TapeImage(kcc));
    fs::copy_file(BANDIX_KC87_PLUGIN, root.path() / "KC87.BDX");

    struct Case {
        const char *file, *coding, *receiveCoding;
        const Bytes *sent;           // what comes back
        std::size_t from;            // from this byte on
        std::size_t closingSwing;    // the coding's last swing (0: not pinned)
        std::size_t lastWave[2];     // the last wave the edge counter measures, upright and inverted (0: not pinned)
    };
    // Every send starts below the centre line: upright, the rising edges lie
    // in the middle of the coding's waves, so that the counter measures the
    // last swing and the first closing swing; inverted, the last whole wave.
    const Bytes textBytes(text.begin(), text.end());
    const Case cases[] = {
        // Behind the check byte's separator wave of 19 + 20.
        {"spiel.kcc", "kc85", "kc85", &kcc, 0, 20, {40, 39}},
        {"spiel.kcc", "KC87.BDX", "KC87.BDX", &kcc, 0, 20, {40, 39}},
        {"spiel.tap", "kc85", "kc85", &kcc, 0, 20, {40, 39}},
        // Behind a bit swing of the check byte (its bit 7).
        {"spiel.kcc", "mpm", "mpm", &kcc, 0, 0, {0, 0}},
        {"spiel.tap", "mpm", "mpm", &kcc, 0, 0, {0, 0}},
        // Behind the end swing of 30; the file comes back behind the loader's header.
        {"spiel.kcc", "zeppo", "zeppo", &kcc, 128, 30, {60, 0}},
        // Behind the pause wave of 110 + 110.
        {"prog.z80", "z1013", "z1013", &z80, 0, 110, {220, 220}},
        // Behind the trailer tone's waves of 4 + 5.
        {"text.bac", "basicode", "basicode", &textBytes, 0, 5, {10, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -c " + c.coding);
        CliRun sent = run({"send", c.file, "-c", c.coding, "-o", "t.wav", "--force", "--json"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        const Bytes samples = ReadWaveSamples(path("t.wav"));
        EXPECT_EQ(sent.json()["samples"], samples.size());

        // The end: the closing wave (two swings as long as the last) and the quiet tail.
        const std::size_t dataEnd = StripSignalEnd(samples).size();
        EXPECT_LT(dataEnd, samples.size());
        if (c.closingSwing != 0) {
            EXPECT_EQ(samples.size() - dataEnd, 2 * c.closingSwing + bandix::test::QuietTailSamples);
        }

        const Bytes inverted = Inverted(samples);
        WriteWave(path("inverted.wav"), inverted);
        int way = 0;
        for (const Bytes *signal : {&samples, &inverted}) {
            SCOPED_TRACE(way == 0 ? "upright" : "inverted");
            // An edge counter finds the end of the coding's last wave behind its last swing.
            const std::vector<std::size_t> edges = RisingEdges(*signal);
            auto behind = std::lower_bound(edges.begin(), edges.end(), dataEnd);
            ASSERT_NE(behind, edges.end()) << "no edge of this direction behind the last swing";
            ASSERT_NE(behind, edges.begin());
            if (c.lastWave[way] != 0) {
                EXPECT_EQ(*behind - *(behind - 1), c.lastWave[way]);
            }
            // And the recording reads back as the file sent.
            fs::remove_all(path("out"));
            CliRun got = run({"receive", "-c", c.receiveCoding, "-i", way == 0 ? "t.wav" : "inverted.wav", "-o",
                              "out", "--json"});
            ASSERT_EQ(got.exitCode, 0) << got.err;
            ASSERT_EQ(got.json()["files"].size(), 1u) << got.out;
            const std::string saved = got.json()["files"][0]["path"];
            const Bytes back = ReadFileBytes(path(saved));
            ASSERT_EQ(back.size(), c.sent->size());
            EXPECT_TRUE(std::equal(back.begin() + static_cast<std::ptrdiff_t>(c.from), back.end(),
                                   c.sent->begin() + static_cast<std::ptrdiff_t>(c.from)));
            ++way;
        }
    }
}

} // namespace
} // namespace bandix::cli::test
