// Reading recordings of any format that libsndfile knows into the fixed
// format of the engine (22050 Hz, 8 bits unsigned, one channel), in memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/front_end.h"

namespace bandix::cli {

// True when the file is a wave file that the engine's own wave file endpoint
// reads as it is (RIFF, PCM, 22050 Hz, 8 bits, mono).
bool IsFixedFormatWave(const std::string &path);

// Reads the whole recording into memory with the plain conversion (raw mode
// of the front end): the chosen channel (Mix: the mean of all channels),
// the rate changed to 22050 Hz with libsoxr, the samples quantised to 8 bits
// unsigned. A recording that already is 8-bit unsigned 22050 Hz mono keeps
// its exact sample values. On failure, `samples` is empty and the German
// message is returned; an empty text means success.
std::string ConvertToFixedFormat(const std::string &path, Channel channel,
                                 std::vector<std::uint8_t> &samples);

// How a receive (or the analysis) reads a recording.
struct InputOptions {
    FrontEndOptions frontEnd;    // channel, raw mode, band edges
    bool filterFixed = false;    // the front end also for a wave file in the fixed format
};

// The input of a receive from a recording: the file itself (it is in the
// fixed format and the endpoint reads it byte for byte, as the dialog reads
// BANDIX.WAV), the front end reading it while the receive runs, or samples
// in memory (an extension that wants them all, e.g. the speed correction).
struct WaveInput {
    std::string path;
    InputOptions options;
    bool converted = false;      // not read byte for byte by the endpoint
    std::unique_ptr<RecordingSource> source;
    std::vector<std::uint8_t> samples;   // when not empty, read instead of the source
};

// Prepares `input` for the file at `path` and points the engine at it
// (WaveFilePath, WaveInputSource, or WaveInputSamples/WaveInputCount).
// Nothing is read yet and nothing is written to disk. Returns the German
// message of the failure, or an empty text; on failure `errorCode` is the
// wave error code (ErrInvalidHandle when the file cannot be opened,
// ErrNotSupported for a format that cannot be read).
std::string OpenWaveInput(const std::string &path, const InputOptions &options, WaveInput &input,
                          int &errorCode);
std::string OpenWaveInput(const std::string &path, Channel channel, WaveInput &input,
                          int &errorCode);
// Points the engine at the input again (after its samples were changed).
void AttachWaveInput(const WaveInput &input);
// Detaches the engine from the input (before `input` goes away).
void CloseWaveInput();
// A second, independent reader of the same recording with the same
// settings (for looking at a stretch again); nullptr when it cannot be opened.
std::unique_ptr<SampleSource> ReopenWaveInput(const WaveInput &input);
// Reads all samples of the input into input.samples (call before the
// receive). `forResampling`: the front end leaves its hysteresis out (the
// samples are to be resampled, which would smear the centre-line samples
// that the hysteresis puts in). `stats`, when given, gets the front end's
// figures when it read the input. The German message on failure, else "".
std::string ReadWholeInput(WaveInput &input, bool forResampling = false, FrontEndStats *stats = nullptr);
// Reads the recording the way a receive with these options reads it, into
// memory (the analysis). The German message on failure, else "".
std::string ReadRecording(const std::string &path, const InputOptions &options,
                          std::vector<std::uint8_t> &samples, FrontEndStats *stats = nullptr);

// The message of a wave file or device that could not be opened, as the
// dialog shows it (text 101, 102, or 103 with a German text for the code).
// `file` names the wave file when it was one.
std::string WaveErrorMessage(int code, const std::string &file = {});

} // namespace bandix::cli
