// What a whole-tape receive did not read: the stretches of tape signal that
// gave no saved file, each with the coding it looks like and why it gave
// nothing (from the blocks that the decoders read in it).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// The signal shape of a coding by its option name ("z1013-all" reads the
// Z1013 signal); nullptr for "auto" and the plug-ins.
const CodingShape *ShapeOfCodingName(const std::string &coding);

// The option name of the coding that read a file: the chosen built-in one,
// or for automatic recognition (index 0) the one that the kind of the
// received data shows.
std::string ReceivedCodingName(int codingIndex, int receivedType);

// Where a file of a tape begins: its leader, and the tape's speed there.
struct FilePlace {
    std::uint64_t start = 0;         // samples
    std::optional<double> speed;     // against the coding's nominal leader (above 0: fast)
};

// Follows a receive over a tape, file by file, and looks at the recording
// again around each file: where its leader begins and, for a whole tape,
// what of the signal between the files gave no file. The recording is read
// piece by piece through the reader (nothing of it is held); without a
// reader (a sound device) only the skipped headers are found.
class UnreadFinder {
public:
    // Samples [from, to) of the recording as the receive read them; fewer at
    // its end, none behind it.
    using StretchReader = std::function<std::vector<std::uint8_t>(std::uint64_t from, std::uint64_t to)>;

    // `wholeTape`: the stretches that gave no file are looked for.
    explicit UnreadFinder(bool wholeTape) : wholeTape_(wholeTape) {}
    void setReader(StretchReader reader) { reader_ = std::move(reader); }
    bool canRead() const { return static_cast<bool>(reader_); }

    // A file that the receive read from `from` (where it began) to `to`
    // (where it stopped), with all the blocks read for it, in order, and in
    // the coding `coding` (an option name). `toTheStop`: it is incomplete,
    // its receive read on to `to` looking for more.
    FilePlace file(const std::string &coding, std::uint64_t from, std::uint64_t to,
                   const std::vector<BlockRead> &blocks, bool toTheStop = false);
    // Blocks read that belong to no file (the tape ended before one began).
    void blocksWithoutFile(const std::vector<BlockRead> &blocks);
    // After the last file: the signal behind it is scanned, and everything
    // between the files judged; `chosen` the coding the receive was asked
    // for (nullptr: recognised). The stretches in order of their start.
    const std::vector<UnreadStretch> &finish(const CodingShape *chosen);
    const std::vector<UnreadStretch> &unread() const { return unread_; }

private:
    void scanBetween(std::uint64_t from, std::uint64_t to);
    void noteRemainder(std::size_t firstStretch);

    bool wholeTape_;
    StretchReader reader_;
    std::size_t files_ = 0;
    std::vector<BlockRead> allBlocks_;   // every block read, for what gave no file
    SignalScanner scanner_;              // the signal between the files
    std::uint64_t scannedTo_ = 0;
    bool afterPartial_ = false;          // the last file is incomplete or ends with a damaged block
    std::vector<std::size_t> remainders_;   // stretches that are the rest of an incomplete file
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hunted_;   // read over by an incomplete file's receive
    std::vector<UnreadStretch> unread_;
};

} // namespace bandix::cli
