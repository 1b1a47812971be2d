#include "convert/convert.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"

namespace bandix::cli {
namespace {

constexpr sf_count_t FramesPerRead = 8192;

struct SndFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
struct SoxrCloser {
    void operator()(soxr *s) const { soxr_delete(s); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;
using Resampler = std::unique_ptr<soxr, SoxrCloser>;

// A sample of full scale 1.0 as an 8-bit unsigned sample.
std::uint8_t QuantizeToU8(double value) {
    double q = std::round(value * 128.0);
    q = std::clamp(q, -128.0, 127.0);
    return static_cast<std::uint8_t>(static_cast<int>(q) + 128);
}

// The mono value of one frame, in units of full scale.
double MonoValue(const double *frame, int channels, Channel channel) {
    switch (channel) {
    case Channel::Left:
        return frame[0];
    case Channel::Right:
        return frame[channels > 1 ? 1 : 0];
    case Channel::Mix:
        break;
    }
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return sum / channels;
}

// Reads every frame, hands each block of mono values to `take`. libsndfile
// delivers full scale as 1.0 (an 8-bit sample v as (v - 128) / 128 exactly).
template <typename Take>
void ReadMono(SNDFILE *file, int channels, Channel channel, Take take) {
    std::vector<double> frames(static_cast<std::size_t>(FramesPerRead) * static_cast<std::size_t>(channels));
    std::vector<double> mono(FramesPerRead);
    for (;;) {
        sf_count_t got = sf_readf_double(file, frames.data(), FramesPerRead);
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got; ++i)
            mono[static_cast<std::size_t>(i)] = MonoValue(frames.data() + i * channels, channels, channel);
        take(mono.data(), static_cast<std::size_t>(got));
    }
}

bool Resample(SNDFILE *file, const SF_INFO &info, Channel channel,
              std::vector<std::uint8_t> &samples) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    Resampler resampler(soxr_create(info.samplerate, SampleRate, 1, &error, &io, &quality, nullptr));
    if (error || !resampler)
        return false;
    double ratio = static_cast<double>(SampleRate) / info.samplerate;
    if (info.frames > 0)
        samples.reserve(static_cast<std::size_t>(static_cast<double>(info.frames) * ratio) + 16);
    std::vector<double> out(static_cast<std::size_t>(FramesPerRead * ratio) + 64);
    bool ok = true;
    auto emit = [&](std::size_t produced) {
        for (std::size_t i = 0; i < produced; ++i)
            samples.push_back(QuantizeToU8(out[i]));
    };
    ReadMono(file, info.channels, channel, [&](const double *mono, std::size_t count) {
        std::size_t used = 0;
        while (ok && used < count) {
            std::size_t taken = 0, produced = 0;
            if (soxr_process(resampler.get(), mono + used, count - used, &taken, out.data(),
                             out.size(), &produced)) {
                ok = false;
                return;
            }
            used += taken;
            emit(produced);
        }
    });
    // Drain what the filter still holds.
    for (;;) {
        std::size_t produced = 0;
        if (!ok || soxr_process(resampler.get(), nullptr, 0, nullptr, out.data(), out.size(), &produced))
            break;
        if (produced == 0)
            break;
        emit(produced);
    }
    return ok;
}

// A receive from zero converted samples must still read from memory, not the file.
const std::uint8_t NoSamples[1] = {128};

} // namespace

bool IsFixedFormatWave(const std::string &path) {
    WaveFileReader reader;
    return reader.open(path) == 0;
}

std::string ConvertToFixedFormat(const std::string &path, Channel channel,
                                 std::vector<std::uint8_t> &samples) {
    samples.clear();
    SF_INFO info{};
    SndFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        return WaveErrorMessage(ErrNotSupported, path);
    if (info.channels < 1 || info.samplerate < 1)
        return WaveErrorMessage(ErrNotSupported, path);
    if (info.samplerate == SampleRate) {
        if (info.frames > 0)
            samples.reserve(static_cast<std::size_t>(info.frames));
        ReadMono(file.get(), info.channels, channel, [&](const double *mono, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                samples.push_back(QuantizeToU8(mono[i]));
        });
        return {};
    }
    if (!Resample(file.get(), info, channel, samples)) {
        samples.clear();
        return WaveErrorMessage(ErrNotSupported, path);
    }
    return {};
}

std::string OpenWaveInput(const std::string &path, Channel channel, WaveInput &input,
                          int &errorCode) {
    input = WaveInput{};
    input.path = path;
    errorCode = 0;
    CloseWaveInput();
    WaveFilePath = path;
    WaveFileReader reader;
    int opened = reader.open(path);
    if (opened == 0)
        return {};
    if (opened == ErrInvalidHandle) {
        errorCode = opened;
        return WaveErrorMessage(opened, path);
    }
    std::string message = ConvertToFixedFormat(path, channel, input.samples);
    if (!message.empty()) {
        errorCode = ErrNotSupported;
        return message;
    }
    input.converted = true;
    AttachWaveInput(input);
    return {};
}

void AttachWaveInput(const WaveInput &input) {
    WaveFilePath = input.path;
    if (!input.converted) {
        CloseWaveInput();
        return;
    }
    WaveInputSamples = input.samples.empty() ? NoSamples : input.samples.data();
    WaveInputCount = input.samples.size();
}

void CloseWaveInput() {
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
}

std::string WaveErrorMessage(int code, const std::string &file) {
    const std::string named = file.empty() ? "Die Datei" : "Die Datei " + file;
    switch (code) {
    case ErrDeviceAllocated:
        return std::string(TextUtf8(102));
    case ErrSync:
        return std::string(TextUtf8(101));
    case ErrInvalidHandle:
        return FormatMessage(103, named + " kann nicht geöffnet oder angelegt werden.");
    case ErrNotSupported:
        return FormatMessage(103, named + " hat ein falsches Format oder einen fehlerhaften Aufbau.");
    case ErrNoDevice:
        return FormatMessage(103, "Kein Wave-Gerät vorhanden.");
    default:
        // A sound device's failure: the device endpoint words it.
        if (WaveDevice *device = InstalledWaveDevice())
            return FormatMessage(103, device->errorText(code));
        return FormatMessage(103, "Fehler Nummer " + std::to_string(code) + ".");
    }
}

} // namespace bandix::cli
