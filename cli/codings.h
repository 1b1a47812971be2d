// The transfer routine for a coding chosen with -c: the built-in routine
// tables of the decoders and encoders, or a plug-in's entry point.
#pragma once
#include <optional>

#include "cli/cli_common.h"
#include "codings/coding_table.h"

namespace bandix::cli {

// Sets CodingIndex (and Z1013WholeMode for the Z1013 entries) and finds the
// receive routine. On failure the German message and its exit code.
std::optional<CliError> ReceiveRoutineFor(const CodingChoice &coding, TransferRoutine &routine);

// The send routine for the send coding (SendCoding(), after the file has been
// prepared and the coding switch applied): 1..5 the built-in encoders, any
// other value the plug-in of `coding`.
std::optional<CliError> SendRoutineFor(int sendCoding, const CodingChoice &coding,
                                       TransferRoutine &routine);

// A plug-in's entry point ("LOAD" or "SAVE") from the library at `path`
// (cli/plugin_coding.cpp). On failure the German message (text 114 or 115).
std::optional<CliError> PluginRoutine(const std::string &path, const char *entry,
                                      TransferRoutine &routine);

// The command `codings`: the coding list as the dialog shows it, each entry
// with the -c value that chooses it; the plug-ins with the file they load.
int RunCodings(bool json);

} // namespace bandix::cli
