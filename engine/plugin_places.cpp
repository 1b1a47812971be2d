// Where the coding plug-ins come from: the current directory first, then the
// folder installed with the programs.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/plugin.h"

#ifndef BANDIX_PLUGINS_FROM_BIN
#define BANDIX_PLUGINS_FROM_BIN "../lib/bandix"
#endif
#ifndef BANDIX_PLUGIN_INSTALL_DIR
#define BANDIX_PLUGIN_INSTALL_DIR ""
#endif

namespace bandix {
namespace {

namespace fs = std::filesystem;

bool IsDirectory(const fs::path &path) {
    // The error_code overload does not throw, so a path that cannot be examined simply counts as
    // no directory.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool Lists(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::string InstalledPluginDirectory() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && program.has_parent_path()) {
        // The ".." is folded in the text alone: a program /opt/x/bin/prog with the default define
        // gives /opt/x/lib/bandix. The link holds the program's full path, so the current
        // directory plays no part.
        fs::path beside = (program.parent_path() / BANDIX_PLUGINS_FROM_BIN).lexically_normal();
        if (IsDirectory(beside))
            return beside.string();
    }
    fs::path configured = BANDIX_PLUGIN_INSTALL_DIR;
    return IsDirectory(configured) ? configured.string() : std::string();
}

std::vector<std::string> CodingPluginEntries(const std::string &current, const std::string &installed) {
    std::vector<std::string> entries = ListCodingPlugins(current);
    if (installed.empty())
        return entries;
    // Names are compared with this copy because the loop appends to entries. With A.BDX in current
    // and A.BDX, B.BDX in installed, the result is A.BDX, B.BDX.
    const std::vector<std::string> own = entries;
    for (std::string &name : ListCodingPlugins(installed))
        if (!Lists(own, name))
            entries.push_back(std::move(name));
    return entries;
}

std::vector<std::string> CodingPluginEntries() { return CodingPluginEntries(".", InstalledPluginDirectory()); }

std::string CodingPluginPath(const std::string &entryText, const std::string &current,
                             const std::string &installed) {
    // Without a directory the loader would search its library path instead.
    if (entryText.find('/') != std::string::npos)
        return entryText;
    fs::path here = fs::path(current.empty() ? "." : current) / entryText;
    // The installed folder wins only when current does not list the name and installed does; every
    // other case falls through to `here`. With current "." the entry A.BDX becomes "./A.BDX",
    // whose slash keeps the loader from searching its library path.
    if (!entryText.empty() && !installed.empty() && !Lists(ListCodingPlugins(current), entryText) &&
        Lists(ListCodingPlugins(installed), entryText))
        return (fs::path(installed) / entryText).string();
    return here.string();
}

} // namespace bandix
