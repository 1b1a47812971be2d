// The file handling's user interface as the command line gives it: every
// answer comes from the arguments, every message goes to stderr.
#pragma once
#include <string>
#include <vector>

#include "files/file_ui.h"

namespace bandix::cli {

class CliFileUi : public FileUi {
public:
    // The CLI always saves automatically, so the save dialog is never asked;
    // should it be, it is cancelled.
    std::optional<std::string> chooseSaveFile(const std::string &proposedNameUtf8, int fileType) override;
    // The file to send comes from the arguments; the open dialog is cancelled.
    std::optional<OpenChoice> chooseOpenFile(int fileType) override;
    // Prints the message on stderr and keeps it for the JSON report.
    void showMessage(int textNumber, const std::string &argumentUtf8) override;
    void selectCoding(int codingIndex) override;

    const std::vector<std::string> &messages() const { return messages_; }
    std::string lastMessage() const { return messages_.empty() ? std::string() : messages_.back(); }
    int lastMessageNumber() const { return lastNumber_; }
    // The coding the coding switch selected, or -1.
    int switchedCoding() const { return switchedCoding_; }

private:
    std::vector<std::string> messages_;
    int lastNumber_ = 0;
    int switchedCoding_ = -1;
};

} // namespace bandix::cli
