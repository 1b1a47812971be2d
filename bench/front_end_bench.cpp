// The front end's chain alone, without the file and without a decoder: a
// minute of a KC85-like signal (whole swings of 1200 and 2400 Hz, a little
// noise) as stereo frames in memory, read through RecordingSource at the
// common rates; 16-bit frames as an 8- or 16-bit recording gives them,
// float frames as a 24-bit one does. Prints the multiple of real time on
// one thread (`x_real`).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convert/front_end.h"

namespace {

using namespace bandix::cli;

constexpr double Seconds = 60;

// The signal at `rate`, interleaved left and right, full scale 1.
std::vector<float> Signal(int rate) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::bernoulli_distribution bit(0.5);
    const auto frames = static_cast<std::size_t>(Seconds * rate);
    std::vector<float> out;
    out.reserve(2 * frames);
    double phase = 0, frequency = 1200;
    while (out.size() < 2 * frames) {
        const float v = 0.4f * static_cast<float>(std::sin(phase)) + noise(random);
        out.push_back(v);
        out.push_back(0.9f * v);
        phase += 2 * M_PI * frequency / rate;
        if (phase >= 2 * M_PI) {   // a whole swing ends: the next one's frequency
            phase -= 2 * M_PI;
            frequency = bit(random) ? 2400 : 1200;
        }
    }
    return out;
}

// The frames of the signal as floats or as 16-bit integers, made once.
struct Frames {
    std::vector<float> floats;
    std::vector<std::int16_t> shorts;
};

// Frames from memory, as floats or as 16-bit integers.
class MemoryReader final : public FrameReader {
public:
    MemoryReader(const Frames &frames, int rate, bool narrow) : frames_(frames), rate_(rate), narrow_(narrow) {}
    int rate() const override { return rate_; }
    int channels() const override { return 2; }
    std::uint64_t frames() const override { return (narrow_ ? frames_.shorts.size() : frames_.floats.size()) / 2; }
    bool shortSamples() const override { return narrow_; }
    std::size_t readFloat(float *dest, std::size_t count) override { return copy(frames_.floats, dest, count); }
    std::size_t readShort(std::int16_t *dest, std::size_t count) override { return copy(frames_.shorts, dest, count); }
    bool rewind() override {
        at_ = 0;
        return true;
    }

private:
    template <typename T> std::size_t copy(const std::vector<T> &from, T *dest, std::size_t count) {
        const std::size_t n = std::min(count, from.size() / 2 - at_);
        std::memcpy(dest, from.data() + 2 * at_, 2 * n * sizeof(T));
        at_ += n;
        return n;
    }
    const Frames &frames_;
    int rate_;
    bool narrow_;
    std::size_t at_ = 0;
};

void BM_FrontEnd(benchmark::State &state) {
    const auto rate = static_cast<int>(state.range(0));
    const bool narrow = state.range(1) != 0;
    Frames frames;
    frames.floats = Signal(rate);
    if (narrow) {
        for (const float v : frames.floats)
            frames.shorts.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
        frames.floats.clear();
    }
    std::vector<std::uint8_t> out(1 << 16);
    std::uint64_t samples = 0;
    for (auto _ : state) {
        std::string message;
        int code = 0;
        auto source = RecordingSource::open(std::make_unique<MemoryReader>(frames, rate, narrow), "bench",
                                            FrontEndOptions{}, message, code);
        if (!source) {
            state.SkipWithError(message.c_str());
            return;
        }
        for (std::size_t n; (n = source->read(out.data(), out.size())) > 0;)
            samples += n;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_real"] =
        benchmark::Counter(Seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}

// rate, and 16-bit frames (1) or float frames (0)
BENCHMARK(BM_FrontEnd)
    ->Args({44100, 1})
    ->Args({44100, 0})
    ->Args({48000, 1})
    ->Args({88200, 1})
    ->Args({96000, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
