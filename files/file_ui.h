// What the file handling asks of the user interface: the save and open
// dialogs, the message box and the selection of a coding list entry. The Qt
// dialog and the command-line tool each implement it.
#pragma once
#include <optional>
#include <string>

namespace bandix {

struct OpenChoice {
    std::string path;   // UTF-8, file system form
    int fileType = 0;   // the filter entry chosen, 0..5
};

class FileUi {
public:
    virtual ~FileUi() = default;
    // The save dialog, preselecting fileType's filter and proposing the name
    // (UTF-8). The chosen path, or nullopt when the user cancels.
    virtual std::optional<std::string> chooseSaveFile(const std::string &proposedNameUtf8,
                                                      int fileType) = 0;
    // The open dialog (the file must exist), preselecting fileType's filter.
    virtual std::optional<OpenChoice> chooseOpenFile(int fileType) = 0;
    // A message box with a numbered text and its one argument.
    virtual void showMessage(int textNumber, const std::string &argumentUtf8) = 0;
    // Message 105 or 106 for a file together with the reason (German, may be
    // empty); unless a user interface words it otherwise, the reason goes in
    // brackets behind the path.
    virtual void showFileMessage(int textNumber, const std::string &pathUtf8, const std::string &reason) {
        showMessage(textNumber, reason.empty() ? pathUtf8 : pathUtf8 + " (" + reason + ")");
    }
    // The coding switch selected another entry of the coding list; CodingIndex
    // has already been set to it.
    virtual void selectCoding(int codingIndex) { (void)codingIndex; }
};

} // namespace bandix
