// Helpers of the dialog tests: a fresh dialog in a temporary current
// directory, waiting while the event loop runs, answering the modal dialogs
// that the program opens, and recordings made with the KC85 encoder.
#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/testkit.h"
#include "ui/main_dialog.h"

class QDialog;
class QFileDialog;
class QMessageBox;

namespace bandix::test {

// Runs the event loop until pred holds or the time is up.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs = 20000);
// Runs the event loop for a while.
void Pump(int ms);

// The engine's globals as a fresh program start has them.
void ResetProgramState();

// A dialog as the program start makes it, initialised, in a temporary folder
// that is the current directory, with the settings kept in that folder.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates (or re-creates) the dialog and waits for its initialisation;
    // with a settings line, that line is stored first (the dialog reads the
    // settings when it starts).
    void openDialog(const std::string &settings = {});
    void storeSettings(const std::string &line);
    // Waits for the dialog to be idle again.
    bool waitIdle(int timeoutMs = 30000);

    template <class T> T *ctl(int id) { return static_cast<T *>(dialog->control(id)); }

    // Whether the dialog has entered the mode since it was opened.
    bool wasInMode(int mode) const;

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<MainDialog> dialog;
    std::vector<int> modes;   // every transfer mode the dialog entered
};

// What a modal box said, once it was answered.
struct AnsweredBox {
    QString text;
    QString title;
    int buttons = 0;
    int defaultButton = 0;
    int icon = 0;   // QMessageBox::Icon
};

// Answers the next message box that appears by pressing `button`; the
// returned record is filled in when that happened.
std::shared_ptr<std::optional<AnsweredBox>> AnswerNextMessageBox(int button);
// Hands the next message box that appears to `look` (which may leave it up).
void WhenMessageBoxShows(std::function<void(QMessageBox *)> look);
// Hands the next file dialog that appears to `answer` (which accepts or
// rejects it).
void AnswerNextFileDialog(std::function<void(QFileDialog *)> answer);
// Presses a dialog's accepting button (QFileDialog checks the name first).
void Accept(QDialog *dialog);
// Types `path` into a file dialog's name field, as a user would. Unlike
// QFileDialog::selectFile, this also works when the field has the focus
// (selectFile then leaves the field as it is).
void ChooseFile(QFileDialog *dialog, const QString &path);
// Answers every save dialog by accepting the proposed name as it stands;
// counts the dialogs. Ends when the returned handle goes.
std::shared_ptr<int> AcceptEverySaveDialog();
// Answers every file dialog that appears (only save dialogs when
// `saveDialogsOnly`) once, with the dialog's slot `answer` ("accept" or
// "reject"); the count says how many were answered, and the answering stops
// when the count is dropped.
std::shared_ptr<int> AnswerEveryFileDialog(bool saveDialogsOnly, const char *answer);

// A KC machine program: its header and `bytes` program bytes.
std::vector<std::uint8_t> MachineProgram(const std::string &name, const std::string &type, std::size_t bytes,
                                         std::uint16_t load = 0x0300);
// The samples of files sent one after the other with the KC85 encoder.
std::vector<std::uint8_t> KC85Recording(const std::vector<std::vector<std::uint8_t>> &files);

} // namespace bandix::test
