// What the benchmarks share: running a transfer to its end, sending to and
// receiving from the wave file or samples in memory, and the hour of KC85
// signal.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transfer.h"

namespace bandix::bench {

using Bytes = std::vector<std::uint8_t>;

// Waits for the end of one transfer; its flag, or -1 when the device or the
// wave file did not open.
class Waiter : public TransferObserver {
public:
    void transferDone(int flag) override { finish(flag); }
    void showStatus() override {}
    void openFailed(int) override { finish(-1); }
    int wait();

private:
    void finish(int flag);
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    int flag_ = 0;
};

// Runs `routine` as one transfer and waits for its end; its flag, or -1 when
// it did not start. `seconds`, when given, gets its wall time.
int RunAndWait(TransferRoutine routine, double *seconds = nullptr);

// Sends `data` with `routine` to the wave file at `path` at volume 4; the
// transfer's flag.
int SendToWaveFile(TransferRoutine routine, const Bytes &data, const std::string &path, double *seconds = nullptr);

// Receives with `routine` from the wave file at `path`, or from `samples` in
// the fixed format when given; the number of bytes stored, or -1 when the
// receive failed. `received`, when given, gets the bytes.
std::int32_t ReceiveWave(TransferRoutine routine, const std::string &path, const std::uint8_t *samples = nullptr,
                         std::size_t count = 0, Bytes *received = nullptr, double *seconds = nullptr);
inline std::int32_t ReceiveSamples(TransferRoutine routine, const Bytes &samples, double *seconds = nullptr) {
    return ReceiveWave(routine, std::string(), samples.data(), samples.size(), nullptr, seconds);
}

// The samples of the wave file at `path` (nothing when it does not open).
Bytes ReadWaveFile(const std::string &path);
// Seconds of signal in the wave file at `path`.
double SignalSeconds(const std::string &path);

// A path for a scratch wave file of this process, in memory (/dev/shm) where
// there is one.
std::string ScratchPath(const std::string &name);

// 3160 blocks of random bytes behind a KC header that tells no size: an hour
// of KC85 signal, the decoder reading every block up to the end block.
constexpr std::size_t KC85HourBytes = 3160 * 128;
const Bytes &KC85HourFile();

// The seconds of signal and the multiple of real time over all iterations,
// as the counters `signal_s` and `counterName`.
void ReportRealTime(benchmark::State &state, double signalSeconds, const char *counterName);

// The encode and decode benchmarks of a coding over the wave file at `path`
// (removed afterwards), reported as `x_realtime`. Decode sends `data` once,
// then receives it in every iteration.
void BenchmarkEncode(benchmark::State &state, TransferRoutine send, const Bytes &data, const std::string &path);
void BenchmarkDecode(benchmark::State &state, TransferRoutine send, TransferRoutine receive, const Bytes &data,
                     const std::string &path);

} // namespace bandix::bench
