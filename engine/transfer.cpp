#include "engine/transfer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/data_store.h"
#include "engine/endpoint.h"
#include "engine/sample_source.h"
#include "engine/state.h"
#include "engine/task_queue.h"
#include "engine/wave_buffer.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"

namespace bandix {
namespace {

// Unwinds from EndTransfer to the task entry; only the entry catches it.
struct TransferEnded {};

constexpr auto DeviceTimeout = std::chrono::milliseconds(2000);
constexpr std::uint16_t LongestSwing = 65535;

WaveDevice *Device = nullptr;

// --- the task -------------------------------------------------------------

// The task's thread, and the thread of a task whose owner started the next
// transfer from inside its last message (it is still returning from it).
// Both are joined by the next wait, at the latest when the program ends.
struct TaskThreads {
    std::thread task, retired;
    ~TaskThreads();
};
std::mutex TaskMutex;            // guards the thread objects
std::atomic<bool> TaskAlive{false};
TaskQueue Queue;
TransferObserver *Observer = nullptr;
TransferRoutine Routine = nullptr;
EscapeHook Escape = nullptr;

// Outcome recorded by FinishTransfer for the task entry.
bool Finished = false;
bool SignalClosed = false;   // send: the closing wave and the tail are written (or being written)
void CloseSignal();          // writes them (swing synthesis, below)
std::uint8_t FinalFlag = 0;

// --- the endpoint -----------------------------------------------------------

ReceiveEndpoint *Input = nullptr;
SendEndpoint *Output = nullptr;

struct BufferSlot {
    WaveBuffer *buffer = nullptr;
};
BufferSlot BufferA, BufferB;
WaveBuffer *CurrentBuffer = nullptr;
swing_detail::SendCursor &Out = swing_detail::Sending;   // send
std::uint32_t &BufferIndex = Out.index;   // send: the next sample of CurrentBuffer
swing_detail::ReceiveCursor &In = swing_detail::Cursor;  // receive

// Receive: the state after the input ended.
bool InputEnded = false;
int PauseSwingsLeft = 0;
// Receive: the stretch being read again with another setting (0: none).
ReceiveMark AgainFrom;
int AgainSetting = 0;
bool AgainGivenUp = false;
// How far behind the reading's position a stretch read again goes on with
// the other setting: a block read with it may end a few swings later.
constexpr std::uint64_t AgainSlack = 256;
std::mutex NotesMutex;
std::vector<ReadAgainNote> AgainNotes;
// Send: the level of the swing in progress and the volume changes seen.
std::int8_t &SendLevel = Out.level;
std::uint32_t &VolumeChangesSeen = Out.volumeChangesSeen;
std::atomic<std::uint64_t> &Position = swing_detail::Position;
std::atomic<std::uint64_t> InputSize{0};
bool FrontEndInput = false;   // ReceiveThroughFrontEnd
thread_local bool InTask = false;

std::mutex StatusMutex;
char StatusText[32] = {};

// Last of the task's records, so that it goes first when the program ends.
TaskThreads Threads;

// --- buffers ---------------------------------------------------------------

std::size_t WaveBufferBytes() {
    return TransferMode.load(std::memory_order_relaxed) == ModeSend ? 4160 : 4128;
}

WaveBuffer *AllocWaveBuffer(BufferSlot &slot) {
    std::size_t bytes = WaveBufferBytes();
    if (!ReserveEngineMemory(bytes))
        EndTransfer(0);
    WaveBuffer *b = new (std::nothrow) WaveBuffer();
    if (!b) {
        ReturnEngineMemory(bytes);
        EndTransfer(0);
    }
    slot.buffer = b;
    return b;
}

void FreeWaveBuffer(BufferSlot &slot) {
    if (!slot.buffer)
        return;
    delete slot.buffer;
    slot.buffer = nullptr;
    ReturnEngineMemory(WaveBufferBytes());
}

// Takes CurrentBuffer as the send buffer, filled from its start.
void BeginSendBuffer() {
    BufferIndex = 0;
    Out.samples = CurrentBuffer->samples;
    const std::uint32_t length = std::min<std::uint32_t>(CurrentBuffer->dwBufferLength & 0xFFFF, WaveBufferSamples);
    Out.quickEnd = length > 16 ? length - 16 : 0;
}

// The largest deviation from the centre line: |raw - 128|, 0..128.
int PeakDeviation(const std::uint8_t *samples, std::uint32_t count) {
    std::uint32_t i = 0;
    int peak = 0;
#if defined(__SSE2__)
    const __m128i centre = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i most = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        __m128i deviation = _mm_or_si128(_mm_subs_epu8(raw, centre), _mm_subs_epu8(centre, raw));
        most = _mm_max_epu8(most, deviation);
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), most);
    for (std::uint8_t lane : lanes)
        peak = lane > peak ? lane : peak;
#endif
    for (; i < count; ++i) {
        int d = samples[i] - 128;
        d = d < 0 ? -d : d;
        peak = d > peak ? d : peak;
    }
    return peak;
}

void UpdateLevel(const std::uint8_t *samples, std::uint32_t count) {
    LevelPeak.store(static_cast<std::uint16_t>(PeakDeviation(samples, count)), std::memory_order_relaxed);
    if (Observer)
        Observer->levelChanged();
}

void TakeSendStatus(WaveBuffer *b) {
    if (b->status[0] == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(StatusMutex);
        std::memcpy(StatusText, b->status, 32);
    }
    b->status[0] = 0;
    if (Observer)
        Observer->showStatus();
}

// Waits for the next message on the device path. A device that says nothing
// for two seconds has gone away.
TaskMessage WaitDeviceMessage() {
    auto m = Queue.get(DeviceTimeout);
    if (!m)
        return TaskMessage{TaskMessageKind::DeviceFailed, nullptr, "Gerät antwortet nicht"};
    return *m;
}

void ShowDeviceFailure(const char *text) {
    SetStatusText(TextRef(Utf8ToCp1252(text ? text : "Gerätefehler").c_str()));
    if (Observer)
        Observer->showStatus();
}

// --- the endpoints ------------------------------------------------------------

// Ends the transfer when the owner has asked the task to stop (the file
// endpoints look once per buffer).
bool QuitRequested() {
    auto m = Queue.peek();
    return m && m->kind == TaskMessageKind::Quit;
}

// A receive from a sample source: the wave file at WaveFilePath, samples in
// memory, or the owner's source.
class SourceInput final : public ReceiveEndpoint {
public:
    int open() override {
        source_ = WaveInputSource;
        if (!source_ && WaveInputSamples) {
            memory_ = MemorySource(WaveInputSamples, WaveInputCount);
            source_ = &memory_;
        } else if (!source_) {
            if (int error = file_.open(WaveFilePath); error != 0)
                return error;
            source_ = &file_;
        }
        begin_ = 0;
        if (WaveInputStart > 0 && source_->seek(std::min<std::uint64_t>(WaveInputStart, source_->size())))
            begin_ = source_->position();
        return 0;
    }
    void start() override { buffer_ = AllocWaveBuffer(BufferA); }
    WaveBuffer *next() override {
        std::size_t n = source_->read(buffer_->samples, WaveBufferSamples);
        buffer_->dwBytesRecorded = static_cast<std::uint32_t>(n);
        if (n == 0)
            return nullptr;
        if (QuitRequested())
            EndTransfer(0);
        return buffer_;
    }
    void close() override {
        // The owner's source reads on with its own setting where this receive stopped.
        if (readAgain_ && source_ == WaveInputSource)
            source_->seek(source_->position());
        readAgain_ = false;
        file_.close();
        memory_ = MemorySource();
        source_ = nullptr;
        buffer_ = nullptr;
    }
    std::uint64_t begin() const override { return begin_; }
    std::uint64_t size() const override { return source_ ? source_->size() : 0; }
    bool throughFrontEnd() const override { return source_ && source_->throughFrontEnd(); }
    int settings() const override { return source_ ? source_->settings() : 1; }
    bool readAgain(std::uint64_t from, std::uint64_t until, int setting) override {
        if (!source_ || !source_->readAgain(from, until, setting))
            return false;
        readAgain_ = true;
        return true;
    }

private:
    SampleSource *source_ = nullptr;
    bool readAgain_ = false;   // the owner's source read a stretch again
    WaveFileReader file_;
    MemorySource memory_;
    WaveBuffer *buffer_ = nullptr;
    std::uint64_t begin_ = 0;
};

// A receive from a sound device: two buffers circulate between the task and
// the device.
class DeviceInput final : public ReceiveEndpoint {
public:
    explicit DeviceInput(std::int16_t id) : id_(id) {}
    int open() override {
        if (!Device)
            return ErrNoDevice;
        int error = Device->openInput(id_, Queue);
        open_ = error == 0;
        return error;
    }
    void start() override {
        Device->addInputBuffer(AllocWaveBuffer(BufferA));
        held_ = AllocWaveBuffer(BufferB);
        Device->startInput();
    }
    WaveBuffer *next() override {
        Device->addInputBuffer(held_);
        for (;;) {
            TaskMessage m = WaitDeviceMessage();
            if (m.kind == TaskMessageKind::Quit)
                EndTransfer(1);
            if (m.kind == TaskMessageKind::DeviceFailed) {
                ShowDeviceFailure(m.text);
                EndTransfer(1);
            }
            if (m.kind == TaskMessageKind::InputData && m.buffer)
                return held_ = m.buffer;
        }
    }
    void close() override {
        if (open_) {
            Device->resetInput();
            Device->closeInput();
        }
        open_ = false;
        held_ = nullptr;
    }

private:
    std::int16_t id_;
    bool open_ = false;
    WaveBuffer *held_ = nullptr;
};

// A send to the wave file at WaveFilePath.
class FileOutput final : public SendEndpoint {
public:
    int open() override { return file_.create(WaveFilePath, WaveFileOutput); }
    WaveBuffer *start() override { return AllocWaveBuffer(BufferA); }
    WaveBuffer *hand(WaveBuffer *filled) override {
        if (!file_.write(filled->samples, filled->dwBufferLength & 0xFFFF) || QuitRequested())
            return nullptr;
        return filled;
    }
    bool finish(bool success) override { return file_.finish(success); }
    std::uint64_t samplesWritten() const { return file_.samplesWritten(); }
    bool tooLarge() const { return file_.tooLarge(); }

private:
    WaveFileWriter file_;
};

FileOutput &TheFileOutput() {
    static FileOutput output;
    return output;
}

// A send to a sound device: two buffers, one filled while the other plays.
class DeviceOutput final : public SendEndpoint {
public:
    explicit DeviceOutput(std::int16_t id) : id_(id) {}
    int open() override {
        if (!Device)
            return ErrNoDevice;
        int error = Device->openOutput(id_, Queue);
        open_ = error == 0;
        return error;
    }
    WaveBuffer *start() override {
        playing_ = 0;
        Queue.post({TaskMessageKind::OutputDone, AllocWaveBuffer(BufferB)});
        primedPending_ = true;
        return AllocWaveBuffer(BufferA);
    }
    WaveBuffer *hand(WaveBuffer *filled) override {
        Device->writeOutput(filled);
        ++playing_;
        for (;;) {
            TaskMessage m = WaitDeviceMessage();
            if (m.kind == TaskMessageKind::Quit)
                return nullptr;
            if (m.kind == TaskMessageKind::DeviceFailed) {
                ShowDeviceFailure(m.text);
                return nullptr;
            }
            if (m.kind == TaskMessageKind::OutputDone && m.buffer) {
                takeOutputDone();
                TakeSendStatus(m.buffer);
                return m.buffer;
            }
        }
    }
    bool finish(bool success) override {
        if (!open_)
            return false;
        if (success)
            success = drain();
        if (!success)
            Device->resetOutput();
        Device->closeOutput();
        open_ = false;
        return success;
    }

private:
    // Books a buffer-done notification. The made-up one for buffer B comes
    // first in the queue and stands for no buffer that was played.
    void takeOutputDone() {
        if (primedPending_)
            primedPending_ = false;
        else if (playing_ > 0)
            --playing_;
    }
    // Waits until every buffer handed to the device has been played.
    bool drain() {
        while (playing_ > 0) {
            TaskMessage m = WaitDeviceMessage();
            if (m.kind == TaskMessageKind::Quit)
                return false;
            if (m.kind == TaskMessageKind::DeviceFailed) {
                ShowDeviceFailure(m.text);
                return false;
            }
            if (m.kind == TaskMessageKind::OutputDone)
                takeOutputDone();
        }
        if (primedPending_)
            return true;  // nothing was ever handed to the device
        return Device->drainOutput();
    }

    std::int16_t id_;
    bool open_ = false;
    int playing_ = 0;             // buffers handed to the device
    bool primedPending_ = false;  // B's made-up notification not yet taken
};

// Receive half of the buffer cycle. False when the recording has ended.
bool CycleReceiveBuffer() {
    WaveBuffer *b = Input->next();
    if (!b)
        return false;
    CurrentBuffer = b;
    In.start += In.count;
    In.count = CurrentBuffer->dwBytesRecorded & 0xFFFF;
    if (In.count > WaveBufferSamples)
        In.count = WaveBufferSamples;
    UpdateLevel(CurrentBuffer->samples, In.count);
    In.samples = CurrentBuffer->samples;
    In.index = 0;
    In.windowEnds[0] = In.windowEnds[1] = 0;
    return true;
}

// Send half of the buffer cycle. False on a failed write, a cancel or a
// device failure (the caller ends the transfer).
bool CycleSendBuffer() {
    WaveBuffer *b = Output->hand(CurrentBuffer);
    if (!b)
        return false;
    CurrentBuffer = b;
    BeginSendBuffer();
    return true;
}

void CloseEndpoint(bool &success) {
    if (Input) {
        Input->close();
        UpdateLevel(nullptr, 0);
    } else if (Output) {
        Out.quickEnd = 0;
        if (success && BufferIndex != 0 && CurrentBuffer) {
            CurrentBuffer->dwBufferLength = BufferIndex;
            success = CycleSendBuffer();
        }
        success = Output->finish(success);
    }
}

} // namespace

std::uint64_t WaveFileSamplesWritten() { return TheFileOutput().samplesWritten(); }
bool WaveFileOverflowed() { return TheFileOutput().tooLarge(); }

namespace {

void RunTask() {
    std::uint8_t mode = TransferMode.load();
    std::int16_t id = mode == ModeReceive ? WaveInId.load() : WaveOutId.load();
    Finished = false;
    SignalClosed = false;
    FinalFlag = 0;
    CurrentBuffer = nullptr;
    In = swing_detail::ReceiveCursor{};
    Out = swing_detail::SendCursor{};
    InputEnded = false;
    ReceiveCompleteAtEnd = false;
    ReceivedFileEnd = 0;
    ReceivedFileBytes = 0;
    PauseSwingsLeft = 0;
    AgainFrom = ReceiveMark{};
    AgainSetting = 0;
    AgainGivenUp = false;
    {
        std::lock_guard<std::mutex> lock(NotesMutex);
        AgainNotes.clear();
    }
    Position.store(0);
    InputSize.store(0);
    FrontEndInput = false;
    VolumeChangesSeen = VolumeChanges.load(std::memory_order_acquire);
    SendLevel = SignalLevel.load();
    In.negative = SendLevel < 0;

    // One endpoint of each kind lives in the task's records; the task takes
    // the one that its mode and wave id name.
    static SourceInput sourceInput;
    FileOutput &fileOutput = TheFileOutput();
    static DeviceInput deviceInput(0);
    static DeviceOutput deviceOutput(0);
    Input = nullptr;
    Output = nullptr;
    if (mode == ModeReceive) {
        if (id == WaveFileId) {
            Input = &sourceInput;
        } else {
            deviceInput = DeviceInput(id);
            Input = &deviceInput;
        }
    } else if (id == WaveFileId) {
        Output = &fileOutput;
    } else {
        deviceOutput = DeviceOutput(id);
        Output = &deviceOutput;
    }
    const int error = Input ? Input->open() : Output->open();
    if (error == 0 && Input) {
        InputSize.store(Input->size());
        FrontEndInput = Input->throughFrontEnd();
        In.start = Input->begin();
        Position.store(In.start);
    }
    if (error != 0) {
        Input = nullptr;
        Output = nullptr;
        // Once TaskAlive is false the next transfer may start: the task
        // touches nothing shared after it.
        TransferObserver *observer = Observer;
        TaskAlive.store(false);
        if (observer)
            observer->openFailed(error);
        return;
    }

    try {
        if (Input) {
            Input->start();
        } else {
            CurrentBuffer = Output->start();
            BeginSendBuffer();
        }
        Routine();
        EndTransfer(1);
    } catch (const TransferEnded &) {
    } catch (...) {
        // Anything else a routine throws ends the transfer as a failure;
        // it must not end the program.
        Escape = nullptr;
    }
    if (!Finished)
        FinishTransfer(0);  // an escape that skipped the bookkeeping
    FreeWaveBuffer(BufferA);
    FreeWaveBuffer(BufferB);
    CurrentBuffer = nullptr;
    In.samples = nullptr;
    In.windowEnds[0] = In.windowEnds[1] = 0;
    Out.samples = nullptr;
    Out.quickEnd = 0;
    Input = nullptr;
    Output = nullptr;
    TransferObserver *observer = Observer;
    const int flag = FinalFlag;
    TaskAlive.store(false);
    if (observer)
        observer->transferDone(flag);
}

void TaskEntry() {
    InTask = true;
    RunTask();
    InTask = false;
}

} // namespace

namespace {

// The thread, to be joined, unless it is the calling one (a task cannot
// wait for itself); it then stays where it is.
std::thread TakeUnlessSelf(std::thread &t) {
    if (t.joinable() && t.get_id() == std::this_thread::get_id())
        return {};
    return std::move(t);
}

void JoinAll(std::thread &a, std::thread &b) {
    if (a.joinable())
        a.join();
    if (b.joinable())
        b.join();
}

TaskThreads::~TaskThreads() {
    if (TaskAlive.load())
        Queue.post({TaskMessageKind::Quit});
    std::thread a = TakeUnlessSelf(task), b = TakeUnlessSelf(retired);
    JoinAll(a, b);
    if (task.joinable())
        task.detach();
    if (retired.joinable())
        retired.detach();
}

} // namespace

void InstallWaveDevice(WaveDevice *device) {
    assert(!TransferTaskAlive() && "not while a transfer runs");
    Device = device;
}
WaveDevice *InstalledWaveDevice() { return Device; }

bool StartTransfer(TransferRoutine routine, TransferObserver *observer) {
    // Threads of ended tasks are joined outside the lock: one may still be
    // in its last message, starting a transfer of its own.
    std::thread ended, retired;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(TaskMutex);
        if (TaskAlive.load())
            return false;
        retired = TakeUnlessSelf(Threads.retired);
        if (Threads.task.joinable() && Threads.task.get_id() == std::this_thread::get_id())
            Threads.retired = std::move(Threads.task);
        else
            ended = std::move(Threads.task);
        Queue.clear();
        Routine = routine;
        Observer = observer;
        TaskAlive.store(true);
        try {
            Threads.task = std::thread(TaskEntry);
            started = true;
        } catch (...) {
            TaskAlive.store(false);
        }
    }
    JoinAll(ended, retired);
    return started;
}

bool CancelTransfer() {
    if (!TaskAlive.load())
        return false;
    Queue.post({TaskMessageKind::Quit});
    return true;
}

bool TransferTaskAlive() { return TaskAlive.load(); }

void WaitForTransferEnd() {
    std::thread task, retired;
    {
        std::lock_guard<std::mutex> lock(TaskMutex);
        task = TakeUnlessSelf(Threads.task);
        retired = TakeUnlessSelf(Threads.retired);
    }
    JoinAll(task, retired);
}

bool OnTransferTaskThread() { return InTask && TaskAlive.load(); }

void FinishTransfer(std::uint8_t success) {
    if (Finished)
        return;
    Finished = true;
    bool ok = success != 0;
    CloseEndpoint(ok);
    FinalFlag = ok ? success : 0;
}

void SetTransferEscape(EscapeHook hook) { Escape = hook; }

void EndTransfer(std::uint8_t success) {
    if (success != 0 && Output && !Finished)
        CloseSignal();
    FinishTransfer(success);
    if (Escape) {
        EscapeHook hook = Escape;
        Escape = nullptr;
        hook();
    }
    throw TransferEnded{};
}

// --- status line -------------------------------------------------------------

std::int16_t LoadStatusText(char dest[32], TextOrNumber text) {
    std::string loaded;
    const char *source;
    if (IsTextNumber(text)) {
        loaded = TextCp1252(static_cast<int>(text & 0xFFFF));
        source = loaded.c_str();
    } else {
        source = reinterpret_cast<const char *>(text);
    }
    std::size_t n = 0;
    while (n < 31 && source[n])
        ++n;
    std::memcpy(dest, source, n);
    dest[n] = 0;
    return static_cast<std::int16_t>(n);
}

std::int16_t ShowStatus(TextOrNumber text) {
    char slot[32];
    std::int16_t n = LoadStatusText(slot, text);
    {
        std::lock_guard<std::mutex> lock(StatusMutex);
        std::memcpy(StatusText, slot, 32);
    }
    // Outside the task there is no transfer whose owner could be told.
    if (InTask && Observer)
        Observer->showStatus();
    return n;
}

std::int16_t AttachSendStatus(TextOrNumber text) {
    if (!CurrentBuffer)
        return 0;
    return LoadStatusText(CurrentBuffer->status, text);
}

void SetStatusText(TextOrNumber text) {
    char slot[32];
    LoadStatusText(slot, text);
    std::lock_guard<std::mutex> lock(StatusMutex);
    std::memcpy(StatusText, slot, 32);
}

std::string StatusTextCp1252() {
    std::lock_guard<std::mutex> lock(StatusMutex);
    return std::string(StatusText);
}

std::string StatusTextUtf8() { return Cp1252ToUtf8(StatusTextCp1252()); }

std::uint64_t ReceivePosition() { return Position.load(std::memory_order_relaxed); }

ReceiveMark MarkReceive() { return {Position.load(std::memory_order_relaxed), In.negative, HandedOverLeader}; }

int ReceiveSettings() { return Input ? Input->settings() : 1; }

bool ReadAgain(const ReceiveMark &from, int setting) {
    const std::uint64_t now = Position.load(std::memory_order_relaxed);
    if (!Input || from.position > now || !Input->readAgain(from.position, now + AgainSlack, setting))
        return false;
    AgainFrom = from;
    AgainSetting = setting;
    AgainGivenUp = false;
    // The swing measurement starts afresh at the mark: the next swing read
    // takes a new buffer from there.
    In.start = from.position;
    In.count = 0;
    In.index = 0;
    In.windowBase = 0;
    In.windowEnds[0] = In.windowEnds[1] = 0;
    In.negative = from.negative;
    InputEnded = false;
    PauseSwingsLeft = 0;
    HandedOverLeader = from.leader;
    Position.store(from.position, std::memory_order_relaxed);
    return true;
}

void EndReadingAgain() { AgainSetting = 0; }

bool ReadingAgainGivenUp() { return AgainGivenUp; }

void NoteReadAgain(const ReadAgainNote &note) {
    std::lock_guard<std::mutex> lock(NotesMutex);
    AgainNotes.push_back(note);
}

std::vector<ReadAgainNote> ReadAgainNotes() {
    std::lock_guard<std::mutex> lock(NotesMutex);
    return AgainNotes;
}
std::uint64_t ReceiveInputSize() { return InputSize.load(std::memory_order_relaxed); }
bool ReceiveThroughFrontEnd() { return FrontEndInput; }

// --- swing measurement -------------------------------------------------------

namespace swing_detail {
ReceiveCursor Cursor;
std::atomic<std::uint64_t> Position{0};
} // namespace swing_detail

namespace {

constexpr std::uint16_t Saturated(std::uint32_t count) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(count, LongestSwing));
}

// The first sample in [p, end) that ends a swing of the given class, or end.
// A sample on the centre line (128) continues the swing in progress, so a
// negative swing ends at a sample above 128 and a non-negative one at a
// sample below it. Sixteen samples are looked at together where there are
// that many: a swing's end then costs one well-predicted branch instead of
// a mispredicted loop exit.
const std::uint8_t *FindSwingEnd(const std::uint8_t *p, const std::uint8_t *end, bool negative) {
    for (; end - p >= 16; p += 16)
        if (unsigned at = swing_detail::FindSwingEndIn16(p, negative); at < 16)
            return p + at;
    if (negative) {
        while (p < end && *p <= 128)
            ++p;
    } else {
        while (p < end && *p >= 128)
            ++p;
    }
    return p;
}

// The window's masks for the 64 samples at p: ends[0] marks the samples
// below 128, ends[1] those above it (bit k for p[k]).
void FillSwingWindow(const std::uint8_t *p, std::uint64_t ends[2]) {
    std::uint64_t below = 0, above = 0;
#if defined(__SSE2__)
    for (unsigned k = 0; k < 64; k += 16) {
        const __m128i level = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)),
                                            _mm_set1_epi8(static_cast<char>(0x80)));
        below |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(level))) << k;
        above |= static_cast<std::uint64_t>(
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(level, _mm_setzero_si128()))))
                 << k;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        using swing_detail::GatherEndBits, swing_detail::SwingEndBits;
        for (unsigned k = 0; k < 64; k += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, p + k, 8);
            below |= static_cast<std::uint64_t>(GatherEndBits(SwingEndBits(eight, false))) << k;
            above |= static_cast<std::uint64_t>(GatherEndBits(SwingEndBits(eight, true))) << k;
        }
    } else {
        for (unsigned k = 0; k < 64; ++k) {
            below |= static_cast<std::uint64_t>(p[k] < 128) << k;
            above |= static_cast<std::uint64_t>(p[k] > 128) << k;
        }
    }
#endif
    ends[0] = below;
    ends[1] = above;
}

} // namespace

// A swing that the window does not show the end of: the window is moved to
// the swing's start, and when it does not hold the end either (a long swing,
// the end of the buffer or of the recording), the samples are searched.
std::uint16_t swing_detail::ReadSwingFull() {
    if (InputEnded) {
        // The signal has stopped: a full wave of silence, then the end.
        if (PauseSwingsLeft > 0) {
            --PauseSwingsLeft;
            return LongestSwing;
        }
        EndTransfer(ReceiveCompleteAtEnd ? 1 : 0);
    }
    const bool negative = In.negative;
    if (In.index < In.count && In.count >= 64) {
        // Near the end of the buffer the window holds its last 64 samples.
        In.windowBase = std::min(In.index, In.count - 64);
        FillSwingWindow(In.samples + In.windowBase, In.windowEnds);
        if ((In.windowEnds[negative] >> (In.index - In.windowBase)) != 0)
            return ReadSwing();   // the window now shows the end: the inline part measures it
    }
    std::uint32_t count = 0;
    for (;;) {
        if (In.index >= In.count) {
            if (!CycleReceiveBuffer()) {
                if (AgainSetting != 0 && ReadAgain(AgainFrom, 0)) {
                    // The other setting lost the block: the stretch comes
                    // again as it came the first time.
                    AgainSetting = 0;
                    AgainGivenUp = true;
                    return ReadSwingFull();
                }
                Position.store(In.start + In.count, std::memory_order_relaxed);
                InputEnded = true;
                In.windowEnds[0] = In.windowEnds[1] = 0;
                PauseSwingsLeft = 2;
                if (count >= 1)
                    return Saturated(count);
                return ReadSwingFull();
            }
        }
        const std::uint8_t *from = In.samples + In.index;
        const std::uint8_t *end = In.samples + In.count;
        const std::uint8_t *p = FindSwingEnd(from, end, negative);
        count += static_cast<std::uint32_t>(p - from);
        if (p < end) {
            ++count;  // the first sample of the other polarity is consumed
            In.index = static_cast<std::uint32_t>(p - In.samples) + 1;
            SignalLevel.store(static_cast<std::int8_t>(*p - 128), std::memory_order_relaxed);
            In.negative = !negative;
            Position.store(In.start + In.index, std::memory_order_relaxed);
            return Saturated(count);
        }
        In.index = In.count;
        if (count > LongestSwing)
            count = LongestSwing + 1;  // saturates; keeps the counter from overflowing
    }
}

// --- swing synthesis ---------------------------------------------------------

namespace {

inline void PutSample(std::int8_t level) {
    CurrentBuffer->samples[BufferIndex++] = static_cast<std::uint8_t>(level + 128);
    if (BufferIndex >= (CurrentBuffer->dwBufferLength & 0xFFFF))
        if (!CycleSendBuffer())
            EndTransfer(0);
}

void PutRun(std::int8_t level, std::uint32_t n) {
    const std::uint8_t raw = static_cast<std::uint8_t>(level + 128);
    while (n > 0) {
        std::uint32_t length = CurrentBuffer->dwBufferLength & 0xFFFF;
        std::uint32_t room = length > BufferIndex ? length - BufferIndex : 0;
        std::uint32_t k = std::min(n, room);
        std::memset(CurrentBuffer->samples + BufferIndex, raw, k);
        BufferIndex += k;
        n -= k;
        if (BufferIndex >= length)
            if (!CycleSendBuffer())
                EndTransfer(0);
    }
}

// The end of a send's signal (transfer.h): a failed write or a cancel in it
// ends the transfer as a failure from inside, like any swing.
void CloseSignal() {
    if (SignalClosed || Out.lastSwing == 0)
        return;
    SignalClosed = true;
    std::int16_t length = Out.lastSwing;
    if (length < 0) {
        // The polarity has been turned behind the last swing: the closing
        // wave starts on the other side than the samples written.
        WriteSwing(0);
        length = static_cast<std::int16_t>(-length);
    }
    length = std::max(length, ClosingSwingLeast);
    WriteSwing(length);
    WriteSwing(length);
    PutRun(0, SignalTailSamples);
}

// Turns to the next swing: the opposite sign, at the volume in force now.
inline std::int8_t TurnSendLevel() {
    std::int8_t level = SendLevel;
    if (VolumeChanges.load(std::memory_order_relaxed) != VolumeChangesSeen) {
        VolumeChangesSeen = VolumeChanges.load(std::memory_order_acquire);
        const int v = Volume.load(std::memory_order_relaxed);
        const auto magnitude = static_cast<std::int8_t>(2 * v * v);
        level = level < 0 ? static_cast<std::int8_t>(-magnitude) : magnitude;
    }
    SendLevel = static_cast<std::int8_t>(-level);
    SignalLevel.store(SendLevel, std::memory_order_relaxed);
    return SendLevel;
}

} // namespace

namespace swing_detail {
SendCursor Sending;
}

// A swing that the inline part of WriteSwing leaves: short ones, long ones,
// those near the end of the buffer and the first after a volume change.
void swing_detail::WriteSwingFull(std::int16_t n) {
    const std::int8_t full = TurnSendLevel();
    // A turn without samples (n = 0) is kept as the last length's sign: the
    // closing wave then turns back first.
    Out.lastSwing = n > 0 ? n : static_cast<std::int16_t>(-Out.lastSwing);
    if (n < 4) {
        if (n > 0)
            PutRun(full, static_cast<std::uint32_t>(n));
        return;
    }
    const std::uint32_t edge = SteppedEdge(full);
    const std::uint32_t run = static_cast<std::uint32_t>(n - 4);
    const std::uint32_t end = BufferIndex + 4 + run;
    const std::uint32_t stored = BufferIndex + (4 + run + 15) / 16 * 16;
    if (end < (CurrentBuffer->dwBufferLength & 0xFFFF) && stored <= WaveBufferSamples) {
        // The swing fits without handing the buffer over.
        FillSwing(CurrentBuffer->samples + BufferIndex, edge, static_cast<std::uint8_t>(full + 128), run);
        BufferIndex = end;
        return;
    }
    for (int k = 0; k < 4; ++k)
        PutSample(static_cast<std::int8_t>(static_cast<int>((edge >> (8 * k)) & 0xFF) - 128));
    PutRun(full, run);
}

} // namespace bandix
