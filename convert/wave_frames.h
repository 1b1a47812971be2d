// A reader of PCM and float wave files (RIFF/WAVE) for the front end, for a
// build without libsndfile (the page): it gives the frames libsndfile gives
// for the same file, so that both read a recording alike. The desktop reads
// the same files over a mapping of their samples with the same layout and
// the same conversions (sound_file.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "convert/front_end.h"

namespace bandix::cli {

// Where a wave file's samples lie and what they are.
struct WaveLayout {
    int rate = 0, channels = 0;
    int bytes = 0;               // per sample: 1 (unsigned), 2, 3, 4 or 8
    bool isFloat = false;
    std::uint64_t start = 0;     // the first sample's byte in the file
    std::uint64_t frames = 0;    // whole frames up to the data's end (or the file's, when cut short)
    std::size_t frameBytes() const { return static_cast<std::size_t>(bytes) * static_cast<std::size_t>(channels); }
};

// The layout of the wave file `file` (any position; it is left anywhere):
// PCM of 8 (unsigned), 16, 24 or 32 bits, or float of 32 or 64 bits, as the
// plain or the extensible format tag says. False when it is no such file.
bool ReadWaveLayout(std::FILE *file, WaveLayout &layout);

// `samples` samples of `layout`'s kind at `p` as libsndfile gives them: as
// floats, integers scaled by the power of two of their width; as 16-bit
// integers (1 and 2 bytes only), 8 bits moved to the upper byte.
void WaveSamplesToFloat(const std::uint8_t *p, std::size_t samples, const WaveLayout &layout, float *dest);
void WaveSamplesToShort(const std::uint8_t *p, std::size_t samples, const WaveLayout &layout, std::int16_t *dest);

// The wave file at `path` (a layout ReadWaveLayout takes). nullptr with the
// German message (as OpenSoundFile) when it cannot be opened or is no such file.
std::unique_ptr<FrameReader> OpenWaveFrames(const std::string &path, std::string &message, int &errorCode);

} // namespace bandix::cli
