// Codings from plug-in libraries ("*.BDX"): the library is loaded for one
// transfer and released when it has ended (ReleaseCodingPlugin).
#include "cli/codings.h"
#include "engine/plugin.h"

namespace bandix::cli {

std::optional<CliError> PluginRoutine(const std::string &path, const char *entry, TransferRoutine &routine) {
    std::string message;
    routine = LoadCodingPlugin(path, entry, message);
    if (!routine)
        return CliError{ExitNoInput, message};
    return std::nullopt;
}

} // namespace bandix::cli
