/*
 * Chooses a file type from the extension of a path. The path is first split into offsets, then the
 * text behind the last point is compared, ignoring case, with the known extensions. A missing or
 * unknown extension counts as a dump.
 */
#include "engine/file_kinds.h"

#include <cctype>

namespace bandix {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

FileNameParts SplitFileName(std::string_view path) {
    FileNameParts parts;
    std::size_t slash = path.rfind('/');
    parts.nameOffset = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t point = path.rfind('.');
    // A point in front of the last slash belongs to a directory: in "a.b/c" the name starts at 4
    // and the point is at 1, so extensionOffset keeps its default.
    if (point != std::string_view::npos && point >= parts.nameOffset)
        parts.extensionOffset = static_cast<std::ptrdiff_t>(point + 1);
    return parts;
}

int FileTypeFromExtension(std::string_view path) {
    FileNameParts parts = SplitFileName(path);
    if (parts.extensionOffset < 0)
        return FileTypeDump;
    std::string_view ext = path.substr(static_cast<std::size_t>(parts.extensionOffset));
    // The third character is free, so "kcc" and "KC7" both match, but "kc" alone does not.
    if (ext.size() == 3 && EqualNoCase(ext.substr(0, 2), "kc"))
        return FileTypeMachine;
    for (std::string_view basic : {"sss", "ttt", "uuu", "txw"})
        if (EqualNoCase(ext, basic))
            return FileTypeBasic;
    if (EqualNoCase(ext, "z80"))
        return FileTypeZ1013;
    // BASICODE texts, under the extensions the archives give them
    for (std::string_view basicode : {"bac", "bc", "bc2", "bc3"})
        if (EqualNoCase(ext, basicode))
            return FileTypeBasicode;
    return FileTypeDump;
}

} // namespace bandix
