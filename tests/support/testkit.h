// Helpers for the tests of every area: temporary folders, wave files, and
// running a coding routine as a real transfer over the wave file endpoint.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/transfer.h"

namespace bandix::test {

// A fresh folder, removed with everything in it at the end. With
// `enter`, it is the current directory while the object lives.
class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool entered_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
// A wave file in the fixed format (22050 Hz, 8 bit, mono) with these samples.
void WriteWave(const std::string &path, const std::vector<std::uint8_t> &samples);
// The samples of a fixed-format wave file as the engine writes it.
std::vector<std::uint8_t> ReadWaveSamples(const std::string &path);

// Records what the transfer task reports, and lets the test wait for the end.
class RecordingObserver : public TransferObserver {
public:
    void transferDone(int flag) override;
    void showStatus() override;
    void openFailed(int code) override;
    void levelChanged() override;

    // Waits until the task's last message; false on timeout.
    bool waitForEnd(int timeoutMs = 60000);
    std::optional<int> doneFlag() const;
    std::optional<int> openFailure() const;
    int endMessages() const;
    std::vector<std::string> statusLines() const;  // UTF-8, in order
    int levelUpdates() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> done_, failed_;
    int ends_ = 0, levels_ = 0;
    std::vector<std::string> status_;
};

struct TransferResult {
    std::optional<int> done;           // flag of transferDone
    std::optional<int> openFailed;     // code of openFailed
    int endMessages = 0;               // must be exactly 1
    std::vector<std::string> status;   // every status line shown (UTF-8)
    std::vector<std::uint8_t> data;    // receive: the bytes in the store
    std::vector<std::uint8_t> samples; // send: the samples written
};

// Runs a receive routine over the wave file `wavePath` (WaveInId -2), with a
// fresh 32768-byte store, and waits for the end.
TransferResult RunReceive(TransferRoutine routine, const std::string &wavePath,
                          int readAttempts = 4);
// The same over samples given directly (written to a temporary wave file).
TransferResult RunReceiveSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples,
                                 int readAttempts = 4);
// Runs a send routine over `data` as the prepared store (DataSize = size) to
// a temporary wave file, at the given volume, and returns what was written.
TransferResult RunSend(TransferRoutine routine, const std::vector<std::uint8_t> &data,
                       int volume = 4);

// Every send ends behind its signal with a closing wave, two swings each as
// long as its last swing (at least 4 samples), the first on the other side of
// the centre line, and then 20 ms (441 samples) on the centre line. These
// check that end (each fault is a test failure) and return the samples in
// front of it. The first form takes the closing swings' length as given; the
// second derives it from the swing in front, which must have its edge (every
// swing of 4 samples or more starts with a sample of 128, and no other
// sample of such a signal is 128).
inline constexpr std::size_t QuietTailSamples = 441;
std::vector<std::uint8_t> StripSignalEnd(const std::vector<std::uint8_t> &samples, std::size_t closingSwing);
std::vector<std::uint8_t> StripSignalEnd(const std::vector<std::uint8_t> &samples);

// A file of the shared corpus, or empty when the corpus is not at hand.
std::string CorpusFile(const std::string &relative);
// Skips the calling test with a message when the corpus is not at hand.
#define BANDIX_REQUIRE_CORPUS()                                                        \
    do {                                                                               \
        if (::bandix::test::CorpusFile("").empty())                                    \
            GTEST_SKIP() << "corpus folder not found (set BANDIX_CORPUS); skipped";     \
    } while (0)

} // namespace bandix::test
