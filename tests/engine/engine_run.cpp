#include "engine_run.h"

#include <cstring>

#include "engine/data_store.h"
#include "engine/state.h"

namespace bandix::test {

void LevelObserver::levelChanged() {
    RecordingObserver::levelChanged();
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
    WaveFilePath = path;
    WaveInId = WaveFileId;
    WaveInputSamples = nullptr;
    WaveInputStart = 0;
    ReleaseDataStore();
    if (store && !CreateDataStore(32768))
        return false;
    DataPos = 0;
    TransferMode = ModeReceive;
    return StartTransfer(routine, &observer);
}

bool BeginReceiveSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples,
                         TransferObserver &observer) {
    WaveInId = WaveFileId;
    WaveInputStart = 0;
    WaveInputSamples = samples.data();
    WaveInputCount = samples.size();
    ReleaseDataStore();
    if (!CreateDataStore(32768))
        return false;
    DataPos = 0;
    TransferMode = ModeReceive;
    return StartTransfer(routine, &observer);
}

bool BeginSend(TransferRoutine routine, const std::string &path, TransferObserver &observer,
               const std::vector<std::uint8_t> &data, int volume) {
    WaveFilePath = path;
    WaveOutId = WaveFileId;
    ReleaseDataStore();
    if (!CreateDataStore(data.size() ? data.size() : 1, true))
        return false;
    if (!data.empty())
        std::memcpy(DataStoreBytes(), data.data(), data.size());
    DataSize = static_cast<std::int32_t>(data.size());
    DataPos = 0;
    Volume = static_cast<std::int16_t>(volume);
    StartSendLevel();
    TransferMode = ModeSend;
    return StartTransfer(routine, &observer);
}

void EndRun() {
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

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace bandix::test
