#include "ui/messages.h"

#include <QPushButton>

#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"

namespace bandix {

QString ProgramTitle() { return QString::fromUtf8(TextUtf8(100).data(), TextUtf8(100).size()).left(31); }

namespace {

QMessageBox::StandardButton RunBox(QWidget *owner, const QString &text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::NoIcon, ProgramTitle(), text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(buttons & QMessageBox::No ? QMessageBox::No : defaultButton);
    if (owner)
        box.setWindowModality(Qt::WindowModal);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QMessageBox::StandardButton ShowMessage(QWidget *owner, int textNumber, const std::string &argument,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return RunBox(owner, QString::fromStdString(FormatMessage(textNumber, argument)), buttons, defaultButton);
}

void ShowMessageText(QWidget *owner, const std::string &textUtf8) {
    RunBox(owner, QString::fromStdString(textUtf8), QMessageBox::Ok, QMessageBox::Ok);
}

bool ConfirmCloseDuringTransfer(QWidget *owner) {
    return ShowMessage(owner, 113, {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

namespace {

struct ErrorText {
    int code;
    const char *text;
};

// The wave file's failures, as the transfer task reports them.
constexpr ErrorText WaveFileErrors[] = {
    {ErrInvalidHandle, "Die Datei %s kann nicht geöffnet oder angelegt werden."},
    {ErrNotSupported, "Die Datei %s ist keine Wave-Datei mit 22050 Hz, 8 Bit, mono, "
                      "oder sie kann nicht geschrieben werden."},
};

// Failures of sound devices when no device library can word them.
constexpr ErrorText DeviceErrors[] = {
    {ErrNoDevice, "Kein Wave-Gerät vorhanden."},
    {ErrInvalidHandle, "Ungültiges Wave-Gerät."},
    {ErrNotSupported, "Das Wave-Gerät unterstützt 22050 Hz, 8 Bit, mono nicht."},
};

template <std::size_t N>
const char *Find(const ErrorText (&table)[N], int code) {
    for (const auto &e : table)
        if (e.code == code)
            return e.text;
    return nullptr;
}

} // namespace

std::string WaveErrorText(int code, bool waveFile) {
    if (waveFile) {
        if (const char *text = Find(WaveFileErrors, code)) {
            std::string s = text;
            s.replace(s.find("%s"), 2, WaveFilePath);
            return s;
        }
    }
    if (!waveFile && InstalledWaveDevice()) {
        std::string text = InstalledWaveDevice()->errorText(code);
        if (!text.empty())
            return text;
    }
    if (const char *text = Find(DeviceErrors, code))
        return text;
    return "Fehler " + std::to_string(code);
}

void ShowWaveError(QWidget *owner, int code, bool waveFile) {
    switch (code) {
    case ErrDeviceAllocated: ShowMessage(owner, 102); break;
    case ErrSync: ShowMessage(owner, 101); break;
    default: ShowMessage(owner, 103, WaveErrorText(code, waveFile)); break;
    }
}

} // namespace bandix
