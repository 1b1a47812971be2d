// Whole-process figures of bandix-cli on long recordings: an hour (and four)
// of KC85 signal as a 44.1 kHz 16-bit stereo and a 96 kHz 24-bit stereo
// recording, and the hour in the fixed format, received with
// `bandix-cli receive --all -c kc85` on one core. Prints the wall time, the
// multiple of real time and the peak resident memory of each case (the
// best of three runs). The recordings are made in a temporary folder and
// removed (they take several gigabytes); `--quick` leaves out the four hours and the 96 kHz ones,
// `--write FILE` only writes the hour at 44.1 kHz (for a profiler), `--write-96 FILE` the hour at
// 96 kHz 24 bit stereo,
// `--write-fixed FILE` only the hour in the fixed format.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "encoders/encoders.h"
#include "engine/wave_file.h"

namespace {

using namespace bandix;
using namespace bandix::bench;
namespace fs = std::filesystem;

struct Figures {
    int exitCode = -1;
    double seconds = 0, cpu = 0, peakMiB = 0;
};

// Runs bandix-cli with the arguments on core `core`; its figures. Started
// with posix_spawn, so that the child's peak memory is its own, not this
// process's (a forked child would count the pages it shares with it).
Figures RunCli(const std::vector<std::string> &args, int core) {
    Figures f;
    cpu_set_t mine, one;
    sched_getaffinity(0, sizeof mine, &mine);
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);   // the child inherits it
    std::string cli = BANDIX_CLI_PATH;
    std::vector<std::string> copy = args;
    std::vector<char *> argv{cli.data()};
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    sched_setaffinity(0, sizeof mine, &mine);
    int status = 0;
    struct rusage usage {};
    if (spawned != 0 || wait4(child, &status, 0, &usage) != child)
        return f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

// The fixed-format wave file as a recording at `rate` with `format`, stereo,
// `hours` times one after the other (each sample held to the new rate).
// Read and written in pieces: this process stays small, and its children's
// peak memory is their own.
bool WriteRecording(const std::string &fixedPath, const std::string &path, int rate, int format, int hours) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    WaveFileReader reader;
    if (reader.open(fixedPath) != 0)
        return false;
    const std::uint64_t count = reader.dataBytes();
    if (static_cast<double>(count) * hours * rate / SampleRate * 2 * 3 > 4e9)
        info.format = SF_FORMAT_RF64 | format;   // beyond what a RIFF file holds
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<int> frames;
    std::vector<std::uint8_t> piece(65536);
    bool ok = true;
    for (int h = 0; h < hours && ok; ++h) {
        ok = reader.seek(0);
        std::uint64_t at = 0;   // output frame
        std::uint64_t base = 0; // input sample of piece[0]
        std::size_t have = 0;
        for (;;) {
            const std::uint64_t i = at * SampleRate / static_cast<std::uint64_t>(rate);
            if (i >= count || !ok)
                break;
            if (i >= base + have) {
                base += have;
                have = reader.read(piece.data(), piece.size());
                if (have == 0)
                    break;
                continue;
            }
            const int v = (piece[static_cast<std::size_t>(i - base)] - 128) << 24;
            frames.push_back(v);
            frames.push_back(v);
            ++at;
            if (frames.size() >= 131072) {
                const auto n = static_cast<sf_count_t>(frames.size() / 2);
                ok = sf_writef_int(f, frames.data(), n) == n;
                frames.clear();
            }
        }
    }
    const auto n = static_cast<sf_count_t>(frames.size() / 2);
    ok = ok && sf_writef_int(f, frames.data(), n) == n;
    return sf_close(f) == 0 && ok;
}

void Print(const char *what, double signalSeconds, const Figures &f) {
    std::printf("%-40s %8.2f s %8.2f s CPU %9.0fx %8.1f MiB  exit %d\n", what, f.seconds, f.cpu,
                signalSeconds / f.seconds, f.peakMiB, f.exitCode);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int core = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    const fs::path dir = fs::temp_directory_path() / ("bandix-recording-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string fixedPath = (dir / "hour.wav").string();
    if (SendToWaveFile(SendKC85, KC85HourFile(), fixedPath) != 1) {
        std::fprintf(stderr, "cannot make the hour of signal\n");
        fs::remove_all(dir);
        return 1;
    }
    const double hour = SignalSeconds(fixedPath);
    if (argc > 2 && std::string(argv[1]) == "--write-fixed") {
        std::error_code error;
        fs::copy_file(fixedPath, argv[2], fs::copy_options::overwrite_existing, error);
        fs::remove_all(dir);
        return error ? 1 : 0;
    }
    if (argc > 2 && (std::string(argv[1]) == "--write" || std::string(argv[1]) == "--write-96")) {
        // Only the hour at 44.1 kHz 16 bit (or 96 kHz 24 bit) stereo, to the file named, for a profiler.
        const bool high = std::string(argv[1]) == "--write-96";
        const bool written =
            WriteRecording(fixedPath, argv[2], high ? 96000 : 44100, high ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16, 1);
        fs::remove_all(dir);
        return written ? 0 : 1;
    }
    std::printf("bandix-cli receive --all -c kc85, whole process on one core (core %d); %.0f s of signal an hour\n\n",
                core, hour);
    std::printf("%-40s %10s %12s %10s %12s\n", "input", "wall", "CPU", "x real", "peak RSS");
    auto receive = [&](const std::string &path, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"receive", "-i", path, "-c", "kc85", "--all", "-o", (dir / "out").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // The best of three runs: on a busy machine a single run says more
        // about the others' load than about the program.
        Figures best;
        for (int run = 0; run < 3; ++run) {
            fs::remove_all(dir / "out");
            const Figures f = RunCli(args, core);
            if (run == 0 || (f.exitCode == best.exitCode && f.seconds < best.seconds))
                best = f;
        }
        return best;
    };
    Print("1 h fixed format (22050 Hz 8 bit mono)", hour, receive(fixedPath));
    struct Case {
        const char *name;
        int rate, format, hours;
    };
    std::vector<Case> cases = {{"1 h 44.1 kHz 16 bit stereo", 44100, SF_FORMAT_PCM_16, 1}};
    if (!quick) {
        cases.push_back({"4 h 44.1 kHz 16 bit stereo", 44100, SF_FORMAT_PCM_16, 4});
        cases.push_back({"1 h 96 kHz 24 bit stereo", 96000, SF_FORMAT_PCM_24, 1});
        cases.push_back({"4 h 96 kHz 24 bit stereo", 96000, SF_FORMAT_PCM_24, 4});
    }
    for (const Case &c : cases) {
        const std::string path = (dir / "recording.wav").string();
        if (!WriteRecording(fixedPath, path, c.rate, c.format, c.hours)) {
            std::printf("%-40s cannot be written\n", c.name);
            continue;
        }
        Print(c.name, hour * c.hours, receive(path));
        Print((std::string(c.name) + " --raw").c_str(), hour * c.hours, receive(path, {"--raw"}));
        fs::remove(path);
    }
    fs::remove_all(dir);
    return 0;
}
