// How to use the engine: one transfer, from the owner's side.
//
// A transfer is a coding routine (a decoder for a receive, an encoder for a
// send) run by the transfer task over one endpoint: the wave file, samples
// in memory, or a sound device. The owner (the dialog, bandix-cli, a test) is
// the thread that starts it. Everything the task works on lives in the
// global records of engine/state.h and engine/data_store.h; this header
// fills them in the one order that works and reads them back afterwards, so
// that no owner has to know that order.
//
//     ReceiveRequest request;
//     request.routine = ReceiveKC85;          // or a plug-in's LOAD
//     request.observer = &myObserver;         // may be nullptr
//     request.waveInId = WaveFileId;          // unset fields keep the records
//     request.waveFilePath = "tape.wav";      //   as the owner set them before
//     ReceiveResult got = Receive(request);   // returns when the task has ended
//     if (got.succeeded())
//         ... DataStoreBytes()[0 .. got.bytes), got.fileType, got.name ...
//     ReleaseTransfer();                      // store, plug-in, mode idle
//
// Send the same way with SendRequest and Send(); the bytes to send are
// either given in the request or prepared in the store beforehand (as the
// file handling of files/prepare_send.h does).
//
// Receive and Send wait for the end, calling request.whileRunning every
// pollInterval meanwhile (to show progress or to cancel with CancelTransfer).
// An owner with an event loop instead starts with StartReceive/StartSend,
// lets its observer tell it about the end, then reads the records with
// CollectReceive and ends with ReleaseTransfer.
//
// The rules of the records: the owner writes them only while no task is
// alive and reads them only after the task's last message (transferDone or
// openFailed; the observer's calls come from the task's thread and must not
// block). Only the settings that are atomic may change while a transfer
// runs (ReadAttempts, Volume through SetVolume, ...). CreateDataStore,
// ReleaseDataStore, SetBlockReadObserver and InstallWaveDevice insist on
// that in debug builds. A routine that throws anything but the engine's own
// end of transfer ends the transfer as a failure.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/transfer.h"

namespace bandix {

// What came of starting a transfer.
enum class StartOutcome {
    Started,    // the task runs; its last message ends it
    NoMemory,   // the data store could not be created (text 116)
    NoTask,     // a task is still alive, or no thread could be created
};

struct ReceiveRequest {
    TransferRoutine routine = nullptr;
    TransferObserver *observer = nullptr;     // the owner's, may be nullptr
    // The input. Unset: WaveInId, WaveFilePath and WaveInputSamples/Count
    // stay as the owner set them.
    std::optional<std::int16_t> waveInId;
    std::optional<std::string> waveFilePath;
    // Samples in the fixed format to read instead of the wave file: when
    // samples is set, they replace WaveInputSamples/Count.
    const std::uint8_t *samples = nullptr;
    std::size_t sampleCount = 0;
    std::optional<std::uint64_t> start;       // WaveInputStart (samples into the input); unset: as it is
    std::optional<std::int16_t> readAttempts; // unset: ReadAttempts as it is
    std::size_t storeBytes = 32768;           // the store the routine appends to
    // The kind of data the receive starts with (ReceivedFileType); unset
    // keeps the kind of the previous receive, as the dialog does.
    std::optional<std::uint8_t> fileType;
    // WholeTapeReceive: file after file over one input; unset: as it is.
    std::optional<bool> wholeTape;
    // ReadBlocksBehindFile: a single receive keeps the blocks that follow a
    // file directly (for a tape image); unset: as it is.
    std::optional<bool> blocksBehindFile;
    // Receive only: called every pollInterval while the task runs.
    std::function<void()> whileRunning;
    std::chrono::milliseconds pollInterval{100};
};

struct ReceiveResult {
    StartOutcome start = StartOutcome::NoTask;
    std::optional<int> doneFlag;      // transferDone's flag
    std::optional<int> openFailure;   // openFailed's code
    std::int32_t bytes = 0;           // DataPos: the bytes in the store
    std::uint8_t fileType = 0;        // ReceivedFileType
    std::uint8_t z1013HeaderKind = 0; // Z1013HeaderKind
    std::string name;                 // FileNameBuffer (code page 1252)
    std::uint64_t stopped = 0;        // ReceiveResumePosition
    std::uint64_t inputSize = 0;      // ReceiveInputSize (0 from a device)
    std::vector<ReadAgainNote> readAgain;   // ReadAgainNotes
    bool started() const { return start == StartOutcome::Started; }
    bool succeeded() const { return doneFlag && *doneFlag != 0; }
};

struct SendRequest {
    TransferRoutine routine = nullptr;
    TransferObserver *observer = nullptr;
    // The output. Unset: WaveOutId and WaveFilePath as the owner set them.
    std::optional<std::int16_t> waveOutId;
    std::optional<std::string> waveFilePath;
    // The bytes to send: when set, a store of their size (at least one
    // byte, zero-filled) holds them and DataSize is their count; unset, the
    // store and DataSize the owner prepared are sent.
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::int16_t> volume;       // unset: Volume as it is
    std::function<void()> whileRunning;
    std::chrono::milliseconds pollInterval{100};
};

struct SendResult {
    StartOutcome start = StartOutcome::NoTask;
    std::optional<int> doneFlag;
    std::optional<int> openFailure;
    bool started() const { return start == StartOutcome::Started; }
    bool succeeded() const { return doneFlag && *doneFlag != 0; }
};

// Fills the records for the request (input, attempts, a fresh store with
// DataPos 0, the starting kind, TransferMode receive) and starts the task.
// When the transfer cannot start, the store is released and TransferMode
// is idle again. Not while a task is alive.
StartOutcome StartReceive(const ReceiveRequest &request);
// The same for a send (output, volume and the level a send starts with,
// DataPos 0, TransferMode send). A store the owner prepared is released
// when the transfer cannot start.
StartOutcome StartSend(const SendRequest &request);

// After the task's last message: waits until its thread is gone and reads
// what the receive left in the records (doneFlag and openFailure stay
// unset: the owner's observer has them). The store stays for the owner to
// read; TransferMode is left as it is.
ReceiveResult CollectReceive();

// Where the next receive over the same input goes on: where the file ended
// when the decoder has read on behind it (ReceivedFileEnd), otherwise where
// reading stopped (ReceivePosition). After the task's last message.
std::uint64_t ReceiveResumePosition();

// Starts, waits for the end and collects, in one call. TransferMode is idle
// when they return; the store stays until ReleaseTransfer.
ReceiveResult Receive(const ReceiveRequest &request);
SendResult Send(const SendRequest &request);

// Ends a transfer on the owner's side: releases the store and the plug-in
// library of the transfer, and sets TransferMode idle.
void ReleaseTransfer();

} // namespace bandix
