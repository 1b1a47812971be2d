// KC85 standard coding: decode and encode one hour of signal, as multiples
// of real time on the one thread of the transfer, and the peak memory that a
// transfer takes beyond its input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/wave_file.h"

namespace {

using namespace bandix;
using namespace bandix::bench;

constexpr std::size_t PayloadBytes = KC85HourBytes;

// Every allocation of the process is counted, so that the peak of one
// transfer can be told exactly (resident memory is counted too coarsely for
// a figure of about a megabyte).
std::atomic<std::size_t> HeapInUse{0}, HeapPeak{0};

void ResetHeapPeak() { HeapPeak.store(HeapInUse.load()); }

std::string ScratchPath(const char *name) { return bench::ScratchPath(std::string("kc85-") + name + ".wav"); }

int Send(const std::string &path, double &seconds) { return SendToWaveFile(SendKC85, KC85HourFile(), path, &seconds); }

// Receives from the file, or from `samples` when given; the bytes stored or -1.
std::int32_t Receive(const std::string &path, const std::uint8_t *samples, std::size_t count, double &seconds) {
    return ReceiveWave(ReceiveKC85, path, samples, count, nullptr, &seconds);
}

// The hour of signal as a wave file, made once.
const std::string &HourWave() {
    static const std::string path = [] {
        std::string p = ScratchPath("hour");
        double seconds = 0;
        if (Send(p, seconds) != 1)
            std::filesystem::remove(p);
        std::atexit([] { std::filesystem::remove(HourWave()); });
        return p;
    }();
    return path;
}

// The wave file mapped into memory; `samples` points at its data chunk.
struct MappedWave {
    void *base = MAP_FAILED;
    std::size_t length = 0;
    const std::uint8_t *samples = nullptr;
    std::size_t count = 0;

    explicit MappedWave(const std::string &path) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        length = static_cast<std::size_t>(st.st_size);
        base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (base == MAP_FAILED)
            return;
        WaveFileReader reader;  // finds the data chunk as the endpoint does
        if (reader.open(path) != 0)
            return;
        count = reader.dataBytes();
        // The engine writes the data chunk right behind a 44-byte header.
        samples = static_cast<const std::uint8_t *>(base) + (length - count - (count & 1));
        volatile std::uint8_t sink = 0;
        for (std::size_t i = 0; i < length; i += 4096)  // every page in memory now
            sink = sink + static_cast<const std::uint8_t *>(base)[i];
        (void)sink;
    }
    ~MappedWave() {
        if (base != MAP_FAILED)
            munmap(base, length);
    }
};


void KC85Encode(benchmark::State &state) {
    const std::string path = ScratchPath("encode");
    for (auto _ : state) {
        double seconds = 0;
        if (Send(path, seconds) != 1) {
            state.SkipWithError("send failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    ReportRealTime(state, SignalSeconds(path), "x_real_time");
    std::filesystem::remove(path);
}

void KC85Decode(benchmark::State &state, bool mapped) {
    const std::string &path = HourWave();
    MappedWave map(path);
    if (mapped && !map.samples) {
        state.SkipWithError("no signal");
        return;
    }
    for (auto _ : state) {
        double seconds = 0;
        std::int32_t stored = mapped ? Receive(path, map.samples, map.count, seconds) : Receive(path, nullptr, 0, seconds);
        if (stored < static_cast<std::int32_t>(PayloadBytes)) {
            state.SkipWithError("receive failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    ReportRealTime(state, SignalSeconds(path), "x_real_time");
}
void KC85DecodeFile(benchmark::State &state) { KC85Decode(state, false); }
void KC85DecodeMapped(benchmark::State &state) { KC85Decode(state, true); }

// Peak of the memory that one transfer allocates beyond what the process
// held before it (the input, mapped or in the store, is held before), against
// the goal of 2 x payload + 1 MiB.
void KC85PeakMemory(benchmark::State &state) {
    const std::string &path = HourWave();
    const std::string out = ScratchPath("memory");
    MappedWave map(path);
    double decodePeak = 0, encodePeak = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!map.samples) {
            state.SkipWithError("no signal");
            break;
        }
        std::size_t before = HeapInUse.load();
        ResetHeapPeak();
        std::int32_t stored = Receive(path, map.samples, map.count, seconds);
        decodePeak = static_cast<double>(HeapPeak.load() - before);
        // The encoder's input is the prepared store, made before it starts.
        const auto &data = KC85HourFile();
        before = HeapInUse.load() + data.size();
        ResetHeapPeak();
        int sent = Send(out, seconds);
        encodePeak = static_cast<double>(HeapPeak.load() - before);
        if (stored < static_cast<std::int32_t>(PayloadBytes) || sent != 1) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    std::filesystem::remove(out);
    const double MiB = 1024.0 * 1024.0;
    state.counters["payload_MiB"] = PayloadBytes / MiB;
    state.counters["decode_peak_MiB"] = decodePeak / MiB;
    state.counters["encode_peak_MiB"] = encodePeak / MiB;
    state.counters["goal_MiB"] = (2.0 * PayloadBytes + MiB) / MiB;
}

BENCHMARK(KC85Encode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KC85DecodeFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KC85DecodeMapped)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KC85PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The counting allocator. Kept out of line: inlined into the replaced
// operators, g++ takes the free() of a pointer from operator new for a mismatch.
namespace {
[[gnu::noinline]] void *CountedAlloc(std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (p) {
        std::size_t now = HeapInUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t peak = HeapPeak.load();
        while (now > peak && !HeapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
[[gnu::noinline]] void CountedFree(void *p) {
    if (p) {
        HeapInUse.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}
} // namespace

void *operator new(std::size_t n) {
    if (void *p = CountedAlloc(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return CountedAlloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return CountedAlloc(n); }
void operator delete(void *p) noexcept { CountedFree(p); }
void operator delete[](void *p) noexcept { CountedFree(p); }
void operator delete(void *p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void *p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { CountedFree(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { CountedFree(p); }

BENCHMARK_MAIN();
