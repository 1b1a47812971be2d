// The same plug-in files in the real bandix-cli: `-c NAME.BDX` to send and
// to receive, the loader's messages, and a library loaded for each file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/plugin.h"
#include "tape.h"

namespace bandix::test {
namespace {

struct CliRun {
    int status = -1;
    std::string output;   // stdout and stderr
};

CliRun Cli(const TempDir &dir, const std::string &arguments) {
    CliRun run;
    std::string command = "cd '" + dir.path().string() + "' && '" BANDIX_CLI "' " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Saved as whole blocks of 128 bytes: the file, then what the last block
// held behind it.
bool BlocksOf(const std::vector<std::uint8_t> &saved, const std::vector<std::uint8_t> &file) {
    return saved.size() == (file.size() + 127) / 128 * 128 && std::equal(file.begin(), file.end(), saved.begin());
}

class CliPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlugin(BANDIX_KC87_PLUGIN, dir_.path(), "KC87.BDX");
        InstallPlugin(BANDIX_SWINGS_PLUGIN, dir_.path(), "SWINGS.BDX");
        InstallPlugin(TestPlugin("LOADONLY.BDX"), dir_.path(), "LOADONLY.BDX");
        WriteFileBytes(dir_.file("SPIEL.KCC"), program_);
    }
    TempDir dir_;
    std::vector<std::uint8_t> program_ = MachineProgram("SPIEL", "KCC", 0x0300, 500);
};

// The KC87 looks for NAME.COM: a machine program whose type is blank goes
// out with COM in it.
TEST_F(CliPluginTest, Kc87WritesComIntoABlankType) {
    std::vector<std::uint8_t> blank = MachineProgram("LEER", "", 0x0300, 300);
    WriteFileBytes(dir_.file("leer.kcc"), blank);
    ASSERT_EQ(Cli(dir_, "send -c KC87.BDX leer.kcc -o com.wav").status, 0);
    CliRun received = Cli(dir_, "receive -c kc85 -i com.wav -o com");
    ASSERT_EQ(received.status, 0) << received.output;
    std::vector<std::uint8_t> got = ReadFileBytes(dir_.file("com/LEER.COM"));
    ASSERT_GE(got.size(), blank.size());
    EXPECT_EQ(std::string(got.begin() + 8, got.begin() + 11), "COM");
    std::copy(blank.begin() + 8, blank.begin() + 11, got.begin() + 8);
    EXPECT_TRUE(BlocksOf(got, blank));
}

TEST_F(CliPluginTest, Kc87SendsAndReceives) {
    CliRun sent = Cli(dir_, "send -c KC87.BDX SPIEL.KCC -o band.wav");
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_NE(sent.output.find("KC87.BDX"), std::string::npos) << sent.output;

    CliRun received = Cli(dir_, "receive -c KC87.BDX -i band.wav -o aus");
    ASSERT_EQ(received.status, 0) << received.output;
    EXPECT_TRUE(BlocksOf(ReadFileBytes(dir_.file("aus/SPIEL.KCC")), program_));
    CliRun builtIn = Cli(dir_, "receive -c kc85 -i band.wav -o eingebaut");
    ASSERT_EQ(builtIn.status, 0) << builtIn.output;
    EXPECT_TRUE(BlocksOf(ReadFileBytes(dir_.file("eingebaut/SPIEL.KCC")), program_));

    // A path works as well as a name of the current directory.
    std::filesystem::create_directory(dir_.path() / "plugins");
    InstallPlugin(BANDIX_KC87_PLUGIN, dir_.path() / "plugins", "KC87.BDX");
    CliRun byPath = Cli(dir_, "receive -c plugins/KC87.BDX -i band.wav -o pfad");
    EXPECT_EQ(byPath.status, 0) << byPath.output;
    EXPECT_TRUE(BlocksOf(ReadFileBytes(dir_.file("pfad/SPIEL.KCC")), program_));
}

TEST_F(CliPluginTest, EveryFileOfATapeWithTheLibraryLoadedAnew) {
    KC85Tape tape(NominalTones);
    tape.file(program_, 0);
    tape.file(MachineProgram("ZWEI", "KCC", 0x0400, 100), 0);
    WriteWave(dir_.file("zwei.wav"), tape.samples());
    CliRun r = Cli(dir_, "receive --all -c KC87.BDX -i zwei.wav -o aus");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(BlocksOf(ReadFileBytes(dir_.file("aus/SPIEL.KCC")), program_));
    EXPECT_EQ(ReadFileBytes(dir_.file("aus/ZWEI.KCC")).size(), 256u);
}

TEST_F(CliPluginTest, SwingsSavesItsRecording) {
    ASSERT_EQ(Cli(dir_, "send -c kc85 SPIEL.KCC -o band.wav").status, 0);
    CliRun r = Cli(dir_, "receive -c SWINGS.BDX -i band.wav -o aus");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::uint8_t> swings = ReadFileBytes(dir_.file("aus/swings.bin"));
    EXPECT_GT(swings.size(), 10000u);
    EXPECT_EQ(swings.size() % 2, 0u);
}

TEST_F(CliPluginTest, LibrariesThatCannotServeAreReported) {
    WriteFileBytes(dir_.file("TEXT.BDX"), std::vector<std::uint8_t>(200, 'x'));
    WriteWave(dir_.file("band.wav"), std::vector<std::uint8_t>(100, 128));
    CliRun noSave = Cli(dir_, "send -c LOADONLY.BDX SPIEL.KCC -o aus.wav");
    EXPECT_EQ(noSave.status, 3);
    EXPECT_NE(noSave.output.find("Ausgewählte DLL hat keinen Eintrittspunkt SAVE"), std::string::npos)
        << noSave.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("aus.wav")));
    CliRun notElf = Cli(dir_, "receive -c TEXT.BDX -i band.wav -o aus");
    EXPECT_EQ(notElf.status, 3);
    std::size_t line = notElf.output.find("Kann DLL \"TEXT.BDX\" nicht laden\n");
    ASSERT_NE(line, std::string::npos) << notElf.output;
    EXPECT_NE(notElf.output.find("ELF", line), std::string::npos) << notElf.output;
}

// `codings` lists the coding list: the seven built-in entries with their -c
// names, then the plug-in files in directory order with what they load.
TEST_F(CliPluginTest, CodingsListsThePluginsBehindTheBuiltInEntries) {
    CliRun run = Cli(dir_, "codings --json");
    ASSERT_EQ(run.status, 0) << run.output;
    nlohmann::json list = nlohmann::json::parse(run.output)["codings"];
    std::vector<std::string> plugins = CodingPluginEntries(dir_.path().string(), InstalledPluginDirectory());
    ASSERT_EQ(list.size(), 7 + plugins.size());
    EXPECT_EQ(list[1]["coding"], "kc85");
    EXPECT_EQ(list[6]["text"], "Z1013 (alles)");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[7 + i]["index"], 7 + i);
        EXPECT_EQ(list[7 + i]["coding"], plugins[i]);
        EXPECT_EQ(list[7 + i]["path"], "./" + plugins[i]);
    }
}


// Whether the process has its own handlers for SIGINT and SIGTERM yet (the
// caught-signals mask in /proc). A loaded machine can take longer than any
// fixed wait to get a sanitizer build to its main().
static bool CatchesInterrupts(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
            return (caught & wanted) == wanted;
        }
    }
    return false;
}

// A plug-in that never calls back: the first Ctrl+C cannot reach it, a
// second one (or SIGTERM at once) ends the tool within a second, with what
// came so far saved.
TEST_F(CliPluginTest, HangingPluginEndsOnASecondInterruptWithWhatCameSaved) {
    InstallPlugin(TestPlugin("HANG.BDX"), dir_.path(), "HANG.BDX");
    WriteWave(dir_.file("band.wav"), std::vector<std::uint8_t>(100, 128));
    for (const std::vector<int> &signals : {std::vector<int>{SIGINT, SIGINT}, std::vector<int>{SIGTERM}}) {
        SCOPED_TRACE(signals.size() == 2 ? "SIGINT twice" : "SIGTERM");
        std::filesystem::remove_all(dir_.file("aus"));
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.path().c_str()) != 0)
                _exit(127);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(BANDIX_CLI, BANDIX_CLI, "receive", "-c", "HANG.BDX", "-i", "band.wav", "-o", "aus",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        auto endsWithin = [pid](std::chrono::milliseconds limit, int &status) {
            const auto until = std::chrono::steady_clock::now() + limit;
            while (std::chrono::steady_clock::now() < until) {
                if (waitpid(pid, &status, WNOHANG) == pid)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        };
        int status = 0;
        const auto started = std::chrono::steady_clock::now();
        while (!CatchesInterrupts(pid) && std::chrono::steady_clock::now() - started < std::chrono::seconds(30) &&
               !endsWithin(std::chrono::milliseconds(10), status)) {
        }
        ASSERT_TRUE(CatchesInterrupts(pid)) << "the tool never set up its signal handlers";
        ASSERT_FALSE(endsWithin(std::chrono::milliseconds(500), status)) << "the plug-in hangs";
        for (std::size_t i = 0; i + 1 < signals.size(); ++i) {
            kill(pid, signals[i]);
            EXPECT_FALSE(endsWithin(std::chrono::milliseconds(300), status)) << "the first Ctrl+C only asks";
        }
        kill(pid, signals.back());
        const bool ended = endsWithin(std::chrono::milliseconds(1000), status);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running a second after the signal";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const auto saved = ReadFileBytes(dir_.file("aus/haengt.bin"));
        EXPECT_EQ(std::string(saved.begin(), saved.end()), "was vor dem Haengen kam");
    }
}

// A plug-in that fills the store until it cannot grow is told so (message
// 116), not that the recording ended inside a file. The memory of the run is
// limited, so that the limit comes early.
TEST_F(CliPluginTest, StoreThatCannotGrowIsReportedAsLackOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
    InstallPlugin(TestPlugin("FLOOD.BDX"), dir_.path(), "FLOOD.BDX");
    WriteWave(dir_.file("band.wav"), std::vector<std::uint8_t>(100, 128));
    const std::string command = "cd '" + dir_.path().string() + "' && ulimit -v 400000 && '" BANDIX_CLI
                                "' receive -c FLOOD.BDX -i band.wav -o aus 2>&1";
    CliRun limited;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        limited.output.append(buffer, n);
    const int status = pclose(pipe);
    limited.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(limited.status, 1) << limited.output;
    EXPECT_NE(limited.output.find("Nicht genügend Speicher!"), std::string::npos) << limited.output;
    EXPECT_EQ(limited.output.find("mitten in einer Datei"), std::string::npos) << limited.output;
}

} // namespace
} // namespace bandix::test
