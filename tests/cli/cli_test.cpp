// bandix-cli as a user runs it: the real binary, real wave files.
#include <sndfile.h>
#include <soxr.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "convert/convert.h"
#include "cli_runner.h"
#include "engine/state.h"
#include "engine/wave_file.h"
#include "support/swings.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::EndOfFirstLeader;
using bandix::test::ReadFileBytes;
using bandix::test::ReadWaveSamples;
using bandix::test::TempDir;
using bandix::test::WriteFileBytes;
using bandix::test::WriteWave;

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool StartsWith(const std::vector<std::uint8_t> &whole, const std::vector<std::uint8_t> &prefix) {
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t> &v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

class CliTest : public ::testing::Test {
protected:
    TempDir root;

    std::string path(const std::string &name) const { return root.file(name); }
    CliRun run(const std::vector<std::string> &args) const { return RunCli(args, root.path()); }

    // Writes the file and sends it into `wav` (KC85 standard); the send must succeed.
    void sendFile(const std::string &name, const std::vector<std::uint8_t> &bytes, const std::string &wav,
                  std::vector<std::string> extra = {}) {
        WriteFileBytes(path(name), bytes);
        std::vector<std::string> args{"send", name, "-o", wav, "--force"};
        args.insert(args.end(), extra.begin(), extra.end());
        CliRun sent = run(args);
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    CliRun receiveJson(const std::string &wav, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"receive", "-i", wav, "-o", "out", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

TEST_F(CliTest, WrongUsageExits2WithAGermanMessage) {
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(10)));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play"},
        {"receive", "--speed", "3"},
        {"receive", "-a", "0"},
        {"receive", "-a", "8"},
        {"receive", "-a", "viele"},
        {"receive", "-a"},
        {"receive", "--channel", "center"},
        {"receive", "-c", "kc86"},
        {"receive", "-i", "x.wav", "--in-device", "0"},
        {"send"},
        {"send", "a.kcc", "-t", "9"},
        {"send", "a.kcc", "-t", "programm"},
        {"send", "a.kcc", "-v", "8"},
        {"send", "a.kcc", "-c", "turbo"},
        {"send", "a.kcc", "extra"},
        {"info"},
        {"info", "a.kcc", "-t", "6"},
    };
    for (const auto &args : cases) {
        std::string joined;
        for (const auto &a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("bandix-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("required"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not expected"), std::string::npos) << r.err;
    }
    EXPECT_EQ(FilesBelow(root.path()), std::vector<std::string>{"a.kcc"});
}

TEST_F(CliTest, HelpIsEnglishAndExits0) {
    for (const char *command : {"receive", "send", "info", "devices"}) {
        CliRun r = run({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    }
    CliRun r = run({"--help"});
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

// A recording that cannot be opened or read: exit 3 and the dialog's wave error.
TEST_F(CliTest, UnreadableInputExits3WithTheWaveError) {
    WriteFileBytes(path("empty.wav"), {});
    WriteFileBytes(path("text.wav"), {'k', 'e', 'i', 'n', ' ', 'W', 'A', 'V', '\n'});
    std::vector<std::uint8_t> header(44, 0);
    WriteWave(path("whole.wav"), std::vector<std::uint8_t>(100, 128));
    auto whole = ReadFileBytes(path("whole.wav"));
    WriteFileBytes(path("cut-header.wav"), Prefix(whole, 30));
    fs::create_directory(path("folder.wav"));
    ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
    struct Case {
        const char *file;
        int code;
    } cases[] = {
        {"missing.wav", ErrInvalidHandle}, {"empty.wav", ErrNotSupported}, {"text.wav", ErrNotSupported},
        // Only a regular file is a recording: a directory, or a pipe that
        // nobody writes (which would hold the tool forever), cannot be opened.
        {"cut-header.wav", ErrNotSupported}, {"folder.wav", ErrInvalidHandle}, {"pipe.wav", ErrInvalidHandle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        CliRun r = receiveJson(c.file);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        auto j = r.json();
        EXPECT_EQ(j["result"], "open-failed");
        EXPECT_EQ(j["error"], c.code);
        EXPECT_EQ(j["message"], WaveErrorMessage(c.code, c.file));
        EXPECT_NE(j["message"].get<std::string>().find(c.file), std::string::npos) << "the file is named";
        EXPECT_EQ(j["files"].size(), 0u);
        EXPECT_NE(r.err.find(WaveErrorMessage(c.code, c.file)), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("out")) && !fs::is_empty(path("out")));
}

// Every kind of KC file that the KC85 coding carries goes out and comes
// back through the command line, with the JSON reports of both sides.
TEST_F(CliTest, SendAndReceiveEveryKCFileKind) {
    struct Case {
        const char *file;
        std::vector<std::uint8_t> bytes;
        std::int32_t sentBytes;        // DataSize
        int receivedType;
        std::string receivedName;
        std::size_t offset;            // where the file's bytes begin in the received file
        std::size_t receivedSize;      // whole blocks
    };
    const Case cases[] = {
        {"spiel.kcc", MakeKcc("SPIEL", "KCC", 0x0300, Pattern(1000, 2), 0x0300), 1128, 1, "SPIEL.KCC", 0, 1152},
        // A program that ends on a block boundary: its last block is the end block.
        {"blocks.kcc", MakeKcc("BLOCKS", "KCC", 0x4000, Pattern(256, 3)), 384, 1, "BLOCKS.KCC", 0, 384},
        // A memory dump goes out behind a new header that announces its size.
        {"daten.bin", Pattern(700, 4), 828, 1, "daten.bin", 128, 896},
        // A BASIC program behind its BasicHeader; saved without it.
        {"hallo.sss", MakeSss(Pattern(500, 5)), 513, 3, "hallo.SSS", 0, 640 - 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(path("out"));
        WriteFileBytes(path(c.file), c.bytes);
        CliRun sent = run({"send", c.file, "-o", "tape.wav", "--force", "--json"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        auto s = sent.json();
        EXPECT_EQ(s["result"], "success");
        EXPECT_EQ(s["coding"], "kc85");
        EXPECT_EQ(s["bytes"], c.sentBytes);
        EXPECT_EQ(s["output"], "tape.wav");
        EXPECT_EQ(s["message"], nullptr);
        EXPECT_EQ(s["samples"], ReadWaveSamples(path("tape.wav")).size());

        for (const char *coding : {"auto", "kc85"}) {
            SCOPED_TRACE(coding);
            fs::remove_all(path("out"));
            CliRun got = receiveJson("tape.wav", {"-c", coding});
            ASSERT_EQ(got.exitCode, 0) << got.err;
            auto j = got.json();
            EXPECT_EQ(j["result"], "success");
            EXPECT_EQ(j["error"], nullptr);
            EXPECT_EQ(j["message"], nullptr);
            ASSERT_EQ(j["files"].size(), 1u);
            const auto &f = j["files"][0];
            EXPECT_EQ(f["name"], c.receivedName);
            EXPECT_EQ(f["path"], (fs::path("out") / c.receivedName).string());
            EXPECT_EQ(f["type"], c.receivedType);
            EXPECT_EQ(f["coding"], "kc85");
            auto received = ReadFileBytes(path("out/" + c.receivedName));
            EXPECT_EQ(f["bytes"], received.size());
            EXPECT_EQ(received.size(), c.receivedSize);
            ASSERT_GE(received.size(), c.offset);
            EXPECT_TRUE(StartsWith({received.begin() + static_cast<std::ptrdiff_t>(c.offset), received.end()},
                                   c.bytes));
            // Without a terminator, stderr shows each status line once, as JSON lists them.
            std::vector<std::string> status = j["status"];
            EXPECT_FALSE(status.empty());
            EXPECT_EQ(Lines(got.err), status);
            if (c.offset == 128) {
                // The dump's header: two arguments, load 0, end n.
                EXPECT_EQ(received[16], 2);
                EXPECT_EQ(received[17] | received[18] << 8, 0);
                EXPECT_EQ(received[19] | received[20] << 8, 700);
            }
        }
    }
}

// A received file is named so that a send takes it for the same kind: a
// machine program with a blank type gets ".KCC" (not a dump), a Z1013 file
// its header's name.
TEST_F(CliTest, ReceivedNamesSendBackAsTheSameKind) {
    WriteFileBytes(path("leer.kcc"), MakeKcc("LEER", "", 0x0300, Pattern(300, 7), 0x0300));
    CliRun first = run({"send", "leer.kcc", "-o", "tape.wav", "--json"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    CliRun got = receiveJson("tape.wav");
    ASSERT_EQ(got.exitCode, 0) << got.err;
    ASSERT_EQ(got.json()["files"].size(), 1u);
    EXPECT_EQ(got.json()["files"][0]["name"], "LEER.KCC");
    CliRun back = run({"send", "out/LEER.KCC", "-o", "back.wav", "--json"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.json()["bytes"], got.json()["files"][0]["bytes"]) << "a machine program, not a dump behind a new header";
    EXPECT_EQ(back.json()["samples"], first.json()["samples"]);

    std::vector<std::uint8_t> z80(32 + 64, 0);
    z80[0] = 0x00, z80[1] = 0x01, z80[2] = 0x3F, z80[3] = 0x01, z80[12] = 'C';
    z80[13] = z80[14] = z80[15] = 0xD3;
    const char name[] = "SPIEL           ";
    std::copy(name, name + 16, z80.begin() + 16);
    sendFile("spiel.z80", z80, "z.wav", {"-c", "z1013"});
    fs::remove_all(path("out"));
    got = receiveJson("z.wav", {"-c", "z1013"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.json()["files"][0]["name"], "SPIEL.Z80");
}

// BASICODE archives' extensions are BASICODE texts; with -c basicode any
// file is one; a coding that the file's kind replaces is said.
TEST_F(CliTest, NamedCodingIsNotReplacedInSilence) {
    const std::vector<std::uint8_t> text{'1', '0', ' ', 'R', 'E', 'M', '\r'};
    for (const char *file : {"TEXT.bc2", "text.BC", "t.bc3", "notiz.txt"}) {
        SCOPED_TRACE(file);
        WriteFileBytes(path(file), text);
        CliRun sent = run({"send", file, "-c", "basicode", "-o", "b.wav", "--force", "--json"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_EQ(sent.json()["coding"], "basicode");
        EXPECT_EQ(sent.json()["requestedCoding"], nullptr);
        EXPECT_EQ(sent.err.find("Hinweis"), std::string::npos) << sent.err;
    }
    WriteFileBytes(path("prog.sss"), MakeSss(Pattern(100, 9)));
    CliRun switched = run({"send", "prog.sss", "-c", "z1013", "-o", "s.wav", "--json"});
    ASSERT_EQ(switched.exitCode, 0) << switched.err;
    EXPECT_EQ(switched.json()["coding"], "kc85");
    EXPECT_EQ(switched.json()["requestedCoding"], "z1013");
    EXPECT_NE(switched.err.find("Hinweis: gesendet in der Kodierung kc85 statt z1013"), std::string::npos)
        << switched.err;
}

// After a BASICODE file the whole-tape receive goes back to recognition:
// the KC85 file recorded behind it is read as such, not as more BASICODE.
TEST_F(CliTest, FileBehindABasicodeFileIsReadInItsOwnCoding) {
    WriteFileBytes(path("text.bac"), {'1', '0', ' ', 'R', 'E', 'M', '\r'});
    ASSERT_EQ(run({"send", "text.bac", "-c", "basicode", "-o", "b.wav"}).exitCode, 0);
    const auto program = MakeKcc("HINTER", "KCC", 0x0300, Pattern(500, 12));
    sendFile("hinter.kcc", program, "k.wav");
    std::vector<std::uint8_t> tape = ReadWaveSamples(path("b.wav"));
    tape.insert(tape.end(), 22050, 128);   // a second of quiet
    const auto k = ReadWaveSamples(path("k.wav"));
    tape.insert(tape.end(), k.begin(), k.end());
    WriteWave(path("tape.wav"), tape);
    CliRun r = receiveJson("tape.wav", {"--all"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = r.json();
    ASSERT_EQ(j["files"].size(), 2u) << r.out;
    EXPECT_EQ(j["files"][0]["coding"], "basicode");
    EXPECT_EQ(j["files"][1]["coding"], "kc85");
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/HINTER.KCC")), program));
}

TEST_F(CliTest, SendFailsCleanlyForFilesThatCannotBePrepared) {
    WriteFileBytes(path("empty.kcc"), {});
    fs::create_directory(path("folder.kcc"));
    for (const char *file : {"empty.kcc", "missing.kcc", "folder.kcc"}) {
        SCOPED_TRACE(file);
        CliRun r = run({"send", file, "-o", "x.wav", "--json"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        auto j = r.json();
        EXPECT_EQ(j["result"], "failure");
        EXPECT_EQ(j["message"].get<std::string>().rfind("Schwerer Fehler beim Laden der Datei " + std::string(file) + " (", 0), 0u);
        EXPECT_NE(r.err.find("Schwerer Fehler beim Laden der Datei"), std::string::npos);
        EXPECT_FALSE(fs::exists(path("x.wav")));
        CliRun info = run({"info", file});
        EXPECT_EQ(info.exitCode, 3);
        EXPECT_NE(info.err.find("Schwerer Fehler beim Laden der Datei"), std::string::npos);
    }
    // The output cannot be created: the dialog's wave error, exit 3.
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(10)));
    CliRun r = run({"send", "a.kcc", "-o", "no/such/dir/x.wav", "--json"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.json()["result"], "open-failed");
    EXPECT_EQ(r.json()["message"], WaveErrorMessage(ErrInvalidHandle, "no/such/dir/x.wav"));
}

// Recordings in other formats are converted in memory: a 16-bit 44.1 kHz
// stereo copy (signal on the left, silence on the right), a 24-bit 48 kHz
// FLAC, a WAV with a LIST chunk. Nothing is written beside the recording.
TEST_F(CliTest, RecordingsInOtherFormatsAreConvertedAndDecoded) {
    auto kcc = MakeKcc("WANDEL", "KCC", 0x1000, Pattern(600, 7), 0x1000);
    sendFile("wandel.kcc", kcc, "fixed.wav");
    auto fixed = ReadWaveSamples(path("fixed.wav"));
    std::vector<double> in(fixed.size()), up(fixed.size() * 48000 / 22050 + 64);
    for (std::size_t i = 0; i < fixed.size(); ++i)
        in[i] = (fixed[i] - 128) / 128.0;

    auto resample = [&](double rate) {
        std::size_t done = 0;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        EXPECT_EQ(soxr_oneshot(22050, rate, 1, in.data(), in.size(), nullptr, up.data(), up.size(), &done, &io,
                               nullptr, nullptr),
                  nullptr);
        return std::vector<double>(up.begin(), up.begin() + static_cast<std::ptrdiff_t>(done));
    };
    auto write = [&](const std::string &name, int format, int rate, const std::vector<double> &mono,
                     bool stereo, bool title) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = stereo ? 2 : 1;
        info.format = format;
        SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        if (title)
            sf_set_string(f, SF_STR_TITLE, "Kassette 1");   // a LIST chunk
        std::vector<double> frames;
        for (double v : mono) {
            frames.push_back(v * 0.8);
            if (stereo)
                frames.push_back(0);
        }
        sf_writef_double(f, frames.data(), static_cast<sf_count_t>(mono.size()));
        sf_close(f);
    };
    write("stereo44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, resample(44100), true, false);
    write("mono48.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, resample(48000), false, false);
    write("list22.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, in, false, true);

    struct Case {
        const char *file;
        const char *channel;
        bool decodes;
    } cases[] = {
        {"stereo44.wav", "mix", true},   {"stereo44.wav", "left", true}, {"stereo44.wav", "right", false},
        {"mono48.flac", "mix", true},    {"list22.wav", "mix", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.channel);
        fs::remove_all(path("out"));
        CliRun r = receiveJson(c.file, {"--channel", c.channel});
        if (!c.decodes) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.json()["files"].size(), 0u);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto received = ReadFileBytes(path("out/WANDEL.KCC"));
        EXPECT_TRUE(StartsWith(received, kcc));
        EXPECT_EQ(received.size(), 768u);
    }
    std::vector<std::string> expected{"fixed.wav", "list22.wav", "mono48.flac", "out", "out/WANDEL.KCC",
                                      "stereo44.wav", "wandel.kcc"};
    EXPECT_EQ(FilesBelow(root.path()), expected);
}

// A fixed-format WAV with a LIST chunk in front of its data is read as it is.
TEST_F(CliTest, FixedFormatWaveWithListChunk) {
    auto kcc = MakeKcc("LISTE", "KCC", 0x2000, Pattern(300, 8));
    sendFile("liste.kcc", kcc, "plain.wav");
    auto samples = ReadWaveSamples(path("plain.wav"));
    std::vector<std::uint8_t> f{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    f.insert(f.end(), FixedWaveFormat, FixedWaveFormat + 16);
    const char list[] = "LIST\x0c\0\0\0INFOICMT\0\0\0\0";
    f.insert(f.end(), list, list + 20);
    std::uint32_t n = static_cast<std::uint32_t>(samples.size());
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    f.insert(f.end(), samples.begin(), samples.end());
    std::uint32_t riff = static_cast<std::uint32_t>(f.size() - 8);
    for (int i = 0; i < 4; ++i)
        f[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    WriteFileBytes(path("list.wav"), f);
    ASSERT_TRUE(IsFixedFormatWave(path("list.wav")));
    CliRun r = receiveJson("list.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/LISTE.KCC")), kcc));
}

// --all goes on where each file ended; the end of the input between files
// is a success, inside a file a failure.
TEST_F(CliTest, AllReceivesFileAfterFile) {
    auto first = MakeKcc("ERSTE", "KCC", 0x0300, Pattern(400, 9));
    auto second = MakeKcc("ZWEITE", "KCC", 0x0400, Pattern(900, 10));
    sendFile("erste.kcc", first, "a.wav");
    sendFile("zweite.kcc", second, "b.wav");
    auto a = ReadWaveSamples(path("a.wav")), b = ReadWaveSamples(path("b.wav"));
    std::vector<std::uint8_t> both = a;
    both.insert(both.end(), 5000, 128);
    both.insert(both.end(), b.begin(), b.end());
    WriteWave(path("both.wav"), both);

    CliRun all = receiveJson("both.wav", {"--all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    auto j = all.json();
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["name"], "ERSTE.KCC");
    EXPECT_EQ(j["files"][1]["name"], "ZWEITE.KCC");
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/ERSTE.KCC")), first));
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/ZWEITE.KCC")), second));

    // Without --all the first file ends the run.
    fs::remove_all(path("out"));
    CliRun one = receiveJson("both.wav");
    ASSERT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.json()["files"].size(), 1u);
    EXPECT_EQ(FilesBelow(path("out")), std::vector<std::string>{"ERSTE.KCC"});

    // The recording ends in the middle of the second file.
    fs::remove_all(path("out"));
    std::vector<std::uint8_t> cut(both.begin(), both.end() - static_cast<std::ptrdiff_t>(b.size() / 2));
    WriteWave(path("cut.wav"), cut);
    CliRun broken = receiveJson("cut.wav", {"--all"});
    EXPECT_EQ(broken.exitCode, 1);
    auto k = broken.json();
    EXPECT_EQ(k["result"], "failure");
    // the first whole, what came of the second kept as incomplete
    ASSERT_EQ(k["files"].size(), 2u);
    EXPECT_EQ(k["files"][0]["complete"], true);
    EXPECT_EQ(k["files"][1]["complete"], false);
    EXPECT_NE(k["message"].get<std::string>().find("mitten in einer Datei"), std::string::npos);
    EXPECT_EQ(FilesBelow(path("out")), (std::vector<std::string>{"ERSTE.KCC", "ZWEITE.unvollstaendig.KCC"}));

    // A recording without any file.
    WriteWave(path("silence.wav"), std::vector<std::uint8_t>(20000, 128));
    for (const char *mode : {"--json", "--all"}) {
        CliRun none = receiveJson("silence.wav", {mode});
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_EQ(none.json()["files"].size(), 0u);
    }
}

// A Z1013 program of `size` bytes behind its headersave header (type C, started at its load address).
std::vector<std::uint8_t> MakeZ80(const char *title, std::uint16_t load, std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> f(32, 0);
    const std::uint16_t end = static_cast<std::uint16_t>(load + size - 1);
    f[0] = static_cast<std::uint8_t>(load), f[1] = static_cast<std::uint8_t>(load >> 8);
    f[2] = static_cast<std::uint8_t>(end), f[3] = static_cast<std::uint8_t>(end >> 8);
    f[4] = f[0], f[5] = f[1], f[12] = 'C', f[13] = f[14] = f[15] = 0xD3;
    std::string name = title;
    name.resize(16, ' ');
    std::copy(name.begin(), name.end(), f.begin() + 16);
    const auto data = Pattern(size, seed);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A whole tape lists every stretch of signal that gave no file, with its
// place, its coding and why, and exits 1; a file's own leader and blocks,
// and the leaders inside it, are never listed.
TEST_F(CliTest, AllListsTheSignalThatGaveNoFile) {
    auto first = MakeKcc("ERSTE", "KCC", 0x0300, Pattern(300, 3));
    auto second = MakeKcc("ZWEITE", "KCC", 0x0400, Pattern(700, 4));
    sendFile("erste.kcc", first, "a.wav");
    sendFile("zweite.kcc", second, "b.wav");
    auto a = ReadWaveSamples(path("a.wav")), b = ReadWaveSamples(path("b.wav"));
    // The header of the second file loses its beginning (block number and first bytes).
    const std::size_t header = EndOfFirstLeader(b);
    ASSERT_LT(header, b.size() / 2);
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(header) + 40, 40, std::uint8_t{128});
    std::vector<std::uint8_t> pause(22050, 128);
    std::vector<std::uint8_t> tape = a, leader;
    for (int wave = 0; wave < 2000; ++wave) {
        leader.insert(leader.end(), 10, std::uint8_t{200});
        leader.insert(leader.end(), 11, std::uint8_t{56});
    }
    for (std::vector<std::uint8_t> *part : {&pause, &leader, &pause, &b, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    WriteWave(path("tape.wav"), tape);
    const double leaderAt = static_cast<double>(a.size() + pause.size()) / 22050;
    const double secondAt = leaderAt + static_cast<double>(leader.size() + pause.size()) / 22050;

    for (const char *coding : {"kc85", "auto"}) {
        SCOPED_TRACE(coding);
        fs::remove_all(path("out"));
        CliRun r = receiveJson("tape.wav", {"--all", "-c", coding, "--report", "report.json"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        auto j = r.json();
        ASSERT_EQ(j["files"].size(), 1u) << j.dump();
        EXPECT_EQ(j["files"][0]["name"], "ERSTE.KCC");
        ASSERT_EQ(j["unread"].size(), 2u) << j["unread"].dump();
        const auto &orphan = j["unread"][0], damaged = j["unread"][1];
        EXPECT_NEAR(orphan["start"].get<double>(), leaderAt, 0.1);
        EXPECT_NEAR(orphan["length"].get<double>(), static_cast<double>(leader.size()) / 22050, 0.1);
        EXPECT_EQ(orphan["reason"], "Vorton ohne Kopfblock");
        EXPECT_EQ(orphan["coding"], "kc85");
        EXPECT_NEAR(damaged["start"].get<double>(), secondAt, 0.1);
        EXPECT_NEAR(damaged["length"].get<double>(), static_cast<double>(b.size()) / 22050, 0.2);
        EXPECT_EQ(damaged["reason"], "Kopfblock beschädigt");
        EXPECT_EQ(nlohmann::json::parse(ReadFileBytes(path("report.json")))["unread"], j["unread"]);
        EXPECT_NE(j["message"].get<std::string>().find("2 Stellen"), std::string::npos) << j["message"];
    }
    CliRun table = run({"receive", "-i", "tape.wav", "--all", "-o", "table"});
    EXPECT_EQ(table.exitCode, 1);
    EXPECT_NE(table.out.find("Nicht gelesen: 2 Stellen"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Vorton ohne Kopfblock"), std::string::npos) << table.out;

    // The same tape without the damage: both files, nothing but the leader unread.
    tape.assign(a.begin(), a.end());
    for (std::vector<std::uint8_t> *part : {&pause, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    b = ReadWaveSamples(path("b.wav"));
    tape.insert(tape.end(), b.begin(), b.end());
    WriteWave(path("clean.wav"), tape);
    fs::remove_all(path("out"));
    CliRun clean = receiveJson("clean.wav", {"--all"});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.json()["files"].size(), 2u);
    EXPECT_EQ(clean.json()["unread"], nlohmann::json::array());

    // A KC file that the recording cuts, a pause, a whole one: the header of
    // the second ends the first (short, as the tape holds it), and the
    // second is read whole.
    b = ReadWaveSamples(path("b.wav"));
    tape.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() * 2 / 3));
    for (std::vector<std::uint8_t> *part : {&pause, &a, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    WriteWave(path("cut.wav"), tape);
    fs::remove_all(path("out"));
    CliRun cut = receiveJson("cut.wav", {"--all"});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    auto c = cut.json();
    ASSERT_EQ(c["files"].size(), 2u) << c.dump();
    EXPECT_EQ(c["files"][0]["complete"], false);
    EXPECT_TRUE(StartsWith(second, ReadFileBytes(path("out/ZWEITE.KCC"))));
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/ERSTE.KCC")), first));
    EXPECT_EQ(c["tape"][1]["blocks"], 4);
    EXPECT_EQ(c["unread"], nlohmann::json::array());

    // A Z1013 file that the recording cuts, a pause, a whole one: the first
    // is kept as incomplete, its receive reads over the second, which is
    // listed (and what the cut left of the first is not).
    auto z80 = [](const char *title, std::uint16_t load, std::size_t size) { return MakeZ80(title, load, size, 5); };
    sendFile("lang.z80", z80("LANG", 0x1000, 3000), "z1.wav", {"-c", "z1013"});
    sendFile("kurz.z80", z80("KURZ", 0x0300, 200), "z2.wav", {"-c", "z1013"});
    auto z1 = ReadWaveSamples(path("z1.wav")), z2 = ReadWaveSamples(path("z2.wav"));
    tape.assign(z1.begin(), z1.begin() + static_cast<std::ptrdiff_t>(z1.size() / 2));
    for (std::vector<std::uint8_t> *part : {&pause, &z2, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    WriteWave(path("z.wav"), tape);
    fs::remove_all(path("out"));
    CliRun z = receiveJson("z.wav", {"--all", "-c", "z1013"});
    EXPECT_EQ(z.exitCode, 1) << z.err;
    auto k = z.json();
    ASSERT_EQ(k["tape"].size(), 1u) << k.dump();
    EXPECT_TRUE(k["tape"][0]["partial"].get<bool>());
    ASSERT_EQ(k["unread"].size(), 1u) << k["unread"].dump();
    EXPECT_EQ(k["unread"][0]["coding"], "z1013");
    EXPECT_EQ(k["unread"][0]["reason"], "übersprungen: die Datei davor war noch nicht zu Ende");
    EXPECT_NEAR(k["unread"][0]["start"].get<double>(), static_cast<double>(z1.size() / 2 + pause.size()) / 22050, 0.1);
}

// The blocks whose check was wrong, as the status lines of a receive show
// them ("NN!", a Z1013 block by its address "NNNN!").
std::vector<int> DamagedBlocks(const nlohmann::json &summary) {
    std::vector<int> out;
    for (const auto &line : summary["status"]) {
        std::istringstream words(line.get<std::string>());
        for (std::string word; words >> word;) {
            const std::string digits = word.substr(0, word.size() - 1);
            if ((word.size() != 3 && word.size() != 5) || word.back() != '!' ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                continue;
            const int number = std::stoi(digits, nullptr, 16);
            if (std::find(out.begin(), out.end(), number) == out.end())
                out.push_back(number);
        }
    }
    return out;
}

// Three recordings of one tape, each damaged in other blocks: only the merge
// of them gives the file back as it was sent, and the summary says where
// each block damaged in the first one came from: KC blocks by their number,
// Z1013 blocks by their address.
TEST_F(CliTest, SeveralRecordingsOfOneTapeAreMerged) {
    struct Case {
        const char *coding;
        std::vector<std::uint8_t> program;
        const char *sent, *saved;
        std::vector<std::uint8_t> other;   // the same blocks in a file of another name
        // Where short drop-outs fall in the first, second and third recording.
        std::vector<std::size_t> a, b, c;
        int digits;   // of a block's number in the table
    } cases[] = {
        {"kc85", MakeKcc("MERGE", "KCC", 0x0300, Pattern(1000, 21)), "merge.kcc", "MERGE.KCC",
         MakeKcc("ANDERS", "KCC", 0x0300, Pattern(1000, 21)),
         {90000, 210000}, {90000, 150000}, {150000}, 2},
        {"z1013", MakeZ80("MERGE", 0x0300, 1000, 21), "merge.z80", "MERGE.Z80", MakeZ80("ANDERS", 0x0300, 1000, 21),
         {80000, 130000}, {80000, 100000}, {100000}, 4},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.coding);
        const std::vector<std::string> coding{"-c", row.coding};
        const auto &program = row.program;
        const std::string saved = std::string("out/") + row.saved;
        sendFile(row.sent, program, "clean.wav", coding);
        const auto clean = ReadWaveSamples(path("clean.wav"));
        ASSERT_GT(clean.size(), row.a.back() + 20000);
        // A short drop-out to the centre line spoils the block it falls into.
        auto damaged = [&](const std::string &name, std::vector<std::size_t> at) {
            auto samples = clean;
            for (std::size_t from : at)
                std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(from), 40, std::uint8_t{128});
            WriteWave(path(name), samples);
        };
        damaged("a.wav", row.a);
        damaged("b.wav", row.b);
        damaged("c.wav", row.c);
        std::map<std::string, std::vector<int>> bad;
        for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
            SCOPED_TRACE(name);
            fs::remove_all(path("out"));
            CliRun one = receiveJson(name, {"--all", "-c", row.coding});
            ASSERT_EQ(one.exitCode, 0) << one.err;
            bad[name] = DamagedBlocks(one.json());
            EXPECT_FALSE(bad[name].empty());
            EXPECT_FALSE(StartsWith(ReadFileBytes(path(saved)), program)) << "one recording is not enough";
        }
        ASSERT_EQ(bad["a.wav"].size(), 2u);
        const int both = bad["a.wav"][0], onlyA = bad["a.wav"][1];   // b's damage is shared, c's is not
        ASSERT_EQ(bad["b.wav"].front(), both);
        ASSERT_TRUE(std::find(bad["b.wav"].begin(), bad["b.wav"].end(), onlyA) == bad["b.wav"].end());
        ASSERT_TRUE(std::find(bad["c.wav"].begin(), bad["c.wav"].end(), both) == bad["c.wav"].end());

        fs::remove_all(path("out"));
        CliRun merged = run({"receive", "--all", "-c", row.coding, "-i", "a.wav", "-i", "b.wav", "-i", "c.wav", "-o",
                             "out", "--json", "--report", "report.json"});
        ASSERT_EQ(merged.exitCode, 0) << merged.err;
        EXPECT_EQ(FilesBelow(path("out")), std::vector<std::string>{row.saved});
        EXPECT_TRUE(StartsWith(ReadFileBytes(path(saved)), program));
        auto j = merged.json();
        EXPECT_EQ(j["recordings"], nlohmann::json({"a.wav", "b.wav", "c.wav"}));
        ASSERT_EQ(j["tape"].size(), 1u);
        const nlohmann::json expected = {{{"block", both}, {"recording", 3}, {"from", "c.wav"}},
                                         {{"block", onlyA}, {"recording", 2}, {"from", "b.wav"}}};
        EXPECT_EQ(j["tape"][0]["merged"], expected);
        EXPECT_EQ(j["tape"][0]["withErrors"], 0);
        auto report = nlohmann::json::parse(ReadFileBytes(path("report.json")));
        EXPECT_EQ(report["files"][0]["merged"], expected);
        EXPECT_EQ(report["recordings"].size(), 3u);

        // a and b share a damaged block: it stays damaged, and the table says so.
        fs::remove_all(path("out"));
        CliRun pair = run({"receive", "--all", "-c", row.coding, "-i", "a.wav", "-i", "b.wav", "-o", "out"});
        ASSERT_EQ(pair.exitCode, 0) << pair.err;
        EXPECT_FALSE(StartsWith(ReadFileBytes(path(saved)), program));
        char line[80];
        std::snprintf(line, sizeof line, "Block %0*X in keiner Aufnahme fehlerfrei, Block %0*X aus b.wav", row.digits,
                      both, row.digits, onlyA);
        EXPECT_NE(pair.out.find("Aufnahmen zusammengeführt: 2"), std::string::npos) << pair.out;
        EXPECT_NE(pair.out.find(line), std::string::npos) << pair.out;
        EXPECT_EQ(pair.err.find("Hinweis"), std::string::npos) << pair.err;

        // A recording of another file is no source of blocks.
        sendFile("anders" + fs::path(row.sent).extension().string(), row.other, "other.wav", coding);
        fs::remove_all(path("out"));
        CliRun apart = run({"receive", "--all", "-c", row.coding, "-i", "a.wav", "-i", "other.wav", "-o", "out",
                            "--json"});
        ASSERT_EQ(apart.exitCode, 0) << apart.err;
        const nlohmann::json none = {{{"block", both}, {"recording", nullptr}, {"from", nullptr}},
                                     {{"block", onlyA}, {"recording", nullptr}, {"from", nullptr}}};
        EXPECT_EQ(apart.json()["tape"][0]["merged"], none);
        EXPECT_EQ(apart.json()["tape"][0]["withErrors"], 2);
    }

    // -i more than once needs --all; a recording that cannot be opened ends
    // the run before anything is saved.
    fs::remove_all(path("out"));
    CliRun withoutAll = run({"receive", "-i", "a.wav", "-i", "b.wav", "-o", "out"});
    EXPECT_EQ(withoutAll.exitCode, 2);
    EXPECT_NE(withoutAll.err.find("nur mit --all"), std::string::npos) << withoutAll.err;
    for (std::vector<std::string> inputs : {std::vector<std::string>{"a.wav", "fehlt.wav"},
                                            std::vector<std::string>{"fehlt.wav", "a.wav"}}) {
        SCOPED_TRACE(inputs.front());
        CliRun missing = run({"receive", "--all", "-i", inputs[0], "-i", inputs[1], "-o", "out", "--json"});
        EXPECT_EQ(missing.exitCode, 3) << missing.err;
        EXPECT_EQ(missing.json()["result"], "open-failed");
        EXPECT_NE(missing.err.find(WaveErrorMessage(ErrInvalidHandle, "fehlt.wav")), std::string::npos) << missing.err;
        EXPECT_FALSE(fs::exists(path("out")) && !fs::is_empty(path("out")));
    }
}

// A 16-bit recording with two short drop-outs (5 ms at -20 dB) inside
// blocks: the front end's high-pass remembers the louder signal before them,
// so a first reading spoils those blocks; read again without it, they come
// right. The summary, --json, the table of --all and --report say which
// blocks needed that. One read attempt reads nothing again.
TEST_F(CliTest, DamagedBlocksOfARecordingAreReadAgain) {
    auto program = MakeKcc("NOCHMAL", "KCC", 0x0300, Pattern(1000, 23));
    sendFile("nochmal.kcc", program, "clean.wav");
    const auto clean = ReadWaveSamples(path("clean.wav"));
    ASSERT_GT(clean.size(), 250000u);
    std::vector<double> signal(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        signal[i] = (clean[i] - 128) / 128.0;
    for (std::size_t from : {90000u, 210000u})
        for (std::size_t i = from; i < from + 110; ++i)
            signal[i] *= 0.1;
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path("worn.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_double(f, signal.data(), static_cast<sf_count_t>(signal.size()));
    sf_close(f);

    CliRun once = receiveJson("worn.wav", {"-a", "1"});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    const std::vector<int> damaged = DamagedBlocks(once.json());
    ASSERT_EQ(damaged.size(), 2u) << "each drop-out spoils its block in a first reading";
    EXPECT_FALSE(StartsWith(ReadFileBytes(path("out/NOCHMAL.KCC")), program));
    EXPECT_EQ(once.json()["files"][0]["readAgain"], nlohmann::json::array());

    fs::remove_all(path("out"));
    CliRun again = run({"receive", "-i", "worn.wav", "-o", "out"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("out/NOCHMAL.KCC")), program));
    char line[120];
    std::snprintf(line, sizeof line, "Erneut gelesen: Block %02X (2. Lesung, ohne Hochpass), Block %02X (2. Lesung, "
                  "ohne Hochpass)", damaged[0], damaged[1]);
    EXPECT_NE(again.out.find(line), std::string::npos) << again.out;

    fs::remove_all(path("out"));
    CliRun all = receiveJson("worn.wav", {"--all", "--report", "report.json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    auto j = all.json();
    EXPECT_TRUE(DamagedBlocks(j).empty());
    const nlohmann::json expected = {
        {{"block", damaged[0]}, {"readings", 2}, {"setting", "ohne Hochpass"}, {"right", true}},
        {{"block", damaged[1]}, {"readings", 2}, {"setting", "ohne Hochpass"}, {"right", true}}};
    EXPECT_EQ(j["files"][0]["readAgain"], expected);
    ASSERT_EQ(j["tape"].size(), 1u);
    EXPECT_EQ(j["tape"][0]["readAgain"], expected);
    EXPECT_EQ(j["tape"][0]["withErrors"], 0);
    EXPECT_EQ(nlohmann::json::parse(ReadFileBytes(path("report.json")))["files"][0]["readAgain"], expected);
    fs::remove_all(path("out"));
    CliRun table = run({"receive", "-i", "worn.wav", "-o", "out", "--all"});
    EXPECT_NE(table.out.find("Datei 1 (NOCHMAL.KCC): erneut gelesen: Block"), std::string::npos) << table.out;
}

// On a terminal the status line is one line, rewritten in place with the
// share of the input read; the saved file's line follows on its own line.
TEST_F(CliTest, StatusLineOnATerminal) {
    sendFile("lang.kcc", MakeKcc("LANG", "KCC", 0x0300, Pattern(2000, 19)), "lang.wav");
    CliRun r = RunCli({"receive", "-i", "lang.wav", "-o", "out"}, root.path(), true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The receive ends with block FF and leaves the send's closing swing and
    // its 20 ms of quiet unread: 99 % of the recording's samples.
    EXPECT_NE(r.err.find("\r[ 99%]  FF>\x1b[K"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r[ 99%] LANG.KCC 0300 0AD0\x1b[K"), std::string::npos) << r.err;
    // One line in all: a single line break, at the end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("Gespeichert: out/LANG.KCC"), std::string::npos);
}

// A file that cannot be saved: message 106 with its name, exit 1.
TEST_F(CliTest, FileThatCannotBeSavedFails) {
    sendFile("a.kcc", MakeKcc("A", "KCC", 0x0300, Pattern(100, 20)), "a.wav");
    WriteFileBytes(path("kein-ordner"), {1});
    // The data go to the fallback directory, and the run says where.
    fs::create_directory(path("ersatz"));
    CliRun r = run({"receive", "-i", "a.wav", "-o", "kein-ordner", "--fallback-dir", "ersatz", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json()["result"], "failure");
    ASSERT_EQ(r.json()["files"].size(), 1u);
    EXPECT_EQ(r.json()["files"][0]["path"], "ersatz/A.KCC");
    EXPECT_TRUE(fs::exists(path("ersatz/A.KCC")));
    EXPECT_EQ(r.json()["message"],
              "Schwerer Fehler beim Abspeichern der Datei kein-ordner/A.KCC! Gespeichert stattdessen: ersatz/A.KCC");
    EXPECT_NE(r.err.find("Schwerer Fehler beim Abspeichern der Datei kein-ordner/A.KCC!"), std::string::npos);
    EXPECT_NE(r.err.find("Gespeichert stattdessen: ersatz/A.KCC"), std::string::npos);
    // No place at all: the message names the last place tried.
    r = run({"receive", "-i", "a.wav", "-o", "kein-ordner", "--fallback-dir", "kein-ordner", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.json()["files"].size(), 0u);
    EXPECT_EQ(r.json()["message"], "Schwerer Fehler beim Abspeichern der Datei kein-ordner/A.KCC!");
}

// A recording cut off inside its data (the header promises more).
// A recording that ends inside a file: what was read is saved as
// incomplete (".unvollstaendig" before the extension), and the run fails.
TEST_F(CliTest, TruncatedRecordingKeepsWhatWasReadAsIncomplete) {
    const auto program = MakeKcc("LANG", "KCC", 0x0300, Pattern(3000, 11));
    sendFile("lang.kcc", program, "lang.wav");
    auto whole = ReadFileBytes(path("lang.wav"));
    WriteFileBytes(path("cut.wav"), Prefix(whole, whole.size() / 2));
    CliRun r = receiveJson("cut.wav");
    EXPECT_EQ(r.exitCode, 1);
    const nlohmann::json j = r.json();
    EXPECT_EQ(j["result"], "failure");
    ASSERT_EQ(j["files"].size(), 1u);
    const nlohmann::json f = j["files"][0];
    EXPECT_EQ(f["name"], "LANG.unvollstaendig.KCC");
    EXPECT_EQ(f["complete"], false);
    EXPECT_EQ(f["announced_bytes"], 3128);
    auto saved = ReadFileBytes(path("out/LANG.unvollstaendig.KCC"));
    EXPECT_GT(saved.size(), 1000u);
    EXPECT_LT(saved.size(), program.size());
    EXPECT_TRUE(StartsWith(program, saved));
    EXPECT_NE(j["message"].get<std::string>().find("unvollständig gespeichert"), std::string::npos);
}

// Names out of hostile headers stay inside the output folder, and an
// existing file is never replaced.
TEST_F(CliTest, HostileNamesStayInsideTheOutputFolder) {
    struct Case {
        std::string name, type;
        std::string expected;   // the saved file's name (UTF-8)
    } cases[] = {
        {"../../ab", "", "1.._.._ab"},   // a name beginning with a point gets a number
        {"..", "", "__"},
        {".", "", "_"},
        {"/etc/pa", "ss", "_etc_pa.ss"},
        {"a\\b:c|d", "<>\"", "a_b_cöd.___"},   // KC 0x5C is '|', KC 0x7C is 'ö'
        {"", "KCC", "1.KCC"},
        {"M\x7Brz", "\x7D\x7E", "März.üß"},
        // A name a shell would take for an option, or whose blank would vanish unseen.
        {"-rf", "KCC", "_-rf.KCC"},
        {" AB", "KCC", "_ AB.KCC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(path("out"));
        sendFile("in.kcc", MakeKcc(c.name, c.type, 0x0300, Pattern(200, 12)), "in.wav", {"-t", "kc"});
        for (int round = 0; round < 2; ++round) {
            CliRun r = receiveJson("in.wav");
            ASSERT_EQ(r.exitCode, 0) << r.err;
            auto j = r.json();
            ASSERT_EQ(j["files"].size(), 1u);
            std::string name = j["files"][0]["name"];
            EXPECT_EQ(fs::path(j["files"][0]["path"].get<std::string>()).parent_path(), "out");
            EXPECT_TRUE(fs::exists(path("out/" + name)));
            if (round == 0)
                EXPECT_EQ(name, c.expected);
            else
                EXPECT_NE(name, c.expected);   // the first one stays
        }
        auto below = FilesBelow(root.path());
        EXPECT_EQ(below.size(), 5u);   // in.kcc, in.wav, out and the two received files
        for (const auto &p : below)
            EXPECT_TRUE(p == "in.kcc" || p == "in.wav" || p == "out" || p.rfind("out/", 0) == 0) << p;
    }
}

// A name with control characters keeps the file inside the folder too, and
// what the tool prints of it cannot steer a terminal.
TEST_F(CliTest, ControlCharactersInANameStayHarmless) {
    sendFile("in.kcc", MakeKcc("\x1b[2J\x7f\x9b", "\x0a\x0d", 0x0300, Pattern(100, 13)), "in.wav", {"-t", "kc"});
    for (bool terminal : {false, true}) {
        fs::remove_all(path("out"));
        CliRun r = RunCli({"receive", "-i", "in.wav", "-o", "out"}, root.path(), terminal);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto below = FilesBelow(path("out"));
        ASSERT_EQ(below.size(), 1u);
        for (const std::string *text : {&r.out, &r.err})
            for (std::size_t i = 0; i < text->size(); ++i) {
                auto c = static_cast<unsigned char>((*text)[i]);
                EXPECT_TRUE(c >= 0x20 || c == '\n' || (terminal && c == '\r') || (c == 0x1b && (*text)[i + 1] == '[' && (*text)[i + 2] == 'K'))
                    << "character " << int(c) << " at " << i << " in " << *text;
                EXPECT_NE(c, 0x7F);
            }
    }
}

// A machine program without a name in its header gets the PC name, umlauts included.
TEST_F(CliTest, PCNameWithUmlautsComesBack) {
    auto kcc = MakeKcc("", "", 0x0300, Pattern(100, 14));
    std::fill(kcc.begin(), kcc.begin() + 11, 0);
    sendFile("märz.kcc", kcc, "in.wav");
    CliRun r = receiveJson("in.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["files"][0]["name"], "märz.kcc");
    EXPECT_TRUE(fs::exists(path("out/märz.kcc")));
}

// Headers that promise more than the file holds, and files shorter than a header.
TEST_F(CliTest, HeadersThatDoNotFitTheFile) {
    auto huge = MakeKcc("GROSS", "KCC", 0x0000, Pattern(256, 15));
    huge[19] = 0xFF;
    huge[20] = 0xFF;   // end 0xFFFF: 64 KiB announced
    auto longSss = MakeSss(Pattern(100, 16));
    longSss[0] = longSss[1] = 0xFF;
    auto stub = Pattern(50, 17);
    struct Case {
        const char *file;
        std::vector<std::uint8_t> bytes;
        nlohmann::json agree;
    } cases[] = {
        {"gross.kcc", huge, false},
        {"lang.sss", longSss, false},
        {"stummel.kcc", stub, nullptr},   // no header: nothing announced
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(path("out"));
        WriteFileBytes(path(c.file), c.bytes);
        CliRun info = run({"info", c.file, "--json"});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(info.json()["actual"], c.bytes.size());
        EXPECT_EQ(info.json()["agree"], c.agree) << info.out;
        CliRun sent = run({"send", c.file, "-o", "t.wav", "--force"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        CliRun got = receiveJson("t.wav");
        EXPECT_TRUE(got.exitCode == 0 || got.exitCode == 1) << got.err;
        for (const auto &p : FilesBelow(root.path()))
            EXPECT_TRUE(p == c.file || p == "t.wav" || p == "out" || p.rfind("out/", 0) == 0 ||
                        p == "gross.kcc" || p == "lang.sss")
                << p;
    }
}

TEST_F(CliTest, InfoReportsTheHeader) {
    WriteFileBytes(path("spiel.kcc"), MakeKcc("SPIEL", "KCC", 0x0300, Pattern(1000, 18), 0x0310));
    CliRun r = run({"info", "spiel.kcc", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = r.json();
    EXPECT_EQ(j["type"], 1);
    EXPECT_EQ(j["kind"], "Maschinenprogramm");
    EXPECT_EQ(j["name"], "SPIEL.KCC");
    EXPECT_EQ(j["load"], 0x0300);
    EXPECT_EQ(j["end"], 0x0300 + 1000);
    EXPECT_EQ(j["start"], 0x0310);
    EXPECT_EQ(j["actual"], 1128);
    EXPECT_EQ(j["agree"], true);
    CliRun text = run({"info", "spiel.kcc"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Maschinenprogramm"), std::string::npos);
    EXPECT_NE(text.out.find("0310H"), std::string::npos);
    // Another kind chosen by hand.
    CliRun dump = run({"info", "spiel.kcc", "-t", "dump", "--json"});
    EXPECT_EQ(dump.json()["type"], 2);
}

// Without -o and -i both sides use BANDIX.WAV, and received files go into
// the current folder.
TEST_F(CliTest, DefaultsAreBandixWavAndTheCurrentFolder) {
    auto kcc = MakeKcc("STANDARD", "KCC", 0x0300, Pattern(200, 25));
    WriteFileBytes(path("std.kcc"), kcc);
    CliRun sent = run({"send", "std.kcc"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(IsFixedFormatWave(path("BANDIX.WAV")));
    CliRun got = run({"receive", "--json"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.json()["files"][0]["path"], "./STANDARD.KCC");
    EXPECT_TRUE(StartsWith(ReadFileBytes(path("STANDARD.KCC")), kcc));
}

// The coding given with -c (or the one the file's kind calls for) is the one
// used and reported, on both sides, for every coding name.
TEST_F(CliTest, EveryCodingNameReachesItsCoding) {
    std::vector<std::uint8_t> z80(32, 0);
    z80[0] = 0x00, z80[1] = 0x01;   // load 0x0100
    z80[2] = 0x3F, z80[3] = 0x02;   // end 0x023F (inclusive)
    z80[12] = 'C';
    z80[13] = z80[14] = z80[15] = 0xD3;
    for (int i = 0; i < 16; ++i)
        z80[16 + i] = static_cast<std::uint8_t>("PROGRAMM        "[i]);
    auto program = Pattern(320, 21);
    z80.insert(z80.end(), program.begin(), program.end());
    std::vector<std::uint8_t> bac;
    for (const char *line : {"1000 A=1:GOTO20\r", "1010 PRINT \"HALLO\"\r"})
        bac.insert(bac.end(), line, line + std::strlen(line));
    WriteFileBytes(path("spiel.kcc"), MakeKcc("SPIEL", "KCC", 0x0300, Pattern(500, 22), 0x0300));
    WriteFileBytes(path("hallo.sss"), MakeSss(Pattern(300, 23)));
    WriteFileBytes(path("daten.bin"), Pattern(300, 24));
    WriteFileBytes(path("prog.z80"), z80);
    WriteFileBytes(path("text.bac"), bac);
    struct Case {
        const char *file, *sendCoding, *used, *receiveCoding;
        int receivedType;
    } cases[] = {
        {"spiel.kcc", "kc85", "kc85", "kc85", 1},
        {"spiel.kcc", "mpm", "mpm", "mpm", 1},
        {"spiel.kcc", "zeppo", "zeppo", "zeppo", 1},
        {"hallo.sss", "z1013", "kc85", "auto", 3},    // a BASIC program is switched to KC85
        {"daten.bin", "zeppo", "kc85", "kc85", 1},    // so is a memory dump in Turbo Zeppo
        {"prog.z80", "auto", "z1013", "auto", 4},
        {"prog.z80", "z1013", "z1013", "z1013-all", 4},
        {"text.bac", "auto", "basicode", "auto", 5},
        {"text.bac", "kc85", "basicode", "basicode", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -c " + c.sendCoding);
        fs::remove_all(path("out"));
        CliRun sent = run({"send", c.file, "-c", c.sendCoding, "-o", "t.wav", "--force", "--json"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_EQ(sent.json()["coding"], c.used);
        CliRun got = receiveJson("t.wav", {"-c", c.receiveCoding});
        ASSERT_EQ(got.exitCode, 0) << got.err;
        ASSERT_EQ(got.json()["files"].size(), 1u);
        EXPECT_EQ(got.json()["files"][0]["type"], c.receivedType);
        std::string expectedName = std::string(c.receiveCoding) == "auto" ? c.used : c.receiveCoding;
        EXPECT_EQ(got.json()["files"][0]["coding"], expectedName);
    }
}

// A device that cannot be had ends with a German message and exit 3: without
// a device endpoint in the build every device, with one an unknown id.
TEST_F(CliTest, DevicesThatCannotBeHad) {
    bool endpoint = run({"devices"}).exitCode == 0;
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(10)));
    std::vector<std::vector<std::string>> cases{{"receive", "--in-device", "999"},
                                                {"send", "a.kcc", "--out-device", "999"}};
    if (!endpoint)
        cases.push_back({"devices"});
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find(endpoint ? "mit der Nummer 999" : "Soundgeräte"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace bandix::cli::test
