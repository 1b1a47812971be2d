// The main dialog: the one window of the program. It starts receives and
// sends as transfer tasks, shows their status and the input level, stores
// received data, and keeps the settings.
#pragma once
#include <QDialog>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analysis/unread.h"
#include "convert/convert.h"
#include "engine/session.h"
#include "engine/transfer.h"
#include "files/save_received.h"
#include "ui/file_dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace bandix {

class SpinField;
class LevelMeter;

// Control ids of the dialog.
enum ControlId : int {
    IdReceive = 1,
    IdCancel = 2,
    IdEnd = 3,
    IdHelp = 9,
    IdStatus = 10,
    IdReadAttempts = 11,
    IdCoding = 12,
    IdVolume = 13,
    IdWaveIn = 14,
    IdWaveOut = 15,
    IdAutoSave = 18,
    IdLevelMeter = 19,
    IdSend = 22,
    IdInstall = 23,
};

// Dialog units to pixels for a font: 4 horizontal units are its average
// character width, 8 vertical units its height.
// The dialog grows both by a factor where the font's texts need more room
// than the template gives them.
struct DialogUnits {
    int charWidth = 6;
    int charHeight = 13;
    double growX = 1.0;
    double growY = 1.0;
    int x(int units) const;
    int y(int units) const;
};
DialogUnits DialogUnitsOf(const QFont &font);

// a*b/c rounded to the nearest integer.
int MulDiv(int a, int b, int c);

// The item data of the last entry of both device lists, "Wave-Datei wählen...".
inline constexpr int ChooseWaveFileId = -3;

// A received file's name with ".unvollstaendig" before its extension.
std::string IncompleteFileName(const std::string &nameUtf8);

class MainDialog : public QDialog {
    Q_OBJECT
public:
    explicit MainDialog(QWidget *parent = nullptr);
    ~MainDialog() override;

    // A command of a control, as if the control had been used.
    void command(int id);
    // The close request: false when the user keeps the dialog open.
    bool closeRequest();
    // The end of the desktop session: may it end (asking during a transfer)?
    bool queryEndSession();
    // The session really ends: the settings are kept when installed.
    void endSession();

    // Sends a file as if it had been chosen in the open dialog, its kind
    // taken from its extension. Ignored unless idle.
    void sendFile(const QString &path);

    QWidget *control(int id) const;
    QString statusLine() const;
    const DialogUnits &units() const { return units_; }
    bool settingsInstalled() const { return settingsInstalled_; }
    bool ended() const { return ended_; }
    QtFileUi &fileUi() { return fileUi_; }

    // Fills the coding list: the seven built-in entries, then the plug-ins.
    void fillCodingList();
    // Fills both device lists from the installed sound device endpoint.
    void fillDeviceLists();

    // The wave files that a receive reads and a send writes.
    QString waveInputPath() const { return wavePath_[0]; }
    QString waveOutputPath() const { return wavePath_[1]; }
    // The smallest width and height a control needs for its text.
    QSize textNeed(QWidget *control) const;
    // The width that the window title needs.
    int titleNeed() const;

signals:
    // The transfer mode has changed (0 idle, 1 receiving, 2 sending).
    void transferModeChanged(int mode);
    // The status line shows a new text.
    void statusShown(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class Observer;

    void createControls();
    void relayout();
    void chooseWaveFile(int side);
    void selectWaveFileEntry(int side);
    bool openWaveInput(bool chained);
    void showFieldValue(int id);
    bool confirmClose();
    void showEndOfTransfer(const QString &text);
    QString elidedForStatus(const QString &prefix, const QString &name, const QString &suffix) const;
    void deferredInit();
    void setTransferMode(std::uint8_t mode);
    void startReceive(bool chained);
    void startSend();
    void beginSend();
    StartOutcome startTask(const std::function<StartOutcome(TransferObserver *)> &start);
    void cancel();
    SaveResult saveReceived(bool incomplete);
    void onTransferDone(int serial, int flag);
    void onShowStatus(int serial);
    void onOpenFailed(int serial, int code);
    void onReadAttemptsChanged(const QString &text);
    void onVolumeChanged(const QString &text);
    void onWaveInSelected(int index);
    void onWaveOutSelected(int index);
    void writeSettings();
    void showStatusText(const QString &text);
    void selectCodingEntry(int index);
    void beginLookingBack();
    void followChain(const ReceiveResult &got, bool file, bool incomplete);
    void showUnread();

    DialogUnits units_;
    DialogUnits baseUnits_;
    std::map<int, QWidget *> controls_;
    std::vector<std::pair<QWidget *, int>> placed_;   // every control and its row in the template
    QPushButton *receiveButton_ = nullptr, *sendButton_ = nullptr, *cancelButton_ = nullptr,
                *endButton_ = nullptr;
    SpinField *readAttemptsField_ = nullptr, *volumeField_ = nullptr;
    QComboBox *codingList_ = nullptr, *waveInList_ = nullptr, *waveOutList_ = nullptr;
    QCheckBox *autoSaveBox_ = nullptr;
    LevelMeter *meter_ = nullptr;
    QLabel *statusLine_ = nullptr;

    QtFileUi fileUi_;
    bool settingsInstalled_ = false;
    bool ended_ = false;

    // The transfer in progress: the observer of its task and its number, so
    // that a late report of a transfer given up by a cancel is not taken for
    // the next one's.
    std::unique_ptr<Observer> observer_;
    int serial_ = 0;
    std::uint8_t shownMode_ = 0;      // the TransferMode the controls show
    std::uint8_t transferKind_ = 0;   // ModeReceive or ModeSend of the last transfer started
    bool receivingFromFile_ = false;
    bool lastWasFileReceive_ = false;
    std::uint64_t nextWaveStart_ = 0;
    bool cancelRequested_ = false;     // the user cancelled the transfer in progress
    int savedInChain_ = 0;             // files saved by automatic saving since the user started it
    QString wavePath_[2];              // the wave file of the input and the output list
    cli::WaveInput waveInput_;         // the recording of a receive, converted when needed
    QString waveInputOpened_;          // the path that waveInput_ holds
    // Automatic saving over the wave file: what of the tape gave no file,
    // followed from the chain's first receive at the file's beginning to the
    // file's end, through a second reader of the recording.
    std::unique_ptr<cli::UnreadFinder> unreadFinder_;
    std::unique_ptr<SampleSource> lookBack_;
    std::uint64_t receiveStart_ = 0;   // where the receive in progress began reading
    // Without a sound device the lists fall back to the wave file; the
    // stored device ids stay what the settings keep until the user chooses.
    std::optional<std::int16_t> storedDevice_[2];
};

} // namespace bandix
