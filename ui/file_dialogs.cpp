#include "ui/file_dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include "engine/state.h"
#include "engine/texts.h"
#include "ui/messages.h"

namespace bandix {
namespace {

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
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        filters.push_back({parts[i], parts[i + 1]});
    return filters;
}

// "*.*" means every file, as users of the file kinds know it.
QString QtPatterns(const QString &pattern) {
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
    int preselect = fileType == 0 ? 0 : fileType - (customShown_ ? 0 : 1);
    if (preselect >= 0 && preselect < names.size())
        dialog.selectNameFilter(names[preselect]);
}

int FileDialogRecord::takeResult(const QFileDialog &dialog) {
    QString selected = dialog.selectedNameFilter();
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (NameFilter(shown_[i]) != selected)
            continue;
        setLastUsedPattern(shown_[i].pattern);
        int index = static_cast<int>(i) + (customShown_ ? 0 : 1);
        return index;
    }
    return 0;
}

QtFileUi::QtFileUi(QWidget *owner, std::function<void()> help, std::function<void(int)> selectCoding)
    : owner_(owner), help_(std::move(help)), selectCoding_(std::move(selectCoding)) {}

bool QtFileUi::run(QFileDialog &dialog, int fileType, const std::string &proposedNameUtf8) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setDirectory(QDir::current());
    record_.setUp(dialog, fileType);
    if (!proposedNameUtf8.empty())
        dialog.selectFile(QString::fromStdString(proposedNameUtf8));
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>()) {
        QPushButton *help = buttons->addButton(QDialogButtonBox::Help);
        help->setText("&Hilfe");
        help->setAutoDefault(false);
        QObject::connect(buttons, &QDialogButtonBox::helpRequested, &dialog, [this] {
            if (help_)
                help_();
        });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    return true;
}

std::optional<std::string> QtFileUi::chooseSaveFile(const std::string &proposedNameUtf8, int fileType) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!run(dialog, fileType, proposedNameUtf8))
        return std::nullopt;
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
    ShowMessage(owner_, textNumber, argumentUtf8);
}

void QtFileUi::selectCoding(int codingIndex) {
    if (selectCoding_)
        selectCoding_(codingIndex);
}

} // namespace bandix
