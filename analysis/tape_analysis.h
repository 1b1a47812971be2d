// The analysis of a recording for `bandix-cli analyze`: the scan of its
// signal, the coding it points to, and every block that the built-in decoder
// of that coding reads from it, file after file, in a real transfer over the
// samples in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/tape_scan.h"

namespace bandix::cli {

struct AnalyzedBlock {
    std::uint64_t leaderStart = 0;   // where its leader begins
    std::uint64_t start = 0;         // where its leader ends (the block's own signal begins)
    std::uint64_t end = 0;           // where the decoder had read it
    std::uint16_t number = 0;        // block number, or load address for Z1013
    bool checkRight = false;
    bool accepted = false;
    char mark = ' ';                 // as on the progress line: > ? ! *
    int file = 0;                    // index into TapeAnalysis::files
};

struct AnalyzedFile {
    std::string name;                // UTF-8, as saving would propose it ("" when incomplete)
    std::int32_t bytes = 0;
    int fileType = 0;
    bool complete = false;           // the decoder read it to its end
    std::uint64_t start = 0, end = 0;
    int blocks = 0, withErrors = 0;  // accepted blocks, and of them those accepted with a wrong check
};

struct TapeAnalysis {
    std::size_t samples = 0;
    TapeScan scan;
    CodingGuess guess;                     // what the signal points to
    const CodingShape *coding = nullptr;   // what was decoded with (the guess, or the one asked for)
    double leaderPeriod = 0;               // the coding's leaders, weighted mean full wave (0: none)
    double speed = 0;                      // nominal / leaderPeriod - 1
    // Leaders followed by a swing below the centre line, as BANDIX's encoders
    // write them ("normal"), and by one above it.
    int normalPolarity = 0, invertedPolarity = 0;
    bool speedCorrected = false;           // decoded after the speed correction
    std::vector<AnalyzedFile> files;
    std::vector<AnalyzedBlock> blocks;
};

// Analyses the samples (fixed format). `codingName` empty: decode with the
// coding the signal points to, if any; otherwise with that coding
// (kc85, mpm, zeppo, z1013, basicode). With `speedCorrect` the decoder reads
// the samples as receive --speed-correct corrects them; every position stays
// one of the recording. Runs transfers: call it only while no other transfer runs.
TapeAnalysis AnalyzeTape(const std::vector<std::uint8_t> &samples, const std::string &codingName = {},
                         bool speedCorrect = false);

// The coding list index of a coding shape (1 kc85 .. 5 basicode).
int CodingIndexOf(const CodingShape &shape);

} // namespace bandix::cli
