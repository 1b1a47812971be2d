// The kinds of file a transfer carries (ReceivedFileType, CurrentFileType and
// the file dialogs' filter list) and how a file name tells its kind. Nothing
// here depends on anything else of the house: the engine takes the kind of a
// plug-in's data from the name it proposes, the file handling everything.
#pragma once
#include <cstddef>
#include <string_view>

namespace bandix {

// File types: the entries of the file dialogs' filter list.
enum : int {
    FileTypeNone = 0,       // custom pattern; received: raw Turbo Zeppo data
    FileTypeMachine = 1,    // "*.kc?"  KCHeader + program bytes
    FileTypeDump = 2,       // "*.*"    bytes alone
    FileTypeBasic = 3,      // "*.sss;*.ttt;*.uuu;*.txw"  BasicFile
    FileTypeZ1013 = 4,      // "*.Z80"  Z1013Header + program bytes
    FileTypeBasicode = 5,   // "*.bac"  text, lines ended by 0x0D
};

// Where the name proper (behind the last '/') and its extension (behind the
// last point of the name proper; -1 when there is none) begin in a path.
struct FileNameParts {
    std::size_t nameOffset = 0;
    std::ptrdiff_t extensionOffset = -1;
};
FileNameParts SplitFileName(std::string_view path);

// The file type the open dialog's filters give a path (case-insensitive):
// *.kc? 1, *.sss;*.ttt;*.uuu;*.txw 3, *.Z80 4, *.bac 5, anything else 2.
int FileTypeFromExtension(std::string_view path);

} // namespace bandix
