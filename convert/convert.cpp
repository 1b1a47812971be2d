/*
 * Opens a recording and points the engine at it through the shared variables WaveFilePath,
 * WaveInputSource and WaveInputSamples/WaveInputCount. A wave file already in the fixed format is
 * normally left to the engine by its path, other recordings run through a RecordingSource, and
 * ReadWholeInput turns either into samples in memory. OpenWaveInput comes first; AttachWaveInput
 * picks the route from the state of the WaveInput. The engine gets bare pointers into what that
 * object owns, so it must be detached before these go away.
 */
#include "convert/convert.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"

namespace bandix::cli {
namespace {

// A receive from zero converted samples must still read from memory, not the file.
const std::uint8_t NoSamples[1] = {128};

// Everything the source delivers, appended to `samples`.
bool ReadAll(SampleSource &source, std::vector<std::uint8_t> &samples) {
    try {
        // The size is only a hint for the reservation: 0 tells nothing, and a figure of 2^34 or
        // more is ignored rather than asked for at once; the vector then grows as data arrive.
        if (std::uint64_t expected = source.size(); expected > 0 && expected < (std::uint64_t{1} << 34))
            samples.reserve(samples.size() + static_cast<std::size_t>(expected));
        std::uint8_t chunk[16384];
        for (;;) {
            // Only a count of 0 ends the loop, not a short read: 40000 samples may come as 16384,
            // 16384 and 7232, then 0.
            const std::size_t n = source.read(chunk, sizeof chunk);
            if (n == 0)
                return true;
            samples.insert(samples.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc &) {
        samples.clear();
        samples.shrink_to_fit();
        return false;
    }
}

} // namespace

bool IsFixedFormatWave(const std::string &path) {
    WaveFileReader reader;
    return reader.open(path) == 0;
}

std::string ConvertToFixedFormat(const std::string &path, Channel channel,
                                 std::vector<std::uint8_t> &samples) {
    InputOptions options;
    options.frontEnd.channel = channel;
    options.frontEnd.raw = true;
    options.filterFixed = true;   // through libsndfile, as every other format
    return ReadRecording(path, options, samples);
}

std::string ReadRecording(const std::string &path, const InputOptions &options,
                          std::vector<std::uint8_t> &samples, FrontEndStats *stats) {
    samples.clear();
    WaveInput input;
    int code = 0;
    if (std::string message = OpenWaveInput(path, options, input, code); !message.empty())
        return message;
    std::string message = ReadWholeInput(input, false, stats);
    // Swapping hands the buffer over without a copy, and only on success, so `samples` stays empty
    // after a failure.
    if (message.empty())
        samples.swap(input.samples);
    return message;
}

std::string OpenWaveInput(const std::string &path, Channel channel, WaveInput &input, int &errorCode) {
    InputOptions options;
    options.frontEnd.channel = channel;
    return OpenWaveInput(path, options, input, errorCode);
}

std::string OpenWaveInput(const std::string &path, const InputOptions &options, WaveInput &input,
                          int &errorCode) {
    input = WaveInput{};
    input.path = path;
    input.options = options;
    errorCode = 0;
    // The engine may still point at the source or samples that the reset of `input` has just
    // released.
    CloseWaveInput();
    WaveFilePath = path;
    if (!options.filterFixed) {
        WaveFileReader reader;
        int opened = reader.open(path);
        if (opened == 0)
            return {};
        // A file that cannot be opened ends here. Any other refusal means a format the endpoint
        // does not read, so the front end tries it next.
        if (opened == ErrInvalidHandle) {
            errorCode = opened;
            return WaveErrorMessage(opened, path);
        }
    }
    std::string message;
    input.source = RecordingSource::open(path, options.frontEnd, message, errorCode);
    if (!input.source)
        return message;
    input.converted = true;
    AttachWaveInput(input);
    return {};
}

void AttachWaveInput(const WaveInput &input) {
    WaveFilePath = input.path;
    // Clearing first leaves at most one route set. For an unconverted input the pointers stay null
    // and only the path counts.
    CloseWaveInput();
    if (!input.converted)
        return;
    if (!input.samples.empty() || !input.source) {
        WaveInputSamples = input.samples.empty() ? NoSamples : input.samples.data();
        WaveInputCount = input.samples.size();
    } else {
        WaveInputSource = input.source.get();
    }
}

void CloseWaveInput() {
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    WaveInputSource = nullptr;
}

std::unique_ptr<SampleSource> ReopenWaveInput(const WaveInput &input) {
    if (!input.converted) {
        auto reader = std::make_unique<WaveFileReader>();
        if (reader->open(input.path) != 0)
            return nullptr;
        return reader;
    }
    // After ReadWholeInput the source is gone, so an input held in memory gives nullptr even
    // though its file may still open.
    if (!input.source)
        return nullptr;
    std::string message;
    int code = 0;
    return RecordingSource::open(input.path, input.options.frontEnd, message, code);
}

std::string ReadWholeInput(WaveInput &input, bool forResampling, FrontEndStats *stats) {
    if (input.converted && !input.source)
        return {};   // in memory already
    if (input.source && forResampling && !input.options.frontEnd.raw) {
        // The change is made in a copy, so input.options keeps the caller's hysteresis. Raw mode
        // has none and needs no reopening.
        FrontEndOptions options = input.options.frontEnd;
        options.hysteresis = 0;
        std::string message;
        int code = 0;
        input.source = RecordingSource::open(input.path, options, message, code);
        if (!input.source)
            return message;
    }
    std::unique_ptr<SampleSource> own;
    SampleSource *source = input.source.get();
    if (!source) {
        auto reader = std::make_unique<WaveFileReader>();
        if (int code = reader->open(input.path); code != 0)
            return WaveErrorMessage(code, input.path);
        own = std::move(reader);
        source = own.get();
    }
    input.samples.clear();
    // Spans are recorded while blocks pass through the front end, so this must be asked for before
    // the first read.
    if (stats && input.source)
        input.source->keepSpans();
    if (!ReadAll(*source, input.samples))
        return std::string(TextUtf8(116));
    // A source that fails in the middle just stops delivering, which ReadAll takes for the end;
    // only this test tells the two apart.
    if (input.source && input.source->failed())
        return WaveErrorMessage(ErrNotSupported, input.path);
    // The figures live in the source and must be copied before it is reset. A file read directly
    // leaves `stats` untouched.
    if (stats && input.source)
        *stats = input.source->stats();
    // This holds for a fixed-format file too: without it AttachWaveInput would return early and
    // the engine would read the file instead of the samples.
    input.converted = true;
    // The source goes before attaching, so that a recording of zero samples selects NoSamples and
    // not the used-up source.
    input.source.reset();
    AttachWaveInput(input);
    return {};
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
        // With no device installed, the bare number is all that can be told.
        return FormatMessage(103, "Fehler Nummer " + std::to_string(code) + ".");
    }
}

} // namespace bandix::cli
