/*
 * Builds the main window from a table of controls, applies the stored settings and drives sending
 * and receiving from the buttons, drops and close requests. A transfer runs in a task of its own,
 * whose observer posts its reports back into the dialog's thread. Each report carries a serial
 * number, so that one from an earlier task is dropped. The end of a receive leads to saving and,
 * with automatic saving on, to the next receive, which goes on in the wave file where the last one
 * stopped. The transfer mode decides which controls can be used.
 */
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "decoders/block_progress.h"
#include "codings/coding_table.h"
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
    // Rounds to the nearest integer, halves away from zero, for a positive c: 38 * 7 / 4 is 66.5
    // and gives (266 + 2) / 4 = 67, and -38 gives -67. The product is formed in 64 bits, so it
    // cannot overflow before the division.
    long long product = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// Four horizontal units make one average character width. While nothing has grown, the integer
// rounding of MulDiv applies; a grown dialog multiplies by growX first and rounds once at the end,
// so the factor is not applied to an already rounded size.
int DialogUnits::x(int units) const {
    if (growX == 1.0)
        return MulDiv(units, charWidth, 4);
    return static_cast<int>(std::lround(units * charWidth * growX / 4));
}
// Eight vertical units make one character height: 14 units at a height of 13 pixels are 182 / 8 =
// 22.75, which gives 23.
int DialogUnits::y(int units) const {
    if (growY == 1.0)
        return MulDiv(units, charHeight, 8);
    return static_cast<int>(std::lround(units * charHeight * growY / 8));
}

// The suffix goes before the last dot, so the extension still tells the file type: "SPIEL.KCC"
// becomes "SPIEL.unvollstaendig.KCC". A name without a dot, or whose only dot is its first
// character, gets the suffix at its end.
std::string IncompleteFileName(const std::string &name) {
    static const std::string suffix = ".unvollstaendig";
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Both measures are at least 1, because relayout divides by sizes derived from them.
DialogUnits DialogUnitsOf(const QFont &font) {
    QFontMetrics fm(font);
    // The average width of the letters, as the dialog manager measures it.
    int letters = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits u;
    // The sample has 52 letters; dividing by 26, adding 1 and halving rounds the average to the
    // nearest pixel. A sample 361 pixels wide gives 13, then 14 / 2 = 7.
    u.charWidth = std::max(1, (letters / 26 + 1) / 2);
    u.charHeight = std::max(1, fm.height());
    return u;
}

// --- the level meter ----------------------------------------------------------

class LevelMeter : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Reads the peak at the moment of painting, so an update() that stands for several level
    // reports shows the newest value.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        int left = 0, right = width();
        // Values above 128 count as a full bar, which keeps the green part inside the widget. A
        // peak of 64 in a meter 140 pixels wide paints 70 pixels green and the rest grey.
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
    // The serial is the number the dialog will take on once this task has started; startTask
    // passes serial_ + 1.
    Observer(MainDialog *dialog, int serial) : dialog_(dialog), serial_(serial) {}

    // Posted without a pending flag: the dialog has to hear of the end itself, with its flag.
    void transferDone(int flag) override {
        post([d = dialog_, s = serial_, flag] { d->onTransferDone(s, flag); });
    }
    void showStatus() override {
        // exchange returns the old value, so the first report posts a call and later ones find the
        // flag set and post nothing. onShowStatus clears the flag before it reads the text, so a
        // change after that point posts again.
        if (!statusPending.exchange(true))
            post([d = dialog_, s = serial_] { d->onShowStatus(s); });
    }
    void openFailed(int code) override {
        post([d = dialog_, s = serial_, code] { d->onOpenFailed(s, code); });
    }
    void levelChanged() override {
        if (!levelPending.exchange(true))
            post([d = dialog_, s = serial_] {
                // The call may arrive after this observer has been replaced. The flag is therefore
                // reached through the dialog's current observer, and only when the serial still
                // matches.
                if (d->observer_ && s == d->serial_) {
                    d->observer_->levelPending.store(false);
                    d->meter_->update();
                }
            });
    }

    // Set in the task and cleared in the dialog's thread, hence atomic.
    std::atomic<bool> statusPending{false};
    std::atomic<bool> levelPending{false};

private:
    template <class F> void post(F f) {
        // The dialog is the context object: the call runs in its thread, and Qt discards calls
        // still queued when the dialog is destroyed.
        QMetaObject::invokeMethod(dialog_, std::move(f), Qt::QueuedConnection);
    }

    // Not owned. The dialog's destructor waits for the task before it frees the observer, so the
    // pointer stays valid while the task reports.
    MainDialog *dialog_;
    int serial_;
};

// --- the controls ----------------------------------------------------------------

namespace {

enum class Kind { DefaultButton, Button, Label, RightLabel, Spin, CheckBox, Meter, List, Status };

// One row of the table below. For a list, h is the height with the list open: 76 / 12 gives 6
// visible entries and 46 / 12 gives 3, while the closed list takes 12 units. A '&' in a label
// marks the shortcut key for the next control that takes the focus.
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

// In dialog units. The height ends with the status row, 94 + 12 = 106, so a row added below it
// needs a larger value here.
constexpr int DialogWidth = 184, DialogHeight = 106;
// The window's first position, in dialog units like its size.
constexpr int DialogX = 27, DialogY = 41;
// A closed drop-down list is one line of the font high.
constexpr int ClosedListHeight = 12;

// The status line after a transfer, by how it ended.
const char *const StatusNothingFound = "Keine Datei gefunden";
// Used when at least one block was accepted; otherwise the text below it gives the number of
// received bytes.
const char *const StatusIncompleteBlocks = "Unvollständig: %1 Blöcke";
const char *const StatusIncompleteBytes = "Unvollständig: %1 Bytes";
const char *const StatusSaved = "Gespeichert: ";
const char *const StatusNotSaved = "Nicht gespeichert";
// Added after the name of a saved file: first the bytes stored, then the bytes its header
// announced.
const char *const StatusShorter = " (%1 von %2 Bytes)";
const char *const StatusSent = "Gesendet: ";
const char *const StatusSendFailed = "Senden fehlgeschlagen!";
const char *const EntryChooseWaveFile = "Wave-Datei wählen...";

// Shown when automatic saving has read the wave file to its end and some of
// its signal gave no file: the first few stretches, then how many more.
const char *const MessageUnread = "Nicht gelesen: %1 ohne gespeicherte Datei";
const char *const MessageUnreadMore = "und %1 weitere";
// With seven unread stretches the message lists five and ends with "und 2 weitere".
constexpr std::size_t UnreadShown = 5;

// Blocks that the decoder accepted in the receive in progress.
std::atomic<int> AcceptedBlocks{0};
// Every block of the receive in progress, while automatic saving follows the
// wave file (set by the dialog between transfers, filled in the task).
std::atomic<bool> KeepBlocks{false};
// Guards KeptBlocks, which the transfer task appends to and the dialog's thread takes away.
std::mutex KeptBlocksMutex;
std::vector<BlockRead> KeptBlocks;
// The block observer that startReceive installs. Rejected blocks do not count as accepted but are
// kept as well, since the search for unread signal needs to know of them.
void CountAcceptedBlock(const BlockRead &block) {
    if (block.Accepted)
        AcceptedBlocks.fetch_add(1, std::memory_order_relaxed);
    if (KeepBlocks.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(KeptBlocksMutex);
        KeptBlocks.push_back(block);
    }
}
// Swapping under the lock hands over the whole list and leaves an empty one, without copying
// blocks while the task might wait. startReceive calls this just to discard what an earlier
// receive left.
std::vector<BlockRead> TakeKeptBlocks() {
    std::lock_guard<std::mutex> lock(KeptBlocksMutex);
    std::vector<BlockRead> out;
    out.swap(KeptBlocks);
    return out;
}

// "00:12.3, Länge 00:04.1, kc85: Vorton ohne Kopfblock"
QString UnreadLine(const cli::UnreadStretch &u) {
    const double start = static_cast<double>(u.start) / cli::TapeSampleRate;
    // An end at or before the start counts as length zero, so the subtraction cannot go below it.
    // Dividing by the sample rate turns sample positions into seconds.
    const double length = static_cast<double>(u.end > u.start ? u.end - u.start : 0) / cli::TapeSampleRate;
    QString line = QString::fromStdString(cli::TimeText(start)) + QStringLiteral(", Länge ") +
                   QString::fromStdString(cli::TimeText(length));
    // The shape is optional; without one the line goes straight from the length to the reason.
    if (u.shape)
        line += QStringLiteral(", ") + QString::fromUtf8(u.shape->name);
    return line + QStringLiteral(": ") + QString::fromStdString(u.reason);
}

// Gives the text as it appears on screen, for measuring: shortcut markers take no room of their
// own.
QString Stripped(QString text) {
    // Removes each '&' that no other '&' follows: "&Laden" becomes "Laden", and "A && B" loses the
    // second of the pair and becomes "A & B".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// Proposes the name of an incomplete file: the save dialog shows it with
// ".unvollstaendig" before the extension; under automatic saving it is
// stored under that name (never over an existing file) without asking.
class IncompleteFileUi : public FileUi {
public:
    IncompleteFileUi(FileUi &ui, bool automatic) : ui_(ui), automatic_(automatic) {}
    std::optional<std::string> chooseSaveFile(const std::string &proposed, int fileType) override {
        // With nothing proposed the name starts from "DATEI", which has no extension and so
        // becomes "DATEI.unvollstaendig".
        std::string name = IncompleteFileName(proposed.empty() ? std::string("DATEI") : proposed);
        if (automatic_)
            return "./" + UniqueFileName(".", name);
        return ui_.chooseSaveFile(name, fileType);
    }
    std::optional<OpenChoice> chooseOpenFile(int fileType) override { return ui_.chooseOpenFile(fileType); }
    void showMessage(int textNumber, const std::string &argument) override { ui_.showMessage(textNumber, argument); }
    void selectCoding(int codingIndex) override { ui_.selectCoding(codingIndex); }
    // For saveReceived after a failed write: the next attempt then goes to the user's save dialog
    // instead of picking a name by itself again.
    void askFromNowOn() { automatic_ = false; }

private:
    // Borrowed: the wrapped object has to outlive this one, which saveReceived creates on its
    // stack for a single save.
    FileUi &ui_;
    bool automatic_;
};

// The dialog units are measured from this font, so another family or size here changes the size of
// the whole dialog.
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

// A string_view need not end at NUL, so the length is passed along.
QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The entries of a list text whose entries end at NUL, up to an empty one.
QStringList ListEntries(std::string_view list) {
    QStringList entries;
    std::size_t start = 0;
    while (start < list.size()) {
        // Without a further NUL the last entry reaches to the end of the text. "A\0B\0\0C" gives A
        // and B: the empty entry after B ends the list.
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
    // The id is stored as the entry's data, where the selection handlers and chooseWaveFile look
    // it up. The result tells the caller whether this entry was the selected one.
    list->addItem(text, id);
    if (id != selectedId)
        return false;
    list->setCurrentIndex(list->count() - 1);
    return true;
}

} // namespace

// The order matters: the font gives the units, the units give the geometry, and the controls must
// exist before relayout measures them. Settings and lists are left to deferredInit, so until then
// the fields and lists are empty.
MainDialog::MainDialog(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      fileUi_(this, [] { ShowHelp(HelpFileKinds); }, [this](int index) { selectCodingEntry(index); }) {
    setObjectName("BANDIX");
    setWindowTitle("Kassetten-Transfer 28.10.11");
    setFont(DialogFont());
    units_ = DialogUnitsOf(font());
    // The ungrown units are kept, since each relayout starts again from them.
    baseUnits_ = units_;
    setFixedSize(units_.x(DialogWidth), units_.y(DialogHeight));
    move(units_.x(DialogX), units_.y(DialogY));
    setSizeGripEnabled(false);
    // Both directions start with the same file; chooseWaveFile later changes each side by itself.
    wavePath_[0] = wavePath_[1] = QString::fromStdString(WaveFilePath);
    createControls();
    relayout();
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [] { ShowHelp(HelpContents); });
    // A zero timer fires once the event loop runs, so the window can appear before settings,
    // plugins and devices are looked up.
    QTimer::singleShot(0, this, &MainDialog::deferredInit);
}

// The task calls its observer through a plain pointer, so the observer may go only after the task
// has ended. Cancelling first keeps the wait from lasting until the transfer is through.
MainDialog::~MainDialog() {
    if (TransferTaskAlive())
        CancelTransfer();
    WaitForTransferEnd();
    observer_.reset();
}

// Goes through the table once; its order gives both the tab order and the pairing of labels with
// their controls.
void MainDialog::createControls() {
    QLabel *pendingLabel = nullptr;   // gets the next control that takes the focus
    for (const ControlSpec &c : Controls) {
        // The row number is kept beside the widget in placed_, so that relayout can find the
        // template geometry again.
        const int row = static_cast<int>(&c - Controls);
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
            // A label with a shortcut waits for its control. "&Wave-Geräte" passes over the label
            // "In", which takes no focus, and goes to the input list.
            if (text.contains('&'))
                pendingLabel = l;
            w = l;
            break;
        }
        case Kind::Spin: {
            auto *s = new SpinField(this);
            connect(s, &SpinField::textChanged, this,
                    c.id == IdReadAttempts ? &MainDialog::onReadAttemptsChanged : &MainDialog::onVolumeChanged);
            // A number out of range is not taken: the field shows again the
            // value in force once the user leaves it or presses Enter.
            connect(s, &QAbstractSpinBox::editingFinished, this, [this, id = c.id] { showFieldValue(id); });
            (c.id == IdReadAttempts ? readAttemptsField_ : volumeField_) = s;
            w = s;
            break;
        }
        case Kind::CheckBox: {
            autoSaveBox_ = new QCheckBox(text, this);
            // The box writes straight to the global AutoSave, which onTransferDone reads again at
            // the end of a transfer, so a change during a transfer still counts.
            connect(autoSaveBox_, &QCheckBox::toggled, this, [](bool on) { AutoSave = on; });
            w = autoSaveBox_;
            break;
        }
        case Kind::Meter:
            // Hidden here; setTransferMode shows it while receiving.
            meter_ = new LevelMeter(this);
            meter_->setEnabled(false);
            meter_->hide();
            w = meter_;
            break;
        case Kind::List: {
            auto *list = new QComboBox(this);
            // The table's height is that of the open list, so it sets the number of visible
            // entries and is then replaced by the height of the closed list.
            list->setMaxVisibleItems(std::max(1, c.h / ClosedListHeight));
            rect.setHeight(units_.y(ClosedListHeight));
            if (c.id == IdCoding) {
                codingList_ = list;
                // activated comes from the user's choice and not from setCurrentIndex, so
                // selecting an entry in code leaves CodingIndex as it is.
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
            // Plain text, because the line shows file names, and Qt could otherwise take markup
            // characters in them for rich text.
            statusLine_->setTextFormat(Qt::PlainText);
            statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            statusLine_->setStyleSheet("QLabel { background-color: #0000ff; color: #ffffff; "
                                       "border: 1px solid #000000; padding-left: 1px; }");
            w = statusLine_;
            break;
        }
        w->setGeometry(rect);
        placed_.push_back({w, row});
        // Labels share the id -1 and are left out, so control() cannot find them.
        if (c.id != -1)
            controls_[c.id] = w;
        if (pendingLabel && pendingLabel != w && w->focusPolicy() != Qt::NoFocus) {
            pendingLabel->setBuddy(w);
            pendingLabel = nullptr;
        }
    }
    // These casts rely on the table giving the four ids a button kind; a row changed to another
    // kind has to be changed here too.
    receiveButton_ = static_cast<QPushButton *>(controls_[IdReceive]);
    sendButton_ = static_cast<QPushButton *>(controls_[IdSend]);
    cancelButton_ = static_cast<QPushButton *>(controls_[IdCancel]);
    endButton_ = static_cast<QPushButton *>(controls_[IdEnd]);
    // Cancel and end share one place in the table, and setTransferMode shows one of the two at a
    // time.
    cancelButton_->hide();
}

// The smallest size in pixels at which the widget's text fits. Zero asks for no growth in that
// direction. Frame sizes come from the style and partly from the widget's present geometry, so
// relayout has to place the widgets before it calls this.
QSize MainDialog::textNeed(QWidget *w) const {
    QFontMetrics fm(w->font());
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        return {fm.horizontalAdvance(Stripped(b->text())) + 2 * margin + 2 * frame, fm.height() + 2 * frame};
    }
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        // What the indicator and its spacing take from the width, found as the box's width less
        // that of its text area.
        int overhead = box->width() - contents.width();
        return {fm.horizontalAdvance(Stripped(box->text())) + overhead + 1, fm.height()};
    }
    if (auto *list = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = false;
        QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        int overhead = list->width() - field.width();
        // The widest of all entries counts, not the one shown, so choosing another entry needs no
        // new layout.
        int widest = 0;
        for (int i = 0; i < list->count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(list->itemText(i)));
        return {widest + overhead, fm.height() + 2};
    }
    // Tested before the general label case, since the status line is a label too. It asks for no
    // width: its text keeps changing and must not widen the dialog.
    if (w == statusLine_)
        return {0, QFontMetrics(statusLine_->font()).height() + 2};
    if (auto *label = qobject_cast<QLabel *>(w))
        return {fm.horizontalAdvance(Stripped(label->text())) + 1, fm.height()};
    // Number fields and the meter end here and keep the size the template gives them.
    return {0, 0};
}

int MainDialog::titleNeed() const {
    // The window manager draws the title in its own font, next to the icon
    // and the buttons of the caption bar: room for the text in the desktop's
    // bold font and four squares of its height.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    QFontMetrics fm(titleFont);
    // A title 200 pixels wide in a font 15 pixels high asks for 200 + 60 + 16 = 276 pixels.
    return fm.horizontalAdvance(windowTitle()) + 4 * fm.height() + 16;
}

void MainDialog::relayout() {
    // The template's geometry, grown by one factor per direction until no
    // control is narrower or lower than its text.
    units_ = baseUnits_;
    // Back to the template's geometry first, so that a repeated call measures from the same start
    // and a dialog that had grown can become smaller again.
    for (auto [w, row] : placed_) {
        const ControlSpec &c = Controls[row];
        int h = c.kind == Kind::List ? ClosedListHeight : c.h;
        w->setGeometry(units_.x(c.x), units_.y(c.y), units_.x(c.w), units_.y(h));
    }
    // Carried over from the first pass to the second: the factors can rise but not fall within one
    // call.
    DialogUnits grown = baseUnits_;
    // Twice: what a list or a check box keeps for its frame depends on its size.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto [w, row] : placed_) {
            const ControlSpec &c = Controls[row];
            int h = c.kind == Kind::List ? ClosedListHeight : c.h;
            QSize need = textNeed(w);
            // The ungrown size in pixels, unrounded, so that the factor relates the need to the
            // true template size.
            double width = c.w * baseUnits_.charWidth / 4.0, height = h * baseUnits_.charHeight / 8.0;
            // The extra half pixel keeps rounding from ending below the need. 92 units at a
            // character width of 7 are 161 pixels; a text needing 170 gives the factor 170.5 /
            // 161, and the grown width rounds to at least 170.
            if (need.width() > units_.x(c.w))
                grown.growX = std::max(grown.growX, (need.width() + 0.5) / width);
            if (need.height() > units_.y(h))
                grown.growY = std::max(grown.growY, (need.height() + 0.5) / height);
        }
        if (titleNeed() > units_.x(DialogWidth))
            grown.growX = std::max(grown.growX, (titleNeed() + 0.5) / (DialogWidth * baseUnits_.charWidth / 4.0));
        // The second pass measures and compares with the grown geometry just set below.
        units_ = grown;
        for (auto [w, row] : placed_) {
            const ControlSpec &c = Controls[row];
            int h = c.kind == Kind::List ? ClosedListHeight : c.h;
            w->setGeometry(units_.x(c.x), units_.y(c.y), units_.x(c.w), units_.y(h));
        }
    }
    setFixedSize(units_.x(DialogWidth), units_.y(DialogHeight));
}

// Second half of the construction. Settings come first, because the fields and lists show the
// values they put in force, and the final layout comes after the lists have their entries.
void MainDialog::deferredInit() {
    // Paints the window at once, before the reading below can hold up the event loop.
    repaint();
    auto text = ReadSettingsText();
    // Remembers whether settings were found: only then, or after the install command, does closing
    // write them back.
    settingsInstalled_ = text.has_value();
    ApplySettings(ParseSettingsText(text));

    readAttemptsField_->setText(QString::number(ReadAttempts.load()));
    // The number of read attempts does not apply to a wave file, so its field is off while one is
    // the input.
    if (WaveInId.load() == WaveFileId)
        readAttemptsField_->setEnabled(false);
    fillCodingList();
    volumeField_->setText(QString::number(Volume.load()));
    fillDeviceLists();

    QFont statusFont = StatusFont(font());
    statusLine_->setFont(statusFont);
    int lineHeight = QFontMetrics(statusFont).height();
    relayout();
    // Must follow relayout, which sets the line's final width. The width is divided by the line
    // height and is at least 31: 520 pixels at a height of 13 give 40, while 320 would give 24 and
    // are raised to 31.
    StatusLineWidth.store(std::max(31, statusLine_->contentsRect().width() / std::max(1, lineHeight)));
    // Dropped files are refused until here, as the settings a send depends on were not yet
    // applied.
    setAcceptDrops(TransferMode.load() == ModeIdle);
}

// Built-in codings come first and plugin entries after them, so a position in the list is also the
// CodingIndex. Another order would change what a stored index means.
void MainDialog::fillCodingList() {
    codingList_->clear();
    codingList_->addItems(ListEntries(TextUtf8(104)));
    for (const std::string &entry : PluginCodingEntries())
        codingList_->addItem(QString::fromStdString(entry));
    // Clearing the list lost the selection, so it is set again from the index in force.
    selectCodingEntry(CodingIndex.load());
    relayout();
}

// An index outside the list leaves nothing selected; CodingIndex itself is not touched.
void MainDialog::selectCodingEntry(int index) {
    codingList_->setCurrentIndex(index >= 0 && index < codingList_->count() ? index : -1);
}

// Fills both lists in the same order: the wave file at position 0, then the devices, then the
// entry that opens the file dialog. selectWaveFileEntry relies on position 0.
void MainDialog::fillDeviceLists() {
    WaveDevice *device = InstalledWaveDevice();
    struct Side {
        QComboBox *list;
        int selected;
        std::vector<WaveDeviceEntry> devices;
    };
    // The selected ids are read before the loop, which may itself set WaveInId and WaveOutId.
    // Without a device interface both sides have no devices.
    Side sides[] = {
        {waveInList_, WaveInId.load(), device ? device->inputDevices() : std::vector<WaveDeviceEntry>{}},
        {waveOutList_, WaveOutId.load(), device ? device->outputDevices() : std::vector<WaveDeviceEntry>{}},
    };
    for (int k = 0; k < 2; ++k) {
        Side &side = sides[k];
        side.list->clear();
        // Added with an empty text, which selectWaveFileEntry fills in at the end of the round.
        bool selected = AddDeviceEntry(side.list, QString(), WaveFileId, side.selected);
        for (const WaveDeviceEntry &e : side.devices) {
            QString text = QString::fromStdString(e.name).left(31);
            // One device under two names: shown once.
            int same = side.list->findText(text, Qt::MatchExactly);
            // Position 0 is the wave file, whose text is still empty at this point; a match there
            // is not a device. -1 means that the name is new.
            if (same > 0) {
                // When the second of two equal names is the selected device, the entry already
                // shown takes over its id, so that the selection stays with that device.
                if (e.id == side.selected) {
                    side.list->setItemData(same, e.id);
                    side.list->setCurrentIndex(same);
                    selected = true;
                }
                continue;
            }
            selected |= AddDeviceEntry(side.list, text, e.id, side.selected);
        }
        side.list->addItem(QString::fromUtf8(EntryChooseWaveFile), ChooseWaveFileId);
        if (!selected && side.devices.empty()) {
            // Without a sound device the wave file is all there is.
            side.list->setCurrentIndex(0);
            // Remembers the device that is absent now. writeSettings stores it in place of the
            // wave file, so a start without sound hardware does not lose the user's choice.
            if (side.selected != WaveFileId)
                storedDevice_[k] = static_cast<std::int16_t>(side.selected);
            (k == 0 ? WaveInId : WaveOutId).store(WaveFileId);
            if (k == 0)
                readAttemptsField_->setEnabled(false);
        } else if (!selected) {
            // Devices exist, but not the selected one. An empty selection shows this; without it
            // the list would keep the first entry, which Qt selects by itself when it is added.
            side.list->setCurrentIndex(-1);
        }
        selectWaveFileEntry(k);
    }
    relayout();
}

// The wave file's entry names the file that the side uses; a long name is
// shortened in its middle to the list's width (the whole path is its tip).
void MainDialog::selectWaveFileEntry(int side) {
    QComboBox *list = side == 0 ? waveInList_ : waveOutList_;
    QString path = wavePath_[side];
    QString text = QString::fromStdString(FormatMessage(112, QFileInfo(path).fileName().toStdString()));
    QStyleOptionComboBox option;
    option.initFrom(list);
    QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    // At least 40 pixels are assumed, so that some of the name remains even when the field is very
    // narrow.
    text = list->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(field.width(), 40));
    list->setItemText(0, text);
    list->setItemData(0, QFileInfo(path).absoluteFilePath(), Qt::ToolTipRole);
}

// The list already stands on the choosing entry when this runs, so each way out has to select an
// entry that is really in force: the wave file after a choice, the former one after a cancel.
void MainDialog::chooseWaveFile(int side) {
    QComboBox *list = side == 0 ? waveInList_ : waveOutList_;
    // Read before the dialog opens, for going back to it on cancel.
    const std::int16_t id = (side == 0 ? WaveInId : WaveOutId).load();
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::WindowModal);
    QFileInfo current(wavePath_[side]);
    dialog.setDirectory(current.absolutePath());
    dialog.setWindowTitle(QString::fromUtf8(side == 0 ? "Aufnahme wählen" : "Wave-Datei zum Schreiben wählen"));
    if (side == 0) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({QString::fromUtf8("Aufnahmen (*.wav *.WAV *.flac *.FLAC *.aif *.aiff *.ogg *.au)"),
                               QString::fromUtf8("Alle Dateien (*)")});
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({QString::fromUtf8("Wave-Dateien (*.wav *.WAV)"), QString::fromUtf8("Alle Dateien (*)")});
        dialog.setDefaultSuffix("wav");
        dialog.selectFile(current.fileName());
    }
    dialog.setViewMode(QFileDialog::Detail);
    auto placement = PlaceOverOwner(dialog, this);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // The user has now chosen the wave file, so no absent device is to be written into the
        // settings in its place.
        storedDevice_[side].reset();
        wavePath_[side] = dialog.selectedFiles().first();
        (side == 0 ? WaveInId : WaveOutId).store(WaveFileId);
        if (side == 0) {
            readAttemptsField_->setEnabled(false);
            // Both are cleared so that the next receive opens the chosen recording anew and begins
            // at its start, even when it belongs to a chain.
            waveInputOpened_.clear();
            lastWasFileReceive_ = false;
        }
        selectWaveFileEntry(side);
        list->setCurrentIndex(0);
        return;
    }
    // Cancelled: the list shows again what is in force.
    list->setCurrentIndex(list->findData(id));
}

QWidget *MainDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString MainDialog::statusLine() const { return statusLine_->text(); }

// Changes of the status text go through here, so that each is also announced by the statusShown
// signal.
void MainDialog::showStatusText(const QString &text) {
    statusLine_->setText(text);
    emit statusShown(text);
}

// --- commands ---------------------------------------------------------------------

void MainDialog::command(int id) {
    // Entered from the buttons, from Escape through reject, and from closeRequest when a transfer
    // is to be cancelled.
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
    // Accepts 1 to 7. While something else is in the field, such as "" or "9", the last valid
    // number stays in force, and showFieldValue brings it back when editing ends.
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
    // The choosing entry is no device: its id must not reach WaveInId, so the dialog takes over
    // here.
    if (waveInList_->itemData(index).toInt() == ChooseWaveFileId) {
        chooseWaveFile(0);
        return;
    }
    // A choice by hand replaces the remembered absent device.
    storedDevice_[0].reset();
    WaveInId.store(static_cast<std::int16_t>(waveInList_->itemData(index).toInt()));
    readAttemptsField_->setEnabled(WaveInId.load() != WaveFileId);
}

void MainDialog::onWaveOutSelected(int index) {
    if (index >= 0 && waveOutList_->itemData(index).toInt() == ChooseWaveFileId) {
        chooseWaveFile(1);
        return;
    }
    if (index >= 0)
        storedDevice_[1].reset();
    if (index >= 0)
        WaveOutId.store(static_cast<std::int16_t>(waveOutList_->itemData(index).toInt()));
}

// Stores the values in force. From the first call on, closing the dialog writes them again, since
// settingsInstalled_ is now set.
void MainDialog::writeSettings() {
    settingsInstalled_ = true;
    SettingsValues values = CurrentSettings();
    // The wave file may merely stand in for a device that was not there when the lists were
    // filled; in that case the device's id is written.
    if (storedDevice_[0] && values.waveInId == WaveFileId)
        values.waveInId = *storedDevice_[0];
    if (storedDevice_[1] && values.waveOutId == WaveFileId)
        values.waveOutId = *storedDevice_[1];
    WriteSettingsText(FormatSettingsText(values));
}

// Sets the shared mode and brings the controls into line with it. The controls change only when
// the mode differs from the one shown, and so does the signal that confirmClose waits for.
void MainDialog::setTransferMode(std::uint8_t mode) {
    // A control that is switched off takes the focus with it; it does not
    // pass to its neighbour.
    QWidget *focus = QApplication::focusWidget();
    bool focusLost = false;
    TransferMode.store(mode);
    if (mode != shownMode_) {
        bool idle = mode == ModeIdle;
        // Cancel is about to be hidden when the dialog becomes idle, and the end button otherwise;
        // whichever goes would take the focus with it.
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
    // The new observer becomes the current one only once the task has started. On any other
    // outcome it is freed on return, and serial_ and the earlier observer stay as they were.
    auto observer = std::make_unique<Observer>(this, serial_ + 1);
    StartOutcome outcome = start(observer.get());
    if (outcome == StartOutcome::Started) {
        // The previous task has been joined: its observer is no longer used.
        observer_ = std::move(observer);
        ++serial_;
    }
    return outcome;
}

// Starts a receive from the device or the wave file. chained is true when onTransferDone goes on
// by itself under automatic saving; then the count of saved files and the position in the
// recording carry on.
void MainDialog::startReceive(bool chained) {
    if (TransferMode.load() != ModeIdle)
        return;
    int index = CodingIndex.load();
    TransferRoutine routine = nullptr;
    if (FindCoding(index)) {
        routine = PrepareBuiltInReceive(index);
        if (!routine) {
            QApplication::beep();
            return;
        }
    } else {
        // An index without a built-in coding belongs to a plugin, which is looked up by its text
        // in the list.
        routine = LoadPluginRoutine(this, codingList_->itemText(index).toStdString(), PluginReceiveEntry);
        if (!routine)
            return;
    }
    const bool fromFile = WaveInId.load() == WaveFileId;
    if (!fromFile)
        cli::CloseWaveInput();
    else if (!openWaveInput(chained)) {
        // The plugin may have been loaded just above, so it is released again when the recording
        // cannot be opened.
        ReleaseCodingPlugin();
        lastWasFileReceive_ = false;
        return;
    }
    if (!chained)
        savedInChain_ = 0;
    cancelRequested_ = false;
    // A chain goes on where the last receive from the file stopped; a first receive, or one after
    // a device, begins at 0.
    const std::uint64_t start = chained && lastWasFileReceive_ && fromFile ? nextWaveStart_ : 0;
    // Automatic saving over the wave file reads the whole tape.
    const bool wholeTape = AutoSave && fromFile;
    if (!wholeTape)
        unreadFinder_.reset();
    else if (start == 0)
        beginLookingBack();
    receiveStart_ = start;
    // Reset before the task starts, since CountAcceptedBlock adds to these from within it.
    AcceptedBlocks.store(0);
    TakeKeptBlocks();
    KeepBlocks.store(unreadFinder_ != nullptr);
    SetBlockReadObserver(&CountAcceptedBlock);
    // No text of the last transfer stays up; a chain of automatic saving
    // shows its count until the decoder speaks.
    showStatusText(chained && savedInChain_ > 0 ? Utf8(TextUtf8(TextSearching)) +
                                                      QStringLiteral(" %1 gespeichert").arg(savedInChain_)
                                                : QString());
    // Each request is filled in here; its observer is added inside startTask, which creates it.
    ReceiveRequest request;
    request.routine = routine;
    request.storeBytes = 32768;
    request.start = start;
    request.wholeTape = wholeTape;
    StartOutcome outcome = startTask([&](TransferObserver *observer) {
        request.observer = observer;
        return StartReceive(request);
    });
    // No task runs in this case, so no end will be reported: the block observer and the plugin are
    // given up here, and the dialog stays idle.
    if (outcome == StartOutcome::NoMemory) {
        SetBlockReadObserver(nullptr);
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
    // A false result leaves the dialog idle, with nothing started.
    if (!PrepareSendFile(fileUi_))
        return;
    beginSend();
}

void MainDialog::sendFile(const QString &path) {
    // Checked again here, because the call from dropEvent is queued and a transfer may have begun
    // in the meantime.
    if (TransferMode.load() != ModeIdle)
        return;
    std::string file = path.toStdString();
    if (!PrepareFile(file, FileTypeFromExtension(file), fileUi_))
        return;
    beginSend();
}

// Expects the file already prepared by startSend or sendFile. Codings 1 to 5 have built-in
// routines; any other number is looked up among the plugins.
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
        // Without a routine there is no transfer to use the prepared data, so they are released
        // now.
        ReleaseDataStore();
        return;
    }
    receivingFromFile_ = false;
    cancelRequested_ = false;
    savedInChain_ = 0;
    cli::CloseWaveInput();
    // The input was closed for the send, so a later receive has to open the recording anew.
    waveInputOpened_.clear();
    showStatusText(QString());
    SendRequest request;
    request.routine = routine;
    if (WaveOutId.load() == WaveFileId)
        request.waveFilePath = wavePath_[1].toStdString();
    startTask([&](TransferObserver *observer) {
        request.observer = observer;
        return StartSend(request);
    });
    transferKind_ = ModeSend;
    setTransferMode(ModeSend);
}

// The recording of a receive from a wave file: read as it is when it is in
// the fixed format, else converted in memory, as bandix-cli does. A chained
// receive goes on in the recording already read.
bool MainDialog::openWaveInput(bool chained) {
    const QString path = wavePath_[0];
    // Comparing the path catches a file that was changed between two receives of a chain; it is
    // then opened like a first one.
    if (chained && waveInputOpened_ == path) {
        cli::AttachWaveInput(waveInput_);
        return true;
    }
    // Forgotten before the attempt, so a failure does not leave the old recording marked as open.
    // The finder and its reader go too, as they refer to the recording about to be replaced.
    waveInputOpened_.clear();
    unreadFinder_.reset();
    lookBack_.reset();
    int code = 0;
    std::string message = cli::OpenWaveInput(path.toStdString(), cli::Channel::Mix, waveInput_, code);
    // An empty message means success.
    if (!message.empty()) {
        cli::CloseWaveInput();
        WaveFilePath = path.toStdString();
        ShowWaveError(this, code == 0 ? ErrNotSupported : code, true, false);
        return false;
    }
    waveInputOpened_ = path;
    return true;
}

// Escape leads here even when no transfer runs; then just the status text changes.
void MainDialog::cancel() {
    showStatusText(Utf8(TextUtf8(TextCancelled)));
    if (TransferMode.load() == ModeIdle)
        return;
    // Kept for onTransferDone, which uses it to tell a cancelled transfer from one that found
    // nothing or failed.
    cancelRequested_ = true;
    // A living task still reports its end, and onTransferDone then returns the dialog to idle.
    // Without a task no report would come, so the mode is reset here.
    if (TransferTaskAlive())
        CancelTransfer();
    else
        setTransferMode(ModeIdle);
}

SaveResult MainDialog::saveReceived(bool incomplete) {
    SaveOptions options;
    // An incomplete file does not take the ordinary automatic way. IncompleteFileUi sees to its
    // marked name and, with automatic saving on, answers without asking.
    options.autoSave = AutoSave && !incomplete;
    options.directory = ".";
    IncompleteFileUi incompleteUi(fileUi_, AutoSave);
    FileUi &ui = incomplete ? static_cast<FileUi &>(incompleteUi) : fileUi_;
    // A file that cannot be written keeps the data: message 106 has been
    // shown, and the save dialog comes again until the data are stored or the
    // user cancels.
    SaveResult result = SaveReceivedData(ui, options);
    while (result.failed) {
        // Both automatic ways are switched off before the retry; otherwise the same write could
        // fail again and again without the user being asked.
        options.autoSave = false;
        incompleteUi.askFromNowOn();
        result = SaveReceivedData(ui, options);
    }
    return result;
}

// Shortens only the name, in its middle, so prefix and suffix stay readable. With 300 pixels of
// room and 120 for prefix and suffix, 178 remain for the name; it keeps at least the width of
// "M…M", even if the line then overflows.
QString MainDialog::elidedForStatus(const QString &prefix, const QString &name, const QString &suffix) const {
    QFontMetrics fm(statusLine_->font());
    int room = statusLine_->contentsRect().width() - 2 - fm.horizontalAdvance(prefix + suffix);
    return prefix + fm.elidedText(name, Qt::ElideMiddle, std::max(room, fm.horizontalAdvance(QStringLiteral("M…M")))) +
           suffix;
}

void MainDialog::showEndOfTransfer(const QString &text) { showStatusText(text); }

void MainDialog::showFieldValue(int id) {
    SpinField *field = id == IdReadAttempts ? readAttemptsField_ : volumeField_;
    QString value = QString::number(id == IdReadAttempts ? ReadAttempts.load() : Volume.load());
    if (field->text() != value)
        field->setText(value);
}

void MainDialog::onShowStatus(int serial) {
    if (serial != serial_ || !observer_)
        return;
    // Cleared before the text is read. In the other order, a change between reading and clearing
    // would post no report and the line would stay out of date.
    observer_->statusPending.store(false);
    QString text = QString::fromStdString(StatusTextUtf8());
    // Automatic saving keeps count of the files it has saved.
    if (AutoSave && savedInChain_ > 0 && text == Utf8(TextUtf8(TextSearching)))
        text += QStringLiteral(" %1 gespeichert").arg(savedInChain_);
    showStatusText(text);
}

// The one place where a finished transfer is wound up: collect the result, save, show how it
// ended, release, then perhaps receive again. A flag of 0 means that the transfer failed or the
// file is incomplete.
void MainDialog::onTransferDone(int serial, int flag) {
    // Drops the report of an earlier task, and any that arrives after the dialog has closed.
    if (serial != serial_ || ended_)
        return;
    std::uint8_t mode = TransferMode.load();
    bool wasFileReceive = transferKind_ == ModeReceive && receivingFromFile_;
    bool fileUsedUp = false;
    ReceiveResult got;
    if (wasFileReceive) {
        got = CollectReceive();
        // The recording counts as used up at its end, and also when the receive did not get beyond
        // its start position; a chain would otherwise begin at the same place for ever.
        fileUsedUp = got.stopped >= got.inputSize || got.stopped <= WaveInputStart;
        nextWaveStart_ = got.stopped;
    }
    lastWasFileReceive_ = wasFileReceive;
    // Copied and reset at once, so that the request does not carry over to the next transfer.
    const bool cancelled = cancelRequested_;
    cancelRequested_ = false;
    const int blocks = AcceptedBlocks.load();
    KeepBlocks.store(false);
    // Every end leaves a status line that says how the transfer ended.
    QString ending;
    if (transferKind_ == ModeReceive) {
        const std::int32_t received = ReceivedFileSize();
        if (wasFileReceive)
            followChain(got, mode == ModeReceive && received > 0, flag == 0);
        if (mode == ModeReceive && received > 0) {
            const bool incomplete = flag == 0;
            QString incompleteText = blocks > 0 ? QString::fromUtf8(StatusIncompleteBlocks).arg(blocks)
                                                : QString::fromUtf8(StatusIncompleteBytes).arg(received);
            if (incomplete)
                showStatusText(incompleteText);
            // Worked out before saving, while the received data are still in the store. It is
            // empty when no size was announced.
            const std::optional<std::int32_t> announced =
                AnnouncedReceivedBytes(DataStoreBytes(), received, ReceivedFileType, Z1013HeaderKind);
            SaveResult saved = saveReceived(incomplete);
            if (saved.saved) {
                ++savedInChain_;
                // Shorter than its header said (an early end block, skipped
                // blocks): the status line says so.
                QString shorter;
                // Both numbers are given without the bytes that saving leaves out. With 1000 bytes
                // received, 872 saved and 1128 announced, 128 were left out, and the line shows
                // 872 of 1128 - 128 = 1000.
                if (announced && received < *announced)
                    shorter = QString::fromUtf8(StatusShorter)
                                  .arg(saved.bytes)
                                  .arg(*announced - (received - saved.bytes));
                ending = elidedForStatus(QString::fromUtf8(StatusSaved), QString::fromStdString(saved.name),
                                         shorter);
            } else {
                ending = incomplete ? incompleteText : QString::fromUtf8(StatusNotSaved);
            }
        } else if (cancelled || mode != ModeReceive) {
            // Cancelled before anything came: nothing to store.
            ending = Utf8(TextUtf8(TextCancelled));
        } else {
            ending = QString::fromUtf8(StatusNothingFound);
        }
    } else if (cancelled || mode != ModeSend) {
        ending = Utf8(TextUtf8(TextCancelled));
    } else if (flag != 0) {
        QFileInfo sent(QString::fromStdString(SendFilePath));
        ending = elidedForStatus(QString::fromUtf8(StatusSent), sent.fileName(),
                                 QStringLiteral(", %1 Bytes").arg(sent.size()));
    } else {
        ending = QString::fromUtf8(StatusSendFailed);
    }
    showEndOfTransfer(ending);
    // Released after saving, which needs the data, and before the next receive may start.
    ReleaseTransfer();
    setTransferMode(ModeIdle);
    // Without automatic saving there is no chain, and the search for unread signal ends with it.
    if (!AutoSave) {
        unreadFinder_.reset();
        return;
    }
    if (wasFileReceive && fileUsedUp) {
        // The chain over the wave file ends with the file.
        lastWasFileReceive_ = false;
        // The next receive by hand starts from the beginning of the file again.
        nextWaveStart_ = 0;
        QString end = Utf8(TextUtf8(TextWaveFileUsedUp));
        if (savedInChain_ > 0)
            end += savedInChain_ == 1 ? QStringLiteral(", 1 Datei") : QStringLiteral(", %1 Dateien").arg(savedInChain_);
        showStatusText(end);
        showUnread();
        return;
    }
    // The mode is idle again by now, which startReceive requires.
    startReceive(true);
}

// A chain of automatic saving that begins at the start of the wave file
// follows it to its end, looking back through a reader of its own (not
// into a pipe or a device, which a second reader would hold up).
void MainDialog::beginLookingBack() {
    std::error_code ec;
    // Empty samples mean that the recording was not converted in memory and has to be read from
    // its file. The error code overload keeps a missing file from throwing.
    if (!lookBack_ && waveInput_.samples.empty() && std::filesystem::is_regular_file(waveInput_.path, ec))
        lookBack_ = cli::ReopenWaveInput(waveInput_);
    unreadFinder_ = std::make_unique<cli::UnreadFinder>(true);
    if (!waveInput_.samples.empty()) {
        unreadFinder_->setReader([this](std::uint64_t from, std::uint64_t to) {
            const std::vector<std::uint8_t> &all = waveInput_.samples;
            // Limits the range to the recording: with 1000 samples, 900 to 1200 gives the last
            // 100, and a range beyond the end gives none.
            const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(to, all.size()));
            const auto begin = static_cast<std::size_t>(std::min<std::uint64_t>(from, end));
            return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                             all.begin() + static_cast<std::ptrdiff_t>(end));
        });
    } else if (lookBack_) {
        // Reads through lookBack_, so the position of the receive itself is not moved. The finder
        // holds this function, so openWaveInput drops it together with the reader.
        unreadFinder_->setReader([this](std::uint64_t from, std::uint64_t to) {
            std::vector<std::uint8_t> out;
            if (to <= from || !lookBack_->seek(from))
                return out;
            out.resize(static_cast<std::size_t>(to - from));
            std::size_t got = 0;
            // One read may return less than asked for, so reading goes on until the range is full
            // or nothing more comes; the result is then cut to what was read.
            while (got < out.size()) {
                const std::size_t n = lookBack_->read(out.data() + got, out.size() - got);
                if (n == 0)
                    break;
                got += n;
            }
            out.resize(got);
            return out;
        });
    }
}

// What a receive of the chain read: a file (`file`, incomplete when its
// receive failed) or only blocks that gave none.
void MainDialog::followChain(const ReceiveResult &got, bool file, bool incomplete) {
    // Taken even when there is no finder, so that the list is emptied after each receive from the
    // file.
    std::vector<BlockRead> blocks = TakeKeptBlocks();
    if (!unreadFinder_)
        return;
    if (file)
        unreadFinder_->file(cli::ReceivedCodingName(CodingIndex.load(), ReceivedFileType), receiveStart_, got.stopped,
                            blocks, incomplete);
    else
        unreadFinder_->blocksWithoutFile(blocks);
}

// At the end of the wave file: the stretches of its signal that gave no file.
void MainDialog::showUnread() {
    // Moved out of the dialog, so the finder is gone after this call and the next chain begins
    // with a new one.
    std::unique_ptr<cli::UnreadFinder> finder = std::move(unreadFinder_);
    if (!finder)
        return;
    const int index = CodingIndex.load();
    const cli::CodingShape *chosen = index == 0 ? nullptr : cli::ShapeOfCodingName(cli::ReceivedCodingName(index, 0));
    // A reference to what finish returns; the finder is held to the end of this function while the
    // lines are built from it.
    const std::vector<cli::UnreadStretch> &unread = finder->finish(chosen);
    if (unread.empty())
        return;
    QString text = QString::fromUtf8(MessageUnread)
                       .arg(unread.size() == 1 ? QStringLiteral("1 Stelle")
                                               : QStringLiteral("%1 Stellen").arg(unread.size()));
    for (std::size_t i = 0; i < unread.size() && i < UnreadShown; ++i)
        text += QStringLiteral("\n") + UnreadLine(unread[i]);
    if (unread.size() > UnreadShown)
        text += QStringLiteral("\n") + QString::fromUtf8(MessageUnreadMore).arg(unread.size() - UnreadShown);
    // The box waits over the idle dialog without holding up its events.
    QMessageBox *box = MakeMessageBox(this, text, QMessageBox::Warning).release();
    // release() gave up the ownership, so the box has to delete itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Ends the transfer without saving or going on: with automatic saving, a chain would run into the
// same error again.
void MainDialog::onOpenFailed(int serial, int code) {
    if (serial != serial_ || ended_)
        return;
    bool waveFile = (transferKind_ == ModeReceive ? WaveInId.load() : WaveOutId.load()) == WaveFileId;
    ShowWaveError(this, code, waveFile, transferKind_ == ModeSend);
    ReleaseTransfer();
    lastWasFileReceive_ = false;
    setTransferMode(ModeIdle);
}

// --- closing ------------------------------------------------------------------------

bool MainDialog::closeRequest() {
    if (ended_)
        return true;
    if (TransferMode.load() != ModeIdle) {
        if (!confirmClose())
            return false;
        // Asked again, because the transfer may have ended by itself while the question was up.
        if (TransferMode.load() != ModeIdle)
            command(IdCancel);
    }
    if (settingsInstalled_)
        writeSettings();
    // Set before done(), so late reports from the task are ignored and a second close request
    // returns at once.
    ended_ = true;
    done(1);
    return true;
}

// Asks but changes nothing; the settings and the task are dealt with in endSession.
bool MainDialog::queryEndSession() {
    if (TransferMode.load() == ModeIdle)
        return true;
    return confirmClose();
}

// The close confirmation; when the transfer it asks about ends while it is
// up, it goes away and the close goes on.
bool MainDialog::confirmClose() {
    auto box = MakeMessageBox(this, Utf8(TextUtf8(113)), QMessageBox::Question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    QMessageBox *shown = box.get();
    // exec() below keeps handling events, so onTransferDone can run while the box is up. Its
    // change to idle then answers the question with Yes, as nothing is left to lose.
    auto connection = connect(this, &MainDialog::transferModeChanged, shown, [shown](int mode) {
        if (mode == ModeIdle)
            shown->done(QMessageBox::Yes);
    });
    int answer = box->exec();
    disconnect(connection);
    return answer == QMessageBox::Yes;
}

// Cancels without waiting; the wait follows in main once the event loop has ended, or in the
// destructor.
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

// Without acceptance here Qt delivers no drop. One local regular file among the dragged items is
// enough; folders and remote addresses do not count.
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

// Sends the first local regular file and ignores the others, as one transfer runs at a time.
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
