/*
 * Passes both requests on to the plug-in functions and shows the message text they filled in only
 * when no routine comes back.
 */
#include "ui/coding_plugins.h"

#include "ui/messages.h"

namespace bandix {

std::vector<std::string> PluginCodingEntries() { return CodingPluginEntries(); }

TransferRoutine LoadPluginRoutine(QWidget *owner, const std::string &entryUtf8, const char *entryName) {
    std::string message;
    TransferRoutine routine = LoadCodingPlugin(entryUtf8, entryName, message);
    if (!routine)
        ShowMessageText(owner, message);
    return routine;
}

} // namespace bandix
