// The picture of an analysis (bandix-cli analyze --png), drawn with QtGui's
// QImage and QPainter on the offscreen platform: the swing-length histogram
// with the coding's limits, and the tape as a timeline of its blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/tape_analysis.h"

namespace bandix::cli {

// Writes the PNG (replacing a file of that name), with `notes` as lines of
// text below the timeline. Returns a German message on failure, else "".
std::string DrawAnalysisPng(const TapeAnalysis &analysis, const std::vector<std::uint8_t> &samples,
                            const std::string &title, const std::vector<std::string> &notes,
                            const std::string &path);

} // namespace bandix::cli
