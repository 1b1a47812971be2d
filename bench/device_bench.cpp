// Figures of the sound device path, measured on the private PulseAudio server
// of the tests (started here unless PULSE_SERVER names one):
// - CPU time of this process per second of audio, sending and receiving
//   (all its threads: the transfer task, PortAudio's callback, the sound
//   server's client library);
// - the delay from a cancel to the device stopping: until the transfer has
//   ended (the stream is aborted and closed), and until the signal is last
//   heard on the monitor of the output, as a second process records it.
//
//   device_bench [SECONDS]       (default 10 seconds of audio per direction)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/portaudio_device.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

// Handed to the child processes, so they inherit the PULSE_SERVER that EnsureServer sets and talk
// to the same sound server.
extern char **environ;

namespace {

using namespace bandix;
using Clock = std::chrono::steady_clock;

// Counts the threads of this process only; the player and recorder run as processes of their own
// and do not add to it.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// This clock is common to all processes of the machine, so a time printed by the recorder can be
// compared directly with one taken here.
double MonotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Hands the end of a transfer from the engine to the thread blocked in wait(). Unlike the Waiter
// in bench_support, it does not call WaitForTransferEnd; callers do that themselves before they
// release the data store.
class Waiter : public TransferObserver {
public:
    void transferDone(int flag) override { end(flag); }
    void openFailed(int code) override {
        std::fprintf(stderr, "device_bench: the device did not open (code %d)\n", code);
        end(-1);
    }
    void showStatus() override {}
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
        return flag_;
    }

private:
    void end(int flag) {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = flag;
        // Set and notified under the lock, so wait() cannot return, and its caller cannot drop
        // this object, before notify_all has been called.
        ended_ = true;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    int flag_ = 0;
};

// A transfer routine takes no arguments, so the length is passed through this global; it has to be
// set before the transfer starts.
long AudioSamples = 0;
// The process's CPU time while the routine ran: the device open and close,
// which start and stop PortAudio, are left out.
double RoutineCpuStart = 0, RoutineCpuEnd = 0;

// A KC85-like signal: full waves of 11 and 21 samples.
void SendSignal() {
    RoutineCpuStart = ProcessCpuSeconds();
    for (long written = 0; written < AudioSamples;) {
        // The wave length changes about every 211 samples: 11 up to position 209, then 21 from
        // 220, then 11 again from 430. The last wave may run up to 20 samples past AudioSamples.
        std::int16_t wave = (written / 211) % 2 ? 21 : 11;
        WriteFullWave(wave);
        written += wave;
    }
    RoutineCpuEnd = ProcessCpuSeconds();
}

// Counts the swing lengths until they add up to AudioSamples, so the time it takes follows the
// audio and not the number of swings.
void ReceiveSignal() {
    RoutineCpuStart = ProcessCpuSeconds();
    for (long read = 0; read < AudioSamples;)
        read += ReadSwing();
    RoutineCpuEnd = ProcessCpuSeconds();
}

// Runs one transfer on the default device from start to end. The engine takes its settings from
// globals, so these are all in place before StartTransfer; the store is released only after
// WaitForTransferEnd, when the task no longer uses it.
int RunTransfer(std::uint8_t mode, TransferRoutine routine) {
    CreateDataStore(32768, true);
    DataSize = 0;
    DataPos = 0;
    WaveInId = WaveMapperId;
    WaveOutId = WaveMapperId;
    Volume = 4;
    if (mode == ModeSend)
        StartSendLevel();
    TransferMode = mode;
    Waiter waiter;
    if (!StartTransfer(routine, &waiter))
        return -1;
    int flag = waiter.wait();
    WaitForTransferEnd();
    ReleaseDataStore();
    TransferMode = ModeIdle;
    return flag;
}

// Starts args[0], which has to be a path since PATH is not searched, and returns the child's id or
// -1. The caller has to reap the child.
pid_t Spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // posix_spawn wants writable strings, so argv points into this copy, which must not change
    // size once the pointers are taken.
    std::vector<std::string> copy = args;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// --- the recording second process ---------------------------------------------

// Times in PortAudio's clock, which need not be CLOCK_MONOTONIC.
std::atomic<double> LastLoud{0};
// Tells the silence before the signal from the silence after it: with LastLoud still 0, the
// recorder would otherwise take the signal for long over. Both are atomic because PortAudio's
// callback writes them while the main loop reads.
std::atomic<bool> HeardSignal{false};

int RecordCallback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *time,
                   PaStreamCallbackFlags, void *) {
    const auto *s = static_cast<const std::uint8_t *>(input);
    // The capture time of the first sample is used where the device reports one, otherwise the
    // time of the callback.
    double start = time ? (time->inputBufferAdcTime > 0 ? time->inputBufferAdcTime : time->currentTime) : 0;
    // Silence is 128 and up to 4 steps either way still count as quiet. Later loud samples
    // overwrite earlier ones, so the last one stays; sample 128 of a buffer lies 128 / 22050 s,
    // about 5.8 ms, after its start.
    for (unsigned long i = 0; s && i < frames; ++i)
        if (s[i] > 132 || s[i] < 124) {
            LastLoud.store(start + i / 22050.0);
            HeardSignal.store(true);
        }
    return paContinue;
}

// Records the default input until the signal has been quiet for a second
// and prints when (CLOCK_MONOTONIC seconds) it was last heard.
int RecordUntilQuiet() {
    if (Pa_Initialize() != paNoError)
        return 2;
    PaStreamParameters p{};
    p.device = Pa_GetDefaultInputDevice();
    p.channelCount = 1;
    p.sampleFormat = paUInt8;
    p.suggestedLatency = 0.02;
    PaStream *stream = nullptr;
    if (p.device == paNoDevice ||
        Pa_OpenStream(&stream, &p, nullptr, 22050, 256, paNoFlag, RecordCallback, nullptr) != paNoError ||
        Pa_StartStream(stream) != paNoError)
        return 2;
    // MeasureCancel blocks on this line before it starts the signal. Stdout is a pipe there and
    // would be buffered, so without the flush the parent would go on waiting.
    std::printf("recording\n");
    std::fflush(stdout);
    double lastLoudMonotonic = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double paNow = Pa_GetStreamTime(stream);
        double now = MonotonicSeconds();
        // Moves the time to the monotonic clock by way of its age: last loud at 12.0 with the
        // stream now at 12.3 is 0.3 s ago, so at monotonic 500.0 the result is 499.7.
        lastLoudMonotonic = LastLoud - paNow + now;
        if (HeardSignal && now - lastLoudMonotonic > 1.0)
            break;
    }
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    std::printf("%.6f\n", lastLoudMonotonic);
    return 0;
}

// --- figures ------------------------------------------------------------------

void MeasureCpu(double seconds) {
    AudioSamples = static_cast<long>(seconds * 22050);
    double cpu = ProcessCpuSeconds();
    auto wall = Clock::now();
    int flag = RunTransfer(ModeSend, SendSignal);
    double sendCpu = ProcessCpuSeconds() - cpu;
    double streamCpu = RoutineCpuEnd - RoutineCpuStart;
    double sendWall = std::chrono::duration<double>(Clock::now() - wall).count();
    // The share relates CPU time to the length of the audio, not to the wall time: 0.05 s for 10 s
    // of audio is 0.5 %.
    std::printf("send:    %.1f s of audio in %.2f s; CPU while streaming %.3f s = %.2f %% of one core, "
                "with open and close %.3f s (result %d)\n",
                seconds, sendWall, streamCpu, 100 * streamCpu / seconds, sendCpu, flag);

    // Something to hear while receiving: a second process plays a signal.
    std::string self = "/proc/self/exe";
    // readlink writes no terminator; the zeroed array and the byte held back supply it.
    char path[4096] = {};
    ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    // The player gets 3 s more than is measured, to cover its start and the opening of the input.
    pid_t player = n > 0 ? Spawn({path, "--play", std::to_string(seconds + 3)}) : -1;
    cpu = ProcessCpuSeconds();
    wall = Clock::now();
    flag = RunTransfer(ModeReceive, ReceiveSignal);
    double receiveCpu = ProcessCpuSeconds() - cpu;
    streamCpu = RoutineCpuEnd - RoutineCpuStart;
    double receiveWall = std::chrono::duration<double>(Clock::now() - wall).count();
    std::printf("receive: %.1f s of audio in %.2f s; CPU while streaming %.3f s = %.2f %% of one core, "
                "with open and close %.3f s (result %d)\n",
                seconds, receiveWall, streamCpu, 100 * streamCpu / seconds, receiveCpu, flag);
    // The test matters: kill with -1 would signal every process this user may reach.
    if (player > 0) {
        kill(player, SIGTERM);
        waitpid(player, nullptr, 0);
    }
}

// Each round starts a recorder on a pipe, sends until the cancel, and compares three times of the
// monotonic clock: the cancel, the end of the transfer, and the last sound as the recorder heard
// it.
void MeasureCancel(int rounds) {
    char path[4096] = {};
    if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0)
        return;
    // Ten minutes of audio, far more than a round lasts, so it is the cancel that ends the send
    // and not the routine.
    AudioSamples = 600L * 22050;
    double worstEnd = 0, worstHeard = 0, sumEnd = 0, sumHeard = 0;
    for (int r = 0; r < rounds; ++r) {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Plain PortAudio in the recorder reports every device it probes.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char arg[] = "--record-until-quiet";
        char *argv[] = {path, arg, nullptr};
        pid_t recorder = -1;
        posix_spawn(&recorder, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go, or reading from the pipe would never see
        // its end if the recorder quits.
        close(out[1]);
        FILE *child = fdopen(out[0], "r");
        char line[64] = {};
        if (!child || !std::fgets(line, sizeof line, child))  // "recording"
            return;

        // SendSignal makes its waves itself and takes nothing from the store, so one byte is
        // enough.
        CreateDataStore(1, true);
        DataSize = 0;
        DataPos = 0;
        WaveOutId = WaveMapperId;
        Volume = 4;
        StartSendLevel();
        TransferMode = ModeSend;
        Waiter waiter;
        StartTransfer(SendSignal, &waiter);
        // The waits run from 1500 to 2048 ms over five rounds, so the cancel does not come at the
        // same point each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 137 * r));
        double cancelled = MonotonicSeconds();
        CancelTransfer();
        waiter.wait();
        double ended = MonotonicSeconds();
        WaitForTransferEnd();
        ReleaseDataStore();
        TransferMode = ModeIdle;

        double heard = 0;
        // Blocks until the recorder has heard a second of quiet and prints its time, so a round
        // lasts at least that much longer than the sound.
        if (std::fgets(line, sizeof line, child))
            heard = std::atof(line);
        std::fclose(child);
        waitpid(recorder, nullptr, 0);
        // Cancelled at 500.00, ended at 500.02 and last heard at 500.15 gives 20 ms and 150 ms.
        double toEnd = ended - cancelled, toSilence = heard - cancelled;
        std::printf("cancel %d: transfer ended after %.0f ms, signal last heard %.0f ms after the cancel\n", r + 1,
                    1000 * toEnd, 1000 * toSilence);
        worstEnd = std::max(worstEnd, toEnd);
        worstHeard = std::max(worstHeard, toSilence);
        sumEnd += toEnd;
        sumHeard += toSilence;
    }
    std::printf("cancel:  transfer ended after %.0f ms (worst %.0f), signal last heard after %.0f ms (worst %.0f)\n",
                1000 * sumEnd / rounds, 1000 * worstEnd, 1000 * sumHeard / rounds, 1000 * worstHeard);
}

// A cancelled receive ends as soon as the task sees the request; the input
// stream is stopped and closed by then.
void MeasureReceiveCancel(int rounds) {
    AudioSamples = 600L * 22050;
    double worst = 0, sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CreateDataStore(32768, true);
        DataPos = 0;
        WaveInId = WaveMapperId;
        TransferMode = ModeReceive;
        Waiter waiter;
        StartTransfer(ReceiveSignal, &waiter);
        // As for sending, the moment shifts from round to round, here from 700 to 1064 ms. No
        // recorder is needed, since only the end of the transfer is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 + 91 * r));
        double cancelled = MonotonicSeconds();
        CancelTransfer();
        int flag = waiter.wait();
        double ended = MonotonicSeconds() - cancelled;
        WaitForTransferEnd();
        ReleaseDataStore();
        TransferMode = ModeIdle;
        std::printf("receive cancel %d: ended after %.0f ms (result %d)\n", r + 1, 1000 * ended, flag);
        worst = std::max(worst, ended);
        sum += ended;
    }
    std::printf("receive cancel: ended after %.0f ms (worst %.0f)\n", 1000 * sum / rounds, 1000 * worst);
}

// Starts the tests' sound server unless the environment names one.
bool EnsureServer(std::string &folder) {
    if (std::getenv("PULSE_SERVER"))
        return true;
    folder = std::string(BANDIX_BINARY_DIR) + "/sound-server-bench";
    std::string command = std::string(BANDIX_SOURCE_DIR) + "/tests/sound-server/start '" + folder + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return false;
    char line[512];
    bool found = false;
    // Reads on to the end of the output even after the line is found, so the script can finish
    // writing and pclose gets its real exit status.
    while (std::fgets(line, sizeof line, p)) {
        const char prefix[] = "export PULSE_SERVER=";
        if (std::strncmp(line, prefix, sizeof prefix - 1) == 0) {
            std::string value = line + sizeof prefix - 1;
            // Cuts the line end. If nothing but line ends is left, npos + 1 is 0 and the value
            // becomes empty.
            value.erase(value.find_last_not_of("\r\n") + 1);
            setenv("PULSE_SERVER", value.c_str(), 1);
            found = true;
        }
    }
    // Both are needed: a script that succeeds without naming its server counts as a failure, and
    // so does one that names it and then fails.
    return pclose(p) == 0 && found;
}

} // namespace

// The program also serves as its own helper: MeasureCancel starts it as the recorder and
// MeasureCpu as the player. Both modes return before EnsureServer, so a child uses the server it
// inherited and never starts one.
int main(int argc, char **argv) {
    // Comes before the engine's device is installed, because the recorder opens PortAudio
    // directly.
    if (argc == 2 && std::strcmp(argv[1], "--record-until-quiet") == 0)
        return RecordUntilQuiet();
    InstallPortAudioDevice();
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0) {
        AudioSamples = static_cast<long>(std::atof(argv[2]) * 22050);
        return RunTransfer(ModeSend, SendSignal) == 1 ? 0 : 1;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::string ownServer;
    if (!EnsureServer(ownServer)) {
        std::fprintf(stderr, "device_bench: no sound server (tests/sound-server/start failed); nothing measured\n");
        // Ends with 0, so a machine without a sound server does not count as a failed run.
        return 0;
    }
    std::printf("device path on %s\n", std::getenv("PULSE_SERVER"));
    MeasureCpu(seconds);
    MeasureCancel(5);
    MeasureReceiveCancel(5);
    if (!ownServer.empty()) {
        std::string command = std::string(BANDIX_SOURCE_DIR) + "/tests/sound-server/stop '" + ownServer + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "device_bench: stopping the sound server failed\n");
    }
    return 0;
}
