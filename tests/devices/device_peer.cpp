// The other end of the device tests: plays a signal on the default output
// through the engine, as a second BANDIX would, and exits with 0 when the
// send ended as a success (1 a failed send, 2 the device did not open).
//
//   device_peer [--rate R --channels C] swings SEED COUNT
//   device_peer [--rate R --channels C] file PATH
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "devices/portaudio_device.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "swing_pattern.h"

namespace {

using namespace bandix;

// At file scope because a transfer routine takes no arguments. main fills it before the transfer
// starts.
std::vector<std::int16_t> Pattern;

// Steady swings before and after the pattern: the receiver has a signal before the part that
// counts, and the pattern's last swing is followed by another one instead of silence.
void SendPattern() {
    for (int i = 0; i < test::PatternLeaderSwings; ++i)
        WriteSwing(test::PatternLeaderSwing);
    for (std::int16_t s : Pattern)
        WriteSwing(s);
    for (int i = 0; i < test::PatternTrailerSwings; ++i)
        WriteSwing(test::PatternLeaderSwing);
}

// Turns the engine's messages into something main can block on. Both ways a transfer can end go
// through finish(), and a flag of -1 marks the device that did not open, apart from the engine's 0
// for a failure.
class Waiter : public TransferObserver {
public:
    void transferDone(int flag) override { finish(flag, 0); }
    void openFailed(int code) override { finish(-1, code); }
    void showStatus() override { std::fprintf(stderr, "device_peer: %s\n", StatusTextUtf8().c_str()); }
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition also covers an end that was reported before main got here, and wakeups
        // without a cause.
        ended_cv_.wait(lock, [this] { return ended_; });
        return flag_;
    }
    // To be read after wait() has returned: finish() sets the code under the lock before it sets
    // ended_.
    int code() const { return code_; }

private:
    void finish(int flag, int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = flag;
        code_ = code;
        ended_ = true;
        ended_cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    int flag_ = 0, code_ = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: device_peer [--rate R --channels C] swings SEED COUNT | file PATH\n");
    // The usual exit status for wrong usage, apart from the 0, 1 and 2 of a transfer.
    return 64;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // 0 leaves the device format alone; the channels count only together with a rate.
    double rate = 0;
    int channels = 1;
    // Options come in pairs of name and value, so two words must be left before args[1] is read.
    // The first word without "--" ends them.
    while (args.size() >= 2 && args[0].rfind("--", 0) == 0) {
        if (args[0] == "--rate")
            rate = std::atof(args[1].c_str());
        else if (args[0] == "--channels")
            channels = std::atoi(args[1].c_str());
        else
            return Usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    std::vector<std::uint8_t> data;
    TransferRoutine routine = nullptr;
    if (args.size() == 3 && args[0] == "swings") {
        Pattern = test::SwingPattern(static_cast<std::uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10)),
                                     std::atoi(args[2].c_str()));
        routine = SendPattern;
    } else if (args.size() == 2 && args[0] == "file") {
        std::ifstream in(args[1], std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
        // A file that could not be opened ends here; an empty one goes on with no data.
        if (!in.good() && !in.eof())
            return Usage();
        routine = BuiltInSendRoutine(1);
    } else {
        return Usage();
    }
    if (rate > 0)
        ForceDeviceFormat(rate, channels);
    InstallPortAudioDevice();
    // At least one byte, also for the swings, which come from Pattern and not from the store.
    // DataSize below holds the real length, 0 in that case.
    CreateDataStore(data.empty() ? 1 : data.size(), true);
    if (!data.empty())
        std::memcpy(DataStoreBytes(), data.data(), data.size());
    DataSize = static_cast<std::int32_t>(data.size());
    DataPos = 0;
    WaveOutId = WaveMapperId;
    Volume = 4;
    // The settings are globals shared with the transfer, so they are complete before
    // StartTransfer.
    StartSendLevel();
    TransferMode = ModeSend;
    Waiter waiter;
    if (!StartTransfer(routine, &waiter))
        return 1;
    int flag = waiter.wait();
    // The message comes from a transfer that may still be finishing. The store and the waiter have
    // to last until it is really over.
    WaitForTransferEnd();
    ReleaseDataStore();
    if (flag < 0) {
        std::fprintf(stderr, "device_peer: the output did not open (code %d)\n", waiter.code());
        return 2;
    }
    // The engine's flag is 1 for a success, the exit status 0.
    return flag ? 0 : 1;
}
