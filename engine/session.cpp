/*
 * Runs a transfer from a request, either returning once the task is started or blocking until it
 * has ended. Both ways copy the request into the engine's global settings, prepare the data store,
 * set the mode and only then start the routine; an optional setting left out keeps its global as
 * it was. The blocking calls put an EndWaiter between the task and the owner's observer and read
 * the results after the end. The store and a loaded plug-in stay until ReleaseTransfer.
 */
#include "engine/session.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"

namespace bandix {
namespace {

// Passes the task's calls on to the owner's observer and lets the owner's
// thread wait for the last of them.
class EndWaiter : public TransferObserver {
public:
    explicit EndWaiter(TransferObserver *next) : next_(next) {}

    // The owner's observer is called first, so it has handled the end before the waiting thread
    // can go on.
    void transferDone(int flag) override {
        if (next_)
            next_->transferDone(flag);
        end([&] { done_ = flag; });
    }
    void openFailed(int code) override {
        if (next_)
            next_->openFailed(code);
        end([&] { failed_ = code; });
    }
    void showStatus() override {
        if (next_)
            next_->showStatus();
    }
    void levelChanged() override {
        if (next_)
            next_->levelChanged();
    }

    // Waits for the last message, calling `poll` every `interval` meanwhile.
    void wait(const std::function<void()> &poll, std::chrono::milliseconds interval) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping, so an end that came before this call is not
        // missed. A false result means that the interval passed without an end.
        while (!changed_.wait_for(lock, interval, [this] { return ended_; })) {
            if (poll) {
                // Polling without the lock lets the task record its end meanwhile; otherwise it
                // would block until poll returned.
                lock.unlock();
                poll();
                lock.lock();
            }
        }
        lock.unlock();
        // The end message comes from inside the task, which still has to notify changed_ and
        // return. This object must live until then.
        WaitForTransferEnd();
    }
    // Read without the lock, so call this and failed() only after wait().
    std::optional<int> done() const { return done_; }
    std::optional<int> failed() const { return failed_; }

private:
    template <typename Record> void end(Record record) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record();
            ended_ = true;
        }
        changed_.notify_all();
    }

    TransferObserver *next_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::optional<int> done_, failed_;
};

StartOutcome Begin(TransferRoutine routine, TransferObserver *observer) {
    if (StartTransfer(routine, observer))
        return StartOutcome::Started;
    // No task will use the store now, so the preparations for the transfer are undone.
    ReleaseDataStore();
    TransferMode = ModeIdle;
    return StartOutcome::NoTask;
}

StartOutcome StartReceiveWith(const ReceiveRequest &request, TransferObserver *observer) {
    // Checked before any setting is written, since a running task works with the same globals.
    if (TransferTaskAlive())
        return StartOutcome::NoTask;
    if (request.waveInId)
        WaveInId = *request.waveInId;
    if (request.waveFilePath)
        WaveFilePath = *request.waveFilePath;
    if (request.samples) {
        WaveInputSamples = request.samples;
        WaveInputCount = request.sampleCount;
    }
    if (request.readAttempts)
        ReadAttempts = *request.readAttempts;
    // On failure the settings above stay changed, but the mode does not.
    if (!CreateDataStore(request.storeBytes))
        return StartOutcome::NoMemory;
    DataPos = 0;
    // A plug-in's routine sets the type to FileTypeDump when it begins, so a type given here does
    // not last with one.
    if (request.fileType)
        ReceivedFileType = *request.fileType;
    if (request.start)
        WaveInputStart = *request.start;
    if (request.wholeTape)
        WholeTapeReceive = *request.wholeTape;
    if (request.blocksBehindFile)
        ReadBlocksBehindFile = *request.blocksBehindFile;
    TransferMode = ModeReceive;
    return Begin(request.routine, observer);
}

StartOutcome StartSendWith(const SendRequest &request, TransferObserver *observer) {
    if (TransferTaskAlive())
        return StartOutcome::NoTask;
    if (request.waveOutId)
        WaveOutId = *request.waveOutId;
    if (request.waveFilePath)
        WaveFilePath = *request.waveFilePath;
    if (request.data) {
        const std::vector<std::uint8_t> &data = *request.data;
        // Empty data still gets a store of 1 byte, while DataSize becomes 0.
        if (!CreateDataStore(data.empty() ? 1 : data.size(), true))
            return StartOutcome::NoMemory;
        if (!data.empty())
            std::memcpy(DataStoreBytes(), data.data(), data.size());
        DataSize = static_cast<std::int32_t>(data.size());
    }
    if (request.volume)
        Volume = *request.volume;
    StartSendLevel();
    DataPos = 0;
    TransferMode = ModeSend;
    return Begin(request.routine, observer);
}

} // namespace

StartOutcome StartReceive(const ReceiveRequest &request) { return StartReceiveWith(request, request.observer); }

StartOutcome StartSend(const SendRequest &request) { return StartSendWith(request, request.observer); }

// An end of 0 means none was noted. With an end of 5000 and a reading position of 7000 the next
// receive resumes at 5000.
std::uint64_t ReceiveResumePosition() { return ReceivedFileEnd != 0 ? ReceivedFileEnd : ReceivePosition(); }

ReceiveResult CollectReceive() {
    WaitForTransferEnd();
    ReceiveResult result;
    result.start = StartOutcome::Started;
    result.bytes = DataPos;
    result.fileType = ReceivedFileType;
    result.z1013HeaderKind = Z1013HeaderKind;
    // The bound covers a name that fills the buffer without a terminator. A name proposed through
    // SETNAMEHINT arrives here too, as it is written to the same buffer.
    result.name.assign(FileNameBuffer, strnlen(FileNameBuffer, sizeof FileNameBuffer));
    result.stopped = ReceiveResumePosition();
    result.inputSize = ReceiveInputSize();
    result.readAgain = ReadAgainNotes();
    return result;
}

ReceiveResult Receive(const ReceiveRequest &request) {
    EndWaiter waiter(request.observer);
    const StartOutcome start = StartReceiveWith(request, &waiter);
    // Without a task no end message would come, and wait() would not return.
    if (start != StartOutcome::Started) {
        ReceiveResult result;
        result.start = start;
        return result;
    }
    waiter.wait(request.whileRunning, request.pollInterval);
    ReceiveResult result = CollectReceive();
    // Which of the two is set tells how the transfer ended: transferDone fills doneFlag,
    // openFailed fills openFailure.
    result.doneFlag = waiter.done();
    result.openFailure = waiter.failed();
    TransferMode = ModeIdle;
    return result;
}

SendResult Send(const SendRequest &request) {
    EndWaiter waiter(request.observer);
    SendResult result;
    result.start = StartSendWith(request, &waiter);
    if (result.start != StartOutcome::Started)
        return result;
    waiter.wait(request.whileRunning, request.pollInterval);
    result.doneFlag = waiter.done();
    result.openFailure = waiter.failed();
    TransferMode = ModeIdle;
    return result;
}

// Call it after the task has ended, as ReleaseCodingPlugin keeps the library while one is alive.
// Fetch CodingPluginNameHint before, since it is empty once the library is released.
void ReleaseTransfer() {
    ReleaseDataStore();
    ReleaseCodingPlugin();
    TransferMode = ModeIdle;
}

} // namespace bandix
