/*
 * Turns a chosen coding into a transfer routine and prints the list of codings to choose from.
 * Both lookups fill the routine through a reference and return an error only on failure: an empty
 * built-in routine becomes "not available", while a plug-in's error comes from PluginRoutine,
 * asked for LOAD or SAVE. The receive lookup also sets CodingIndex, the send lookup leaves it
 * alone. The listing is gathered in one JSON array first, so the JSON and the tab-separated form
 * show the same entries.
 */
#include "cli/codings.h"

#include <iostream>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "engine/texts.h"

namespace bandix::cli {
namespace {

CliError NotAvailable(const std::string &name) {
    return {ExitUsage, "Die Kodierung „" + name + "“ ist in dieser Version nicht verfügbar."};
}

// The seven built-in entries of the coding list (text 104, separated by NUL).
std::vector<std::string> BuiltInEntries() {
    std::vector<std::string> entries;
    std::string_view list = TextUtf8(104);
    // An empty entry ends the list, as does the end of the text. Without a further NUL, find
    // returns npos and min cuts it to the text's size: "A\0BC" gives A at 0 and BC at 2, then `at`
    // becomes 5 and the loop stops.
    for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
        std::size_t end = std::min(list.find('\0', at), list.size());
        entries.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

} // namespace

int RunCodings(bool json) {
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::string> builtIn = BuiltInEntries();
    for (std::size_t i = 0; i < builtIn.size(); ++i)
        list.push_back({{"index", i}, {"coding", CodingName(static_cast<int>(i))}, {"text", builtIn[i]},
                        {"path", nullptr}});
    const std::string installed = InstalledPluginDirectory();
    // Plug-ins count on from the built-ins, since list.size() is read before the push: after seven
    // built-ins the first plug-in gets index 7.
    for (const std::string &entry : CodingPluginEntries(".", installed))
        list.push_back({{"index", list.size()}, {"coding", entry}, {"text", entry},
                        {"path", CodingPluginPath(entry, ".", installed)}});
    if (json) {
        PrintJson({{"result", "success"}, {"message", nullptr}, {"codings", list},
                   {"installed", TextOrNull(installed)}});
        return ExitSuccess;
    }
    for (const auto &entry : list) {
        std::cout << entry["index"].get<int>() << "\t" << entry["coding"].get<std::string>() << "\t"
                  << TerminalSafe(entry["text"].get<std::string>());
        if (!entry["path"].is_null())
            std::cout << "\t" << TerminalSafe(entry["path"].get<std::string>());
        std::cout << "\n";
    }
    return ExitSuccess;
}

std::optional<CliError> ReceiveRoutineFor(const CodingChoice &coding, TransferRoutine &routine) {
    if (coding.codingIndex < 0) {
        CodingIndex = FirstPluginIndex;
        return PluginRoutine(coding.pluginPath, "LOAD", routine);
    }
    CodingIndex = static_cast<std::int8_t>(coding.codingIndex);
    routine = PrepareBuiltInReceive(coding.codingIndex);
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
