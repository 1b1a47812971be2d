// bandix-cli on real sound devices: the lists, a send played into a receive,
// and Ctrl+C on either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sound_server.h"
#include "support/testkit.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that
// bandix-cli runs in the same environment as the test.
extern char **environ;

namespace bandix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// bandix-cli run in the background, its output into files of `dir`.
class Cli {
public:
    // Starts the program and returns without waiting for it. The args come by value because argv
    // points into their strings, which have to stay in place until posix_spawn has returned. A
    // spawn that fails leaves pid_ at -1: wait() then gives -1 at once and the destructor has
    // nothing to end.
    Cli(const test::TempDir &dir, const std::string &name, std::vector<std::string> args)
        : out_(dir.file(name + ".out")), err_(dir.file(name + ".err")) {
        args.insert(args.begin(), BANDIX_CLI);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        // The argument list has no count, its end is the null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Two files and not one, so that the JSON on stdout parses without the status lines of
        // stderr in between. Files can also be read while the program runs, and no full pipe can
        // hold it up.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Also reached when a failed ASSERT leaves the test early. SIGKILL cannot be caught, so the
    // waitpid without a time limit does return, and no zombie stays behind.
    ~Cli() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The signal a terminal sends on Ctrl+C, but to this one process: the test and the other
    // program of the pair do not get it.
    void interrupt() const { kill(pid_, SIGINT); }
    // The exit status, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout) {
        auto end = Clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            // With WNOHANG the call returns 0 while the program still runs. It comes before the
            // look at the clock, so a program that has already ended is noticed even with a
            // timeout of 0.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its number may be given to another one, so the
                // destructor must not signal it any more. A second wait() gives -1.
                pid_ = -1;
                // A death by signal counts as 128 plus its number, as in a shell: an uncaught
                // SIGINT would give 130, which the tests can tell from the program's own 0 and 1.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() > end)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    std::string out() const { return Read(out_); }
    std::string err() const { return Read(err_); }

private:
    // Reads from the beginning on each call, so a running program shows what it has written so
    // far. A file that is not there gives an empty string.
    static std::string Read(const std::string &path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string out_, err_;
    pid_t pid_ = -1;
};

// Waits until the receive's status line shows `text` (its stderr).
bool WaitForStatus(const Cli &cli, const std::string &text, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        // Searches all of the output so far, so a text that a later status has already replaced
        // still counts.
        if (cli.err().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class CliDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { BANDIX_REQUIRE_SOUND_SERVER(); }
    // Outlives the Cli objects, which are locals of the test bodies: the programs have ended
    // before their directory object goes.
    test::TempDir dir_;
};

TEST_F(CliDeviceTest, DevicesListsTheFileAndTheServersDevices) {
    Cli cli(dir_, "devices", {"devices", "--json"});
    ASSERT_EQ(cli.wait(30s), 0) << cli.err();
    nlohmann::json j = nlohmann::json::parse(cli.out());
    EXPECT_EQ(j["result"], "success");
    for (const char *list : {"input", "output"}) {
        std::vector<int> ids;
        std::vector<std::string> names;
        for (const auto &e : j[list]) {
            ids.push_back(e["id"].get<int>());
            names.push_back(e["name"].get<std::string>());
        }
        // The wave file, the default device and at least one real device.
        ASSERT_GE(ids.size(), 3u) << list;
        EXPECT_EQ(ids[0], -2) << "the wave file first";
        EXPECT_EQ(names[0], "Datei BANDIX.WAV");
        EXPECT_EQ(ids[1], -1) << "then the default device";
        EXPECT_NE(std::find(names.begin(), names.end(), "pulse"), names.end()) << list;
    }
}

TEST_F(CliDeviceTest, FileSentToTheOutputIsSavedIdenticalFromTheInput) {
    BANDIX_REQUIRE_CORPUS();
    std::string file = test::CorpusFile("files/kcc/HEX-DEZ.KCC");
    Cli receive(dir_, "receive", {"receive", "--in-device", "-1", "-c", "kc85", "-o", dir_.file("got"), "--json"});
    // The send starts once the receive shows its status, so that the beginning of the signal is
    // not missed.
    ASSERT_TRUE(WaitForStatus(receive, "KC85,KC87", 20s)) << receive.err();
    Cli send(dir_, "send", {"send", file, "--out-device", "-1"});
    // The send takes as long as its signal plays, hence the long limit. The receive gets no
    // interrupt here: it has to notice the end of the file by itself.
    EXPECT_EQ(send.wait(60s), 0) << send.err();
    ASSERT_EQ(receive.wait(20s), 0) << receive.err();
    nlohmann::json j = nlohmann::json::parse(receive.out());
    ASSERT_EQ(j["files"].size(), 1u) << receive.out();
    std::string saved = j["files"][0]["path"].get<std::string>();
    EXPECT_EQ(test::ReadFileBytes(saved), test::ReadFileBytes(file));
}

TEST_F(CliDeviceTest, CtrlCEndsAReceiveAndSavesWhatCameAndStopsASend) {
    BANDIX_REQUIRE_CORPUS();
    std::string file = test::CorpusFile("files/kcc/XONIX.KCC");
    std::vector<std::uint8_t> original = test::ReadFileBytes(file);
    Cli receive(dir_, "receive", {"receive", "--in-device", "-1", "-c", "kc85", "-o", dir_.file("got"), "--json"});
    ASSERT_TRUE(WaitForStatus(receive, "KC85,KC87", 20s)) << receive.err();
    Cli send(dir_, "send", {"send", file, "--out-device", "-1"});
    // Puts the interrupt in the middle of the file: something has come, but not all of it.
    ASSERT_TRUE(WaitForStatus(receive, " 03>", 60s)) << receive.err();
    // The receive is stopped while the send still plays, so it is the signal that ends it and not
    // the end of the sound.
    receive.interrupt();
    EXPECT_EQ(receive.wait(5s), 0) << "a cancelled receive from a device saves what came: " << receive.err();
    send.interrupt();
    EXPECT_EQ(send.wait(5s), 1) << send.err();
    EXPECT_NE(send.err().find("Abgebrochen!"), std::string::npos) << send.err();

    nlohmann::json j = nlohmann::json::parse(receive.out());
    ASSERT_EQ(j["files"].size(), 1u) << receive.out();
    std::vector<std::uint8_t> saved = test::ReadFileBytes(j["files"][0]["path"].get<std::string>());
    // 3 * 128 = 384 bytes at least.
    ASSERT_GE(saved.size(), 3u * 128) << "the header and the blocks up to the third";
    // The comparison below reads saved.size() bytes of the original, so the saved file must not be
    // the longer one.
    ASSERT_LT(saved.size(), original.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), original.begin())) << "what came is the file's beginning";
}

// Ctrl+C before any signal came: nothing is saved, not even an empty file.
TEST_F(CliDeviceTest, CtrlCBeforeAnythingCameSavesNothing) {
    Cli receive(dir_, "receive", {"receive", "--in-device", "-1", "-c", "kc85", "-o", dir_.file("got"), "--json"});
    ASSERT_TRUE(WaitForStatus(receive, "KC85,KC87", 20s)) << receive.err();
    receive.interrupt();
    // The same Ctrl+C gives 0 in the test above, where data had come; with nothing to save it is a
    // failure. The JSON is written all the same.
    EXPECT_EQ(receive.wait(5s), 1) << receive.err();
    nlohmann::json j = nlohmann::json::parse(receive.out());
    EXPECT_TRUE(j["files"].empty()) << receive.out();
    std::error_code ignored;
    EXPECT_TRUE(!std::filesystem::exists(dir_.file("got")) || std::filesystem::is_empty(dir_.file("got")))
        << "no empty file";
}

} // namespace
} // namespace bandix
