// The open and save dialogs: the kinds, the preselected one, the pattern that
// carries over, replacing a file, and an existing file for opening.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "dialog_kit.h"
#include "engine/state.h"
#include "ui/file_dialogs.h"

namespace bandix::test {
namespace {

// Tests the filter record alone against a table of cases, then drives real open and save dialogs
// through the fixture's dialog. chooseSaveFile() and chooseOpenFile() come back only when their
// dialog has ended, so a test first arms AnswerNextFileDialog() with a lambda that reads and
// operates the dialog, then makes the call and checks what the lambda captured. The last-used
// pattern stays in the file UI's record between calls, so the order of dialogs within a test
// matters.
struct CarryCase {
    const char *lastUsed;
    int fileType;
    const char *pattern;   // of the pair of fileType (of pair 1 for type 0)
};

TEST(FileDialogRecord, LastUsedPatternCarriesOverUnlessItBeginsThePairsOwn) {
    const CarryCase cases[] = {
        {"", 1, "*.kc?"},
        {"", 3, "*.sss;*.ttt;*.uuu;*.txw"},
        {"*.kc?", 3, "*.kc?"},                     // a machine program's pattern on a BASIC file
        {"*.sss", 3, "*.sss;*.ttt;*.uuu;*.txw"},   // begins the pair's own list
        {"*.SSS", 3, "*.SSS"},                     // compared with case
        {"*.bac", 1, "*.bac"},
        {"*.kc?", 0, "*.kc?"},                     // type 0: no pair is adjusted
        {"*.Z80", 0, "*.kc?"},
    };
    for (const CarryCase &c : cases) {
        // A new record for each row, so that no pattern is carried over from the row before.
        FileDialogRecord record;
        record.setLastUsedPattern(c.lastUsed);
        std::vector<FileFilter> filters = record.prepareFilters(c.fileType);
        // Fatal, because the index below would run past the end of a shorter list.
        ASSERT_EQ(filters.size(), 5u);
        // Pairs count from 1, the vector from 0. Type 0 has no pair of its own, so its rows look
        // at pair 1: with "*.Z80" used last, filters[0] must still hold "*.kc?".
        int pair = c.fileType == 0 ? 1 : c.fileType;
        EXPECT_EQ(filters[static_cast<std::size_t>(pair - 1)].pattern, c.pattern) << c.lastUsed << " " << c.fileType;
    }
    std::vector<FileFilter> plain = FileDialogRecord().prepareFilters(0);
    QStringList names;
    for (const FileFilter &f : plain)
        names << NameFilter(f);
    // The semicolons of a pattern turn into spaces in the name, the form Qt's name filters take.
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(names, (QStringList{"Maschinenprogramm (*.kc?)", "Speicherabzug (*)",
                                  "BASIC-Programm (*.sss *.ttt *.uuu *.txw)", "Z1013 mit Headersave (*.Z80)",
                                  "BASICODE-Text (*.bac)"}));
}

class FileDialogTest : public DialogFixture {
protected:
    QtFileUi &ui() { return dialog->fileUi(); }
};

TEST_F(FileDialogTest, SaveDialogPreselectsTheKindAndProposesTheName) {
    openDialog();
    QStringList filters;
    QString selected, name, title;
    // Both start as the opposite of what is expected, so the checks fail if the lambda never runs.
    bool help = false, native = true;
    AnswerNextFileDialog([&](QFileDialog *d) {
        filters = d->nameFilters();
        selected = d->selectedNameFilter();
        // Qt's own widget dialog gives its line edit this object name; a native dialog would have
        // no such child to find.
        name = d->findChild<QLineEdit *>("fileNameEdit")->text();
        native = !d->testOption(QFileDialog::DontUseNativeDialog);
        for (QPushButton *b : d->findChildren<QPushButton *>())
            help |= b->text() == "&Hilfe";
        Accept(d);
    });
    auto path = ui().chooseSaveFile("SPIEL.KCC", 1);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir->file("SPIEL.KCC"));
    EXPECT_EQ(filters.size(), 5) << "no last-used pattern yet";
    EXPECT_EQ(selected, "Maschinenprogramm (*.kc?)");
    EXPECT_EQ(name, "SPIEL.KCC");
    EXPECT_TRUE(help);
    EXPECT_FALSE(native);
    // Accepting stored the pattern of the chosen kind; the two dialogs below build on it.
    EXPECT_EQ(ui().record().lastUsedPattern(), "*.kc?");

    // Next a BASIC program: its pair now shows the pattern used last.
    AnswerNextFileDialog([&](QFileDialog *d) {
        filters = d->nameFilters();
        selected = d->selectedNameFilter();
        d->reject();
    });
    EXPECT_FALSE(ui().chooseSaveFile("HALLO.SSS", 3).has_value());
    EXPECT_EQ(filters.first(), "*.kc?") << "the last-used pattern comes first";
    // "*.kc?" does not begin the BASIC pair's "*.sss;*.ttt;...", so it replaces that list, as in
    // the third row of the table above.
    EXPECT_EQ(selected, "BASIC-Programm (*.kc?)");
    EXPECT_EQ(ui().record().lastUsedPattern(), "*.kc?") << "a cancelled dialog reports nothing";

    // Type 0 opens with the last-used pattern.
    AnswerNextFileDialog([&](QFileDialog *d) {
        selected = d->selectedNameFilter();
        d->reject();
    });
    ui().chooseOpenFile(0);
    EXPECT_EQ(selected, "*.kc?");
}

TEST_F(FileDialogTest, ReplacingAFileIsConfirmed) {
    WriteFileBytes(dir->file("DA.KCC"), {1, 2, 3});
    openDialog();
    bool stillOpen = false;
    QString question;
    AnswerNextFileDialog([&](QFileDialog *d) {
        // Armed before Accept(), since the question comes up and is answered inside that call. The
        // handle holds a value only if a box did appear.
        auto no = AnswerNextMessageBox(QMessageBox::No);
        Accept(d);   // asks first
        question = no->has_value() ? (*no)->text : QString();
        stillOpen = d->isVisible();
        // The first box used up the No, so the second Accept() gets an answer of its own.
        AnswerNextMessageBox(QMessageBox::Yes);
        Accept(d);
    });
    auto path = ui().chooseSaveFile("DA.KCC", 1);
    EXPECT_TRUE(question.contains("DA.KCC")) << question.toStdString();
    EXPECT_TRUE(stillOpen) << "No keeps the dialog open";
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir->file("DA.KCC"));
}

TEST_F(FileDialogTest, OpenDialogNeedsAnExistingFileAndReportsTheKind) {
    WriteFileBytes(dir->file("prog.sss"), {3, 0, 1, 2, 3});
    openDialog();
    bool refused = false;
    AnswerNextFileDialog([&](QFileDialog *d) {
        ChooseFile(d, "gibtsnicht.sss");
        auto warning = AnswerNextMessageBox(QMessageBox::Ok);   // the dialog says the file is missing
        Accept(d);
        // Both are needed: the dialog must have stayed open, and it must have shown its warning.
        refused = d->isVisible() && warning->has_value();
        // The dialog was opened for kind 1. Changing the filter here proves that the 3 returned
        // below comes from the selection and not from the argument.
        d->selectNameFilter("BASIC-Programm (*.sss *.ttt *.uuu *.txw)");
        ChooseFile(d, QString::fromStdString(dir->file("prog.sss")));
        Accept(d);
    });
    auto choice = ui().chooseOpenFile(1);
    EXPECT_TRUE(refused) << "a missing file is refused inside the dialog";
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->path, dir->file("prog.sss"));
    EXPECT_EQ(choice->fileType, 3);
    EXPECT_EQ(ui().record().lastUsedPattern(), "*.sss;*.ttt;*.uuu;*.txw");
}

TEST_F(FileDialogTest, CodingSwitchOfASendShowsInTheList) {
    std::string text = "10 PRINT\r";
    WriteFileBytes(dir->file("text.bac"), std::vector<std::uint8_t>(text.begin(), text.end()));
    openDialog("4 1 4 0 -2");
    AnswerNextFileDialog([&](QFileDialog *d) {
        d->selectNameFilter("BASICODE-Text (*.bac)");
        ChooseFile(d, QString::fromStdString(dir->file("text.bac")));
        Accept(d);
    });
    // The open dialog runs inside this command, so the answer had to be armed before it.
    dialog->command(IdSend);
    // The engine's value and the list's selection are checked separately, as one could change
    // without the other.
    EXPECT_EQ(CodingIndex.load(), 5);
    EXPECT_EQ(static_cast<QComboBox *>(dialog->control(IdCoding))->currentIndex(), 5);
    // Lets the transfer end before the fixture is taken down.
    EXPECT_TRUE(waitIdle());
}

} // namespace
} // namespace bandix::test
