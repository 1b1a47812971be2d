// What `receive` offers for archiving whole tapes: the received files also
// as a KC emulator tape image (--tap), speed correction before decoding
// (--speed-correct), and the summary of the tape (a table with --all, a JSON
// file with --report).
#pragma once
#include <string>

#include "cli/receive.h"

namespace bandix::cli {

struct TapeReceiveOptions {
    std::string tap;
    bool speedCorrect = false;
    std::string report;
};

// Adds --tap, --speed-correct and --report to the receive command (after
// AddReceiveOptions).
void AddTapeReceiveOptions(CLI::App &command, TapeReceiveOptions &options);
// The receive, with what the options ask for.
int RunTapeReceive(const ReceiveOptions &receive, const TapeReceiveOptions &options);

} // namespace bandix::cli
