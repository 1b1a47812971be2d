// The command `analyze`: what a recording holds and why a block failed.
#pragma once
#include <string>

#include "cli/cli_common.h"

namespace bandix::cli {

struct AnalyzeOptions {
    std::string input;
    std::string channel = "mix";
    bool filter = false;
    bool raw = false;
    std::string coding = "auto";
    std::string png;
    bool speedCorrect = false;
    bool json = false;
};

// The command's one-line help (it says whether this build draws pictures).
extern const char *const AnalyzeDescription;

void AddAnalyzeOptions(CLI::App &command, AnalyzeOptions &options);
int RunAnalyze(const AnalyzeOptions &options);

} // namespace bandix::cli
