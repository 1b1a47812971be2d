// Coding plug-ins: "*.BDX" libraries in the current directory, and those
// installed with the programs, whose entry "LOAD" (receive) or "SAVE" (send)
// runs as the routine of a transfer. They
// reach the engine only through the nine functions of plugins/bandix_plugin.h,
// which every program linked with the core exports.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "engine/transfer.h"

namespace bandix {

inline constexpr const char *PluginReceiveEntry = "LOAD";
inline constexpr const char *PluginSendEntry = "SAVE";

// The coding list's plug-in entries: the names of the ordinary files of
// `directory` (not hidden) whose names end in ".BDX", in the order in which
// the directory lists them.
std::vector<std::string> ListCodingPlugins(const std::string &directory = ".");

// The folder of the plug-ins installed with the programs (lib/bandix of the
// installation): found from the running program's own path (bin/ beside
// lib/), else the one under the prefix the programs were configured for.
// Empty when neither is there.
std::string InstalledPluginDirectory();

// All plug-in entries of the coding list: the files of `current` (as
// ListCodingPlugins gives them), then those of `installed` that no listed
// file of the same name in `current` hides. `installed` may be empty.
std::vector<std::string> CodingPluginEntries(const std::string &current, const std::string &installed);
std::vector<std::string> CodingPluginEntries();   // ".", InstalledPluginDirectory()

// The library that a coding list entry names: a text with a directory as it
// is; a bare name from `current` when that folder lists it, else from
// `installed` when that folder lists it, else from `current` (where loading
// then fails with the loader's reason).
std::string CodingPluginPath(const std::string &entryText, const std::string &current,
                             const std::string &installed);

// Loads the library of a coding list entry for the next transfer and finds
// its entry `entryName` ("LOAD" or "SAVE"). A name without a directory is
// taken from the current directory, or from the installed plug-ins when the
// current directory has no such file (CodingPluginPath). Returns the routine to start the
// transfer with; nullptr when the library cannot be loaded or lacks the
// entry, and then `message` holds what to tell the user (UTF-8): text 114
// with the loader's reason on a second line, or text 115. A library still
// loaded from before is released first. Not while a transfer runs.
TransferRoutine LoadCodingPlugin(const std::string &entryText, const char *entryName,
                                 std::string &message);

// Releases the library of the last transfer, if one is loaded (after every
// end of a transfer, also after a failed open). Not while a transfer runs.
void ReleaseCodingPlugin();
bool CodingPluginLoaded();

// The name that the plug-in proposed with SETNAMEHINT in the transfer of the
// library loaded now (code page 1252); empty when it gave none or no
// plug-in is loaded.
std::string CodingPluginNameHint();

// For a program that must end while a plug-in's transfer hangs and still
// save what came: waits up to `wait` for a call of the plug-in into the
// engine (ADDDATABLOCK, SETNAMEHINT) to return, and makes what its calls
// stored visible to the calling thread. False when a call still runs then.
bool SettlePluginCalls(std::chrono::milliseconds wait);

} // namespace bandix
