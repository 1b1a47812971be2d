// Speed correction of a recording before it is decoded: the leader at the
// start of each file is measured and the input resampled (libsoxr) so that
// the leader comes out at the length the coding's encoder gives it. The
// decoders see only the corrected signal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/tape_scan.h"

namespace bandix::cli {

// A part of the recording resampled by one factor: from the start of one
// file's leader to the start of the next.
struct SpeedSegment {
    std::uint64_t from = 0, to = 0;      // in the original samples
    std::uint64_t correctedFrom = 0;     // where it begins in the corrected samples
    double factor = 1;                   // nominal / measured leader wave
    double leaderPeriod = 0;             // measured full wave of its leader (0: none, left as it is)
    const CodingShape *shape = nullptr;  // the coding whose leader it is
};

// A file's leader: at least this many steady full waves (longer than the
// leader before any later block of the codings with blocks).
inline constexpr std::uint32_t FileLeaderWaves = 250;

struct SpeedCorrection {
    std::vector<SpeedSegment> segments;
    std::vector<std::uint64_t> cuts;     // the middles of leaders, where the resampling may be cut
    // The original sample that a corrected position stands for.
    std::uint64_t originalPosition(std::uint64_t corrected) const;
    // The segment that an original position lies in (nullptr when there is none).
    const SpeedSegment *segmentAt(std::uint64_t original) const;
};

// Finds the file leaders of the given codings (each leader goes to the coding
// whose nominal wave is nearest, within 30 %) and plans one segment per leader;
// the part before the first leader goes with the first.
SpeedCorrection PlanSpeedCorrection(const std::uint8_t *samples, std::size_t count,
                                    const std::vector<const CodingShape *> &shapes);

// Resamples each segment by its factor into `out` and fills in where the
// segments begin there. Returns a German message on failure, else "".
std::string ApplySpeedCorrection(const std::vector<std::uint8_t> &in, SpeedCorrection &plan,
                                 std::vector<std::uint8_t> &out);

} // namespace bandix::cli
