// Z1013, BASICODE and automatic recognition: decode and encode speed in
// multiples of real time, over about an hour of signal each, through the
// wave file endpoint; recognition listens to an hour of noise before it
// finds a KC85 file. The transfer runs on one thread; the caller only waits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/wave_file.h"

namespace {

using namespace bandix;
using namespace bandix::bench;

// The bytes received from the wave file, or nothing when the receive failed.
Bytes Receive(TransferRoutine routine, const std::string &path) {
    Bytes got;
    ReceiveWave(routine, path, nullptr, 0, &got);
    return got;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng() >> 24);
    return v;
}

// About an hour of Z1013 blocks without a header (the first block neither
// carries the marker nor loads at 0x1000).
Bytes Z1013Hour() {
    Bytes data = RandomBytes(28000 * 32, 1);
    data[0] = data[1] = 0;
    data[13] = 0;
    return data;
}

// About an hour of BASICODE text: printable characters in lines of 60.
Bytes BasicodeHour() {
    Bytes text = RandomBytes(400000, 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = i % 61 == 60 ? 0x0D : static_cast<std::uint8_t>(0x20 + text[i] % 0x5F);
    return text;
}

// A KC85 machine program of 4 KiB.
Bytes KCProgram() {
    Bytes f = RandomBytes(128 + 4096, 3);
    std::fill(f.begin(), f.begin() + 128, 0);
    std::memcpy(f.data(), "BENCH   COM", 11);
    f[16] = 2;
    f[17] = 0x00, f[18] = 0x10;   // 0x1000 .. 0x2000
    f[19] = 0x00, f[20] = 0x20;
    return f;
}

struct Coding {
    const char *name;
    TransferRoutine send, receive;
    Bytes (*data)();
};
const Coding Z1013 = {"z1013", SendZ1013, ReceiveZ1013, Z1013Hour};
const Coding Basicode = {"basicode", SendBasicode, ReceiveBasicode, BasicodeHour};

std::string WavePath(const char *name) {
    return (std::filesystem::temp_directory_path() / (std::string("bandix-z1013bc-bench-") + name + ".wav")).string();
}

void Encode(benchmark::State &state, const Coding *c) {
    BenchmarkEncode(state, c->send, c->data(), WavePath(c->name));
}

void Decode(benchmark::State &state, const Coding *c) {
    BenchmarkDecode(state, c->send, c->receive, c->data(), WavePath(c->name));
}

// An hour of white noise (Gaussian, 20 steps of 8 bits around the centre
// line), then a KC85 file: recognition keeps restarting its window until the
// KC85 leader comes, then the KC85 decoder reads the file.
void DetectAfterNoise(benchmark::State &state) {
    const Bytes program = KCProgram();
    const std::string kcPath = WavePath("kc85");
    if (SendToWaveFile(SendKC85, program, kcPath) != 1) {
        state.SkipWithError("send failed");
        return;
    }
    const Bytes kc = ReadWaveFile(kcPath);
    std::filesystem::remove(kcPath);
    const std::string path = WavePath("detect");
    {
        WaveFileWriter writer;
        writer.create(path);
        std::mt19937 rng(4);
        std::normal_distribution<double> noise(128.0, 20.0);
        Bytes chunk(SampleRate);
        for (int second = 0; second < 3600; ++second) {
            for (auto &s : chunk)
                s = static_cast<std::uint8_t>(std::clamp(noise(rng), 0.0, 255.0));
            writer.write(chunk.data(), chunk.size());
        }
        writer.write(kc.data(), kc.size());
        writer.finish(true);
    }
    for (auto _ : state)
        if (Receive(DetectCoding, path) != program)
            state.SkipWithError("the KC85 file was not found behind the noise");
    const double seconds = SignalSeconds(path);
    std::filesystem::remove(path);
    ReportRealTime(state, seconds, "x_realtime");
}

BENCHMARK_CAPTURE(Encode, z1013, &Z1013)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, z1013, &Z1013)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, basicode, &Basicode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, basicode, &Basicode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectAfterNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
