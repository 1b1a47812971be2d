// The archive tools over one hour of KC85 signal: `analyze` (scan and decode
// with every block, one core) and `receive --speed-correct` against the plain
// decode of the same recording, from samples in the fixed format and from a
// 44.1 kHz 16-bit recording that has to be converted first.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "convert/convert.h"
#include "analysis/speed_correct.h"
#include "analysis/tape_analysis.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/wave_file.h"

namespace {

using namespace bandix;
using namespace bandix::cli;
using namespace bandix::bench;
using Clock = std::chrono::steady_clock;

// The decodes compare their stored count with this figure, 3160 * 128 = 404480 bytes, so a single
// lost block of 128 bytes already turns a benchmark into an error.
constexpr std::size_t PayloadBytes = KC85HourBytes;
// The tape of the speed correction runs this much fast.
constexpr double TapeSpeed = 1.08;

// Forwards to the shared one-argument ScratchPath, which puts the process id in front: "hour" and
// ".wav" become a file name ending in "-archive-hour.wav".
std::string ScratchPath(const char *name, const char *ext) {
    return bench::ScratchPath(std::string("archive-") + name + ext);
}

// The hour of signal as the KC85 encoder writes it, in memory.
const std::vector<std::uint8_t> &HourSamples() {
    // Built on the first call and kept for the rest of the process. The benchmarks fetch it ahead
    // of their timed loops, which keeps the encoding out of the figures.
    static const std::vector<std::uint8_t> samples = [] {
        const std::string path = ScratchPath("hour", ".wav");
        SendToWaveFile(SendKC85, KC85HourFile(), path);
        std::vector<std::uint8_t> out = ReadWaveFile(path);
        std::filesystem::remove(path);
        return out;
    }();
    return samples;
}

// The same hour played TapeSpeed fast.
const std::vector<std::uint8_t> &FastHourSamples() {
    static const std::vector<std::uint8_t> samples = [] {
        const auto &in = HourSamples();
        std::vector<float> f(in.size());
        // Bytes centred on 128 become floats around zero: 0 gives -1.0, 128 gives 0 and 255 gives
        // about 0.992.
        for (std::size_t i = 0; i < in.size(); ++i)
            f[i] = (static_cast<float>(in[i]) - 128.0f) / 128.0f;
        // Fewer samples come out than go in: 1,080,000 shrink to 1,000,000, and the extra 1024
        // leave room at the end. `done` receives the number really written, and only those are
        // copied below.
        std::vector<float> o(static_cast<std::size_t>(static_cast<double>(in.size()) / TapeSpeed) + 1024);
        std::size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // With an input rate of 1.08 against an output rate of 1, the signal is squeezed into
        // fewer samples. Read at the unchanged sample rate, its waves are shorter, as from a tape
        // that runs fast.
        soxr_oneshot(TapeSpeed, 1.0, 1, f.data(), f.size(), nullptr, o.data(), o.size(), &done, &io, nullptr, nullptr);
        std::vector<std::uint8_t> out(done);
        // Resampling can overshoot the input's range, so the value is clamped before the cast:
        // -1.02 gives -130 + 128 = -2, which is stored as 0 and does not wrap round to 254.
        for (std::size_t i = 0; i < done; ++i)
            out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(o[i] * 127.0f) + 128, 0L, 255L));
        return out;
    }();
    return samples;
}

// The fast hour as a 44.1 kHz 16-bit file, as a digitised tape comes.
const std::string &FastHourFile() {
    static const std::string path = [] {
        const auto &in = FastHourSamples();
        std::string p = ScratchPath("fast44k", ".wav");
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *file = sf_open(p.c_str(), SFM_WRITE, &info);
        std::vector<short> chunk;
        // Going piece by piece keeps at most 131072 shorts in memory, not the whole doubled
        // recording.
        for (std::size_t at = 0; at < in.size(); at += 65536) {
            chunk.clear();
            for (std::size_t i = at; i < std::min(in.size(), at + 65536); ++i) {
                // The result fits 16 bits at both ends: 0 becomes -32768, 128 becomes 0 and 255
                // becomes 32512.
                const short v = static_cast<short>((in[i] - 128) * 256);
                // Each sample goes out twice, which doubles the sample rate and leaves the speed
                // of the tape as it was.
                chunk.push_back(v);
                chunk.push_back(v);
            }
            sf_write_short(file, chunk.data(), static_cast<sf_count_t>(chunk.size()));
        }
        sf_close(file);
        std::atexit([] { std::filesystem::remove(FastHourFile()); });
        return p;
    }();
    return path;
}

double HourSeconds(const std::vector<std::uint8_t> &samples) { return static_cast<double>(samples.size()) / SampleRate; }

// The plain decode from samples in memory; the bytes stored, -1 on failure.
std::int32_t Decode(const std::vector<std::uint8_t> &samples) { return ReceiveSamples(ReceiveKC85, samples); }

// What `receive --speed-correct -c kc85` does before the decode.
std::vector<std::uint8_t> SpeedCorrected(const std::vector<std::uint8_t> &samples) {
    // Planning only measures the recording, here against the KC85 shape alone; applying the plan
    // writes the result to a separate vector, so the shared samples stay unchanged for the next
    // iteration.
    SpeedCorrection plan = PlanSpeedCorrection(samples.data(), samples.size(), {FindCodingShape("kc85")});
    std::vector<std::uint8_t> out;
    ApplySpeedCorrection(samples, plan, out);
    return out;
}

// Each call overwrites the counters, so after several iterations they show the last one. For 3600
// s of signal handled in 2 s, s_per_hour is 2 and x_real_time is 1800.
void SetFigures(benchmark::State &state, double signalSeconds, double seconds) {
    state.counters["signal_s"] = signalSeconds;
    state.counters["s_per_hour"] = seconds / signalSeconds * 3600;
    state.counters["x_real_time"] = signalSeconds / seconds;
}

void Analyze(benchmark::State &state) {
    const auto &samples = HourSamples();
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        TapeAnalysis a = AnalyzeTape(samples);
        // The time is taken while `a` is still alive, so freeing the analysis is not counted.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        blocks = a.blocks.size();
        state.SetIterationTime(seconds);
        SetFigures(state, HourSeconds(samples), seconds);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(Analyze)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline for the corrected decode: the same fast samples go straight to the decoder, which
// has to cope with the 8 % by itself.
void PlainDecode(benchmark::State &state) {
    const auto &samples = FastHourSamples();
    for (auto _ : state) {
        auto start = Clock::now();
        std::int32_t stored = Decode(samples);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A failed receive gives -1 and an incomplete one gives too few bytes, so this one
        // comparison catches both.
        if (stored != static_cast<std::int32_t>(PayloadBytes))
            state.SkipWithError("the plain decode failed");
        state.SetIterationTime(seconds);
        SetFigures(state, HourSeconds(samples), seconds);
    }
}
BENCHMARK(PlainDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void SpeedCorrectedDecode(benchmark::State &state) {
    const auto &samples = FastHourSamples();
    for (auto _ : state) {
        auto start = Clock::now();
        // Correction and decode share one time span, so the difference from PlainDecode shows what
        // the correction costs, together with any change in decoding time it brings.
        std::vector<std::uint8_t> corrected = SpeedCorrected(samples);
        std::int32_t stored = Decode(corrected);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (stored != static_cast<std::int32_t>(PayloadBytes))
            state.SkipWithError("the corrected decode failed");
        state.SetIterationTime(seconds);
        SetFigures(state, HourSeconds(samples), seconds);
    }
}
BENCHMARK(SpeedCorrectedDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The correction alone: the leaders measured, the recording resampled.
void SpeedCorrectionAlone(benchmark::State &state) {
    const auto &samples = FastHourSamples();
    for (auto _ : state) {
        auto start = Clock::now();
        SpeedCorrection plan = PlanSpeedCorrection(samples.data(), samples.size(), {FindCodingShape("kc85")});
        // Read from the same start as the total below, so plan_s is part of that total; the rest
        // is the resampling.
        const double planned = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<std::uint8_t> out;
        ApplySpeedCorrection(samples, plan, out);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        SetFigures(state, HourSeconds(samples), seconds);
        state.counters["plan_s"] = planned;
        state.counters["cuts"] = static_cast<double>(plan.cuts.size());
    }
}
BENCHMARK(SpeedCorrectionAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// From the 44.1 kHz 16-bit file: conversion and decode, with and without correction.
void Converted(benchmark::State &state, bool correct) {
    const std::string &path = FastHourFile();
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::uint8_t> samples;
        ConvertToFixedFormat(path, Channel::Mix, samples);
        if (correct)
            samples = SpeedCorrected(samples);
        std::int32_t stored = Decode(samples);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (stored != static_cast<std::int32_t>(PayloadBytes))
            state.SkipWithError("the decode failed");
        state.SetIterationTime(seconds);
        // The length comes from the samples that the file was made from, so the figures relate to
        // the same signal length as those of the in-memory benchmarks.
        SetFigures(state, HourSeconds(FastHourSamples()), seconds);
    }
}
BENCHMARK_CAPTURE(Converted, plain, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Converted, speed_corrected, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
