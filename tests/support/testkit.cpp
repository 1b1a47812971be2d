/*
 * Runs coding routines as real transfers through the engine's Receive and Send and gathers what
 * came out into a TransferResult. The engine reports to a RecordingObserver, whose fields sit
 * behind one mutex; the runners copy them out, add the received bytes or the written samples, and
 * then release the data store. That store and the memory input are shared engine state, so runs
 * must follow one another. The rest prepares or checks the material: temporary folders, wave
 * files, and the end of a sent signal.
 */
#include "support/testkit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <unistd.h>

#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/wave_file.h"

namespace bandix::test {

TempDir::TempDir(bool enter) : entered_(enter) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bandix-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
    // writable string and is read back only afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (enter) {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempDir::~TempDir() {
    // The error code overloads keep a failed step from throwing out of the destructor. The old
    // directory is restored first, so that the process does not stand in a folder being removed.
    std::error_code ec;
    if (entered_)
        std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
void PutLe32(std::vector<std::uint8_t> &v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
} // namespace

void WriteWave(const std::string &path, const std::vector<std::uint8_t> &samples) {
    std::vector<std::uint8_t> f = {'R', 'I', 'F', 'F'};
    std::uint32_t n = static_cast<std::uint32_t>(samples.size());
    // The RIFF size counts everything behind its own field: 4 for WAVE, 24 for the format chunk, 8
    // for the data chunk's head, the samples and the pad byte. Five samples give 36 + 5 + 1 = 42,
    // in a file of 50 bytes, while the data chunk's own size stays 5.
    PutLe32(f, 36 + n + (n & 1));
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe32(f, 16);
    f.insert(f.end(), FixedWaveFormat, FixedWaveFormat + 16);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    PutLe32(f, n);
    f.insert(f.end(), samples.begin(), samples.end());
    if (n & 1)
        f.push_back(0);
    WriteFileBytes(path, f);
}

std::vector<std::uint8_t> ReadWaveSamples(const std::string &path) {
    WaveFileReader reader;
    std::vector<std::uint8_t> out;
    if (reader.open(path) != 0)
        return out;
    std::uint8_t buf[65536];
    while (std::size_t n = reader.read(buf, sizeof buf))
        out.insert(out.end(), buf, buf + n);
    return out;
}

void RecordingObserver::transferDone(int flag) {
    {
        // Flag and count change under one lock, so a waiter that sees the count also sees the
        // flag. The notification comes after the unlock, so the woken thread need not wait for
        // this one.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = flag;
        ++ends_;
    }
    ended_.notify_all();
}

void RecordingObserver::openFailed(int code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = code;
        // A failed open counts as an end message too, so waitForEnd wakes for either outcome and
        // endMessages shows a second report of either kind.
        ++ends_;
    }
    ended_.notify_all();
}

void RecordingObserver::showStatus() {
    // The text is fetched before the lock is taken, which keeps the engine call outside the mutex.
    std::string text = StatusTextUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    status_.push_back(text);
}

void RecordingObserver::levelChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++levels_;
}

bool RecordingObserver::waitForEnd(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a message that came before the wait began, as well as spurious wakeups.
    bool ok = ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ends_ > 0; });
    // Observer calls need this mutex, so it must not be held while waiting for the transfer to
    // end. After a timeout that second wait is left out.
    lock.unlock();
    if (ok)
        WaitForTransferEnd();
    return ok;
}

std::optional<int> RecordingObserver::doneFlag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}
std::optional<int> RecordingObserver::openFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}
int RecordingObserver::endMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
}
std::vector<std::string> RecordingObserver::statusLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}
int RecordingObserver::levelUpdates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
}

namespace {

constexpr auto TransferTimeout = std::chrono::seconds(60);

// Fails the test and cancels a transfer that takes longer than a minute.
std::function<void()> Watchdog() {
    // Time runs from the creation of this function object, not from its first call. The flag lives
    // in the closure, so a run that is too long is reported and cancelled only once.
    return [begin = std::chrono::steady_clock::now(), cancelled = false]() mutable {
        if (!cancelled && std::chrono::steady_clock::now() - begin > TransferTimeout) {
            ADD_FAILURE() << "transfer did not end";
            cancelled = true;
            CancelTransfer();
        }
    };
}

TransferResult Collect(const RecordingObserver &obs) {
    TransferResult r;
    r.done = obs.doneFlag();
    r.openFailed = obs.openFailure();
    r.endMessages = obs.endMessages();
    r.status = obs.statusLines();
    return r;
}

} // namespace

TransferResult RunReceive(TransferRoutine routine, const std::string &wavePath, int readAttempts) {
    RecordingObserver obs;
    ReceiveRequest request;
    request.routine = routine;
    request.observer = &obs;
    request.waveInId = WaveFileId;
    request.waveFilePath = wavePath;
    request.readAttempts = static_cast<std::int16_t>(readAttempts);
    request.whileRunning = Watchdog();
    // The observer is a local and Collect reads it without waitForEnd, so the transfer has to be
    // over when Receive returns.
    const ReceiveResult got = Receive(request);
    EXPECT_TRUE(got.started()) << "the receive did not start";
    TransferResult r = Collect(obs);
    // The bytes must be copied before the store is released below.
    if (DataStoreExists())
        r.data.assign(DataStoreBytes(), DataStoreBytes() + got.bytes);
    ReleaseDataStore();
    return r;
}

TransferResult RunReceiveSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples,
                                 int readAttempts) {
    // Read from memory, through the same endpoint that a wave file takes.
    static const std::uint8_t none[1] = {128};
    // An empty vector may have a null data pointer, so a dummy sample with a count of 0 stands in
    // for it. The engine gets only a pointer, which is why the samples must outlive the run and
    // the pointer is cleared afterwards.
    WaveInputSamples = samples.empty() ? none : samples.data();
    WaveInputCount = samples.size();
    TransferResult r = RunReceive(routine, "BANDIX.WAV", readAttempts);
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    return r;
}

TransferResult RunSend(TransferRoutine routine, const std::vector<std::uint8_t> &data, int volume) {
    TempDir dir;
    RecordingObserver obs;
    SendRequest request;
    request.routine = routine;
    request.observer = &obs;
    request.waveOutId = WaveFileId;
    request.waveFilePath = dir.file("out.wav");
    request.data = data;
    request.volume = static_cast<std::int16_t>(volume);
    request.whileRunning = Watchdog();
    const SendResult sent = Send(request);
    EXPECT_TRUE(sent.started()) << "the send did not start";
    TransferResult r = Collect(obs);
    // The samples are read back here because the folder with the wave file goes when this function
    // returns.
    r.samples = ReadWaveSamples(WaveFilePath);
    ReleaseDataStore();
    return r;
}

std::vector<std::uint8_t> StripSignalEnd(const std::vector<std::uint8_t> &samples, std::size_t closingSwing) {
    // The extra 1 is the signal sample in front of the closing wave, read below for its side:
    // swings of 10 need at least 441 + 20 + 1 = 462 samples.
    if (samples.size() < QuietTailSamples + 2 * closingSwing + 1) {
        ADD_FAILURE() << "a signal of " << samples.size() << " samples has no room for a closing wave of 2 x "
                      << closingSwing << " and the quiet tail";
        return samples;
    }
    const std::size_t tail = samples.size() - QuietTailSamples;
    const std::size_t closing = tail - 2 * closingSwing;
    for (std::size_t i = tail; i < samples.size(); ++i)
        if (samples[i] != 128) {
            ADD_FAILURE() << "the quiet tail has " << int(samples[i]) << " at " << i - tail;
            return samples;
        }
    // The closing swings: each its edge from the centre line, then one side
    // only, the first the other side than the last sample in front of it.
    const int before = samples[closing - 1] - 128;
    for (int k = 0; k < 2; ++k) {
        const std::size_t from = closing + static_cast<std::size_t>(k) * closingSwing;
        // A product above 0 means the right side. If the signal ends on 200, before is 72; a first
        // closing swing at 60 gives -68 * -72, which passes, and the second must lie above 128
        // again.
        const int side = k == 0 ? -before : before;
        EXPECT_EQ(samples[from], 128) << "no edge at the start of closing swing " << k + 1;
        for (std::size_t i = from + 1; i < from + closingSwing; ++i)
            if ((samples[i] - 128) * side <= 0) {
                ADD_FAILURE() << "closing swing " << k + 1 << ", sample " << i - from << " is " << int(samples[i])
                              << ", the swing in front ends on " << before + 128;
                break;
            }
    }
    return std::vector<std::uint8_t>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(closing));
}

std::vector<std::uint8_t> StripSignalEnd(const std::vector<std::uint8_t> &samples) {
    // The swings' starts in front of the tail: the closing wave's two, and
    // the last swing of the signal.
    std::size_t starts[3] = {};
    std::size_t at = samples.size() > QuietTailSamples ? samples.size() - QuietTailSamples : 0;
    for (std::size_t &start : starts) {
        // Walks back to the nearest centre sample, so starts fills from the end: second closing
        // swing, first closing swing, last signal swing. With edges at 0, 10 and 20 and the tail
        // at 30, it becomes 20, 10, 0.
        while (at > 0 && samples[at - 1] != 128)
            --at;
        if (at == 0) {
            ADD_FAILURE() << "no closing wave and last swing in front of a quiet tail";
            return samples;
        }
        start = --at;
    }
    const std::size_t closingSwing = samples.size() - QuietTailSamples - starts[0];
    EXPECT_EQ(starts[0] - starts[1], closingSwing) << "the closing swings differ";
    EXPECT_EQ(closingSwing, std::max<std::size_t>(starts[1] - starts[2], 4))
        << "the closing swings are not as long as the last swing";
    // Reached even when the lengths above disagree, so the samples are still checked and cut with
    // the measured length.
    return StripSignalEnd(samples, closingSwing);
}

std::string CorpusFile(const std::string &relative) {
    std::string base;
    if (const char *env = std::getenv("BANDIX_CORPUS"))
        base = env;
    else
        base = BANDIX_CORPUS;
    std::error_code ec;
    // Only the folder is checked; a missing file inside it still gives a path.
    if (!std::filesystem::is_directory(base, ec))
        return {};
    return (std::filesystem::path(base) / relative).string();
}

} // namespace bandix::test
