#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "ui/coding_plugins.h"
#include "ui/help.h"
#include "ui/messages.h"
#include "ui/settings.h"
#include "ui/spin_field.h"

namespace bandix {

// --- dialog units -----------------------------------------------------------

int MulDiv(int a, int b, int c) {
    long long product = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

int DialogUnits::x(int units) const { return MulDiv(units, charWidth, 4); }
int DialogUnits::y(int units) const { return MulDiv(units, charHeight, 8); }

DialogUnits DialogUnitsOf(const QFont &font) {
    QFontMetrics fm(font);
    // The average width of the letters, as the dialog manager measures it.
    int letters = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits u;
    u.charWidth = std::max(1, (letters / 26 + 1) / 2);
    u.charHeight = std::max(1, fm.height());
    return u;
}

// --- the level meter ----------------------------------------------------------

class LevelMeter : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        int left = 0, right = width();
        int peak = std::min<int>(LevelPeak.load(std::memory_order_relaxed), 128);
        int green = left + MulDiv(peak, right - left, 128);
        p.fillRect(QRect(left, 0, green - left, height()), QColor(0, 128, 0));
        p.fillRect(QRect(green, 0, right - green, height()), QColor(128, 128, 128));
    }
};

// --- the task's reports --------------------------------------------------------

// Runs in the transfer task: every report becomes a queued call in the
// dialog's thread. Status and level reports that are still waiting are not
// queued again; the dialog shows what holds when it gets to them.
class MainDialog::Observer : public TransferObserver {
public:
    Observer(MainDialog *dialog, int serial) : dialog_(dialog), serial_(serial) {}

    void transferDone(int flag) override {
        post([d = dialog_, s = serial_, flag] { d->onTransferDone(s, flag); });
    }
    void showStatus() override {
        if (!statusPending.exchange(true))
            post([d = dialog_, s = serial_] { d->onShowStatus(s); });
    }
    void openFailed(int code) override {
        post([d = dialog_, s = serial_, code] { d->onOpenFailed(s, code); });
    }
    void levelChanged() override {
        if (!levelPending.exchange(true))
            post([d = dialog_, s = serial_] {
                if (d->observer_ && s == d->serial_) {
                    d->observer_->levelPending.store(false);
                    d->meter_->update();
                }
            });
    }

    std::atomic<bool> statusPending{false};
    std::atomic<bool> levelPending{false};

private:
    template <class F> void post(F f) {
        QMetaObject::invokeMethod(dialog_, std::move(f), Qt::QueuedConnection);
    }

    MainDialog *dialog_;
    int serial_;
};

// --- the controls ----------------------------------------------------------------

namespace {

enum class Kind { DefaultButton, Button, Label, RightLabel, Spin, CheckBox, Meter, List, Status };

struct ControlSpec {
    int id;          // -1 for labels
    Kind kind;
    const char *text;
    int x, y, w, h;  // dialog units
};

// In creation and tab order.
constexpr ControlSpec Controls[] = {
    {IdReceive, Kind::DefaultButton, "&Laden von Kassette", 2, 2, 92, 14},
    {-1, Kind::RightLabel, "Lese-&Versuche:", 98, 4, 52, 8},
    {IdReadAttempts, Kind::Spin, "", 152, 2, 26, 12},
    {IdAutoSave, Kind::CheckBox, "&Automatisch speichern", 4, 16, 88, 11},
    {IdLevelMeter, Kind::Meter, "", 98, 18, 83, 6},
    {IdSend, Kind::Button, "&Speichern auf Kassette...", 2, 28, 92, 14},
    {-1, Kind::RightLabel, "&Lautstärke:", 112, 30, 38, 8},
    {IdVolume, Kind::Spin, "", 152, 28, 26, 12},
    {-1, Kind::Label, "&Kodierung:", 4, 46, 38, 8},
    {IdCoding, Kind::List, "", 42, 44, 96, 76},
    {-1, Kind::Label, "&Wave-Geräte (22kHz, 8bit, mono):", 4, 59, 110, 8},
    {-1, Kind::Label, "In", 4, 70, 12, 8},
    {IdWaveIn, Kind::List, "", 18, 68, 120, 46},
    {-1, Kind::Label, "Out", 4, 82, 12, 8},
    {IdWaveOut, Kind::List, "", 18, 80, 120, 46},
    {IdCancel, Kind::Button, "Abbru&ch", 140, 44, 42, 14},
    {IdEnd, Kind::Button, "&Ende", 140, 44, 42, 14},
    {IdHelp, Kind::Button, "&Hilfe", 140, 60, 42, 14},
    {IdInstall, Kind::Button, "&Installieren", 140, 76, 42, 14},
    {IdStatus, Kind::Status, "", 0, 94, 184, 12},
};

constexpr int DialogWidth = 184, DialogHeight = 106;
constexpr int DialogX = 27, DialogY = 41;
// A closed drop-down list is one line of the font high.
constexpr int ClosedListHeight = 12;
// Shown when automatic saving has read the wave file to its end.
constexpr int TextWaveFileUsedUp = 117;

QFont DialogFont() {
    QFont font("Helvetica");
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont StatusFont(const QFont &dialogFont) {
    QFont font = dialogFont;
    font.setFamily("Courier");
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setWeight(QFont::Bold);
    return font;
}

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The entries of a list text whose entries end at NUL, up to an empty one.
QStringList ListEntries(std::string_view list) {
    QStringList entries;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = std::min(list.find('\0', start), list.size());
        if (end == start)
            break;
        entries << Utf8(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Selects the new entry when its id is the selected one.
bool AddDeviceEntry(QComboBox *list, const QString &text, int id, int selectedId) {
    list->addItem(text, id);
    if (id != selectedId)
        return false;
    list->setCurrentIndex(list->count() - 1);
    return true;
}

} // namespace

MainDialog::MainDialog(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      fileUi_(this, [] { ShowHelp(HelpFileKinds); }, [this](int index) { selectCodingEntry(index); }) {
    setObjectName("BANDIX");
    setWindowTitle("Kassetten-Transfer 28.10.11");
    setFont(DialogFont());
    units_ = DialogUnitsOf(font());
    setFixedSize(units_.x(DialogWidth), units_.y(DialogHeight));
    move(units_.x(DialogX), units_.y(DialogY));
    setSizeGripEnabled(false);
    createControls();
    QTimer::singleShot(0, this, &MainDialog::deferredInit);
}

MainDialog::~MainDialog() {
    if (TransferTaskAlive())
        CancelTransfer();
    WaitForTransferEnd();
    observer_.reset();
}

void MainDialog::createControls() {
    QLabel *pendingLabel = nullptr;   // gets the next control that takes the focus
    for (const ControlSpec &c : Controls) {
        QRect rect(units_.x(c.x), units_.y(c.y), units_.x(c.w), units_.y(c.h));
        QString text = QString::fromUtf8(c.text);
        QWidget *w = nullptr;
        switch (c.kind) {
        case Kind::DefaultButton:
        case Kind::Button: {
            auto *b = new QPushButton(text, this);
            b->setDefault(c.kind == Kind::DefaultButton);
            connect(b, &QPushButton::clicked, this, [this, id = c.id] { command(id); });
            w = b;
            break;
        }
        case Kind::Label:
        case Kind::RightLabel: {
            auto *l = new QLabel(text, this);
            l->setAlignment((c.kind == Kind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            if (text.contains('&'))
                pendingLabel = l;
            w = l;
            break;
        }
        case Kind::Spin: {
            auto *s = new SpinField(this);
            connect(s, &SpinField::textChanged, this,
                    c.id == IdReadAttempts ? &MainDialog::onReadAttemptsChanged : &MainDialog::onVolumeChanged);
            (c.id == IdReadAttempts ? readAttemptsField_ : volumeField_) = s;
            w = s;
            break;
        }
        case Kind::CheckBox: {
            autoSaveBox_ = new QCheckBox(text, this);
            connect(autoSaveBox_, &QCheckBox::toggled, this, [](bool on) { AutoSave = on; });
            w = autoSaveBox_;
            break;
        }
        case Kind::Meter:
            meter_ = new LevelMeter(this);
            meter_->setEnabled(false);
            meter_->hide();
            w = meter_;
            break;
        case Kind::List: {
            auto *list = new QComboBox(this);
            list->setMaxVisibleItems(std::max(1, c.h / ClosedListHeight));
            rect.setHeight(units_.y(ClosedListHeight));
            if (c.id == IdCoding) {
                codingList_ = list;
                connect(list, &QComboBox::activated, this, [](int index) {
                    if (index >= 0)
                        CodingIndex.store(static_cast<std::int8_t>(index & 0xFF));
                });
            } else if (c.id == IdWaveIn) {
                waveInList_ = list;
                connect(list, &QComboBox::activated, this, &MainDialog::onWaveInSelected);
            } else {
                waveOutList_ = list;
                connect(list, &QComboBox::activated, this, &MainDialog::onWaveOutSelected);
            }
            w = list;
            break;
        }
        case Kind::Status:
            statusLine_ = new QLabel(this);
            statusLine_->setTextFormat(Qt::PlainText);
            statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            statusLine_->setStyleSheet("QLabel { background-color: #0000ff; color: #ffffff; "
                                       "border: 1px solid #000000; padding-left: 1px; }");
            w = statusLine_;
            break;
        }
        w->setGeometry(rect);
        if (c.id != -1)
            controls_[c.id] = w;
        if (pendingLabel && pendingLabel != w && w->focusPolicy() != Qt::NoFocus) {
            pendingLabel->setBuddy(w);
            pendingLabel = nullptr;
        }
    }
    receiveButton_ = static_cast<QPushButton *>(controls_[IdReceive]);
    sendButton_ = static_cast<QPushButton *>(controls_[IdSend]);
    cancelButton_ = static_cast<QPushButton *>(controls_[IdCancel]);
    endButton_ = static_cast<QPushButton *>(controls_[IdEnd]);
    cancelButton_->hide();
}

void MainDialog::deferredInit() {
    repaint();
    auto text = ReadSettingsText();
    settingsInstalled_ = text.has_value();
    ApplySettings(ParseSettingsText(text));

    readAttemptsField_->setText(QString::number(ReadAttempts.load()));
    if (WaveInId.load() == WaveFileId)
        readAttemptsField_->setEnabled(false);
    fillCodingList();
    volumeField_->setText(QString::number(Volume.load()));
    fillDeviceLists();

    QFont statusFont = StatusFont(font());
    statusLine_->setFont(statusFont);
    int lineHeight = QFontMetrics(statusFont).height();
    StatusLineWidth.store(std::max(31, statusLine_->contentsRect().width() / std::max(1, lineHeight)));
    setAcceptDrops(TransferMode.load() == ModeIdle);
}

void MainDialog::fillCodingList() {
    codingList_->clear();
    codingList_->addItems(ListEntries(TextUtf8(104)));
    for (const std::string &entry : PluginCodingEntries())
        codingList_->addItem(QString::fromStdString(entry));
    selectCodingEntry(CodingIndex.load());
}

void MainDialog::selectCodingEntry(int index) {
    codingList_->setCurrentIndex(index >= 0 && index < codingList_->count() ? index : -1);
}

void MainDialog::fillDeviceLists() {
    QString fileEntry = QString::fromStdString(
        FormatMessage(112, QFileInfo(QString::fromStdString(WaveFilePath)).fileName().toStdString()));
    WaveDevice *device = InstalledWaveDevice();
    struct Side {
        QComboBox *list;
        int selected;
        std::vector<WaveDeviceEntry> devices;
    };
    Side sides[] = {
        {waveInList_, WaveInId.load(), device ? device->inputDevices() : std::vector<WaveDeviceEntry>{}},
        {waveOutList_, WaveOutId.load(), device ? device->outputDevices() : std::vector<WaveDeviceEntry>{}},
    };
    for (Side &side : sides) {
        side.list->clear();
        bool selected = AddDeviceEntry(side.list, fileEntry, WaveFileId, side.selected);
        for (const WaveDeviceEntry &e : side.devices)
            selected |= AddDeviceEntry(side.list, QString::fromStdString(e.name).left(31), e.id, side.selected);
        if (!selected)
            side.list->setCurrentIndex(-1);
    }
}

QWidget *MainDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString MainDialog::statusLine() const { return statusLine_->text(); }

void MainDialog::showStatusText(const QString &text) { statusLine_->setText(text); }

// --- commands ---------------------------------------------------------------------

void MainDialog::command(int id) {
    switch (id) {
    case IdReceive:
        startReceive(false);
        break;
    case IdSend:
        startSend();
        break;
    case IdCancel:
        cancel();
        break;
    case IdEnd:
        closeRequest();
        break;
    case IdHelp:
        ShowHelp(HelpContents);
        break;
    case IdInstall:
        writeSettings();
        break;
    default:
        break;
    }
}

void MainDialog::onReadAttemptsChanged(const QString &text) {
    bool ok = false;
    int v = text.toInt(&ok, 10);
    if (ok && v >= 1 && v <= 7)
        ReadAttempts.store(static_cast<std::int16_t>(v));
}

void MainDialog::onVolumeChanged(const QString &text) {
    bool ok = false;
    int v = text.toInt(&ok, 10);
    if (ok && v >= 1 && v <= 7)
        SetVolume(v);
}

void MainDialog::onWaveInSelected(int index) {
    if (index < 0)
        return;
    WaveInId.store(static_cast<std::int16_t>(waveInList_->itemData(index).toInt()));
    readAttemptsField_->setEnabled(WaveInId.load() != WaveFileId);
}

void MainDialog::onWaveOutSelected(int index) {
    if (index >= 0)
        WaveOutId.store(static_cast<std::int16_t>(waveOutList_->itemData(index).toInt()));
}

void MainDialog::writeSettings() {
    settingsInstalled_ = true;
    WriteSettingsText(FormatSettingsText(CurrentSettings()));
}

void MainDialog::setTransferMode(std::uint8_t mode) {
    // A control that is switched off takes the focus with it; it does not
    // pass to its neighbour.
    QWidget *focus = QApplication::focusWidget();
    bool focusLost = false;
    TransferMode.store(mode);
    if (mode != shownMode_) {
        bool idle = mode == ModeIdle;
        focusLost = focus == receiveButton_ || focus == sendButton_ || focus == (idle ? cancelButton_ : endButton_);
        shownMode_ = mode;
        receiveButton_->setEnabled(idle);
        sendButton_->setEnabled(idle);
        cancelButton_->setVisible(!idle);
        endButton_->setVisible(idle);
        meter_->setVisible(mode == ModeReceive);
        setAcceptDrops(idle);
        emit transferModeChanged(mode);
    }
    if (focusLost || !QApplication::focusWidget())
        codingList_->setFocus();
}

// --- transfers ----------------------------------------------------------------------

// Starts the request with an observer of the next number.
StartOutcome MainDialog::startTask(const std::function<StartOutcome(TransferObserver *)> &start) {
    auto observer = std::make_unique<Observer>(this, serial_ + 1);
    StartOutcome outcome = start(observer.get());
    if (outcome == StartOutcome::Started) {
        // The previous task has been joined: its observer is no longer used.
        observer_ = std::move(observer);
        ++serial_;
    }
    return outcome;
}

void MainDialog::startReceive(bool chained) {
    if (TransferMode.load() != ModeIdle)
        return;
    int index = CodingIndex.load();
    TransferRoutine routine = nullptr;
    if (index >= 0 && index <= 6) {
        if (index == 4 || index == 6)
            Z1013WholeMode = index == 6;
        routine = BuiltInReceiveRoutine(index);
        if (!routine) {
            QApplication::beep();
            return;
        }
    } else {
        routine = LoadPluginRoutine(this, codingList_->itemText(index).toStdString(), PluginReceiveEntry);
        if (!routine)
            return;
    }
    const bool fromFile = WaveInId.load() == WaveFileId;
    ReceiveRequest request;
    request.routine = routine;
    request.storeBytes = 32768;
    request.start = chained && lastWasFileReceive_ && fromFile ? nextWaveStart_ : 0;
    StartOutcome outcome = startTask([&](TransferObserver *observer) {
        request.observer = observer;
        return StartReceive(request);
    });
    if (outcome == StartOutcome::NoMemory) {
        ReleaseCodingPlugin();
        ShowMessage(this, 116);
        return;
    }
    receivingFromFile_ = fromFile;
    transferKind_ = ModeReceive;
    // Should the task not start, the dialog stays in receive mode until the
    // user cancels.
    setTransferMode(ModeReceive);
}

void MainDialog::startSend() {
    if (TransferMode.load() != ModeIdle)
        return;
    if (!PrepareSendFile(fileUi_))
        return;
    beginSend();
}

void MainDialog::sendFile(const QString &path) {
    if (TransferMode.load() != ModeIdle)
        return;
    std::string file = path.toStdString();
    if (!PrepareFile(file, FileTypeFromExtension(file), fileUi_))
        return;
    beginSend();
}

void MainDialog::beginSend() {
    int coding = SendCoding();
    TransferRoutine routine = nullptr;
    if (coding >= 1 && coding <= 5) {
        routine = BuiltInSendRoutine(coding);
        if (!routine)
            QApplication::beep();
    } else {
        routine = LoadPluginRoutine(this, codingList_->itemText(CodingIndex.load()).toStdString(), PluginSendEntry);
    }
    if (!routine) {
        ReleaseDataStore();
        return;
    }
    SendRequest request;
    request.routine = routine;
    startTask([&](TransferObserver *observer) {
        request.observer = observer;
        return StartSend(request);
    });
    receivingFromFile_ = false;
    transferKind_ = ModeSend;
    setTransferMode(ModeSend);
}

void MainDialog::cancel() {
    showStatusText(Utf8(TextUtf8(110)));
    if (TransferMode.load() == ModeIdle)
        return;
    if (TransferTaskAlive())
        CancelTransfer();
    else
        setTransferMode(ModeIdle);
}

void MainDialog::saveReceived() {
    SaveOptions options;
    options.autoSave = AutoSave;
    options.directory = ".";
    // A file that cannot be written keeps the data: message 106 has been
    // shown, and the save dialog comes again until the data are stored or the
    // user cancels.
    while (SaveReceivedData(fileUi_, options).failed)
        options.autoSave = false;
}

void MainDialog::onShowStatus(int serial) {
    if (serial != serial_ || !observer_)
        return;
    observer_->statusPending.store(false);
    showStatusText(QString::fromStdString(StatusTextUtf8()));
}

void MainDialog::onTransferDone(int serial, int flag) {
    if (serial != serial_ || ended_)
        return;
    std::uint8_t mode = TransferMode.load();
    bool wasFileReceive = transferKind_ == ModeReceive && receivingFromFile_;
    bool fileUsedUp = false;
    if (wasFileReceive) {
        const ReceiveResult got = CollectReceive();
        fileUsedUp = got.stopped >= got.inputSize || got.stopped <= WaveInputStart;
        nextWaveStart_ = got.stopped;
    }
    lastWasFileReceive_ = wasFileReceive;
    if (flag != 0 && mode == ModeReceive)
        saveReceived();
    ReleaseTransfer();
    setTransferMode(ModeIdle);
    if (!AutoSave)
        return;
    if (wasFileReceive && fileUsedUp) {
        // The chain over the wave file ends with the file.
        lastWasFileReceive_ = false;
        nextWaveStart_ = 0;
        showStatusText(Utf8(TextUtf8(TextWaveFileUsedUp)));
        return;
    }
    startReceive(true);
}

void MainDialog::onOpenFailed(int serial, int code) {
    if (serial != serial_ || ended_)
        return;
    bool waveFile = (transferKind_ == ModeReceive ? WaveInId.load() : WaveOutId.load()) == WaveFileId;
    ShowWaveError(this, code, waveFile);
    ReleaseTransfer();
    lastWasFileReceive_ = false;
    setTransferMode(ModeIdle);
}

// --- closing ------------------------------------------------------------------------

bool MainDialog::closeRequest() {
    if (ended_)
        return true;
    if (TransferMode.load() != ModeIdle) {
        if (!ConfirmCloseDuringTransfer(this))
            return false;
        command(IdCancel);
    }
    if (settingsInstalled_)
        writeSettings();
    ended_ = true;
    done(1);
    return true;
}

bool MainDialog::queryEndSession() {
    if (TransferMode.load() == ModeIdle)
        return true;
    return ConfirmCloseDuringTransfer(this);
}

void MainDialog::endSession() {
    if (settingsInstalled_)
        writeSettings();
    // The program ends with the session: the task must not outlive it.
    if (TransferTaskAlive())
        CancelTransfer();
}

void MainDialog::closeEvent(QCloseEvent *event) {
    if (closeRequest())
        event->accept();
    else
        event->ignore();
}

// Escape: the cancel command, as the dialog manager gives it.
void MainDialog::reject() { command(IdCancel); }

void MainDialog::dragEnterEvent(QDragEnterEvent *event) {
    if (TransferMode.load() != ModeIdle || !event->mimeData()->hasUrls())
        return;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void MainDialog::dropEvent(QDropEvent *event) {
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            event->acceptProposedAction();
            QString path = url.toLocalFile();
            // Leave the drop first: the send may show a message box.
            QTimer::singleShot(0, this, [this, path] { sendFile(path); });
            return;
        }
    }
}

} // namespace bandix
