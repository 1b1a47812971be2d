// Reading recordings of any format that libsndfile knows into the fixed
// format of the engine (22050 Hz, 8 bits unsigned, one channel), in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bandix::cli {

// Which channel of a stereo (or wider) recording becomes the mono signal.
enum class Channel { Mix, Left, Right };

// True when the file is a wave file that the engine's own wave file endpoint
// reads as it is (RIFF, PCM, 22050 Hz, 8 bits, mono).
bool IsFixedFormatWave(const std::string &path);

// Reads the recording and converts it: the chosen channel (Mix: the mean of
// all channels), the rate changed to 22050 Hz with libsoxr, the samples
// quantised to 8 bits unsigned. A recording that already is 8-bit unsigned
// 22050 Hz mono keeps its exact sample values. On failure, `samples` is empty
// and the German message is returned; an empty text means success.
std::string ConvertToFixedFormat(const std::string &path, Channel channel,
                                 std::vector<std::uint8_t> &samples);

// The input of a receive from a recording: either the file itself (it is in
// the fixed format and the endpoint reads it byte for byte, as the dialog
// reads BANDIX.WAV) or its samples converted in memory.
struct WaveInput {
    std::string path;
    bool converted = false;
    std::vector<std::uint8_t> samples;
};

// Prepares `input` for the file at `path` and points the engine at it
// (WaveFilePath, or WaveInputSamples/WaveInputCount). Nothing is written to
// disk. Returns the German message of the failure, or an empty text; on
// failure `errorCode` is the wave error code (ErrInvalidHandle when the file
// cannot be opened, ErrNotSupported for a format that cannot be read).
std::string OpenWaveInput(const std::string &path, Channel channel, WaveInput &input,
                          int &errorCode);
// Points the engine at the input again (after its samples were changed).
void AttachWaveInput(const WaveInput &input);
// Detaches the engine from the converted samples (before `input` goes away).
void CloseWaveInput();

// The message of a wave file or device that could not be opened, as the
// dialog shows it (text 101, 102, or 103 with a German text for the code).
// `file` names the wave file when it was one.
std::string WaveErrorMessage(int code, const std::string &file = {});

} // namespace bandix::cli
