// The open and save dialogs: the filter list of the five file kinds, the
// kind of CurrentFileType preselected, the pattern used last carried over to
// the next dialog, and a help button.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_ui.h"

class QFileDialog;
class QObject;
class QWidget;

namespace bandix {

struct FileFilter {
    QString description;
    QString pattern;   // patterns separated by ';' as text 107 has them
};

// What the file dialogs keep for the whole run and set up before each use.
class FileDialogRecord {
public:
    // Text 107 with the pattern of CurrentFileType's pair replaced by the
    // last-used one, unless it begins with the pair's own pattern.
    std::vector<FileFilter> prepareFilters(int fileType) const;
    const QString &lastUsedPattern() const { return lastUsed_; }
    void setLastUsedPattern(const QString &pattern) { lastUsed_ = pattern.left(30); }

    // Sets up a Qt file dialog: the entry of the last-used pattern first (when
    // there is one), then the five kinds; the kind of fileType (0: the
    // last-used pattern) preselected.
    void setUp(QFileDialog &dialog, int fileType) const;
    // After a confirmed dialog: the filter index the user left selected
    // (0 the last-used pattern, 1..5 a kind) and the pattern that was in
    // effect, which becomes the last-used one.
    int takeResult(const QFileDialog &dialog);

private:
    QString lastUsed_;
    mutable std::vector<FileFilter> shown_;   // the filters of the open dialog
    mutable bool customShown_ = false;
};

// Qt's file dialogs remember their history and view only in memory: nothing
// is written to the user's settings folders (called by QtFileUi).
void KeepFileDialogStateInMemory();

// While the returned object lives, the dialog opens centred over its owner
// with the columns of its detail view wide enough for sizes and dates.
std::unique_ptr<QObject> PlaceOverOwner(QFileDialog &dialog, QWidget *owner);

// The Qt name filter for a description and a pattern list.
QString NameFilter(const FileFilter &filter);

// The file dialogs, message boxes and coding list selection that saving and
// preparing a send ask for.
class QtFileUi : public FileUi {
public:
    // help: opens the help at the file dialogs' topic; selectCoding: shows
    // the coding list entry that the coding switch chose.
    QtFileUi(QWidget *owner, std::function<void()> help, std::function<void(int)> selectCoding);

    std::optional<std::string> chooseSaveFile(const std::string &proposedNameUtf8,
                                              int fileType) override;
    std::optional<OpenChoice> chooseOpenFile(int fileType) override;
    void showMessage(int textNumber, const std::string &argumentUtf8) override;
    // The reason goes on a line of its own, as the system's reasons do.
    void showFileMessage(int textNumber, const std::string &pathUtf8, const std::string &reason) override;
    void selectCoding(int codingIndex) override;

    FileDialogRecord &record() { return record_; }

private:
    // Runs the dialog; false when the user cancels.
    bool run(QFileDialog &dialog, int fileType, const std::string &proposedNameUtf8);

    QWidget *owner_;
    QStringList history_;   // the folders visited, for this run only
    std::function<void()> help_;
    std::function<void(int)> selectCoding_;
    FileDialogRecord record_;
};

} // namespace bandix
