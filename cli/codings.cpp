#include "cli/codings.h"

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"

namespace bandix::cli {
namespace {

CliError NotAvailable(const std::string &name) {
    return {ExitUsage, "Die Kodierung „" + name + "“ ist in dieser Version nicht verfügbar."};
}

} // namespace

std::optional<CliError> ReceiveRoutineFor(const CodingChoice &coding, TransferRoutine &routine) {
    if (coding.codingIndex < 0) {
        CodingIndex = FirstPluginIndex;
        return PluginRoutine(coding.pluginPath, "LOAD", routine);
    }
    CodingIndex = static_cast<std::int8_t>(coding.codingIndex);
    if (coding.codingIndex == 4 || coding.codingIndex == 6)
        Z1013WholeMode = coding.codingIndex == 6;
    routine = BuiltInReceiveRoutine(coding.codingIndex);
    if (!routine)
        return NotAvailable(CodingName(coding.codingIndex));
    return std::nullopt;
}

std::optional<CliError> SendRoutineFor(int sendCoding, const CodingChoice &coding,
                                       TransferRoutine &routine) {
    if (sendCoding >= 1 && sendCoding <= 5) {
        routine = BuiltInSendRoutine(sendCoding);
        if (!routine)
            return NotAvailable(SendCodingName(sendCoding));
        return std::nullopt;
    }
    return PluginRoutine(coding.pluginPath, "SAVE", routine);
}

} // namespace bandix::cli
