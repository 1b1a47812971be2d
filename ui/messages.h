// The message boxes of the program: a numbered text formatted with one
// argument, captioned with the program title.
#pragma once
#include <QMessageBox>
#include <string>

class QWidget;

namespace bandix {

// The program title, text 100, the caption of every box.
QString ProgramTitle();

// A box with one OK button (or `buttons`), no icon; returns the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget *owner, int textNumber,
                                        const std::string &argumentUtf8 = {},
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::Ok);

// A box with a text already formatted (UTF-8) and one OK button.
void ShowMessageText(QWidget *owner, const std::string &textUtf8);

// "Kassettentransfer aktiv! Trotzdem beenden?" with Yes and No, No the
// default. True for Yes.
bool ConfirmCloseDuringTransfer(QWidget *owner);

// The error text for an open failure that the program words itself: the wave
// file's codes 5 and 8, and the code of a missing sound device.
std::string WaveErrorText(int code, bool waveFile);

// Reports a failed open of a sound device or of the wave file.
void ShowWaveError(QWidget *owner, int code, bool waveFile);

} // namespace bandix
