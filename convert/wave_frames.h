// A reader of PCM and float wave files (RIFF/WAVE) for the front end, for a
// build without libsndfile (the page): it gives the frames libsndfile gives
// for the same file, so that both read a recording alike.
#pragma once
#include <memory>
#include <string>

#include "convert/front_end.h"

namespace bandix::cli {

// The wave file at `path`: PCM of 8 (unsigned), 16, 24 or 32 bits, or float
// of 32 or 64 bits, as the plain or the extensible format tag says. nullptr
// with the German message (as OpenSoundFile) when it cannot be opened or is
// no such file.
std::unique_ptr<FrameReader> OpenWaveFrames(const std::string &path, std::string &message, int &errorCode);

} // namespace bandix::cli
