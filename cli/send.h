// The command `send`: a file to a wave file (or a sound device).
#pragma once
#include <optional>
#include <string>

#include "cli/cli_common.h"

namespace bandix::cli {

struct SendOptions {
    std::string file;
    std::string type;            // empty: from the extension
    std::string coding = "auto";
    int volume = 4;
    std::string output = "BANDIX.WAV";
    std::optional<int> outDevice;
    bool force = false;          // an existing output file is replaced
    bool keepNumbers = false;    // a tape image: its block numbers exactly, no end block FF
    bool json = false;
};

// The usage error of --json together with the signal on standard output.
extern const char *const MessageJsonOnStdout;

void AddSendOptions(CLI::App &command, SendOptions &options);
int RunSend(const SendOptions &options);

} // namespace bandix::cli
