/*
 * Runs sends and receives synchronously for the benchmarks and turns their outcome into one
 * number: the transfer's flag, or the count of bytes received, with -1 for failure. RunAndWait
 * starts a bare routine and blocks on a Waiter, while SendToWaveFile and ReceiveWave fill in a
 * request and let the engine run it. Results pass through the engine's global data store, so
 * received bytes have to be copied out before the store is released. The encode and decode
 * benchmarks build on these two and relate the time spent to the length of the signal in the wave
 * file.
 */
#include "bench/bench_support.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/wave_file.h"

namespace bandix::bench {

// The predicate covers a transfer that ends before this is called: done_ is then already set and
// the wait returns at once. The lock is given up before WaitForTransferEnd, so it is not held
// during that second wait.
int Waiter::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
    lock.unlock();
    WaitForTransferEnd();
    return flag_;
}

// The flag is stored before done_ is set, both under the lock, so a woken wait() finds the final
// value.
void Waiter::finish(int flag) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = flag;
        done_ = true;
    }
    ended_.notify_all();
}

// When the transfer does not start, `seconds` is left untouched. Otherwise the time includes the
// wait for the transfer's end inside Waiter::wait.
int RunAndWait(TransferRoutine routine, double *seconds) {
    Waiter waiter;
    auto start = std::chrono::steady_clock::now();
    if (!StartTransfer(routine, &waiter))
        return -1;
    int flag = waiter.wait();
    if (seconds)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return flag;
}

namespace {

// The flag of a transfer's end: -1 when it did not start or open.
int FlagOf(bool started, std::optional<int> done) { return started && done ? *done : -1; }

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The payload is copied into the request before the clock starts, and the store is released after
// it stops, so neither counts towards `seconds`.
int SendToWaveFile(TransferRoutine routine, const Bytes &data, const std::string &path, double *seconds) {
    SendRequest request;
    request.routine = routine;
    request.waveOutId = WaveFileId;
    request.waveFilePath = path;
    request.data = data;
    request.volume = 4;
    auto start = std::chrono::steady_clock::now();
    const SendResult sent = Send(request);
    if (seconds)
        *seconds = Since(start);
    ReleaseDataStore();
    return FlagOf(sent.started(), sent.doneFlag);
}

std::int32_t ReceiveWave(TransferRoutine routine, const std::string &path, const std::uint8_t *samples,
                         std::size_t count, Bytes *received, double *seconds) {
    ReceiveRequest request;
    request.routine = routine;
    request.waveInId = WaveFileId;
    request.waveFilePath = path;
    // Samples in memory reach the engine through these globals, so they have to be set before
    // Receive. They are cleared at the end because the buffer belongs to the caller and may not
    // outlive this call.
    WaveInputSamples = samples;
    WaveInputCount = count;
    request.readAttempts = 4;
    request.start = 0;
    SignalLevel = 0;
    auto start = std::chrono::steady_clock::now();
    const ReceiveResult got = Receive(request);
    if (seconds)
        *seconds = Since(start);
    const int flag = FlagOf(got.started(), got.doneFlag);
    // Only flag 1 counts as success; with any other flag the byte count is dropped and `received`
    // stays as it was.
    std::int32_t stored = flag == 1 ? got.bytes : -1;
    if (received && flag == 1)
        received->assign(DataStoreBytes(), DataStoreBytes() + got.bytes);
    ReleaseDataStore();
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    return stored;
}

Bytes ReadWaveFile(const std::string &path) {
    Bytes samples;
    WaveFileReader reader;
    if (reader.open(path) != 0)
        return samples;
    // Sized by the length the reader reports, filled until a read returns nothing, then cut to
    // what really arrived, so a short file leaves no zero bytes at the end.
    samples.resize(reader.dataBytes());
    std::size_t got = 0;
    while (std::size_t n = reader.read(samples.data() + got, samples.size() - got))
        got += n;
    samples.resize(got);
    return samples;
}

double SignalSeconds(const std::string &path) {
    WaveFileReader reader;
    if (reader.open(path) != 0)
        return 0;
    return static_cast<double>(reader.dataBytes()) / SampleRate;
}

std::string ScratchPath(const std::string &name) {
    // With the error code, a failing look at /dev/shm counts as "not there" and does not throw.
    // The process id in the name keeps benchmarks running side by side apart.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                              : std::filesystem::temp_directory_path();
    return (dir / ("bandix-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

const Bytes &KC85HourFile() {
    static const Bytes file = [] {
        // The fixed seed gives the same bytes in every run, which keeps the figures comparable.
        std::mt19937 rng(85);
        Bytes v(KC85HourBytes);
        for (auto &b : v)
            b = static_cast<std::uint8_t>(rng());
        // The first block of 128 bytes is the header: it is zeroed, then gets 11 characters of
        // name without a terminator.
        std::fill(v.begin(), v.begin() + 128, 0);
        std::memcpy(v.data(), "BENCH   DAT", 11);
        v[12] = 1;  // no addresses: the size is not told
        return v;
    }();
    return file;
}

void ReportRealTime(benchmark::State &state, double signalSeconds, const char *counterName) {
    state.counters["signal_s"] = signalSeconds;
    // The library divides a rate counter by the benchmark's time: 5 iterations of 3600 s in 10 s
    // give 1800.
    state.counters[counterName] = benchmark::Counter(signalSeconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BenchmarkEncode(benchmark::State &state, TransferRoutine send, const Bytes &data, const std::string &path) {
    for (auto _ : state)
        if (SendToWaveFile(send, data, path) != 1)
            state.SkipWithError("send failed");
    // The length can only be read once a send has written the file, and has to be read before the
    // file is removed.
    const double seconds = SignalSeconds(path);
    std::filesystem::remove(path);
    ReportRealTime(state, seconds, "x_realtime");
}

void BenchmarkDecode(benchmark::State &state, TransferRoutine send, TransferRoutine receive, const Bytes &data,
                     const std::string &path) {
    if (SendToWaveFile(send, data, path) != 1) {
        state.SkipWithError("send failed");
        return;
    }
    const double seconds = SignalSeconds(path);
    // Receiving more bytes than were sent is accepted. The cast keeps the comparison signed:
    // against an unsigned size, the -1 of a failure would turn into a huge number and pass.
    for (auto _ : state)
        if (ReceiveWave(receive, path) < static_cast<std::int32_t>(data.size()))
            state.SkipWithError("receive failed");
    std::filesystem::remove(path);
    ReportRealTime(state, seconds, "x_realtime");
}

} // namespace bandix::bench
