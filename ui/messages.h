// The message boxes of the program: a numbered text formatted with one
// argument, captioned with the program title, with the icon of its kind.
#pragma once
#include <QMessageBox>
#include <memory>
#include <string>

class QWidget;

namespace bandix {

// The program title, text 100, the caption of every box.
QString ProgramTitle();

// The icon of a numbered text: a question for the close confirmation, an
// error for what went wrong with a file, a library or the memory, a warning
// for the sound device.
QMessageBox::Icon IconOfText(int textNumber);

// A box ready to run: caption, icon, text and buttons. Paths in the text are
// never broken across lines; the box grows to hold the longest line.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget *owner, const QString &text, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::Ok);

// A box with one OK button (or `buttons`); returns the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget *owner, int textNumber,
                                        const std::string &argumentUtf8 = {},
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::Ok);

// A box with a text already formatted (UTF-8) and one OK button.
void ShowMessageText(QWidget *owner, const std::string &textUtf8,
                     QMessageBox::Icon icon = QMessageBox::Critical);

// "Kassettentransfer aktiv! Trotzdem beenden?" with Yes and No, No the
// default. True for Yes.
bool ConfirmCloseDuringTransfer(QWidget *owner);

// The system's reason for a failed file operation, as strerror words it:
// in German where the C library has German texts, else from a table of the
// common ones, else as the C library has it.
std::string SystemReason(int errorNumber);
// A numbered file message with the path for its %s, followed on a line of
// its own by the system's reason (none when errorNumber is 0).
std::string FileMessage(int textNumber, const std::string &pathUtf8, int errorNumber);
// Why a file cannot be read (0 when it can be opened for reading).
int ReadProblem(const std::string &path);
// Why a file cannot be written or created (0 when it looks writable).
int WriteProblem(const std::string &path);

// The error text for an open failure that the program words itself: the wave
// file's codes 5 and 8, and the code of a missing sound device. With
// `writing`, the wave file was to be written, else read.
std::string WaveErrorText(int code, bool waveFile, bool writing = false);

// Reports a failed open of a sound device or of the wave file.
void ShowWaveError(QWidget *owner, int code, bool waveFile, bool writing = false);

} // namespace bandix
