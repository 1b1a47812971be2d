// bandix-cli for archiving tapes, run as a program: KC emulator tape images
// (send, info, receive --tap), the summary of a whole tape, speed correction
// and analyze, on the real recordings and tape images of the corpus.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "analysis/tape_scan.h"
#include "cli_runner.h"
#include "files/tap.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::CorpusFile;
using bandix::test::ReadFileBytes;
using bandix::test::ReadWaveSamples;
using bandix::test::TempDir;
using bandix::test::WriteFileBytes;
using bandix::test::WriteWave;

std::vector<TapFile> FilesOf(const std::string &path) {
    TapContents tap = ReadTap(ReadFileBytes(path));
    EXPECT_EQ(tap.problem, TapProblem::None) << path;
    return tap.files;
}

std::vector<unsigned> Numbers(const TapFile &file) {
    std::vector<unsigned> out;
    for (const auto &b : file.blocks)
        out.push_back(b.number);
    return out;
}

// The recording played `speed` times as fast: the same samples under a
// sample rate that many times higher (the wave file's fmt chunk rewritten).
void WriteAtSpeed(const std::string &from, const std::string &to, double speed) {
    std::vector<std::uint8_t> b = ReadFileBytes(from);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<std::uint32_t>(b[at + 7]) << 24;
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            for (std::size_t field : {at + 12, at + 16}) {
                std::uint32_t v = b[field] | b[field + 1] << 8 | b[field + 2] << 16 | static_cast<std::uint32_t>(b[field + 3]) << 24;
                v = static_cast<std::uint32_t>(std::lround(v * speed));
                for (int k = 0; k < 4; ++k)
                    b[field + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    WriteFileBytes(to, b);
}

CliRun Cli(const TempDir &dir, std::vector<std::string> args) { return RunCli(args, dir.path()); }

// Sends a tape image with its own numbers and receives it again with --all --tap.
std::vector<std::uint8_t> RoundTrip(const TempDir &dir, const fs::path &tap, const std::string &coding) {
    CliRun send = Cli(dir, {"send", tap.string(), "-c", coding, "-o", "tape.wav", "--keep-numbers"});
    EXPECT_EQ(send.exitCode, 0) << send.err;
    CliRun receive = Cli(dir, {"receive", "-i", "tape.wav", "-c", coding, "--all", "--tap", "back.tap", "-o", "out"});
    EXPECT_EQ(receive.exitCode, 0) << receive.err;
    return ReadFileBytes(dir.file("back.tap"));
}

// Every tape image of the corpus, sent with its own numbers and received as
// a whole tape, comes back byte for byte in the KC85 coding: blocks that a
// file holds behind its header's size (PRETTYC's last block FF) stay with
// it. Turbo MPM brings back the same files and blocks as far as the header
// announces them (PRETTYC without that last block).
TEST(ArchiveCliTest, EveryCorpusTapeImageComesBack) {
    BANDIX_REQUIRE_CORPUS();
    std::vector<fs::path> taps;
    for (const auto &e : fs::directory_iterator(CorpusFile("files/tap")))
        taps.push_back(e.path());
    std::sort(taps.begin(), taps.end());
    ASSERT_GE(taps.size(), 15u);
    std::vector<std::string> differing;
    for (const auto &tap : taps) {
        SCOPED_TRACE(tap.filename().string());
        TempDir dir;
        if (RoundTrip(dir, tap, "kc85") != ReadFileBytes(tap.string()))
            differing.push_back(tap.filename().string());
    }
    EXPECT_TRUE(differing.empty()) << "nicht Byte für Byte zurück: " << ::testing::PrintToString(differing);
    for (const auto &tap : taps) {
        SCOPED_TRACE(tap.filename().string() + " mpm");
        TempDir dir;
        std::vector<TapFile> original = FilesOf(tap.string());
        std::vector<TapFile> back = ReadTap(RoundTrip(dir, tap, "mpm")).files;
        if (tap.filename() == "PRETTYC.tap")
            original[0].blocks.pop_back();
        ASSERT_EQ(back.size(), original.size());
        for (std::size_t f = 0; f < back.size(); ++f) {
            EXPECT_EQ(Numbers(back[f]), Numbers(original[f])) << "file " << f + 1;
            EXPECT_TRUE(TapFileData(back[f]) == TapFileData(original[f])) << "file " << f + 1;
        }
    }
}

// PRETTYC's header announces 0300H..BFFFH, which 379 blocks hold; its last
// block FF follows directly. The TAP keeps it, in a single receive as in a
// whole-tape one; the file saved ends where the header says.
TEST(ArchiveCliTest, ABlockBehindTheHeadersSizeGoesIntoTheTapNotIntoTheFile) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string tap = CorpusFile("files/tap/PRETTYC.tap");
    ASSERT_EQ(Cli(dir, {"send", tap, "-o", "tape.wav"}).exitCode, 0);
    const std::size_t fileBytes = 128 + (0xC000 - 0x0300);
    for (const std::vector<std::string> &how : {std::vector<std::string>{"--all"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(how.empty() ? "single" : "--all");
        const std::string out = how.empty() ? "single" : "all";
        std::vector<std::string> args = {"receive", "-i", "tape.wav", "--tap", out + ".tap", "-o", out, "--json"};
        args.insert(args.end(), how.begin(), how.end());
        CliRun run = Cli(dir, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(dir.file(out + ".tap")) == ReadFileBytes(tap));
        EXPECT_EQ(ReadFileBytes(dir.file(out + "/PRETTYC.COM")).size(), fileBytes);
        EXPECT_EQ(run.json()["files"][0]["bytes"], fileBytes);
        EXPECT_EQ(run.json()["files"][0]["complete"], true);
    }
}

// The KC87 program EPROMA2.COM is numbered 00..08 in its image; the OS
// starts it only after a block FF. Sent as it is, the last block is FF and
// the others keep their numbers; --keep-numbers sends 08.
TEST(ArchiveCliTest, ATapeSendEndsEachFileWithBlockFF) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string tap = CorpusFile("files/tap/eproma2_com.tap");
    std::vector<TapFile> original = FilesOf(tap);
    std::vector<unsigned> numbers = Numbers(original.at(0));
    ASSERT_EQ(numbers.back(), 0x08u);
    CliRun send = Cli(dir, {"send", tap, "-o", "tape.wav", "--json"});
    ASSERT_EQ(send.exitCode, 0) << send.err;
    EXPECT_EQ(send.json()["renumbered"], nlohmann::json::array({"EPROMA2.COM"}));
    CliRun receive = Cli(dir, {"receive", "-i", "tape.wav", "--tap", "back.tap", "-o", "out"});
    ASSERT_EQ(receive.exitCode, 0) << receive.err;
    std::vector<TapFile> back = FilesOf(dir.file("back.tap"));
    numbers.back() = 0xFF;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Numbers(back[0]), numbers);
    EXPECT_TRUE(TapFileData(back[0]) == TapFileData(original[0]));

    CliRun text = Cli(dir, {"send", tap, "-o", "text.wav"});
    EXPECT_NE(text.err.find("Hinweis: EPROMA2.COM endet mit Block FF statt 08"), std::string::npos) << text.err;
    CliRun kept = Cli(dir, {"send", tap, "-o", "kept.wav", "--keep-numbers", "--json"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.json()["renumbered"], nlohmann::json::array());
    EXPECT_EQ(Cli(dir, {"receive", "-i", "kept.wav", "--tap", "kept.tap", "-o", "kept"}).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir.file("kept.tap")) == ReadFileBytes(tap));

    // Only a tape image has numbers to keep.
    WriteFileBytes(dir.file("dump.bin"), std::vector<std::uint8_t>(300, 0x42));
    CliRun dump = Cli(dir, {"send", "dump.bin", "-o", "dump.wav", "--keep-numbers"});
    EXPECT_EQ(dump.exitCode, 2);
    EXPECT_NE(dump.err.find("--keep-numbers gilt nur für eine TAP-Datei"), std::string::npos) << dump.err;
    EXPECT_FALSE(fs::exists(dir.file("dump.wav")));
}

TEST(ArchiveCliTest, InfoListsTheFilesOfATapeImage) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    CliRun run = Cli(dir, {"info", CorpusFile("files/tap/STONES_MOD.TAP"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json j = run.json();
    ASSERT_EQ(j["files"].size(), 4u);
    EXPECT_EQ(j["files"][0]["name"], "STONES");
    EXPECT_EQ(j["files"][2]["blocks"], 173);
    EXPECT_EQ(j["files"][2]["numbers"].back(), 0xFF);
    EXPECT_EQ(j["files"][3]["load"], 0x2000);
    // A KC87 program: numbered from 00, ending without FF. Also as text.
    run = Cli(dir, {"info", CorpusFile("files/tap/eproma2_com.tap")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("EPROMA2.COM (Maschinenprogramm): 9 Blöcke 00..08"), std::string::npos) << run.out;
}

TEST(ArchiveCliTest, DamagedTapeImagesAreRefused) {
    TempDir dir;
    std::vector<std::uint8_t> good(TapSignature.begin(), TapSignature.end());
    for (int n = 1; n <= 2; ++n) {
        good.push_back(static_cast<std::uint8_t>(n));
        good.insert(good.end(), TapBlockData, 0x55);
    }
    std::vector<std::uint8_t> badSignature = good;
    badSignature[1] = 'k';
    const struct {
        const char *file;
        std::vector<std::uint8_t> bytes;
        const char *message;
    } cases[] = {
        {"sig.tap", badSignature, "die Kennung „KC-TAPE by AF.“ fehlt"},
        {"short.tap", std::vector<std::uint8_t>(good.begin(), good.end() - 29), "der letzte Block ist unvollständig (100 von 129 Bytes"},
        {"none.tap", std::vector<std::uint8_t>(TapSignature.begin(), TapSignature.end()), "enthält keine Datei"},
        {"empty.tap", {}, "enthält keine Datei"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        WriteFileBytes(dir.file(c.file), c.bytes);
        CliRun info = Cli(dir, {"info", c.file});
        EXPECT_EQ(info.exitCode, 3);
        EXPECT_NE(info.err.find(c.message), std::string::npos) << info.err;
        CliRun send = Cli(dir, {"send", c.file, "-o", "x.wav", "--json"});
        EXPECT_EQ(send.exitCode, 3);
        EXPECT_NE(send.err.find(c.message), std::string::npos) << send.err;
        EXPECT_EQ(send.json()["result"], "failure");
        EXPECT_FALSE(fs::exists(dir.file("x.wav")));
    }
    // Only the KC85 and the Turbo MPM coding carry numbered blocks.
    WriteFileBytes(dir.file("good.tap"), good);
    CliRun z1013 = Cli(dir, {"send", "good.tap", "-c", "z1013", "-o", "x.wav"});
    EXPECT_EQ(z1013.exitCode, 2);
    EXPECT_NE(z1013.err.find("kc85 oder mpm"), std::string::npos) << z1013.err;
}

TEST(ArchiveCliTest, TapeImageIsNeverReplaced) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    WriteFileBytes(dir.file("back.tap"), {1, 2, 3});
    CliRun send = Cli(dir, {"send", CorpusFile("files/tap/rl.com.tap"), "-o", "tape.wav"});
    ASSERT_EQ(send.exitCode, 0) << send.err;
    CliRun receive = Cli(dir, {"receive", "-i", "tape.wav", "--tap", "back.tap", "-o", "out", "--json"});
    ASSERT_EQ(receive.exitCode, 0) << receive.err;
    EXPECT_EQ(receive.json()["tap"], "back-1.tap");
    EXPECT_EQ(ReadFileBytes(dir.file("back.tap")), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Numbers(FilesOf(dir.file("back-1.tap")).at(0)), (std::vector<unsigned>{0x00, 0x01, 0xFF}));
}

// Silence over `samples` samples in the middle of the `block`-th block (0 the header).
void DropOut(std::vector<std::uint8_t> &wave, int block, std::size_t samples) {
    TapeScan scan = ScanTape(wave.data(), wave.size());
    std::vector<LeaderRun> leaders;
    for (const auto &run : scan.steady)
        if (run.waves() >= 100 && std::fabs(run.period - 21) < 2)
            leaders.push_back(run);
    ASSERT_GT(leaders.size(), static_cast<std::size_t>(block + 1));
    std::size_t middle = (leaders[block].end + leaders[block + 1].start) / 2;
    std::fill(wave.begin() + static_cast<std::ptrdiff_t>(middle - samples / 2),
              wave.begin() + static_cast<std::ptrdiff_t>(middle + samples / 2), 128);
}

// A whole tape: four files, the second with a damaged block, and the tape
// cut off inside a fifth file.
TEST(ArchiveCliTest, WholeTapeSummaryAndReport) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    ASSERT_EQ(Cli(dir, {"send", CorpusFile("files/tap/STONES_MOD.TAP"), "-o", "stones.wav"}).exitCode, 0);
    ASSERT_EQ(Cli(dir, {"send", CorpusFile("files/tap/VOLLGAS.tap"), "-o", "vollgas.wav"}).exitCode, 0);
    std::vector<std::uint8_t> tape = ReadWaveSamples(dir.file("stones.wav"));
    std::vector<std::uint8_t> stones = tape;
    std::size_t secondFile = 0;
    {
        // The second file begins behind the first file's 17 blocks.
        TapeScan scan = ScanTape(tape.data(), tape.size());
        int leaders = 0;
        for (const auto &run : scan.steady)
            if (run.waves() >= 100 && ++leaders == 18)
                secondFile = run.start;
    }
    std::vector<std::uint8_t> second(tape.begin() + static_cast<std::ptrdiff_t>(secondFile), tape.end());
    DropOut(second, 3, 200);
    tape.resize(secondFile);
    tape.insert(tape.end(), second.begin(), second.end());
    std::vector<std::uint8_t> vollgas = ReadWaveSamples(dir.file("vollgas.wav"));
    tape.insert(tape.end(), vollgas.begin(), vollgas.begin() + static_cast<std::ptrdiff_t>(vollgas.size() / 100));
    WriteWave(dir.file("tape.wav"), tape);

    CliRun run = Cli(dir, {"receive", "-i", "tape.wav", "-c", "kc85", "--all", "--tap", "tape.tap", "--report",
                           "report.json", "-o", "out"});
    EXPECT_EQ(run.exitCode, 1) << run.err;   // the input ends inside a file
    EXPECT_NE(run.out.find("Band: 5 Dateien, TAP-Datei tape.tap"), std::string::npos) << run.out;
    // what came of the last file is saved as incomplete, and the table says so
    EXPECT_NE(run.out.find("out/VOLLGAS.unvollstaendig"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Nicht gelesen"), std::string::npos) << run.out;

    nlohmann::json report = nlohmann::json::parse(ReadFileBytes(dir.file("report.json")));
    ASSERT_EQ(report["files"].size(), 5u) << report.dump(1);
    const int blocks[] = {17, 35, 173, 74};
    double lastStart = -1;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &f = report["files"][i];
        EXPECT_EQ(f["blocks"], blocks[i]);
        EXPECT_EQ(f["withErrors"], i == 1 ? 1 : 0);
        EXPECT_EQ(f["coding"], "kc85");
        EXPECT_TRUE(f["saved"].get<bool>());
        EXPECT_TRUE(f["inTap"].get<bool>());
        EXPECT_GT(f["start"].get<double>(), lastStart);
        EXPECT_NEAR(f["speed"].get<double>(), 0, 0.002);
        lastStart = f["start"];
    }
    EXPECT_NEAR(report["files"][1]["start"].get<double>(), static_cast<double>(secondFile) / 22050, 0.05);
    EXPECT_TRUE(report["files"][4]["partial"].get<bool>());
    EXPECT_FALSE(report["files"][3]["partial"].get<bool>());
    EXPECT_EQ(report["result"], "failure");
    // The damaged block is in the image, as it came.
    std::vector<TapFile> files = FilesOf(dir.file("tape.tap"));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(Numbers(files[1]), Numbers(FilesOf(CorpusFile("files/tap/STONES_MOD.TAP"))[1]));

    // analyze finds the damaged block among the others.
    CliRun analyze = Cli(dir, {"analyze", "tape.wav", "--json"});
    ASSERT_EQ(analyze.exitCode, 0) << analyze.err;
    nlohmann::json a = analyze.json();
    int wrong = 0;
    for (const auto &b : a["blocks"])
        wrong += b["check"] == "wrong";
    EXPECT_EQ(wrong, 1);
    EXPECT_EQ(a["files"].size(), 5u);
}

// A real recording played fast or slow: the plain decoder and the one behind
// the speed correction.
TEST(ArchiveCliTest, SpeedCorrectionWidensTheSpeedRange) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    ASSERT_EQ(Cli(dir, {"receive", "-i", CorpusFile("wav/kc85/kcc2wav_sample_SCRDUMP.wav"), "-o", "ref"}).exitCode, 0);
    const std::vector<std::uint8_t> reference = ReadFileBytes(dir.file("ref/SCRDUMP.KCC"));
    const struct {
        double speed;
        bool plain;
    } cases[] = {{0.88, true}, {1.12, true}, {0.78, false}, {1.30, false}, {1.40, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        WriteAtSpeed(CorpusFile("wav/kc85/kcc2wav_sample_SCRDUMP.wav"), dir.file("speed.wav"), c.speed);
        for (bool correct : {false, true}) {
            fs::remove_all(dir.file("out"));
            std::vector<std::string> args{"receive", "-i", "speed.wav", "-c", "kc85", "-o", "out", "--json"};
            if (correct)
                args.push_back("--speed-correct");
            CliRun run = Cli(dir, args);
            const bool decoded = run.exitCode == 0 && fs::exists(dir.file("out/SCRDUMP.KCC")) &&
                                 ReadFileBytes(dir.file("out/SCRDUMP.KCC")) == reference;
            EXPECT_EQ(decoded, correct || c.plain) << (correct ? "corrected " : "plain ") << run.err;
        }
        CliRun analyze = Cli(dir, {"analyze", "speed.wav", "--json"});
        EXPECT_NEAR(analyze.json()["speed"]["deviation"].get<double>(), c.speed - 1, 0.005);
        // analyze reads it as receive does, with and without the correction.
        EXPECT_EQ(analyze.json()["files"].size(), c.plain ? 1u : 0u);
        CliRun corrected = Cli(dir, {"analyze", "speed.wav", "--json", "--speed-correct"});
        EXPECT_EQ(corrected.json()["blocks"].size(), 9u);
        EXPECT_TRUE(corrected.json()["speedCorrected"].get<bool>());
    }
    // A recording made at the 1225 Hz leader of other tools, 10 % fast:
    // beyond the plain decoder, and the report tells the speed found.
    WriteAtSpeed(CorpusFile("wav/kc85/generated-mame/CAOS_E.KCC.wav"), dir.file("mame.wav"), 1.10);
    EXPECT_EQ(Cli(dir, {"receive", "-i", "mame.wav", "-c", "kc85", "-o", "plain"}).exitCode, 1);
    CliRun run = Cli(dir, {"receive", "-i", "mame.wav", "-c", "kc85", "-o", "corrected", "--speed-correct",
                           "--report", "r.json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(dir.file("corrected/CAOS_E.KCC")), ReadFileBytes(CorpusFile("files/kcc/CAOS_E.KCC")));
    nlohmann::json report = nlohmann::json::parse(ReadFileBytes(dir.file("r.json")));
    EXPECT_NEAR(report["files"][0]["speed"].get<double>(), 21.0 / 18 * 1.10 - 1, 0.005);
    EXPECT_TRUE(report["speedCorrected"].get<bool>());
    // From a sound device the recording cannot be resampled.
    EXPECT_EQ(Cli(dir, {"receive", "--in-device", "-1", "--speed-correct"}).exitCode, 2);
}

// analyze on every recording of the corpus: the coding, the files and blocks
// the decoder reads, the speed of the leader, and a picture.
TEST(ArchiveCliTest, AnalyzeEveryCorpusRecording) {
    BANDIX_REQUIRE_CORPUS();
    const struct {
        const char *wav;
        const char *coding;
        std::size_t files, blocks;
        double speed;
    } cases[] = {
        {"wav/kc85/caos_e-anfang.wav", "kc85", 1, 5, 0.0},
        {"wav/kc85/kcc2wav_sample_SCRDUMP.wav", "kc85", 1, 9, -0.001},
        {"wav/kc85/gleest_KC85-4_0200H.wav", "kc85", 1, 7, 0.002},
        {"wav/kc85/generated-mame/CAOS_E.KCC.wav", "kc85", 1, 5, 0.1667},
        // castool puts only 200 leader waves in front of the later files'
        // headers; the decoder wants 300 and reads the loader alone.
        {"wav/kc85/generated-mame/AIRRAID.853.wav", "kc85", 1, 2, 0.1667},
        {"wav/z1013/B.FUNKTION.wav", "z1013", 1, 91, 0.028},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wav);
        TempDir dir;
        std::vector<std::string> args{"analyze", CorpusFile(c.wav), "--json"};
#if BANDIX_ANALYZE_PNG
        args.insert(args.end(), {"--png", "a.png"});
#endif
        CliRun run = Cli(dir, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        nlohmann::json j = run.json();
        EXPECT_EQ(j["coding"], c.coding);
        EXPECT_EQ(j["files"].size(), c.files);
        EXPECT_EQ(j["blocks"].size(), c.blocks);
        for (const auto &b : j["blocks"])
            EXPECT_EQ(b["check"], "right");
        EXPECT_NEAR(j["speed"]["deviation"].get<double>(), c.speed, 0.002);
        for (const auto &p : j["peaks"])
            EXPECT_FALSE(p["meaning"].is_null()) << p.dump();   // every peak is a part of the coding
        EXPECT_GT(j["level"]["peak"].get<int>(), 0);
#if BANDIX_ANALYZE_PNG
        std::vector<std::uint8_t> png = ReadFileBytes(dir.file("a.png"));
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 1400);   // width in the IHDR chunk
#endif
    }
}

// A 22050 Hz 16-bit mono recording (read through the front end, unlike the
// fixed format) of BANDIX's signal with white noise this far below it.
void AppendNoisy(std::vector<std::int16_t> &out, const std::vector<std::uint8_t> &samples, double snrDb,
                 unsigned seed) {
    double power = 0;
    for (std::uint8_t s : samples)
        power += (s - 128.0) * (s - 128.0);
    power /= static_cast<double>(samples.size());
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, std::sqrt(power / std::pow(10, snrDb / 10)));
    for (std::uint8_t s : samples)
        out.push_back(static_cast<std::int16_t>(std::clamp((s - 128.0 + noise(rng)) * 100, -32768.0, 32767.0)));
}

void WriteWave16(const std::string &path, const std::vector<std::int16_t> &samples) {
    auto word = [](std::vector<std::uint8_t> &b, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    const auto data = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
    word(b, 36 + data, 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(static_cast<std::uint8_t>(c));
    word(b, 16, 4), word(b, 1, 2), word(b, 1, 2), word(b, 22050, 4), word(b, 44100, 4), word(b, 2, 2), word(b, 16, 2);
    for (char c : std::string("data"))
        b.push_back(static_cast<std::uint8_t>(c));
    word(b, data, 4);
    for (std::int16_t s : samples)
        word(b, static_cast<std::uint16_t>(s), 2);
    WriteFileBytes(path, b);
}

// Where the front end read the recording, analyze gives its view of the whole
// and of each file: two copies of a file, the second far noisier.
TEST(ArchiveCliTest, AnalyzeShowsTheFrontEndsViewOfEachFile) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    ASSERT_EQ(Cli(dir, {"send", CorpusFile("files/kcc/CAOS_E.KCC"), "-o", "caos.wav"}).exitCode, 0);
    const std::vector<std::uint8_t> signal = ReadWaveSamples(dir.file("caos.wav"));
    std::vector<std::int16_t> tape;
    AppendNoisy(tape, signal, 40, 1);
    AppendNoisy(tape, std::vector<std::uint8_t>(11025, 128), 40, 2);
    AppendNoisy(tape, signal, 8, 3);
    WriteWave16(dir.file("tape.wav"), tape);

    CliRun run = Cli(dir, {"analyze", "tape.wav", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json a = run.json();
    ASSERT_EQ(a["files"].size(), 2u) << a.dump(1);
    ASSERT_TRUE(a["frontEnd"].is_object());
    const nlohmann::json &quiet = a["files"][0]["frontEnd"], &noisy = a["files"][1]["frontEnd"];
    ASSERT_TRUE(quiet.is_object() && noisy.is_object()) << a.dump(1);
    EXPECT_GT(noisy["noise"].get<double>(), 1.5 * quiet["noise"].get<double>());
    EXPECT_GT(quiet["snrDb"].get<double>(), noisy["snrDb"].get<double>() + 2);
    EXPECT_GT(a["frontEnd"]["snrDb"].get<double>(), noisy["snrDb"].get<double>());
    EXPECT_LT(a["frontEnd"]["snrDb"].get<double>(), quiet["snrDb"].get<double>());

    // The text: the whole recording's line and one under each file.
    CliRun text = Cli(dir, {"analyze", "tape.wav"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.out.find("Rauschabstand etwa", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 3u) << text.out;
    // The fixed format is read byte for byte: no front end, no view of it.
    CliRun fixed = Cli(dir, {"analyze", "caos.wav", "--json"});
    EXPECT_TRUE(fixed.json()["frontEnd"].is_null());
    EXPECT_TRUE(fixed.json()["files"][0]["frontEnd"].is_null());
}

TEST(ArchiveCliTest, AnalyzeOfSignalsWithoutATape) {
    TempDir dir;
    std::vector<std::uint8_t> noise(22050);
    std::uint32_t x = 1;
    for (auto &s : noise)
        s = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    WriteWave(dir.file("noise.wav"), noise);
    CliRun run = Cli(dir, {"analyze", "noise.wav", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.json()["coding"].is_null());
    EXPECT_TRUE(run.json()["speed"].is_null());
    EXPECT_TRUE(run.json()["blocks"].empty());
    EXPECT_EQ(Cli(dir, {"analyze", "missing.wav"}).exitCode, 3);
#if BANDIX_ANALYZE_PNG
    CliRun png = Cli(dir, {"analyze", "noise.wav", "--png", "no/such/folder/a.png"});
    EXPECT_EQ(png.exitCode, 1);
    EXPECT_NE(png.err.find("kann nicht geschrieben werden"), std::string::npos) << png.err;
#endif
}

} // namespace
} // namespace bandix::cli::test
