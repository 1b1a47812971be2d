// The command `info`: what a file holds, as the header analysis sees it.
#pragma once
#include <string>

#include "cli/cli_common.h"

namespace bandix::cli {

struct InfoOptions {
    std::string file;
    std::string type;   // empty: from the extension
    bool json = false;
};

void AddInfoOptions(CLI::App &command, InfoOptions &options);
int RunInfo(const InfoOptions &options);

} // namespace bandix::cli
