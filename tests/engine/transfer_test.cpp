/*
 * Runs small routines as transfer tasks and checks how a transfer starts, ends and reports to its
 * observer. A test sets the transfer up, starts the routine on its task, waits for the end message
 * and then looks at the done flag, the open failure or the written samples. The engine's settings
 * are globals shared by the tests, so a test that changes the device or the volume puts it back.
 * The volume tests also make the routine and the test thread take turns through one mutex, one
 * condition variable and a stage number.
 */
#include <stdexcept>
#include <thread>

#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "engine_run.h"

namespace bandix {
namespace {
using namespace test;
using Bytes = std::vector<std::uint8_t>;

// Has no exit of its own: the transfer has to end it from inside ReadSwing.
void ReadForever() {
    for (;;)
        ReadSwing();
}

void WriteAWhile() {
    for (int i = 0; i < 100; ++i)
        WriteSwing(100);
}

// A plain return counts as success, so a transfer with this routine reports done as 1.
void ReturnAtOnce() {}

// After an open failure no end follows, and the owner can start the next
// transfer the moment the failure arrives.
struct OpenFailure {
    const char *name;
    std::uint8_t mode;
    std::int16_t device;
    const char *file;  // in the temporary folder
    int code;
};

const OpenFailure OpenFailures[] = {
    {"receive from a missing file", ModeReceive, WaveFileId, "missing.wav", ErrInvalidHandle},
    {"receive from a file of the wrong format", ModeReceive, WaveFileId, "stereo.wav", ErrNotSupported},
    {"send into a missing folder", ModeSend, WaveFileId, "none/out.wav", ErrInvalidHandle},
    {"receive from device 0", ModeReceive, 0, "", ErrNoDevice},
    {"receive from the default device", ModeReceive, WaveMapperId, "", ErrNoDevice},
    {"send to device 0", ModeSend, 0, "", ErrNoDevice},
    {"send to the default device", ModeSend, WaveMapperId, "", ErrNoDevice},
};

// Starts the next transfer from inside the failure report.
class RestartingObserver : public RecordingObserver {
public:
    // The restart comes before the base class records the failure, so `restarted` already has its
    // value when the test's wait for that record is over.
    void openFailed(int code) override {
        TransferMode = ModeReceive;
        WaveInId = WaveFileId;
        WaveFilePath = next;
        restarted = StartTransfer(ReturnAtOnce, &second);
        RecordingObserver::openFailed(code);
    }
    std::string next;
    bool restarted = false;
    // A separate observer for the second transfer keeps its end message out of the first one's
    // count, which has to stay at 1.
    RecordingObserver second;
};

TEST(TransferTask, OpenFailureEndsWithoutTransferDone) {
    ASSERT_EQ(InstalledWaveDevice(), nullptr);
    TempDir dir;
    WriteWave(dir.file("good.wav"), {1, 2, 3});
    auto file = ReadFileBytes(dir.file("good.wav"));
    // Offset 22 is the low byte of the channel count: 12 bytes of RIFF head, 8 of chunk head and 2
    // of format tag lie before it. Only this field changes, so the file is otherwise still well
    // formed.
    file[22] = 2;  // channels
    WriteFileBytes(dir.file("stereo.wav"), file);

    for (const OpenFailure &c : OpenFailures) {
        SCOPED_TRACE(c.name);
        RestartingObserver obs;
        obs.next = dir.file("good.wav");
        WaveFilePath = dir.file(c.file);
        // Both ids get the case's device; the mode decides which of the two is used.
        WaveInId = c.device;
        WaveOutId = c.device;
        ASSERT_TRUE(CreateDataStore(32768));
        DataPos = 0;
        DataSize = 0;
        TransferMode = c.mode;
        // The start itself succeeds even though the device or file cannot be opened; the failure
        // arrives through the observer.
        ASSERT_TRUE(StartTransfer(c.mode == ModeReceive ? ReadForever : WriteAWhile, &obs));
        ASSERT_TRUE(obs.waitForEnd());
        EXPECT_EQ(obs.openFailure(), c.code);
        EXPECT_EQ(obs.endMessages(), 1);
        EXPECT_FALSE(obs.doneFlag().has_value());
        EXPECT_TRUE(obs.restarted) << "the next transfer could not start at once";
        ASSERT_TRUE(obs.second.waitForEnd());
        EXPECT_EQ(obs.second.doneFlag(), 1);
        EXPECT_EQ(obs.second.endMessages(), 1);
        EndRun();
    }
    // The ids are globals, and the last cases leave them on a device that cannot be opened.
    WaveInId = WaveFileId;
    WaveOutId = WaveFileId;
}

std::atomic<bool> Release;
// Keeps the task alive for as long as the test needs, so the second start meets a running task for
// certain and not by luck of timing.
void WaitForRelease() {
    while (!Release)
        std::this_thread::yield();
}

TEST(TransferTask, OnlyOneTaskAtATime) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), Steady(100, 200));
    RecordingObserver obs, other;
    Release = false;
    ASSERT_TRUE(BeginReceive(WaitForRelease, dir.file("in.wav"), obs));
    EXPECT_TRUE(TransferTaskAlive());
    // A refused start must leave `other` untouched: the same observer is used again below and may
    // have only one end message by then.
    EXPECT_FALSE(StartTransfer(ReturnAtOnce, &other));
    Release = true;
    ASSERT_TRUE(obs.waitForEnd());
    EXPECT_FALSE(TransferTaskAlive());
    EXPECT_FALSE(CancelTransfer()) << "a cancel with no live task";
    EXPECT_TRUE(StartTransfer(ReturnAtOnce, &other));
    ASSERT_TRUE(other.waitForEnd());
    EXPECT_EQ(obs.doneFlag(), 1);
    EXPECT_EQ(other.endMessages(), 1);
    EndRun();
}

TEST(TransferTask, NoMemoryForTheWaveBufferEndsAsAFailure) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), Steady(100, 200));
    for (std::uint8_t mode : {ModeReceive, ModeSend}) {
        SCOPED_TRACE(mode == ModeReceive ? "receive" : "send");
        RecordingObserver obs;
        // The limit is exactly the size of the store, so creating the store succeeds and the next
        // request for memory, made by the task, fails.
        SetEngineMemoryLimit(32768);  // the store, no more
        if (mode == ModeReceive)
            ASSERT_TRUE(BeginReceive(ReadForever, dir.file("in.wav"), obs));
        else
            ASSERT_TRUE(BeginSend(WriteAWhile, dir.file("out.wav"), obs, Bytes(32768)));
        ASSERT_TRUE(obs.waitForEnd());
        EXPECT_EQ(obs.doneFlag(), 0);
        EXPECT_EQ(obs.endMessages(), 1);
        // Running out of memory is reported through the done flag as 0, not as a failure to open.
        EXPECT_FALSE(obs.openFailure().has_value());
        EXPECT_EQ(EngineMemoryInUse(), 32768u) << "the task kept memory after its end";
        EndRun();
    }
}

void ThrowAfterASwing() {
    ReadSwing();
    throw std::runtime_error("a routine's own failure");
}

// Throws an int, which no handler for std::exception would catch, so this covers more than the
// runtime_error above.
void ThrowWhileSending() {
    WriteSwing(10);
    throw 42;
}

// Anything else a routine throws ends the transfer as a failure with its
// one end message, instead of ending the program.
TEST(TransferTask, AForeignExceptionEndsTheTransferAsAFailure) {
    auto received = RunReceiveSamples(ThrowAfterASwing, Steady(100, 200) + Steady(100, 56));
    EXPECT_EQ(received.done, 0);
    EXPECT_EQ(received.endMessages, 1);
    auto sent = RunSend(ThrowWhileSending, {});
    EXPECT_EQ(sent.done, 0);
    EXPECT_EQ(sent.endMessages, 1);
    EXPECT_FALSE(TransferTaskAlive());
}

// --- status texts ------------------------------------------------------------

const char Forty[] = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
// Collects what the status calls return, in call order. The routines append to it on the task and
// the test reads it after the run, so a test clears it first.
std::vector<std::int16_t> Lengths;

void ShowTexts() {
    Lengths.push_back(ShowStatus(TextOrNumber{16}));
    Lengths.push_back(ShowStatus(Forty));
    Lengths.push_back(ShowStatus("Lesefehler \xE4"));  // code page 1252
}

void AttachTexts() {
    Lengths.push_back(AttachSendStatus(TextOrNumber{22}));
    WriteSwing(5000);
    Lengths.push_back(AttachSendStatus(Forty));
}

// The lengths count code page 1252 bytes: the last text has 11 characters and one byte for the
// umlaut, which makes 12, although the observer gets it as UTF-8 with 13. The text of 40
// characters is cut to 31.
TEST(TransferTask, StatusTextsByNumberAndCutTo31) {
    Lengths.clear();
    auto r = RunReceiveSamples(ShowTexts, Steady(10, 128));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.status, (std::vector<std::string>{"Suche...", std::string(Forty, 31), "Lesefehler ä"}));
    EXPECT_EQ(Lengths, (std::vector<std::int16_t>{8, 31, 12}));
    EXPECT_EQ(StatusTextCp1252(), "Lesefehler \xE4");
}

// The calls still return the lengths of their texts, cut to 31 where needed, although the observer
// is shown none of them.
TEST(TransferTask, SendToTheFileShowsNoAttachedText) {
    Lengths.clear();
    auto r = RunSend(AttachTexts, {});
    EXPECT_EQ(r.done, 1);
    EXPECT_TRUE(r.status.empty());
    EXPECT_EQ(Lengths, (std::vector<std::int16_t>{19, 31}));
}

TEST(TransferTask, LoadStatusText) {
    // Holds the longest text, 31 characters, and its terminating zero.
    char slot[32];
    EXPECT_EQ(LoadStatusText(slot, TextOrNumber{110}), 12);
    EXPECT_STREQ(slot, "Abgebrochen!");
    EXPECT_EQ(LoadStatusText(slot, TextRef(Forty)), 31);
    EXPECT_EQ(std::string(slot), std::string(Forty, 31));
    EXPECT_EQ(LoadStatusText(slot, TextRef("")), 0);
    EXPECT_STREQ(slot, "");
}

// --- a volume change during a send -------------------------------------------

std::mutex HandMutex;
// Used with HandMutex, which guards Stage. Both sides wait with a predicate on Stage, so a
// notification sent before the other side waits is not lost.
std::condition_variable Hand;
int Stage = 0;  // 1: the routine waits for the change, 2: it has been made

void WriteAroundAChange() {
    for (int i = 0; i < 200; ++i) {
        WriteSwing(10);
        // The pause falls behind the 100th swing, so swings 0 to 99 are written at the old volume
        // and 100 to 199 at the new one.
        if (i == 99) {
            std::unique_lock<std::mutex> lock(HandMutex);
            Stage = 1;
            Hand.notify_all();
            Hand.wait(lock, [] { return Stage == 2; });
        }
    }
}

// The full level of each swing of 10 samples (its last sample), centred.
std::vector<int> SwingLevels(const Bytes &samples) {
    // Samples 9, 19, 29 and so on end the swings of 10. They lie well behind the stepped edge,
    // which takes the first four samples of a swing.
    std::vector<int> levels;
    for (std::size_t at = 9; at < samples.size(); at += 10)
        levels.push_back(samples[at] - 128);
    return levels;
}

TEST(TransferTask, VolumeChangeDuringASendTakesEffect) {
    TempDir dir;
    RecordingObserver obs;
    Stage = 0;
    ASSERT_TRUE(BeginSend(WriteAroundAChange, dir.file("out.wav"), obs));
    {
        std::unique_lock<std::mutex> lock(HandMutex);
        Hand.wait(lock, [] { return Stage == 1; });
        SetVolume(7);
        Stage = 2;
        Hand.notify_all();
    }
    ASSERT_TRUE(obs.waitForEnd());
    EndRun();
    EXPECT_EQ(obs.doneFlag(), 1);
    // The 200 swings, then the send's end: a closing wave of two swings of
    // 10, at the volume in force, and the quiet tail.
    const Bytes written = ReadWaveSamples(dir.file("out.wav"));
    ASSERT_EQ(StripSignalEnd(written, 10).size(), 2000u);
    // 2020 samples are the 200 swings of 10 and the closing wave of 2 times 10; the quiet tail is
    // left out.
    auto levels = SwingLevels(Bytes(written.begin(), written.begin() + 2020));
    ASSERT_EQ(levels.size(), 202u);
    for (int i = 0; i < 202; ++i) {
        // Volume 4 gives a level of 32 and volume 7 one of 98. Even swings lie below the centre
        // line, odd ones above.
        int magnitude = i < 100 ? 32 : 98;
        EXPECT_EQ(levels[i], i % 2 ? magnitude : -magnitude) << "swing " << i;
    }
    Volume = 4;
}

std::atomic<bool> Hammered;
// The first 20000 swings race with the volume changes. The flag then stops the other thread's
// loop, and the last ten swings wait until the final change has been made.
void WriteWhileHammered() {
    for (int i = 0; i < 20000; ++i)
        WriteSwing(10);
    Hammered = true;
    std::unique_lock<std::mutex> lock(HandMutex);
    Stage = 1;
    Hand.notify_all();
    Hand.wait(lock, [] { return Stage == 2; });
    for (int i = 0; i < 10; ++i)
        WriteSwing(10);
}

// Changes racing with the swings: every swing keeps its polarity, and the
// last change is never lost.
TEST(TransferTask, VolumeChangesRacingASend) {
    TempDir dir;
    RecordingObserver obs;
    Stage = 0;
    Hammered = false;
    ASSERT_TRUE(BeginSend(WriteWhileHammered, dir.file("out.wav"), obs));
    // Runs through the volumes 1 to 7 and starts again at 1 after 7.
    for (int v = 1; !Hammered; v = v % 7 + 1)
        SetVolume(v);
    {
        std::unique_lock<std::mutex> lock(HandMutex);
        Hand.wait(lock, [] { return Stage == 1; });
        SetVolume(5);
        Stage = 2;
        Hand.notify_all();
    }
    ASSERT_TRUE(obs.waitForEnd());
    EndRun();
    EXPECT_EQ(obs.doneFlag(), 1);
    auto samples = StripSignalEnd(ReadWaveSamples(dir.file("out.wav")), 10);
    ASSERT_EQ(samples.size(), 20010u * 10);
    // The levels of the volumes 1 to 7, twice the square of each: volume 5 gives 50.
    const std::vector<int> allowed = {2, 8, 18, 32, 50, 72, 98};
    int wrong = 0;
    for (std::size_t s = 0; s < 20010; ++s) {
        int sign = s % 2 ? 1 : -1;
        // Past the edge every sample is the full level of the swing's own polarity.
        for (std::size_t k = 4; k < 10; ++k) {
            // Multiplying by the sign makes the level positive when the swing has its proper
            // polarity, so a flipped swing gives a negative number and is not found in the list.
            int level = (samples[s * 10 + k] - 128) * sign;
            if (std::find(allowed.begin(), allowed.end(), level) == allowed.end())
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    auto levels = SwingLevels(samples);
    // The last ten swings follow the change to volume 5, so they must have its level of 50 and
    // none left over from the race.
    for (std::size_t i = 20000; i < 20010; ++i)
        EXPECT_EQ(levels[i], i % 2 ? 50 : -50) << "swing " << i;
    Volume = 4;
}

} // namespace
} // namespace bandix
