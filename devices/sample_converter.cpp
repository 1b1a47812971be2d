/*
 * Translates between 8-bit unsigned mono samples at 22050 Hz and interleaved float frames at the
 * device's rate and channel count. Recording averages the channels, resamples and appends bytes to
 * the caller's vector; playback queues resampled floats in push and copies them to each channel in
 * pop. The resampler carries signal history from call to call, so one converter serves one stream,
 * fed in order. With equal rates there is no resampler and samples pass straight through.
 */
#include "devices/sample_converter.h"

#include <algorithm>
#include <cmath>
#include <soxr.h>

namespace bandix {
namespace {

constexpr double FixedRate = 22050.0;

soxr *CreateResampler(double from, double to) {
    if (from == to)
        return nullptr;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Medium quality is plenty for a tape signal and keeps the delay short.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr *s = soxr_create(from, to, 1, &error, &io, &quality, nullptr);
    return error ? nullptr : s;
}

} // namespace

std::uint8_t FloatToSample(float v) {
    long s = std::lround(v * 128.0f) + 128;
    return static_cast<std::uint8_t>(std::clamp(s, 0L, 255L));
}

InputConverter::InputConverter(double deviceRate, int channels)
    : deviceRate_(deviceRate), channels_(std::max(channels, 1)),
      resampler_(CreateResampler(deviceRate, FixedRate)) {}

InputConverter::~InputConverter() {
    if (resampler_)
        soxr_delete(resampler_);
}

void InputConverter::convert(const float *frames, std::size_t count, std::vector<std::uint8_t> &out) {
    if (count == 0)
        return;  // an empty input would tell the resampler that the signal has ended
    mono_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (int c = 0; c < channels_; ++c)
            sum += frames[i * channels_ + c];
        mono_[i] = sum / channels_;
    }
    const float *result = mono_.data();
    std::size_t produced = count;
    if (resampler_) {
        produced = 0;
        std::size_t used = 0;
        for (;;) {
            // Estimated output for the input left, plus 64 spare: 1024 frames at 44100 Hz give 512
            // + 64 = 576. The spare lets the loop tell a drained resampler from a full buffer.
            std::size_t room = static_cast<std::size_t>((count - used) * FixedRate / deviceRate_) + 64;
            resampled_.resize(produced + room);
            std::size_t done = 0, made = 0;
            soxr_process(resampler_, mono_.data() + used, count - used, &done,
                         resampled_.data() + produced, room, &made);
            used += done;
            produced += made;
            // Done when all input is taken and the resampler had room to spare.
            if ((used >= count && made < room) || (done == 0 && made == 0))
                break;
        }
        result = resampled_.data();
    }
    for (std::size_t i = 0; i < produced; ++i)
        out.push_back(FloatToSample(result[i]));
}

OutputConverter::OutputConverter(double deviceRate, int channels)
    : deviceRate_(deviceRate), channels_(std::max(channels, 1)),
      resampler_(CreateResampler(FixedRate, deviceRate)) {}

OutputConverter::~OutputConverter() {
    if (resampler_)
        soxr_delete(resampler_);
}

void OutputConverter::push(const std::uint8_t *samples, std::size_t count) {
    if (count == 0)
        return;
    // Everything pushed so far has been popped, so the queue restarts at index 0 without moving
    // samples.
    if (head_ > 0 && head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    }
    mono_.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        mono_[i] = SampleToFloat(samples[i]);
    if (!resampler_) {
        queue_.insert(queue_.end(), mono_.begin(), mono_.end());
        return;
    }
    std::size_t used = 0;
    for (;;) {
        std::size_t start = queue_.size();
        std::size_t room = static_cast<std::size_t>((count - used) * deviceRate_ / FixedRate) + 64;
        queue_.resize(start + room);
        std::size_t done = 0, made = 0;
        soxr_process(resampler_, mono_.data() + used, count - used, &done, queue_.data() + start, room, &made);
        // Cuts off the unfilled part of the room, which pop would otherwise play as samples.
        queue_.resize(start + made);
        used += done;
        if ((used >= count && made < room) || (done == 0 && made == 0))
            break;
    }
}

// Counted in frames at the device rate, so OutputCallback can add it to queued() when it estimates
// the play time.
double OutputConverter::delay() const { return resampler_ ? soxr_delay(resampler_) : 0.0; }

void OutputConverter::pop(float *frames, std::size_t count) {
    count = std::min(count, queued());
    for (std::size_t i = 0; i < count; ++i) {
        float v = queue_[head_ + i];
        for (int c = 0; c < channels_; ++c)
            frames[i * channels_ + c] = v;
    }
    head_ += count;
    // Keep the queue from growing: move what is left to the front now and then.
    if (head_ > 8192) {
        // Erasing shifts the remaining samples down by head_, so head_ must return to 0 with it.
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

} // namespace bandix
