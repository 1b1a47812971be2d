/*
 * Answers the file handling's questions without a dialog: both choosers return nothing, which
 * cancels the request, while messages and a switched coding are kept for the command to read
 * afterwards.
 */
#include "cli/cli_ui.h"

#include "cli/cli_common.h"
#include "engine/texts.h"

namespace bandix::cli {

std::optional<std::string> CliFileUi::chooseSaveFile(const std::string &, int) { return std::nullopt; }

std::optional<OpenChoice> CliFileUi::chooseOpenFile(int) { return std::nullopt; }

void CliFileUi::showMessage(int textNumber, const std::string &argumentUtf8) {
    std::string message = FormatMessage(textNumber, argumentUtf8);
    messages_.push_back(message);
    lastNumber_ = textNumber;
    PrintError(message);
}

void CliFileUi::selectCoding(int codingIndex) { switchedCoding_ = codingIndex; }

} // namespace bandix::cli
