// Transfers over real sound devices: a private PulseAudio server whose
// default output is recorded again from its default input. The other end of
// a loopback is a second process (device_peer), as a second BANDIX would be.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "decoders/decoders.h"
#include "devices/portaudio_device.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "engine/wave_device.h"
#include "sound_server.h"
#include "swing_pattern.h"
#include "support/swings.h"
#include "support/testkit.h"

// Not declared by the headers in general; it gives the peer the environment of the test.
extern char **environ;

namespace bandix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// --- receive routines ----------------------------------------------------------

using test::RecordSwings;   // with PrepareSwingRecord, support/swings.h

// Stores each swing's length as a byte, so that a cancel has data to keep.
std::atomic<long> SwingsStored{0};   // what the test may watch while the task runs

// The loop has no way out of its own: the transfer ends from within one of the engine calls, on a
// cancel or when the device fails.
void StoreSwings() {
    for (;;) {
        // Longer swings are cut to 255. The cast alone would wrap them: a swing of 300 would be
        // stored as 44.
        std::uint8_t s = static_cast<std::uint8_t>(std::min<std::uint16_t>(ReadSwing(), 255));
        AppendDataBlock(&s, 1);
        // Counted after the store has the byte, so a test that sees 2000 here finds at least 2000
        // bytes.
        ++SwingsStored;
    }
}

// Writes swings until cancelled (about ten minutes of signal).
void SendForever() {
    // The lengths run from 10 to 22 and start over, 16 on average, which makes about 20.8 million
    // samples. The tests stop it long before that.
    for (long i = 0; i < 1300000; ++i)
        WriteSwing(static_cast<std::int16_t>(10 + i % 13));
}

// --- the other end --------------------------------------------------------------

class Peer {
public:
    // The peer keeps the test's stdout and stderr, so its status lines appear in the test's own
    // output. The strings in args have to live until posix_spawn has returned, as argv points into
    // them.
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), BANDIX_DEVICE_PEER);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    // A test that stops early, or does not wait for the peer, must not leave it playing into the
    // next test's recording.
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // To be asked before wait(), which sets pid_ back to -1 once the peer has ended.
    bool started() const { return pid_ > 0; }
    // Its exit status, or -1 when it did not end within the time.
    int wait(std::chrono::milliseconds timeout) {
        auto end = Clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // Any death by signal becomes 128, apart from the peer's own 0, 1, 2 and 64.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (Clock::now() > end)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// --- fixtures -------------------------------------------------------------------

class DeviceTest : public ::testing::Test {
protected:
    // The engine's state is global to the process, so what an earlier test has set is put back
    // here: the forced format, the swing record and the counter.
    void SetUp() override {
        BANDIX_REQUIRE_SOUND_SERVER();
        ForceDeviceFormat(0, 1);
        InstallPortAudioDevice();
        test::PrepareSwingRecord({.limit = 0});
        SwingsStored = 0;
    }
    // Also runs after a failed ASSERT, when a transfer may still be going. The order matters:
    // cancel, wait for the message, wait for the task itself, and release the store last, as the
    // task may use it until then. The observer is a member and still exists here.
    void TearDown() override {
        if (TransferTaskAlive()) {
            CancelTransfer();
            observer_->waitForEnd(10000);
        }
        WaitForTransferEnd();
        ReleaseDataStore();
        TransferMode = ModeIdle;
        ForceDeviceFormat(0, 1);
    }

    // Sets everything the transfer reads before it starts. DataPos begins at 0 and grows with the
    // bytes that arrive, so received() can take it as the length.
    void startReceive(TransferRoutine routine) {
        ASSERT_TRUE(CreateDataStore(32768, true));
        DataPos = 0;
        WaveInId = WaveMapperId;
        TransferMode = ModeReceive;
        ASSERT_TRUE(StartTransfer(routine, observer_.get()));
    }

    void startSend(TransferRoutine routine, const std::vector<std::uint8_t> &data = {}) {
        // An empty send, as with SendForever, still gets a store of one byte; DataSize says that
        // nothing in it counts.
        ASSERT_TRUE(CreateDataStore(data.empty() ? 1 : data.size(), true));
        std::copy(data.begin(), data.end(), DataStoreBytes());
        DataSize = static_cast<std::int32_t>(data.size());
        DataPos = 0;
        WaveOutId = WaveMapperId;
        Volume = 4;
        StartSendLevel();
        TransferMode = ModeSend;
        ASSERT_TRUE(StartTransfer(routine, observer_.get()));
    }

    // The received bytes of the store.
    std::vector<std::uint8_t> received() const {
        // To be called before the store is released; without a store the result is empty.
        const std::uint8_t *p = DataStoreBytes();
        return p ? std::vector<std::uint8_t>(p, p + DataPos) : std::vector<std::uint8_t>{};
    }

    std::string StatusLog() const {
        std::string log;
        for (const auto &l : observer_->statusLines())
            log += "[" + l + "]";
        return log;
    }

    // Looks through all recorded lines, not just the last, and wants the whole line to match.
    bool statusSays(const std::string &text) const {
        auto lines = observer_->statusLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l == text; });
    }

    // Held by pointer so that a test can put a fresh observer in place for a second transfer.
    std::unique_ptr<test::RecordingObserver> observer_ = std::make_unique<test::RecordingObserver>();
};

// UTF-8 characters, not bytes. The mask also works where char is signed: the byte 0xA4 becomes a
// negative number, but its two top bits still give 0x80.
std::size_t Characters(const std::string &s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// --- lists and opening -----------------------------------------------------------

TEST_F(DeviceTest, ListsShowTheServersDevicesWithTheDefaultFirst) {
    WaveDevice *device = InstalledWaveDevice();
    ASSERT_NE(device, nullptr);
    for (const auto &list : {device->inputDevices(), device->outputDevices()}) {
        ASSERT_GE(list.size(), 2u) << "the default and at least one device";
        EXPECT_EQ(list[0].id, WaveMapperId);
        EXPECT_EQ(list[0].name.rfind("Standardgerät (", 0), 0u) << list[0].name;
        bool pulse = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_LE(Characters(list[i].name), 31u) << list[i].name;
            EXPECT_FALSE(list[i].name.empty());
            if (i > 0) {
                EXPECT_GE(list[i].id, 0);
                // Gaps are allowed: an id need not be the position in the list.
                EXPECT_GT(list[i].id, list[i - 1].id) << "ids rise";
            }
            pulse = pulse || list[i].name == "pulse";
        }
        EXPECT_TRUE(pulse) << "PortAudio's ALSA host sees the server as \"pulse\"";
    }
}

TEST_F(DeviceTest, UnknownDeviceFailsToOpenWithNoTransferDone) {
    ASSERT_TRUE(CreateDataStore(32768, true));
    DataPos = 0;
    WaveInId = 999;
    TransferMode = ModeReceive;
    // The start succeeds even so: the device is opened by the transfer's task, and the failure
    // arrives as a message to the observer.
    ASSERT_TRUE(StartTransfer(RecordSwings, observer_.get()));
    ASSERT_TRUE(observer_->waitForEnd(10000));
    EXPECT_EQ(observer_->openFailure(), ErrNoDevice);
    // A failed open is reported instead of the normal end, not in addition to it.
    EXPECT_FALSE(observer_->doneFlag().has_value());
    EXPECT_FALSE(InstalledWaveDevice()->errorText(ErrNoDevice).empty());
}

// --- loopback -------------------------------------------------------------------

TEST_F(DeviceTest, SwingsPlayedComeBackExactly) {
    const std::uint32_t seed = 4711;
    const int count = 3000;
    // The peer builds the same pattern from the same seed and count, so two numbers on its command
    // line are enough. The record's limit reaches half into the trailer: the whole pattern fits
    // in, with room for stray swings before it, and the receive ends while the signal still plays.
    std::vector<std::int16_t> pattern = test::SwingPattern(seed, count);
    // (A count of swings, not of samples: the silence after a signal is one
    // swing that does not end.)
    test::PrepareSwingRecord(
        {.limit = static_cast<std::size_t>(test::PatternLeaderSwings + count + test::PatternTrailerSwings / 2)});
    // Started before the peer, so that the pattern cannot pass before anything records.
    startReceive(RecordSwings);
    Peer peer({"swings", std::to_string(seed), std::to_string(count)});
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(observer_->waitForEnd(60000));
    EXPECT_EQ(observer_->doneFlag(), 1);
    EXPECT_EQ(peer.wait(10s), 0) << "the send ends as a success";
    // Searched for and not compared from the start, since the number of swings recorded before the
    // pattern is not fixed.
    EXPECT_GE(test::FindPattern(test::RecordedSwings(), pattern), 0)
        << "the " << count << " swings are found in the " << test::RecordedSwings().size() << " received";
}

// The parameter is the forced sample rate; 0 keeps the fixed format.
class DeviceKC85Test : public DeviceTest, public ::testing::WithParamInterface<int> {};

// A KC85 program sent by one BANDIX and received by another, over the
// fixed format and over a device that takes only 48000 Hz stereo.
TEST_P(DeviceKC85Test, FileComesBackIdentical) {
    BANDIX_REQUIRE_CORPUS();
    const int rate = GetParam();
    std::string path = test::CorpusFile("files/kcc/HEX-DEZ.KCC");
    std::vector<std::uint8_t> file = test::ReadFileBytes(path);
    ASSERT_EQ(file.size(), 384u);
    std::vector<std::string> args;
    // Both ends get the same format: this process by the call, the peer by its options.
    if (rate) {
        ForceDeviceFormat(rate, 2);
        args = {"--rate", std::to_string(rate), "--channels", "2"};
    }
    args.insert(args.end(), {"file", path});
    ReadAttempts = 4;
    startReceive(BuiltInReceiveRoutine(1));
    Peer peer(args);
    ASSERT_TRUE(peer.started());
    // The send is waited for first, as it lasts as long as its signal. After that the decoder must
    // end by itself within 10 seconds.
    EXPECT_EQ(peer.wait(60s), 0) << "the send ends as a success";
    ASSERT_TRUE(observer_->waitForEnd(10000)) << "the decoder has the whole file; status: " << StatusLog();
    EXPECT_EQ(observer_->doneFlag(), 1);
    EXPECT_EQ(received(), file);
}

// The names replace the plain index in the test's name. GoogleTest accepts letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, DeviceKC85Test, ::testing::Values(0, 48000),
                         [](const auto &info) { return info.param ? "Converted48000Stereo" : "FixedFormat"; });

// --- cancel ---------------------------------------------------------------------

TEST_F(DeviceTest, CancelledSendEndsAsFailureAtOnce) {
    startSend(SendForever);
    std::this_thread::sleep_for(1s);
    // Makes sure that the cancel meets a running transfer and not one that has already failed.
    ASSERT_TRUE(TransferTaskAlive());
    ASSERT_TRUE(CancelTransfer());
    // The signal would go on for minutes, so an end within 3 seconds cannot come from playing it
    // out.
    ASSERT_TRUE(observer_->waitForEnd(3000)) << "a cancel stops the device, it does not wait for it";
    EXPECT_EQ(observer_->doneFlag(), 0);
    // The cancel and the end of the task must not both report.
    EXPECT_EQ(observer_->endMessages(), 1);
}

TEST_F(DeviceTest, CancelledReceiveKeepsWhatCame) {
    Peer peer({"swings", "99", "20000"});
    ASSERT_TRUE(peer.started());
    startReceive(StoreSwings);
    auto end = Clock::now() + 10s;
    // The 20000 swings of the peer go on well past the 2000 waited for, so the cancel comes in the
    // middle of the signal.
    while (SwingsStored < 2000 && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(CancelTransfer());
    ASSERT_TRUE(observer_->waitForEnd(3000));
    EXPECT_EQ(observer_->doneFlag(), 1) << "a cancelled receive from a device is a success";
    std::vector<std::uint8_t> kept = received();
    ASSERT_GE(kept.size(), 2000u);
    // Shows that the peer's signal was stored and not mere noise: swings of exactly the leader's
    // length.
    EXPECT_GT(std::count(kept.begin(), kept.end(), test::PatternLeaderSwing), 100) << "the leader came";
}

// --- a server that goes away ---------------------------------------------------

// Resumes a frozen server and restarts a killed one for the next test.
struct ServerRestorer {
    // Declared first in its tests, so it runs after the other locals are gone but before TearDown,
    // which then has a running server again. SIGCONT comes first, so that ensure() does not meet a
    // frozen server.
    ~ServerRestorer() {
        test::SoundServer::Get().signal(SIGCONT);
        test::SoundServer::Get().ensure();
    }
};

TEST_F(DeviceTest, ServerKilledDuringReceiveEndsItWithWhatCame) {
    ServerRestorer restore;
    Peer peer({"swings", "7", "20000"});
    ASSERT_TRUE(peer.started());
    startReceive(StoreSwings);
    // On a loaded machine the peer's signal may take a while to arrive: kill
    // the server only once some of it has been stored.
    auto end = Clock::now() + 10s;
    while (SwingsStored < 200 && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(SwingsStored, 200) << "the peer's signal never arrived";
    ASSERT_TRUE(test::SoundServer::Get().signal(SIGKILL));
    ASSERT_TRUE(observer_->waitForEnd(5000)) << "the receive must not hang";
    EXPECT_EQ(observer_->doneFlag(), 1) << "the user keeps the data";
    // Which message appears depends on how the loss shows: as an error from the device or as a
    // call that does not come back.
    EXPECT_TRUE(statusSays("Wave-Gerät ausgefallen!") || statusSays("Gerät antwortet nicht"));
    EXPECT_GT(DataPos, 0);
}

TEST_F(DeviceTest, ServerKilledDuringSendEndsItAsFailure) {
    ServerRestorer restore;
    startSend(SendForever);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(test::SoundServer::Get().signal(SIGKILL));
    ASSERT_TRUE(observer_->waitForEnd(5000)) << "the send must not hang";
    // A receive in the same case ends with 1, because its data is of use. A signal cut short is
    // not.
    EXPECT_EQ(observer_->doneFlag(), 0);
    EXPECT_TRUE(statusSays("Wave-Gerät ausgefallen!") || statusSays("Gerät antwortet nicht"));
}

// A frozen server blocks every call into it; the transfer still ends, and
// once the server runs again the next transfer opens.
TEST_F(DeviceTest, FrozenServerEndsTheTransferAndTheNextOneWorks) {
    ServerRestorer restore;
    startReceive(StoreSwings);
    std::this_thread::sleep_for(1s);
    // A stopped process keeps its connections open, so calls into it get no error, they just wait.
    // That is why a single message is accepted below, where the killed server allows two.
    ASSERT_TRUE(test::SoundServer::Get().signal(SIGSTOP));
    ASSERT_TRUE(observer_->waitForEnd(6000)) << "the receive must not hang";
    EXPECT_EQ(observer_->doneFlag(), 1);
    EXPECT_TRUE(statusSays("Gerät antwortet nicht"));
    // The next transfer needs a store of its own, so the first one must be over before its store
    // goes.
    WaitForTransferEnd();
    ReleaseDataStore();

    ASSERT_TRUE(test::SoundServer::Get().signal(SIGCONT));
    // The blocked calls return now; then a device opens again.
    auto end = Clock::now() + 10s;
    std::optional<int> failure;
    do {
        // A new observer for each round, since the old one has already recorded an end and would
        // let waitForEnd return at once with the old result.
        observer_ = std::make_unique<test::RecordingObserver>();
        startSend(SendForever);
        std::this_thread::sleep_for(300ms);
        // After 300 ms an opened device is playing and has to be cancelled, or it would go on for
        // minutes. When the open has failed, there is nothing left to cancel.
        if (TransferTaskAlive())
            CancelTransfer();
        ASSERT_TRUE(observer_->waitForEnd(5000));
        WaitForTransferEnd();
        ReleaseDataStore();
        // A failed open is tried again until the 10 seconds are up, as the server may need a
        // moment after SIGCONT.
        failure = observer_->openFailure();
    } while (failure && Clock::now() < end);
    // GoogleTest evaluates the message only when the check fails, so *failure is not read while it
    // is empty.
    EXPECT_FALSE(failure.has_value()) << "open failed with " << *failure;
}

} // namespace
} // namespace bandix
