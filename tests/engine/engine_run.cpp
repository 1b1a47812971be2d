/*
 * Starts engine transfers on the wave file device for the tests and cleans up behind them. The
 * Begin functions fill a request, or for a receive without a store the engine's globals, and
 * return whether the transfer started; its progress and end then reach the observer. EndRun()
 * closes a run, since the store, the mode and the input samples are globals that the next run
 * would otherwise inherit.
 */
#include "engine_run.h"

#include <cstring>

#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"

namespace bandix::test {

void LevelObserver::levelChanged() {
    RecordingObserver::levelChanged();
    // One lock covers both entries, so equal indexes in the two lists belong to the same update.
    // Read during a run, the two getters may still return lists of different lengths.
    std::lock_guard<std::mutex> lock(levelMutex_);
    peaks_.push_back(LevelPeak.load());
    positions_.push_back(ReceivePosition());
}

std::vector<std::uint16_t> LevelObserver::peaks() const {
    std::lock_guard<std::mutex> lock(levelMutex_);
    return peaks_;
}

std::vector<std::uint64_t> LevelObserver::positions() const {
    std::lock_guard<std::mutex> lock(levelMutex_);
    return positions_;
}

bool BeginReceive(TransferRoutine routine, const std::string &path, TransferObserver &observer,
                  bool store) {
    WaveInputSamples = nullptr;
    if (!store) {
        // A receive without a store: the routine's first append ends it.
        WaveFilePath = path;
        WaveInId = WaveFileId;
        WaveInputStart = 0;
        // A store left by an earlier run must be gone before the start, or the routine's append
        // would find it.
        ReleaseDataStore();
        DataPos = 0;
        TransferMode = ModeReceive;
        return StartTransfer(routine, &observer);
    }
    ReceiveRequest request;
    request.routine = routine;
    request.observer = &observer;
    request.waveInId = WaveFileId;
    request.waveFilePath = path;
    request.start = 0;
    return StartReceive(request) == StartOutcome::Started;
}

bool BeginReceiveSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples,
                         TransferObserver &observer) {
    ReceiveRequest request;
    request.routine = routine;
    request.observer = &observer;
    request.waveInId = WaveFileId;
    request.samples = samples.data();
    request.sampleCount = samples.size();
    request.start = 0;
    return StartReceive(request) == StartOutcome::Started;
}

bool BeginSend(TransferRoutine routine, const std::string &path, TransferObserver &observer,
               const std::vector<std::uint8_t> &data, int volume) {
    SendRequest request;
    request.routine = routine;
    request.observer = &observer;
    request.waveOutId = WaveFileId;
    request.waveFilePath = path;
    request.data = data;
    request.volume = static_cast<std::int16_t>(volume);
    return StartSend(request) == StartOutcome::Started;
}

void EndRun() {
    // The wait comes first, because until the transfer has ended its routine may still use the
    // store and the samples.
    WaitForTransferEnd();
    ReleaseDataStore();
    TransferMode = ModeIdle;
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    SetEngineMemoryLimit(SIZE_MAX);
}

std::vector<std::uint8_t> Steady(std::size_t count, std::uint8_t raw) {
    return std::vector<std::uint8_t>(count, raw);
}

// Taking the left side by value lets a chain such as x + y + z extend one temporary instead of
// copying it at each step.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace bandix::test
