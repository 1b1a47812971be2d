// `send` and `info` on KC emulator tape images (*.TAP): every file of the
// image, each block with the number it holds.
#pragma once
#include <string>

#include "cli/info.h"
#include "cli/send.h"

namespace bandix::cli {

// True when `send`/`info` take the file as a tape image: no kind was given
// with -t, and its name ends in ".tap" (any case) or it begins with the
// tape image signature.
bool IsTapeImage(const std::string &path, const std::string &type);

int RunSendTap(const SendOptions &options);
int RunInfoTap(const InfoOptions &options);

} // namespace bandix::cli
