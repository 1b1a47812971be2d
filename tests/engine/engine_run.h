// Running transfers in the engine tests with an observer of the test's own,
// and the samples of the signals they use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace bandix::test {

// Records LevelPeak and ReceivePosition at each level update as well.
class LevelObserver : public RecordingObserver {
public:
    void levelChanged() override;
    std::vector<std::uint16_t> peaks() const;
    std::vector<std::uint64_t> positions() const;

private:
    mutable std::mutex levelMutex_;
    std::vector<std::uint16_t> peaks_;
    std::vector<std::uint64_t> positions_;
};

// Starts a receive from the wave file at `path` with a fresh 32768-byte store
// (none with `store` false). The caller waits with observer.waitForEnd() and
// then calls EndRun().
bool BeginReceive(TransferRoutine routine, const std::string &path, TransferObserver &observer,
                  bool store = true);
// Starts a receive from samples in memory (the fixed format); they must
// outlive the transfer. EndRun() detaches them.
bool BeginReceiveSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples,
                         TransferObserver &observer);
// Starts a send of `data` to the wave file at `path` at `volume`.
bool BeginSend(TransferRoutine routine, const std::string &path, TransferObserver &observer,
               const std::vector<std::uint8_t> &data = {}, int volume = 4);
// Releases the store, returns to idle, detaches samples in memory and lifts
// any memory limit.
void EndRun();

// `count` raw samples of one value.
std::vector<std::uint8_t> Steady(std::size_t count, std::uint8_t raw);
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b);

} // namespace bandix::test
