/*
 * Defines the records that owner and task share, with their starting values, and turns a volume
 * into a swing level. StartSendLevel sets that level positive before a send; SetVolume changes it
 * during one and raises VolumeChanges, which makes the running send recompute its own level.
 */
#include "engine/state.h"

namespace bandix {

std::atomic<std::uint8_t> TransferMode{ModeIdle};
std::atomic<std::int8_t> SignalLevel{0};
std::atomic<std::uint16_t> LevelPeak{0};

std::atomic<std::int16_t> ReadAttempts{4};
std::atomic<std::int16_t> Volume{4};
std::atomic<std::uint32_t> VolumeChanges{0};
std::atomic<std::int16_t> WaveInId{0};
std::atomic<std::int16_t> WaveOutId{0};
std::atomic<std::int8_t> CodingIndex{0};
std::atomic<int> StatusLineWidth{31};

std::uint8_t ReceivedFileType = 0;
std::uint8_t CurrentFileType = 0;
bool Z1013WholeMode = false;
std::uint8_t Z1013HeaderKind = 0;
bool AutoSave = false;
bool WholeTapeReceive = false;
std::uint16_t HandedOverLeader = 0;
std::uint64_t ReceivedFileEnd = 0;
bool ReceiveCompleteAtEnd = false;
bool ReadBlocksBehindFile = false;
std::int32_t ReceivedFileBytes = 0;
std::int16_t AutoSaveCounter = 0;

char FileNameBuffer[256] = {};

std::string WaveFilePath = "BANDIX.WAV";
WaveOutputRule WaveFileOutput = WaveOutputRule::ReplaceInPlace;
const std::uint8_t *WaveInputSamples = nullptr;
std::size_t WaveInputCount = 0;
SampleSource *WaveInputSource = nullptr;
std::uint64_t WaveInputStart = 0;

namespace {
// Volumes 1..7 give 2..98, so either sign fits an int8_t; 8 would already give 128.
std::int8_t LevelFor(int v) { return static_cast<std::int8_t>(2 * v * v); }
} // namespace

void SetVolume(int v) {
    if (v < 1 || v > 7)
        return;
    Volume.store(static_cast<std::int16_t>(v));
    std::int8_t magnitude = LevelFor(v);
    std::int8_t current = SignalLevel.load();
    // A failed exchange reloads current, so a sign turned meanwhile by the send is respected.
    while (!SignalLevel.compare_exchange_weak(
        current, current < 0 ? static_cast<std::int8_t>(-magnitude) : magnitude)) {
    }
    // Follows the Volume store: a send that acquires the new count also sees the new volume.
    VolumeChanges.fetch_add(1, std::memory_order_release);
}

void StartSendLevel() { SignalLevel.store(LevelFor(Volume.load())); }

} // namespace bandix
