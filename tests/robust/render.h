// Analogue-looking versions of the signals BANDIX writes: what a tape
// recorder and a sound card make of them (speed, polarity, band limit,
// offset, noise, where the samples fall), and the transfers around them,
// for the robustness test and the robustness bench.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transfer.h"

namespace bandix::robust {

struct RenderOptions {
    bool invert = false;
    double speed = 0;          // +0.02: the tape runs 2 % fast, every length is 1/1.02 as long
    double phase = 0;          // where the samples are taken, in samples (0 to 1, in eighths)
    double lowPassHz = 0;      // 0: none; else a second-order Butterworth low-pass
    double dcOffset = 0;       // fraction of full scale (1.0: 128 steps of 8 bits)
    double snrDb = INFINITY;   // white noise this far below the signal's mean power
    unsigned seed = 1;         // of the noise
    int outputRate = 22050;
    double highPassHz = 0;     // 0: none; else a second-order Butterworth high-pass
    double humDb = INFINITY;   // a 50 Hz hum this far below the signal's mean power
    double wow = 0, wowHz = 0.5;         // speed varying by this fraction (sine) ...
    double flutter = 0, flutterHz = 8;   // ... and by this one, faster
    double dropoutMs = 0;      // drop-outs this long ...
    double dropoutDb = -20;    // ... to this level ...
    double dropoutEvery = 2;   // ... every this many seconds (the first after half of it)
};

// The fixed-format signal (22050 Hz, 8 bits) as a band-limited analogue
// signal, changed as the options say, sampled at the output rate; full scale is 1.
std::vector<float> RenderAnalogue(const std::vector<std::uint8_t> &fixed, const RenderOptions &options);
// A recording at its own rate (full scale 1) changed as the options say:
// band limit, hum, noise, offset (not speed, polarity, phase or drop-outs).
std::vector<float> RenderRecording(std::vector<float> signal, int rate, const RenderOptions &options);
// The lengths of the fixed-format samples' half-waves, in samples: a
// half-wave ends where the samples go past the centre line to the other
// side (128 continues it); the last one, which nothing ends, is left out.
std::vector<int> HalfWaves(const std::vector<std::uint8_t> &fixed);
// Square waves at 44.1 kHz (level 0.5) with the half-waves of the fixed-format
// samples, each in the tone its length belongs to: at most `shortest`
// samples the first tone, at most `middle` the second, longer the third.
std::vector<float> SquareWaves(const std::vector<std::uint8_t> &fixed, int shortest, int middle, const double (&hz)[3]);
// The KC85 coding's file as MAME's castool writes it (44.1 kHz, level 0.5);
// empty when castool is not installed.
std::vector<float> CastoolRecording();
// Quantised to the fixed format (8 bits unsigned, clipped).
std::vector<std::uint8_t> ToFixed(const std::vector<float> &signal);
// RenderAnalogue at 22050 Hz, quantised.
std::vector<std::uint8_t> Render(const std::vector<std::uint8_t> &fixed, const RenderOptions &options);
// A 16-bit stereo wave file of the signal (both channels alike) written with libsndfile.
bool WriteStereo16(const std::string &path, const std::vector<float> &signal, int rate);

// Swings of one or two samples merged into the swings around them: what a
// decoder would see if it ignored such glitches at the zero crossings.
std::vector<std::uint8_t> WithoutGlitches(const std::vector<std::uint8_t> &fixed, int longestGlitch = 2);

// One coding with a file of its kind, prepared for sending as the dialog does.
struct CodingCase {
    const char *name;
    int coding;                      // the receive entry and the send coding (1..5)
    std::vector<std::uint8_t> sent;  // the DataStore that PrepareFile made
};
// KC85, Turbo MPM, Turbo Zeppo, Z1013, BASICODE.
std::vector<CodingCase> RobustCodings();

// Sends the data to a temporary wave file; its samples (empty on failure).
std::vector<std::uint8_t> SendToSamples(TransferRoutine routine, const std::vector<std::uint8_t> &data);

struct Received {
    int done = -1;
    std::vector<std::uint8_t> data;
    std::vector<std::string> status;   // UTF-8, in order
};
// Receives from samples in memory (the wave file endpoint's memory input).
Received ReceiveFromSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples);
// Receives from the wave file input as the owner has set it up (WaveFilePath,
// WaveInputSource or WaveInputSamples).
Received ReceiveFromInput(TransferRoutine routine, int readAttempts = 4);

// A success with exactly these bytes, no block accepted with its error
// ("!") and no read error shown.
bool DecodedCleanly(const Received &r, const std::vector<std::uint8_t> &expected);

} // namespace bandix::robust
