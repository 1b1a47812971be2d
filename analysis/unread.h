// What a whole-tape receive did not read: the stretches of tape signal that
// gave no saved file, each with the coding it looks like and why it gave
// nothing (from the blocks that the decoders read in it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/tape_scan.h"
#include "decoders/block_progress.h"

namespace bandix::cli {

struct UnreadStretch {
    std::uint64_t start = 0, end = 0;   // samples
    const CodingShape *shape = nullptr; // the coding it looks like (nullptr: none known)
    std::string reason;                 // German
};

// Signal outside every file that shorter than this (0.15 s) beside a leader
// is no blocks: a file's closing edge, ringing.
inline constexpr std::uint64_t UnreadDataAtLeast = 3300;

// The stretches of `stretches` (the signal between the saved files) that are
// tape signal: a leader of LeaderWavesAtLeast waves or more, or blocks. A
// leader with no pause between it and a saved file is that file's. `blocks`
// are all the blocks the decoders read (their positions place them);
// `chosen` the coding the receive was asked for (nullptr: recognised).
std::vector<UnreadStretch> JudgeUnread(const std::vector<SignalStretch> &stretches, const std::vector<BlockRead> &blocks,
                                       const CodingShape *chosen);

// Headers that a file's receive skipped because it was still waiting for its
// own next block (a file begun behind an incomplete one): from the block
// before such a header to the last block skipped after it. `from`..`to` is
// where the file's receive read.
std::vector<UnreadStretch> SkippedHeaders(const std::vector<BlockRead> &fileBlocks, std::uint64_t from,
                                          const CodingShape *shape);

} // namespace bandix::cli
