// bandix-cli against hostile input and unlucky circumstances: files that are
// no files, outputs that exist or are devices, names that race, data that do
// not fit. Nothing may crash or hang, nothing of the user's may be touched,
// and nothing may be lost without a word.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "cli_runner.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::ReadFileBytes;
using bandix::test::TempDir;
using bandix::test::WriteFileBytes;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HostileCliTest : public ::testing::Test {
protected:
    TempDir root;

    std::string path(const std::string &name) const { return root.file(name); }
    CliRun run(const std::vector<std::string> &args) const { return RunCli(args, root.path()); }
};

// What cannot be sent is refused with message 105 and the reason, for every
// coding, before anything is written: a directory (whose size reads as huge
// on some file systems), a sparse file far beyond any store, a pipe that
// nobody writes (which would hold the tool), a device.
TEST_F(HostileCliTest, OnlyRegularFilesOfAFittingSizeAreSent) {
    fs::create_directory(path("prog.kcc"));
    ASSERT_EQ(mkfifo(path("pipe.kcc").c_str(), 0600), 0);
    {
        int fd = ::open(path("sparse.kcc").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
        ::close(fd);
    }
    struct Case {
        std::string file, reason;
    } cases[] = {
        {"prog.kcc", "ein Verzeichnis, keine Datei"},
        {"pipe.kcc", "eine Pipe, keine Datei"},
        {"/dev/zero", "ein Gerät, keine Datei"},
        {"sparse.kcc", "zu groß zum Senden: 1099511627776 Bytes"},
    };
    for (const auto &c : cases)
        for (const char *coding : {"kc85", "mpm", "zeppo", "z1013", "basicode"}) {
            SCOPED_TRACE(c.file + " -c " + coding);
            CliRun r = run({"send", c.file, "-c", coding, "-o", "x.wav", "--json"});
            EXPECT_EQ(r.exitCode, 3) << r.err;
            EXPECT_TRUE(Contains(r.json()["message"].get<std::string>(),
                                 "Schwerer Fehler beim Laden der Datei " + c.file + " (" + c.reason))
                << r.out;
            EXPECT_FALSE(fs::exists(path("x.wav")));
        }
    // info and analyze refuse the pipe at once as well.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"info", "pipe.kcc"},
                                                  std::vector<std::string>{"analyze", "pipe.kcc"},
                                                  std::vector<std::string>{"receive", "-i", "pipe.kcc"}}) {
        SCOPED_TRACE(args[0]);
        CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 3) << r.err;
    }
}

// A memory dump of 64 KiB would come back as 0 bytes (its end address wraps);
// a BASICODE text holding 03H would come back cut there. Both are refused,
// saying why, and info says the same.
TEST_F(HostileCliTest, DataTheTapeCannotCarryAreRefused) {
    WriteFileBytes(path("dump.bin"), std::vector<std::uint8_t>(65536, 0x55));
    std::vector<std::uint8_t> text(5000, 'A');
    text[381] = 0x03;
    WriteFileBytes(path("text.bac"), text);
    struct Case {
        const char *file, *reason;
    } cases[] = {
        {"dump.bin", "65536 Bytes, höchstens 65535 für einen Speicherabzug"},
        {"text.bac", "das Byte 03H an Stelle 381 ist in BASICODE das Textende"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        CliRun r = run({"send", c.file, "-o", "x.wav"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        EXPECT_FALSE(fs::exists(path("x.wav")));
        CliRun info = run({"info", c.file, "--json"});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_EQ(info.json()["agree"], false);
        EXPECT_TRUE(Contains(info.json()["note"].get<std::string>(), c.reason)) << info.out;
    }
    // 65 535 bytes fit, and come back whole.
    WriteFileBytes(path("ok.bin"), std::vector<std::uint8_t>(65535, 0x55));
    EXPECT_EQ(run({"send", "ok.bin", "-o", "ok.wav"}).exitCode, 0);
    CliRun got = run({"receive", "-i", "ok.wav", "-o", "out", "--json"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_GE(got.json()["files"][0]["bytes"].get<int>(), 65535 + 128);
}

// A signal that no wave file could hold is refused before a byte is written:
// 21.7 million BASICODE characters need at least 4.29e9 samples.
TEST_F(HostileCliTest, SendBeyondTheWaveFileLimitIsRefusedBeforeWriting) {
    WriteFileBytes(path("lang.bac"), std::vector<std::uint8_t>(21'700'000, 'A'));
    CliRun r = run({"send", "lang.bac", "-o", "x.wav", "--json"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.json()["message"].get<std::string>(), "Das Signal passt nicht in eine Wave-Datei")) << r.out;
    EXPECT_FALSE(fs::exists(path("x.wav")));
    for (const auto &p : FilesBelow(root.path()))
        EXPECT_EQ(p, "lang.bac") << "no temporary file is left";
}

// An existing output is never replaced without --force; with it, it is
// replaced only once the send is complete. A failed send leaves what was there.
TEST_F(HostileCliTest, SendNeverReplacesAnExistingFileUnlessForced) {
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(200)));
    const std::vector<std::uint8_t> mine{'m', 'i', 'n', 'e'};
    WriteFileBytes(path("x.wav"), mine);
    ASSERT_EQ(::symlink("x.wav", path("link.wav").c_str()), 0);
    for (const char *target : {"x.wav", "link.wav"}) {
        SCOPED_TRACE(target);
        CliRun r = run({"send", "a.kcc", "-o", target, "--json"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.json()["message"], "Die Datei „" + std::string(target) +
                                           "“ gibt es schon; sie wird nicht ersetzt (mit --force schon).");
        EXPECT_EQ(ReadFileBytes(path("x.wav")), mine);
    }
    // A send that cannot be prepared leaves the old file, even with --force.
    EXPECT_EQ(run({"send", "missing.kcc", "-o", "x.wav", "--force"}).exitCode, 3);
    EXPECT_EQ(ReadFileBytes(path("x.wav")), mine);
    // --force through a link replaces the link, not the file it points to.
    ASSERT_EQ(run({"send", "a.kcc", "-o", "link.wav", "--force"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(path("x.wav")), mine);
    EXPECT_FALSE(fs::is_symlink(path("link.wav")));
    ASSERT_EQ(run({"send", "a.kcc", "-o", "x.wav", "--force"}).exitCode, 0);
    EXPECT_GT(ReadFileBytes(path("x.wav")).size(), 1000u);
    std::vector<std::string> below = FilesBelow(root.path());
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::string>{"a.kcc", "link.wav", "x.wav"})) << "no temporary file is left";
}

// A target that is not a regular file is written directly and never removed,
// also when the send fails: /dev/full (every write fails), /dev/null, a pipe,
// and '-' for standard output.
TEST_F(HostileCliTest, SpecialTargetsAreWrittenDirectlyAndNeverRemoved) {
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(200)));
    if (fs::exists("/dev/full")) {
        CliRun full = run({"send", "a.kcc", "-o", "/dev/full"});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    EXPECT_EQ(run({"send", "a.kcc", "-o", "/dev/null"}).exitCode, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Standard output: the same signal as in a file; the report goes to stderr.
    ASSERT_EQ(run({"send", "a.kcc", "-o", "file.wav"}).exitCode, 0);
    CliRun out = run({"send", "a.kcc", "-o", "-"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(Contains(out.err, "Gesendet: -"));
    std::vector<std::uint8_t> file = ReadFileBytes(path("file.wav"));
    EXPECT_EQ(std::vector<std::uint8_t>(out.out.begin(), out.out.end()), file);
    EXPECT_EQ(run({"send", "a.kcc", "-o", "-", "--json"}).exitCode, 2);

    // A pipe: read by a reader the test starts; it stays a pipe.
    ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
    std::vector<std::uint8_t> piped;
    std::thread reader([&] {
        int fd = ::open(path("pipe.wav").c_str(), O_RDONLY);
        std::uint8_t buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            piped.insert(piped.end(), buffer, buffer + n);
        if (fd >= 0)
            ::close(fd);
    });
    EXPECT_EQ(run({"send", "a.kcc", "-o", "pipe.wav"}).exitCode, 0);
    reader.join();
    EXPECT_TRUE(fs::is_fifo(path("pipe.wav")));
    // The sizes cannot be written back into a pipe: they stay 0 ("to the end").
    ASSERT_EQ(piped.size(), file.size());
    EXPECT_TRUE(std::equal(piped.begin() + 44, piped.end(), file.begin() + 44));
    CliRun back = run({"receive", "-i", "file.wav", "-o", "out"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
}

// --tap and --report: a directory is a usage error; a name that exists, or a
// link planted there, is never written through; a report that cannot be
// written fails the run.
TEST_F(HostileCliTest, TapAndReportAreCreatedSafely) {
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(200)));
    ASSERT_EQ(run({"send", "a.kcc", "-o", "a.wav"}).exitCode, 0);
    fs::create_directory(path("dir"));
    for (const char *option : {"--tap", "--report"}) {
        for (const char *value : {"dir/", "dir"}) {
            SCOPED_TRACE(std::string(option) + " " + value);
            CliRun r = run({"receive", "-i", "a.wav", "-o", "out", option, value});
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_TRUE(fs::is_empty(path("dir")));
        }
    }
    // A link where the TAP is to go: the TAP gets the next name, the link's
    // target stays untouched.
    const std::vector<std::uint8_t> secret{'s', 'e', 'c', 'r', 'e', 't'};
    WriteFileBytes(path("secret"), secret);
    ASSERT_EQ(::symlink("secret", path("band.tap").c_str()), 0);
    CliRun r = run({"receive", "-i", "a.wav", "-o", "out", "--tap", "band.tap", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["tap"], "band-1.tap");
    EXPECT_EQ(ReadFileBytes(path("secret")), secret);
    // The report replaces a link with itself, never writing through it.
    ASSERT_EQ(::symlink("secret", path("report.json").c_str()), 0);
    ASSERT_EQ(run({"receive", "-i", "a.wav", "-o", "out", "--report", "report.json"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(path("secret")), secret);
    EXPECT_FALSE(fs::is_symlink(path("report.json")));
    EXPECT_TRUE(nlohmann::json::parse(ReadFileBytes(path("report.json")), nullptr, false).is_object());
    // A report that cannot be written: exit 1 with the message.
    CliRun failed = run({"receive", "-i", "a.wav", "-o", "out", "--report", "no/such/dir/r.json", "--json"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.json()["message"], "Der Bericht „no/such/dir/r.json“ kann nicht geschrieben werden.");
}

// Forty runs at once writing the one TAP name: each gets its own file.
TEST_F(HostileCliTest, ParallelRunsNeverShareATapFile) {
    WriteFileBytes(path("a.kcc"), MakeKcc("A", "KCC", 0x300, Pattern(200)));
    ASSERT_EQ(run({"send", "a.kcc", "-o", "a.wav"}).exitCode, 0);
    constexpr int Runs = 40;
    std::vector<std::thread> runs;
    std::vector<CliRun> results(Runs);
    for (int i = 0; i < Runs; ++i)
        runs.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                run({"receive", "-i", "a.wav", "-o", "out" + std::to_string(i), "--tap", "band.tap", "--json"});
        });
    for (auto &t : runs)
        t.join();
    std::vector<std::string> taps;
    for (const auto &r : results) {
        ASSERT_EQ(r.exitCode, 0) << r.err;
        taps.push_back(r.json()["tap"]);
    }
    std::sort(taps.begin(), taps.end());
    EXPECT_EQ(std::unique(taps.begin(), taps.end()), taps.end()) << "two runs wrote one TAP";
    const auto first = ReadFileBytes(path("band.tap"));
    for (const auto &t : taps)
        EXPECT_EQ(ReadFileBytes(path(t)), first) << t;
}

// An end block that comes early (or skipped blocks) gives a file shorter
// than its header announces: it is saved (it is what the tape held, exit 0),
// and the summary line and the JSON say so.
TEST_F(HostileCliTest, ShorterThanAnnouncedIsSaid) {
    std::vector<std::uint8_t> kurz = MakeKcc("KURZ", "KCC", 0x300, Pattern(200));
    kurz[19] = 0xE8;   // the end address announces 1000 program bytes
    kurz[20] = 0x06;
    WriteFileBytes(path("kurz.kcc"), kurz);
    WriteFileBytes(path("ganz.kcc"), MakeKcc("GANZ", "KCC", 0x300, Pattern(200)));
    for (const char *coding : {"kc85", "mpm"}) {
        SCOPED_TRACE(coding);
        for (const char *file : {"kurz", "ganz"}) {
            const std::string wav = std::string(file) + "-" + coding + ".wav";
            ASSERT_EQ(run({"send", std::string(file) + ".kcc", "-c", coding, "-o", wav}).exitCode, 0);
            CliRun json = run({"receive", "-i", wav, "-c", coding, "-o", "json", "--json"});
            ASSERT_EQ(json.exitCode, 0) << json.err;
            const auto entry = json.json()["files"][0];
            CliRun text = run({"receive", "-i", wav, "-c", coding, "-o", "text"});
            ASSERT_EQ(text.exitCode, 0);
            if (std::string(file) == "kurz") {
                EXPECT_EQ(entry["complete"], false);
                EXPECT_EQ(entry["announced_bytes"], 1128);
                EXPECT_EQ(entry["bytes"], 384);
                EXPECT_TRUE(Contains(text.out, "unvollständig: 384 von 1128 Bytes laut Kopf")) << text.out;
            } else {
                EXPECT_EQ(entry["complete"], true);
                EXPECT_EQ(entry["announced_bytes"], 328);
                EXPECT_FALSE(Contains(text.out, "unvollständig")) << text.out;
            }
        }
    }
}

// A disk that fills up: nothing appears under the real name unless it was
// written whole, and with --all the tape goes on with the next file. A file
// size limit (as a full disk, every write beyond it fails) stands in for it.
TEST_F(HostileCliTest, FullDiskLeavesNoPartialFileAndTheTapeGoesOn) {
    WriteFileBytes(path("gross.kcc"), MakeKcc("GROSS", "KCC", 0x300, Pattern(6000)));
    WriteFileBytes(path("klein.kcc"), MakeKcc("KLEIN", "KCC", 0x300, Pattern(100)));
    ASSERT_EQ(run({"send", "gross.kcc", "-o", "gross.wav"}).exitCode, 0);
    ASSERT_EQ(run({"send", "klein.kcc", "-o", "klein.wav"}).exitCode, 0);
    // The tape: the large file, a pause, the small one.
    std::vector<std::uint8_t> tape = bandix::test::ReadWaveSamples(path("gross.wav"));
    tape.insert(tape.end(), 22050, 128);
    const std::vector<std::uint8_t> second = bandix::test::ReadWaveSamples(path("klein.wav"));
    tape.insert(tape.end(), second.begin(), second.end());
    bandix::test::WriteWave(path("band.wav"), tape);
    fs::create_directory(path("out"));
    fs::create_directory(path("ersatz"));
    // 4 KiB at most per file: the large file cannot be written anywhere.
    const std::string command = "cd '" + root.path().string() + "' && ulimit -f 4 && trap '' XFSZ && exec '" +
                                BANDIX_CLI + "' receive -i band.wav --all -o out --fallback-dir ersatz --json" +
                                " > stdout 2> stderr";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<std::uint8_t> out = ReadFileBytes(path("stdout"));
    const auto json = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << std::string(out.begin(), out.end());
    ASSERT_EQ(json["files"].size(), 1u);
    EXPECT_EQ(json["files"][0]["name"], "KLEIN.KCC");
    EXPECT_EQ(json["files"][0]["path"], "out/KLEIN.KCC");
    // The tape's summary lists both, each with its own blocks.
    ASSERT_EQ(json["tape"].size(), 2u) << json["tape"].dump();
    EXPECT_FALSE(json["tape"][0]["saved"].get<bool>());
    EXPECT_EQ(json["tape"][0]["blocks"], 48);
    EXPECT_TRUE(json["tape"][1]["saved"].get<bool>());
    EXPECT_EQ(json["tape"][1]["name"], "KLEIN.KCC");
    EXPECT_EQ(json["tape"][1]["blocks"], 2);
    const std::vector<std::uint8_t> err = ReadFileBytes(path("stderr"));
    const std::string errText(err.begin(), err.end());
    EXPECT_TRUE(Contains(errText, "Schwerer Fehler beim Abspeichern der Datei out/GROSS.KCC!")) << errText;
    EXPECT_TRUE(Contains(errText, "Schwerer Fehler beim Abspeichern der Datei ersatz/GROSS.KCC!")) << errText;
    EXPECT_TRUE(fs::is_empty(path("ersatz")));
    std::vector<std::string> saved;
    for (const auto &entry : fs::directory_iterator(path("out")))
        saved.push_back(entry.path().filename().string());
    EXPECT_EQ(saved, std::vector<std::string>{"KLEIN.KCC"}) << "no partial or temporary file";
}


// A send cancelled with Ctrl+C while it writes into a pipe: the pipe stays,
// and the send ends with text 110.
TEST_F(HostileCliTest, CancelledSendLeavesThePipe) {
    WriteFileBytes(path("gross.bin"), Pattern(60000));
    ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.path().c_str()) != 0)
            _exit(127);
        int err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(BANDIX_CLI, BANDIX_CLI, "send", "gross.bin", "-c", "basicode", "-t", "dump", "-o", "pipe.wav",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int fd = ::open(path("pipe.wav").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::uint8_t buffer[65536];
    std::size_t got = 0;
    while (got < 200000) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    // The send waits on the full pipe meanwhile; the cancel is seen before
    // the rest is read.
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::is_fifo(path("pipe.wav")));
    const std::vector<std::uint8_t> err = ReadFileBytes(path("stderr"));
    EXPECT_TRUE(Contains(std::string(err.begin(), err.end()), "Abgebrochen!"));
}


// Memory that cannot be had ends with message 116 and exit 1, never in an
// abort: a BASICODE text of 1 GiB (sparse) under a limited address space.
TEST_F(HostileCliTest, LackOfMemoryIsMessage116) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
    {
        int fd = ::open(path("gross.bac").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    const std::string command = "cd '" + root.path().string() + "' && ulimit -v 400000 && exec '" + BANDIX_CLI +
                                "' send gross.bac -o x.wav > stdout 2> stderr";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<std::uint8_t> err = ReadFileBytes(path("stderr"));
    EXPECT_TRUE(Contains(std::string(err.begin(), err.end()), "Nicht genügend Speicher!"))
        << std::string(err.begin(), err.end());
    EXPECT_FALSE(fs::exists(path("x.wav")));
}

} // namespace
} // namespace bandix::cli::test
