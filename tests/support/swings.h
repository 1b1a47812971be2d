// Swing lengths of a signal, measured in two ways on purpose:
//  - by the engine itself (ReadSwing/ReadFullWave inside a receive task), for
//    tests that read what a signal means to the decoders and the tape scan;
//  - by counting samples, written apart from the engine, for tests that
//    check the engine's own measurement or what its encoders write: a fault
//    in ReadSwing cannot hide behind a measurer that shares it.
// Keep the two apart; do not build the second from the first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "support/testkit.h"

namespace bandix::test {

// --- measured by the engine ----------------------------------------------------

struct SwingReading {
    std::optional<std::int8_t> level{}; // SignalLevel at the start; unset: left as it is
    // Swings to read before the routine returns; otherwise until the task
    // ends at the end of the input (with the engine's two pause swings).
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    bool fullWaves = false;             // ReadFullWave in place of ReadSwing
};

// The receive routine that records every swing it reads, for tests that run
// their own transfer (a file, a device, an observer of their own): call
// PrepareSwingRecord before the start and read RecordedSwings after the end.
void RecordSwings();
void PrepareSwingRecord(const SwingReading &how = {});
const std::vector<std::uint16_t> &RecordedSwings();

// The swings the engine reads from samples in memory. `transfer`, if given,
// receives how the transfer ended.
std::vector<std::uint16_t> EngineSwings(const std::vector<std::uint8_t> &samples, const SwingReading &how = {},
                                        TransferResult *transfer = nullptr);

// The swings of what an encoder wrote, as ReadSwing measures them, each one
// whole from the first to the last (framed so that neither end is cut).
std::vector<std::uint16_t> SentSwings(const std::vector<std::uint8_t> &samples);

// --- counted from the samples, without the engine ------------------------------

// The swings of a signal the engine wrote: every swing of four samples or
// more begins with a sample on the centre line (128); the last one ends with
// the samples.
std::vector<int> CentreLineSwings(const std::vector<std::uint8_t> &samples);

// The runs of one polarity (raw >= 128 against < 128), for signals without
// centre-line samples (what came back through a resampler); the run still
// open at the end is not counted.
std::vector<int> PolarityRuns(const std::vector<std::uint8_t> &samples);

// Where a KC85 signal's first leader ends: the first swing after it that is
// no leader swing (a sample of 128 continues a swing); the length when none.
std::size_t EndOfFirstLeader(const std::vector<std::uint8_t> &samples);

} // namespace bandix::test
