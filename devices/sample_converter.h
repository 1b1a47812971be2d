// Conversion between the fixed format (22050 Hz, 8-bit unsigned, mono) and
// the format of a sound device that cannot take it itself: float samples at
// the device's rate, one or more channels. Used inside the device callbacks,
// so it allocates only while its scratch space grows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

namespace bandix {

// Device frames in, fixed-format samples out. The channels are mixed.
class InputConverter {
public:
    InputConverter(double deviceRate, int channels);
    ~InputConverter();
    InputConverter(const InputConverter &) = delete;
    InputConverter &operator=(const InputConverter &) = delete;
    bool ok() const { return resampler_ != nullptr || deviceRate_ == 22050.0; }

    // Converts `frames` interleaved frames; the samples are appended to `out`.
    void convert(const float *frames, std::size_t count, std::vector<std::uint8_t> &out);

private:
    double deviceRate_;
    int channels_;
    soxr *resampler_ = nullptr;
    std::vector<float> mono_, resampled_;
};

// Fixed-format samples in, device frames out, through a small queue of
// converted frames.
class OutputConverter {
public:
    OutputConverter(double deviceRate, int channels);
    ~OutputConverter();
    OutputConverter(const OutputConverter &) = delete;
    OutputConverter &operator=(const OutputConverter &) = delete;
    bool ok() const { return resampler_ != nullptr || deviceRate_ == 22050.0; }

    // Converts samples and queues the frames.
    void push(const std::uint8_t *samples, std::size_t count);
    // Frames queued and not yet taken.
    std::size_t queued() const { return queue_.size() - head_; }
    // Frames that the resampler still holds back (its delay).
    double delay() const;
    int channels() const { return channels_; }
    // Takes `count` queued frames (count <= queued()) as interleaved frames.
    void pop(float *frames, std::size_t count);

private:
    double deviceRate_;
    int channels_;
    soxr *resampler_ = nullptr;
    std::vector<float> mono_, queue_;
    std::size_t head_ = 0;
};

inline float SampleToFloat(std::uint8_t s) { return (static_cast<int>(s) - 128) / 128.0f; }
std::uint8_t FloatToSample(float v);

} // namespace bandix
