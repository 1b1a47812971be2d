/*
 * Runs the open and save dialogs and words the file messages. A choose call builds a dialog on the
 * stack and hands it to run, which has the record fill in the filters, adds the help button and
 * places the dialog over its owner. Only after acceptance does takeResult turn the selected filter
 * text back into an index. setUp has to come before takeResult, since the filters it stored are
 * what that text is compared with. The last-used pattern and the visited folders pass from dialog
 * to dialog in members.
 */
#include "ui/file_dialogs.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QSettings>
#include <QTreeView>
#include <cerrno>

#include "engine/state.h"
#include "engine/texts.h"
#include "ui/messages.h"

namespace bandix {
namespace {

// Cuts the text at its NUL characters into parts and pairs them up as description and pattern.
std::vector<FileFilter> FiltersOfText107() {
    std::string_view list = TextUtf8(107);
    std::vector<QString> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find('\0', start);
        if (end == std::string_view::npos)
            end = list.size();
        parts.push_back(QString::fromUtf8(list.data() + start, static_cast<qsizetype>(end - start)));
        start = end + 1;
    }
    std::vector<FileFilter> filters;
    // A part without a partner is dropped. "A", NUL, "*.a", NUL gives the parts "A", "*.a" and an
    // empty one, hence a single filter.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        filters.push_back({parts[i], parts[i + 1]});
    return filters;
}

// "*.*" means every file, as users of the file kinds know it.
QString QtPatterns(const QString &pattern) {
    // Qt separates patterns by blanks: "*.txt;*.*" becomes "*.txt *".
    QStringList patterns = pattern.split(';', Qt::SkipEmptyParts);
    for (QString &p : patterns)
        if (p == "*.*")
            p = "*";
    return patterns.join(' ');
}

} // namespace

QString NameFilter(const FileFilter &filter) {
    QString patterns = QtPatterns(filter.pattern);
    return filter.description.isEmpty() ? patterns : filter.description + " (" + patterns + ")";
}

std::vector<FileFilter> FileDialogRecord::prepareFilters(int fileType) const {
    std::vector<FileFilter> filters = FiltersOfText107();
    if (fileType >= 1 && fileType <= static_cast<int>(filters.size())) {
        QString &pattern = filters[static_cast<std::size_t>(fileType - 1)].pattern;
        // Only the beginning is compared, because setLastUsedPattern keeps at most 30 characters:
        // a pair's 40-character pattern remembered by its first 30 still counts as its own and
        // stays whole. An empty last-used pattern matches as well, so nothing is replaced before
        // the first choice.
        if (pattern.left(lastUsed_.size()) != lastUsed_)
            pattern = lastUsed_;
    }
    return filters;
}

void FileDialogRecord::setUp(QFileDialog &dialog, int fileType) const {
    shown_.clear();
    customShown_ = !lastUsed_.isEmpty();
    if (customShown_)
        shown_.push_back({QString(), lastUsed_});
    for (const FileFilter &f : prepareFilters(fileType))
        shown_.push_back(f);
    QStringList names;
    for (const FileFilter &f : shown_)
        names << NameFilter(f);
    dialog.setNameFilters(names);
    // The extra first entry shifts the kinds by one row: kind 3 is row 3 with it and row 2
    // without. Type 0 is row 0 either way, which is the first kind while there is no last-used
    // pattern.
    int preselect = fileType == 0 ? 0 : fileType - (customShown_ ? 0 : 1);
    if (preselect >= 0 && preselect < names.size())
        dialog.selectNameFilter(names[preselect]);
}

int FileDialogRecord::takeResult(const QFileDialog &dialog) {
    QString selected = dialog.selectedNameFilter();
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        // Qt hands back only the text of the filter, so the row is found by building the same text
        // again; of equal texts the first one counts.
        if (NameFilter(shown_[i]) != selected)
            continue;
        setLastUsedPattern(shown_[i].pattern);
        // The reverse of the shift in setUp: without the extra entry, row 0 is kind 1.
        int index = static_cast<int>(i) + (customShown_ ? 0 : 1);
        return index;
    }
    return 0;
}

void KeepFileDialogStateInMemory() {
    // Qt's file dialog stores its history and view in the user's QtProject
    // settings when it closes. Those stores are pointed where nothing can be
    // created (below a device, not a folder); what the dialogs remember lives
    // in FileDialogRecord for the run.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The paths hold for the whole process and only for QSettings objects created afterwards, so
    // this has to run before the first file dialog; the constructor of QtFileUi sees to that.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/bandix"));
}

namespace {

void CentreOver(QWidget &dialog, QWidget *owner) {
    QRect frame = owner->window()->frameGeometry();
    QRect mine = dialog.frameGeometry();
    mine.moveCenter(frame.center());
    QPoint topLeft = mine.topLeft();
    // A dialog larger than its owner could begin left of or above the screen's origin. With an
    // owner 400 wide at x = 0 and a dialog 700 wide, the left edge comes to -150 and is set to 0.
    dialog.move(topLeft.x() < 0 ? 0 : topLeft.x(), topLeft.y() < 0 ? 0 : topLeft.y());
}

// Opens a file dialog centred over its owner, and gives the columns of the
// detail view the room that sizes and dates need.
class FileDialogPlacement : public QObject {
public:
    FileDialogPlacement(QFileDialog &dialog, QWidget *owner) : dialog_(dialog), owner_(owner) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (object == &dialog_ && event->type() == QEvent::Show) {
            // Widening comes first, as centring depends on the width.
            widenColumns();
            centre();
            // Once more when the dialog has its final size.
            QTimer::singleShot(0, &dialog_, [d = &dialog_, owner = QPointer<QWidget>(owner_)] {
                if (owner)
                    CentreOver(*d, owner);
            });
        }
        // The event is only watched; the dialog still has to handle it.
        return false;
    }

private:
    void centre() {
        if (owner_)
            CentreOver(dialog_, owner_);
    }
    void widenColumns() {
        // The name is that of the detail view inside Qt's own dialog. A native dialog has no such
        // child, and the widths are then left alone.
        auto *tree = dialog_.findChild<QTreeView *>("treeView");
        if (!tree || !tree->header())
            return;
        // Size, kind and date take what their texts need, the name the rest.
        QHeaderView *header = tree->header();
        // Otherwise the last column would take spare room that is meant for the name.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        QFontMetrics fm(tree->font());
        const int pad = fm.horizontalAdvance(QStringLiteral("MM"));
        const QDateTime late(QDate(2099, 12, 31), QTime(23, 59, 59));
        const QString samples[] = {QStringLiteral("999,9 KiB"), QStringLiteral("Verzeichnis"),
                                   QLocale::system().toString(late, QLocale::ShortFormat)};
        int total = fm.horizontalAdvance(QStringLiteral("MMMMMMMMMMMMMMMMMMMM"));
        for (const QString &sample : samples)
            total += fm.horizontalAdvance(sample) + pad;
        // What the columns lack in the present view is added to the dialog. With a total of 700, a
        // frame of 1 and a viewport of 600, that is 700 + 2 + 24 - 600 = 126. A dialog that is
        // wide enough is never made narrower.
        int extra = total + tree->frameWidth() * 2 + 24 - tree->viewport()->width();
        if (extra > 0)
            dialog_.resize(dialog_.width() + extra, dialog_.height());
    }

    QFileDialog &dialog_;
    QWidget *owner_;
};

} // namespace

std::unique_ptr<QObject> PlaceOverOwner(QFileDialog &dialog, QWidget *owner) {
    return std::make_unique<FileDialogPlacement>(dialog, owner);
}

QtFileUi::QtFileUi(QWidget *owner, std::function<void()> help, std::function<void(int)> selectCoding)
    : owner_(owner), help_(std::move(help)), selectCoding_(std::move(selectCoding)) {
    KeepFileDialogStateInMemory();
}

bool QtFileUi::run(QFileDialog &dialog, int fileType, const std::string &proposedNameUtf8) {
    // The button box and the detail view are looked up as child widgets below, which only Qt's own
    // dialog has.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setDirectory(QDir::current());
    dialog.setViewMode(QFileDialog::Detail);
    if (!history_.isEmpty())
        dialog.setHistory(history_);
    record_.setUp(dialog, fileType);
    if (!proposedNameUtf8.empty())
        dialog.selectFile(QString::fromStdString(proposedNameUtf8));
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>()) {
        QPushButton *help = buttons->addButton(QDialogButtonBox::Help);
        help->setText("&Hilfe");
        // Enter should go on meaning the dialog's default button, not the help.
        help->setAutoDefault(false);
        QObject::connect(buttons, &QDialogButtonBox::helpRequested, &dialog, [this] {
            if (help_)
                help_();
        });
    }
    // Has to live until exec returns, because the event filter ends with it; it is destroyed
    // before the dialog it refers to, which belongs to the caller.
    auto placement = PlaceOverOwner(dialog, owner_);
    // Both callers take the first selected file unchecked and rely on this test for an empty list.
    bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // Kept after a cancelled dialog too.
    history_ = dialog.history();
    return accepted;
}

std::optional<std::string> QtFileUi::chooseSaveFile(const std::string &proposedNameUtf8, int fileType) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!run(dialog, fileType, proposedNameUtf8))
        return std::nullopt;
    // Called for its effect on the last-used pattern; the index is not needed for saving. A
    // cancelled dialog leaves the pattern unchanged.
    record_.takeResult(dialog);
    return dialog.selectedFiles().first().toStdString();
}

std::optional<OpenChoice> QtFileUi::chooseOpenFile(int fileType) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!run(dialog, fileType, {}))
        return std::nullopt;
    OpenChoice choice;
    choice.fileType = record_.takeResult(dialog);
    choice.path = dialog.selectedFiles().first().toStdString();
    return choice;
}

void QtFileUi::showMessage(int textNumber, const std::string &argumentUtf8) {
    // A failed write reports at once: errno still holds its reason. A file
    // that cannot be read is looked at again for the reason.
    const int failure = errno;
    int reason = 0;
    if (textNumber == 106)
        reason = failure != 0 ? failure : WriteProblem(argumentUtf8);
    else if (textNumber == 105)
        reason = ReadProblem(argumentUtf8);
    if (textNumber == 105 || textNumber == 106)
        ShowMessageText(owner_, FileMessage(textNumber, argumentUtf8, reason), IconOfText(textNumber));
    else
        ShowMessage(owner_, textNumber, argumentUtf8);
}

void QtFileUi::showFileMessage(int textNumber, const std::string &pathUtf8, const std::string &reason) {
    // When the system refuses the file, its own words say why; the file
    // handling's reason is for what the system cannot see (an empty file,
    // a size that no coding takes).
    const int system = textNumber == 105 ? ReadProblem(pathUtf8) : 0;
    // The file is examined only for text 105. For 106 nothing here disturbs errno before
    // showMessage reads it.
    if (reason.empty() || system != 0) {
        showMessage(textNumber, pathUtf8);
        return;
    }
    std::string line = reason;
    // The reason becomes a sentence: "file is empty" is shown as "File is empty." Only ASCII
    // letters are raised, so the first byte of a longer UTF-8 character stays intact. The test
    // above has ruled out an empty string.
    if (line[0] >= 'a' && line[0] <= 'z')
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    ShowMessageText(owner_, FormatMessage(textNumber, pathUtf8) + "\n" + line + ".", IconOfText(textNumber));
}

void QtFileUi::selectCoding(int codingIndex) {
    if (selectCoding_)
        selectCoding_(codingIndex);
}

} // namespace bandix
