// Global records shared by the dialog (or the command-line tool) and the
// transfer task. The rules for who may touch what, and when, are those of the
// transfer task: the owner writes the transfer state only before it starts a
// task and reads it only after the task's last message. Fields that the owner
// may change while a transfer runs are atomic.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bandix {

class SampleSource;

inline constexpr std::int32_t SizeUnknown = 2147483647;

enum : std::uint8_t { ModeIdle = 0, ModeReceive = 1, ModeSend = 2 };

// Wave device settings: -2 the wave file, -1 the default device, 0.. a device.
inline constexpr std::int16_t WaveFileId = -2;
inline constexpr std::int16_t WaveMapperId = -1;

// Error codes of a failed open, as the dialog words them.
enum : int {
    ErrDeviceAllocated = 4,   // another program holds the device
    ErrInvalidHandle = 5,     // the wave file cannot be opened or created
    ErrNotSupported = 8,      // wrong structure or format, header not written
    ErrNoDevice = 2,          // no such device (no sound device support present)
    ErrSync = 35,             // the device can only work synchronously
};

extern std::atomic<std::uint8_t> TransferMode;
extern std::atomic<std::int8_t> SignalLevel;
extern std::atomic<std::uint16_t> LevelPeak;

// Settings (1..7, default 4), read by the task while it runs.
extern std::atomic<std::int16_t> ReadAttempts;
extern std::atomic<std::int16_t> Volume;
extern std::atomic<std::int16_t> WaveInId;
extern std::atomic<std::int16_t> WaveOutId;
extern std::atomic<std::int8_t> CodingIndex;
extern std::atomic<int> StatusLineWidth;   // characters of the status line, >= 31

// Kind of the received data and the file kind of the file dialogs (0..5).
extern std::uint8_t ReceivedFileType;
extern std::uint8_t CurrentFileType;
extern bool Z1013WholeMode;
extern std::uint8_t Z1013HeaderKind;
extern bool AutoSave;
extern std::int16_t AutoSaveCounter;
// Set by the owner for a receive over a whole tape (file after file, each
// receive going on where the one before stopped): a KC85 header after a
// shorter leader, as tools write between files, starts a file.
extern bool WholeTapeReceive;
// Full leader waves that the automatic recognition has measured when it
// starts a decoder; the decoder counts them as if it had counted them itself
// and clears the count. Transfer task only.
extern std::uint16_t HandedOverLeader;
// Where a received file ended in the input when the decoder has read on
// behind it (to see whether more belongs to it) and found nothing that does:
// a whole-tape receive goes on from here. 0: from where reading stopped.
// Set to 0 by the owner before a receive.
extern std::uint64_t ReceivedFileEnd;
// Set by a decoder once the file it reads is complete while it still looks
// at what follows: the end of the input then ends the receive as a success.
// Cleared by the task when a transfer starts.
extern bool ReceiveCompleteAtEnd;
// Set by the owner when a single receive is to read, as a whole-tape receive
// always does, the KC85 blocks that follow a complete file directly (the
// next number, or FF): a tape image keeps them.
extern bool ReadBlocksBehindFile;
// When the decoder has appended such blocks behind the size the header
// announced: the bytes of the store that make up the file itself (the saved
// file ends there, a tape image holds them all). 0: all DataPos bytes.
// Cleared by the task when a transfer starts.
extern std::int32_t ReceivedFileBytes;

// The one file name buffer (code page 1252, 255 characters and a terminator).
extern char FileNameBuffer[256];

// Where the wave file endpoint reads and writes; "BANDIX.WAV" in the current
// directory unless the owner names another path (UTF-8, file system form).
extern std::string WaveFilePath;
// How a send writes the wave file at WaveFilePath when it is a regular file
// or none exists yet. A path that names something else (a pipe, a device such
// as /dev/stdout) is always written directly and never removed.
enum class WaveOutputRule : std::uint8_t {
    ReplaceInPlace,   // the dialog's BANDIX.WAV: written in place, removed when the send fails
    NewFile,          // written under a temporary name, renamed into place at the end,
                      // never over an existing file
    ReplaceAtEnd,     // the same, but an existing file is replaced at the end
};
extern WaveOutputRule WaveFileOutput;
// The most samples a wave file can hold (its RIFF sizes are 32-bit).
inline constexpr std::uint64_t WaveFileSampleLimit = 0xFFFFFFFFull - 45;

// When set, a receive from the wave file reads these samples (already in the
// fixed format) instead of the file at WaveFilePath.
extern const std::uint8_t *WaveInputSamples;
extern std::size_t WaveInputCount;
// When set, a receive from the wave file reads this source instead (before
// WaveInputSamples and WaveFilePath): a recording converted while it is read.
extern SampleSource *WaveInputSource;
// A receive from the wave file begins this many samples into its data (to go
// on where the previous receive stopped reading).
extern std::uint64_t WaveInputStart;

// Sets the output level for a volume v (1..7) keeping the sign of the swing in
// progress; other values change nothing. Safe while a send runs: the send
// takes the new level from the next swing on.
void SetVolume(int v);
// Counts the volume changes; a running send looks at it once per swing.
extern std::atomic<std::uint32_t> VolumeChanges;
// The level a send starts with: +2*v*v for the current volume.
void StartSendLevel();

} // namespace bandix
