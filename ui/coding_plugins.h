// Where the dialog meets the coding plug-ins ("*.BDX" libraries): the entries
// they add to the coding list, and loading the routine of a transfer with
// the user told when that fails.
#pragma once
#include <string>
#include <vector>

#include "engine/plugin.h"
#include "engine/transfer.h"

class QWidget;

namespace bandix {

// The coding list entries after the seven built-in ones: the names of the
// plug-in files of the current directory, in directory order, then the
// installed plug-ins that none of them hides.
std::vector<std::string> PluginCodingEntries();

// The entry "LOAD" or "SAVE" of the plug-in named by a coding list entry.
// When it cannot be had, a message box has said why and the result is nullptr.
TransferRoutine LoadPluginRoutine(QWidget *owner, const std::string &entryUtf8, const char *entryName);

} // namespace bandix
