// Swing measurement and synthesis over one hour of signal, as a multiple of
// real time. Each runs in the transfer task on one core; the owner waits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "engine/wave_file.h"

namespace bandix {
namespace {

// Times the engine in both directions under manual timing, so only the seconds handed to
// SetIterationTime count. WriteOneHour is the routine that sends the test signal; ReadAll is the
// routine that takes it back in and tallies it in namespace-level counters. Measure gets its
// samples from OneHour, which makes them by a send of its own and caches them, and passes them on
// in memory or sends again to a file. The sends share one scratch file name, so the steps using it
// must follow one another.
constexpr std::uint64_t HourSamples = 3600ull * SampleRate;  // 79 380 000

// The swings of a KC85-like signal: bits of 5+5 and 9+9 samples in a fixed
// pseudo-random order, a separator of 18+18 after every eight bits.
void WriteOneHour() {
    std::uint64_t left = HourSamples;
    std::uint32_t bits = 0x2545F491;
    for (int n = 0; left > 0; ++n) {
        std::int16_t swing;
        if (n % 18 >= 16) {
            swing = 18;
        } else {
            // The arithmetic wraps modulo 2^32 and the seed is fixed, so every run sends the same
            // bits. The top bit chooses the swing, as the low bits of such a generator repeat
            // after short periods.
            bits = bits * 1664525u + 1013904223u;
            swing = (bits >> 31) ? 9 : 5;
        }
        std::int16_t half[2] = {swing, swing};
        for (std::int16_t h : half) {
            // Cuts the last swing to what is left, so the total is exactly HourSamples: with 3
            // samples left, a swing of 9 is written as 3. The unsigned `left` thus cannot wrap
            // below zero.
            std::int16_t k = left < static_cast<std::uint64_t>(h) ? static_cast<std::int16_t>(left) : h;
            WriteSwing(k);
            left -= static_cast<std::uint64_t>(k);
            if (left == 0)
                break;
        }
    }
}

std::uint64_t SwingsRead, SamplesRead;
bool FullWaves;

// Neither loop has an exit, so the routine ends only from inside a read call. A read that does not
// return adds nothing to the counters.
void ReadAll() {
    if (FullWaves) {
        for (;;) {
            SamplesRead += ReadFullWave();
            SwingsRead += 2;
        }
    }
    for (;;) {
        SamplesRead += ReadSwing();
        ++SwingsRead;
    }
}

double SendOneHour(const std::string &path, int &result) {
    double seconds = 0;
    result = bench::SendToWaveFile(WriteOneHour, {}, path, &seconds);
    return seconds;
}

// One hour as the engine synthesizes it, in memory.
const std::vector<std::uint8_t> &OneHour() {
    // Built on the first call and kept, since the library may call a benchmark function several
    // times. A failed send leaves it empty for good, which Measure catches by the size.
    static std::vector<std::uint8_t> samples = [] {
        std::string path = bench::ScratchPath("engine.wav");
        int result = 0;
        SendOneHour(path, result);
        std::vector<std::uint8_t> s;
        if (result == 1)
            s = bench::ReadWaveFile(path);
        std::filesystem::remove(path);
        return s;
    }();
    return samples;
}

// Figures of one iteration that took `seconds`, averaged over the iterations.
struct Figures {
    double realTime = 0, samplesPerSecond = 0;
    void add(double seconds) {
        // Sums rates, not times: iterations of 1 s and 3 s give 3600 and 1200, reported as 2400.
        realTime += HourSamples / static_cast<double>(SampleRate) / seconds;
        samplesPerSecond += HourSamples / seconds;
    }
    void report(benchmark::State &state) const {
        state.counters["x_real_time"] = benchmark::Counter(realTime, benchmark::Counter::kAvgIterations);
        state.counters["samples_per_s"] = benchmark::Counter(samplesPerSecond, benchmark::Counter::kAvgIterations);
    }
};

void SwingSynthesis(benchmark::State &state) {
    std::string path = bench::ScratchPath("engine.wav");
    Figures figures;
    for (auto _ : state) {
        int result = 0;
        double seconds = SendOneHour(path, result);
        state.SetIterationTime(seconds);
        figures.add(seconds);
        if (result != 1) {
            state.SkipWithError("the send failed");
            break;
        }
    }
    std::filesystem::remove(path);
    figures.report(state);
}

void Measure(benchmark::State &state, bool fromFile, bool fullWaves) {
    const auto &samples = OneHour();
    if (samples.size() != HourSamples) {
        state.SkipWithError("no signal to measure");
        return;
    }
    std::string path;
    if (fromFile) {
        path = bench::ScratchPath("engine.wav");
        int result = 0;
        SendOneHour(path, result);
    }
    FullWaves = fullWaves;
    Figures figures;
    for (auto _ : state) {
        ReceiveRequest request;
        request.routine = ReadAll;
        request.waveInId = WaveFileId;
        request.waveFilePath = path;
        // The pointer is null when reading from the file, and the path is empty when reading from
        // memory.
        WaveInputSamples = fromFile ? nullptr : samples.data();
        WaveInputCount = samples.size();
        SignalLevel = 0;
        SwingsRead = SamplesRead = 0;
        // The clock spans Receive alone; releasing the data store stays outside it.
        const auto start = std::chrono::steady_clock::now();
        const ReceiveResult got = Receive(request);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // -1 stands for a receive that did not start or left no flag, so it fails the test for 0
        // below.
        const int result = got.started() && got.doneFlag ? *got.doneFlag : -1;
        state.SetIterationTime(seconds);
        figures.add(seconds);
        ReleaseDataStore();
        WaveInputSamples = nullptr;
        // The pause after the last real swing adds to the samples.
        if (result != 0 || SamplesRead < HourSamples) {
            state.SkipWithError("the signal was not measured whole");
            break;
        }
    }
    if (fromFile)
        std::filesystem::remove(path);
    // The count of the last iteration only, as the counters restart in each; a full wave counts as
    // two swings.
    state.counters["swings"] = static_cast<double>(SwingsRead);
    figures.report(state);
}

void SwingMeasurement(benchmark::State &state) { Measure(state, false, false); }
void FullWaveMeasurement(benchmark::State &state) { Measure(state, false, true); }
void SwingMeasurementFromFile(benchmark::State &state) { Measure(state, true, false); }

BENCHMARK(SwingMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FullWaveMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SwingMeasurementFromFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SwingSynthesis)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace bandix

BENCHMARK_MAIN();
