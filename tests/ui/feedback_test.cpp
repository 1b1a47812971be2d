// The dialog as a user meets it: what the status line says at the end of
// every transfer, recordings of any format and the "Wave-Datei wählen..."
// entry, the messages' paths, reasons and icons, texts that fit their
// controls, and the smaller matters (fields, close question, help, file
// dialogs, device lists, the running count of automatic saving).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <QDir>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "dialog_kit.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "engine/wave_device.h"
#include "test_device.h"
#include "ui/help.h"
#include "ui/messages.h"
#include "ui/spin_field.h"

namespace bandix::test {
namespace {

namespace fs = std::filesystem;

// The samples at 44.1 kHz, 16 bits signed: each sample twice.
void WriteWave44k16(const std::string &path, const std::vector<std::uint8_t> &samples) {
    std::vector<std::int16_t> out;
    // Moves the middle from 128 to 0 and widens the range: 128 becomes 0, 255 becomes 32512 and 0
    // becomes -32768, which still fits. Doubling each value brings 22.05 kHz to 44.1 kHz without
    // changing the pitch.
    for (std::uint8_t s : samples)
        for (int k = 0; k < 2; ++k)
            out.push_back(static_cast<std::int16_t>((s - 128) * 256));
    // Both helpers write a number as it lies in memory. The format wants the low byte first, so
    // they rely on a little-endian machine.
    auto u32 = [](std::ofstream &f, std::uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::ofstream &f, std::uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    std::ofstream f(path, std::ios::binary);
    // Two bytes a value: 100 samples become 200 values and 400 bytes.
    std::uint32_t bytes = static_cast<std::uint32_t>(out.size() * 2);
    f.write("RIFF", 4);
    // The size of what follows this field: 4 for "WAVE", 8 + 16 for the format chunk and 8 for the
    // head of the data chunk make 36, plus the data.
    u32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(f, 16);
    // Format 1 is PCM, and the second 1 is the number of channels.
    u16(f, 1);
    u16(f, 1);
    u32(f, 44100);
    // Bytes per second, 44100 * 2, followed by the bytes per sample and the bits. They have to
    // agree with the rate above.
    u32(f, 88200);
    u16(f, 2);
    u16(f, 16);
    f.write("data", 4);
    u32(f, bytes);
    f.write(reinterpret_cast<const char *>(out.data()), bytes);
}

// Looks at this folder alone, so settings in a subfolder do not count. Sorted, because the
// iterator promises no order.
std::vector<std::string> FilesIn(const std::string &dirPath) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dirPath))
        if (e.is_regular_file())
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the file dialogs that open (and turns each down).
std::shared_ptr<int> RejectEveryFileDialog() { return AnswerEveryFileDialog(false, "reject"); }

class FeedbackTest : public DialogFixture {
protected:
    // Wave file for input and output: openOverWaveFile(0) stores "4 0 4 -2 -2". Coding 1 is the
    // KC85 one that the recordings here are made with, 0 the automatic detection.
    void openOverWaveFile(int coding = 1) { openDialog("4 " + std::to_string(coding) + " 4 -2 -2"); }
};

// --- how a transfer ended -----------------------------------------------------

// Abbruch, Esc and Alt+C before anything came: "Abgebrochen!", no save
// dialog and no file, also with automatic saving.
TEST_F(FeedbackTest, CancelBeforeAnythingCameAsksNothingAndWritesNothing) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    // The handle has to be kept to the end of the test; dropping it would stop the counting.
    auto dialogs = RejectEveryFileDialog();
    // The button, the Escape key and the mnemonic, run without and with automatic saving: six
    // receives in one dialog.
    const std::vector<std::function<void()>> cancels = {
        [&] { ctl<QPushButton>(IdCancel)->click(); },
        [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); },
        [&] { QTest::keyClick(dialog.get(), Qt::Key_C, Qt::AltModifier); },
    };
    for (bool automatic : {false, true}) {
        ctl<QCheckBox>(IdAutoSave)->setChecked(automatic);
        for (std::size_t k = 0; k < cancels.size(); ++k) {
            SCOPED_TRACE(std::to_string(k) + (automatic ? " automatic" : ""));
            dialog->command(IdReceive);
            ASSERT_EQ(TransferMode.load(), ModeReceive);
            // Lets the receive get going, so that it is a running transfer that is cancelled.
            Pump(60);
            if (automatic)
                ctl<QCheckBox>(IdAutoSave)->setChecked(false);   // ends the chain
            cancels[k]();
            ASSERT_TRUE(waitIdle());
            // A save dialog or a late message would turn up in this time.
            Pump(80);
            EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
            // Ticked again, so that the next way of cancelling also starts with automatic saving
            // on.
            if (automatic)
                ctl<QCheckBox>(IdAutoSave)->setChecked(true);
        }
    }
    EXPECT_EQ(*dialogs, 0) << "no save dialog for nothing";
    // The other half of the check: no file was written without asking either.
    EXPECT_TRUE(FilesIn(dir->path().string()).empty());
    InstallWaveDevice(nullptr);
}

// Three transfers share one wave file: silence is read from it, a send replaces it, and a receive
// reads the sent program back.
TEST_F(FeedbackTest, StatusLineSaysHowEachTransferEnded) {
    std::vector<std::uint8_t> program = MachineProgram("HALLO", "KCC", 384);
    WriteFileBytes(dir->file("hallo.kcc"), program);
    // Silence: nothing to find.
    WriteWave("BANDIX.WAV", std::vector<std::uint8_t>(22050, 128));
    openOverWaveFile(0);
    // Leaves a text in the status line on purpose, so that the next result has to replace it.
    dialog->command(IdCancel);
    EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
    dialog->command(IdReceive);
    ASSERT_TRUE(waitIdle());
    Pump(50);
    EXPECT_EQ(dialog->statusLine(), "Keine Datei gefunden") << "no stale text from before";

    // A send to the wave file: its name and size.
    dialog->sendFile(QString::fromStdString(dir->file("hallo.kcc")));
    ASSERT_TRUE(waitIdle());
    Pump(50);
    // The size is that of the whole file with its header, so more than the 384 program bytes.
    EXPECT_EQ(dialog->statusLine(), QString("Gesendet: hallo.kcc, %1 Bytes").arg(program.size()));

    // Received back: saved, with the name.
    AcceptEverySaveDialog();
    auto dialogs = AcceptEverySaveDialog();
    dialog->command(IdReceive);
    // The text is awaited first, because saving is the last step and comes after the receive
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return dialog->statusLine().startsWith("Gespeichert"); }));
    ASSERT_TRUE(waitIdle());
    // The name comes from the file's header and the kind, hence the capitals, and not from
    // hallo.kcc that was sent.
    EXPECT_EQ(dialog->statusLine(), "Gespeichert: HALLO.KCC");
    EXPECT_EQ(ReadFileBytes(dir->file("HALLO.KCC")), program);
}

// A recording that ends inside a file: the blocks read are counted, and the
// save dialog offers them under the name with ".unvollstaendig".
TEST_F(FeedbackTest, RecordingEndingInsideAFileOffersWhatWasRead) {
    // The 1024 program bytes and the header make up the nine blocks that the upper bound below
    // speaks of.
    std::vector<std::uint8_t> program = MachineProgram("HALB", "KCC", 1024);
    std::vector<std::uint8_t> samples = KC85Recording({program});
    // Keeps the first six tenths, so the recording breaks off after some blocks have been read and
    // before the last.
    samples.resize(samples.size() * 6 / 10);
    WriteWave("BANDIX.WAV", samples);
    openOverWaveFile(1);
    QString proposed, statusMeanwhile;
    // The status is read while the save dialog is up, because saving replaces it with
    // "Gespeichert". A filled `proposed` also tells the test that the dialog has come.
    AnswerNextFileDialog([&](QFileDialog *d) {
        proposed = d->findChild<QLineEdit *>("fileNameEdit")->text();
        statusMeanwhile = dialog->statusLine();
        Accept(d);
    });
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return !proposed.isEmpty(); }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(proposed, "HALB.unvollstaendig.KCC");
    EXPECT_TRUE(statusMeanwhile.startsWith(QString::fromUtf8("Unvollständig: "))) << statusMeanwhile.toStdString();
    EXPECT_TRUE(statusMeanwhile.endsWith(QString::fromUtf8(" Blöcke")));
    // Splits at the spaces: in "Unvollständig: 4 Blöcke" field 0 is the first word with its colon
    // and field 1 the number.
    int blocks = statusMeanwhile.section(' ', 1, 1).toInt();
    // A range and not an exact count, since where the cut falls depends on the length of the
    // encoder's signals.
    EXPECT_GE(blocks, 2);
    EXPECT_LT(blocks, 10) << "a file of 9 blocks, cut short";
    std::vector<std::uint8_t> saved = ReadFileBytes(dir->file("HALB.unvollstaendig.KCC"));
    ASSERT_FALSE(saved.empty());
    // Compares as many bytes as were saved, so the file has to be an unchanged beginning of the
    // program.
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), program.begin())) << "what was read, as it was read";
    EXPECT_TRUE(dialog->statusLine().startsWith("Gespeichert: HALB")) << dialog->statusLine().toStdString();
    // The final text names both sizes, what was saved and what the header announced.
    EXPECT_TRUE(dialog->statusLine().contains(" von ") && dialog->statusLine().endsWith(" Bytes)"))
        << "shorter than its header said: " << dialog->statusLine().toStdString();
}

TEST_F(FeedbackTest, AutomaticSavingCountsTheFilesItSaved) {
    // Two programs in one recording, so that a second receive has to go on where the first
    // stopped.
    WriteWave("BANDIX.WAV", KC85Recording({MachineProgram("EINS", "KCC", 128), MachineProgram("ZWEI", "KCC", 128)}));
    openOverWaveFile(1);
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    QStringList seen;
    // The texts in between are soon replaced, so they are collected from the signal instead of
    // being polled.
    QObject::connect(dialog.get(), &MainDialog::statusShown, [&](const QString &text) { seen << text; });
    dialog->command(IdReceive);
    // Waits for the closing text and not for idle, because the dialog could be idle for a moment
    // between two files.
    ASSERT_TRUE(WaitUntil([&] { return dialog->statusLine().startsWith("Ende der Wave-Datei"); }));
    EXPECT_EQ(dialog->statusLine(), "Ende der Wave-Datei, 2 Dateien");
    EXPECT_TRUE(seen.contains("Gespeichert: EINS.KCC")) << seen.join(" | ").toStdString();
    // The search for the second file already shows the count of the first.
    EXPECT_TRUE(seen.contains("Suche... 1 gespeichert")) << seen.join(" | ").toStdString();
}

// --- recordings of any format ----------------------------------------------------

TEST_F(FeedbackTest, AnyRecordingIsReadThroughTheWaveFileEntry) {
    std::vector<std::uint8_t> program = MachineProgram("CDROM", "KCC", 256);
    fs::create_directories(dir->file("aufnahmen"));
    const std::string recording = dir->file("aufnahmen/kassette-44k.wav");
    // Twice the rate and twice the width of the program's own format, so reading it back needs a
    // conversion.
    WriteWave44k16(recording, KC85Recording({program}));
    openOverWaveFile(0);
    auto *in = ctl<QComboBox>(IdWaveIn);
    // The choosing entry has to be the last, as the End key below relies on it.
    ASSERT_EQ(in->itemText(in->count() - 1), QString::fromUtf8("Wave-Datei wählen..."));

    QString title;
    // Set up before the key: choosing the entry opens the file dialog, and the key click returns
    // when that is closed.
    AnswerNextFileDialog([&](QFileDialog *d) {
        title = d->windowTitle();
        ChooseFile(d, QString::fromStdString(recording));
        Accept(d);
    });
    in->setFocus();
    QTest::keyClick(in, Qt::Key_End);   // the last entry
    EXPECT_FALSE(title.isEmpty());
    // The selection goes back to the file entry, which now carries the chosen name; the choosing
    // entry does not stay selected.
    EXPECT_EQ(in->currentIndex(), 0);
    EXPECT_EQ(in->currentText(), "Datei kassette-44k.wav");
    EXPECT_EQ(WaveInId.load(), -2);
    // The list shows the bare name while the whole path is kept for reading.
    EXPECT_EQ(dialog->waveInputPath().toStdString(), recording);

    auto dialogs = AcceptEverySaveDialog();
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return dialog->statusLine().startsWith("Gespeichert"); }));
    // Saved in the current directory, not beside the recording in its subfolder.
    EXPECT_EQ(ReadFileBytes(dir->file("CDROM.KCC")), program);

    dialog->command(IdInstall);
    std::vector<std::uint8_t> stored = ReadFileBytes(dir->file("config/TARVEN/BANDIX"));
    // Neither the path nor the coding that was recognised is stored: the coding is still 0,
    // automatic.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "4 0 4 -2 -2\n") << "the choice is kept as 'file'";
}

TEST_F(FeedbackTest, SendGoesToTheChosenWaveFile) {
    std::vector<std::uint8_t> program = MachineProgram("RAUS", "KCC", 128);
    WriteFileBytes(dir->file("raus.kcc"), program);
    openOverWaveFile(1);
    auto *out = ctl<QComboBox>(IdWaveOut);
    AnswerNextFileDialog([&](QFileDialog *d) {
        // This file does not exist yet, so the dialog for the output has to accept a new name.
        ChooseFile(d, QString::fromStdString(dir->file("band.wav")));
        Accept(d);
    });
    out->setFocus();
    QTest::keyClick(out, Qt::Key_End);
    EXPECT_EQ(out->currentText(), "Datei band.wav");
    dialog->sendFile(QString::fromStdString(dir->file("raus.kcc")));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(fs::exists(dir->file("band.wav")));
    // The choice has to redirect the send completely, not add a second copy.
    EXPECT_FALSE(fs::exists(dir->file("BANDIX.WAV"))) << "the default file is left alone";
}

TEST_F(FeedbackTest, WaveFileErrorsSayReadOrWrittenAndNameTheFile) {
    openOverWaveFile(1);
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    // The file can be opened but is no wave file, so the reason differs from that of a missing
    // one.
    WriteFileBytes(dir->file("BANDIX.WAV"), {'k', 'e', 'i', 'n', 'e', ' ', 'W', 'A', 'V', 'E'});
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_EQ((*box)->text, QString::fromUtf8("Multimedia Fehler:\nDie Wave-Datei BANDIX.WAV kann nicht gelesen "
                                              "werden.\nSie ist keine Aufnahme in einem lesbaren Format."));
    EXPECT_EQ((*box)->icon, QMessageBox::Critical);
    ASSERT_TRUE(waitIdle());

    // The folder does not exist, so the file cannot be created. The text is asked for directly,
    // which tests the wording for writing without a send.
    WaveFilePath = dir->file("fehlt/BANDIX.WAV");
    EXPECT_EQ(WaveErrorText(ErrInvalidHandle, true, true),
              "Die Wave-Datei " + WaveFilePath + " kann nicht geschrieben werden.\n"
              "Datei oder Verzeichnis nicht gefunden.");
}

// --- messages --------------------------------------------------------------------

TEST_F(FeedbackTest, FileMessagesNameThePathAndTheReasonAndKeepThePathWhole) {
    openOverWaveFile(1);
    // Long enough that a message box would normally break the line.
    std::string missing = dir->file("ein/sehr/langer/ordnername/der/nicht/da/ist/und/noch/tiefer/reicht/SPIEL.KCC");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    int labelWidth = 0, pathWidth = 0;
    WhenMessageBoxShows([&](QMessageBox *b) {
        // Qt's own name for the label that holds a message box's text.
        auto *label = b->findChild<QLabel *>("qt_msgbox_label");
        labelWidth = label->width();
        // Measured in the label's own font, so the comparison also holds with other fonts and
        // scales.
        pathWidth = label->fontMetrics().horizontalAdvance(
            QString::fromStdString("Schwerer Fehler beim Laden der Datei " + missing + "!"));
    });
    // The error is shown inside this call, so the record is filled when it returns.
    dialog->sendFile(QString::fromStdString(missing));
    ASSERT_TRUE(box->has_value());
    EXPECT_EQ((*box)->text.toStdString(),
              "Schwerer Fehler beim Laden der Datei " + missing + "!\nDatei oder Verzeichnis nicht gefunden.");
    EXPECT_EQ((*box)->icon, QMessageBox::Critical);
    EXPECT_GE(labelWidth, pathWidth) << "the line with the path is not wrapped";

    PacedTestDevice device;
    InstallWaveDevice(&device);
    // A second dialog replaces the first, now with the sound card, so that a receive keeps running
    // while the close question is asked.
    openDialog("4 0 4 0 0");
    dialog->command(IdReceive);
    auto question = AnswerNextMessageBox(QMessageBox::No);
    EXPECT_FALSE(dialog->closeRequest());
    ASSERT_TRUE(question->has_value());
    EXPECT_EQ((*question)->icon, QMessageBox::Question);
    // After No the receive goes on, so it has to be cancelled before the device is removed.
    dialog->command(IdCancel);
    ASSERT_TRUE(waitIdle());
    InstallWaveDevice(nullptr);
}

// The reasons come without a full stop; the messages above add it. Zero is no error and gives an
// empty text.
TEST(SystemReason, GermanWordsForTheCommonFailures) {
    EXPECT_EQ(SystemReason(ENOENT), "Datei oder Verzeichnis nicht gefunden");
    EXPECT_EQ(SystemReason(EACCES), "Keine Berechtigung");
    EXPECT_EQ(SystemReason(ENOSPC), "Auf dem Gerät ist kein Speicherplatz mehr verfügbar");
    EXPECT_EQ(SystemReason(0), "");
}

// --- texts fit their controls (run at scale 1 and, as its own test, 2) -----------

TEST_F(FeedbackTest, LayoutEveryTextFitsItsControl) {
    // With a card the device lists have their longer set of entries, which have to fit as well.
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    // Direct children are the dialog's controls; the inner parts of lists and fields are left out.
    for (QWidget *w : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        QFontMetrics fm(w->font());
        // Drops the mnemonic mark, which takes no room on the screen: "&Ende" becomes "Ende", and
        // a doubled "&&" leaves one.
        auto plain = [](QString t) { return t.remove(QRegularExpression("&(?!&)")); };
        // The status line is left out, as its text changes with the program's state.
        if (auto *l = qobject_cast<QLabel *>(w); l && w != dialog->control(IdStatus)) {
            EXPECT_LE(fm.horizontalAdvance(plain(l->text())), l->contentsRect().width()) << l->text().toStdString();
            EXPECT_LE(fm.height(), l->height()) << l->text().toStdString();
        } else if (auto *b = qobject_cast<QPushButton *>(w)) {
            // Four pixels are set aside for the button's frame.
            EXPECT_LE(fm.horizontalAdvance(plain(b->text())), b->width() - 4) << b->text().toStdString();
        } else if (auto *c = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton option;
            option.initFrom(c);
            // The style tells how much room is left for the text beside the tick box.
            QRect contents = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
            EXPECT_LE(fm.horizontalAdvance(plain(c->text())), contents.width()) << c->text().toStdString();
        } else if (auto *list = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(list);
            // The part of the list that shows text, without the arrow. The entries not selected
            // are measured too, since any of them can be chosen.
            QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
            for (int i = 0; i < list->count(); ++i)
                EXPECT_LE(fm.horizontalAdvance(list->itemText(i)), field.width()) << list->itemText(i).toStdString();
        }
    }
    // The title bar is drawn outside the dialog's own area, so the dialog reports the width it
    // needs for it.
    EXPECT_GE(dialog->width(), dialog->titleNeed()) << "room for the window title";
    // The template's order and proportions stay: Kodierung's list begins
    // where its label's room ends, the buttons on the right stay in a column.
    EXPECT_LT(dialog->control(IdCoding)->x(), dialog->control(IdCancel)->x());
    EXPECT_EQ(dialog->control(IdHelp)->x(), dialog->control(IdEnd)->x());
    InstallWaveDevice(nullptr);
}

// --- the smaller matters --------------------------------------------------------------

TEST_F(FeedbackTest, FieldShowsTheValueInForceWhenLeftOrOnEnter) {
    // With a sound card as input the field for read attempts is enabled and can be typed into.
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    auto *volume = ctl<SpinField>(IdVolume);
    volume->setFocus();
    volume->selectAll();
    QTest::keyClicks(volume, "9");
    // While being edited the field keeps what was typed, although 9 is not in force.
    EXPECT_EQ(volume->text(), "9");
    ctl<QComboBox>(IdCoding)->setFocus();   // leaves the field
    EXPECT_EQ(volume->text(), "4");
    auto *attempts = ctl<SpinField>(IdReadAttempts);
    attempts->setFocus();
    attempts->selectAll();
    QTest::keyClicks(attempts, "0");
    // Enter in the field may also press the default button and start a receive.
    QTest::keyClick(attempts, Qt::Key_Return);
    EXPECT_EQ(attempts->text(), "4");
    // If the dialog is not idle within two seconds, the receive is cancelled and waited for. The
    // comma gives the second wait's result, so one assertion covers both cases.
    ASSERT_TRUE(waitIdle(2000) || (dialog->command(IdCancel), waitIdle()));
    InstallWaveDevice(nullptr);
}

// The close question asked during a transfer goes away when the transfer
// ends, and the close goes on.
TEST_F(FeedbackTest, CloseQuestionGoesWhenItsTransferEnds) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    dialog->command(IdReceive);
    bool asked = false;
    // Nothing presses a button here. The box has to go by itself, or closeRequest would not
    // return.
    WhenMessageBoxShows([&](QMessageBox *) {
        asked = true;
        CancelTransfer();   // the transfer ends on its own while the box is up
    });
    // The same result as a Yes: with the transfer over there is nothing left to ask about.
    EXPECT_TRUE(dialog->closeRequest());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dialog->ended());
    InstallWaveDevice(nullptr);
}

TEST_F(FeedbackTest, F1OpensTheHelpAndEscClosesIt) {
    openDialog();
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    ASSERT_NE(HelpBrowser(), nullptr);
    // The browser is a part of the help window, so title, buttons and visibility are looked up in
    // its window.
    QWidget *window = HelpBrowser()->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("BANDIX – Hilfe"));
    QString text = HelpBrowser()->toPlainText();
    EXPECT_TRUE(text.contains("Laden von Kassette")) << "the first page says what the buttons do";
    EXPECT_TRUE(text.contains(QString::fromUtf8("empfängt")));
    EXPECT_TRUE(text.contains("sendet"));
    auto *back = window->findChild<QPushButton *>("helpBack");
    auto *forward = window->findChild<QPushButton *>("helpForward");
    ASSERT_TRUE(back && forward);
    // The first page has nothing before it, so there is no way back yet.
    EXPECT_FALSE(back->isEnabled());
    // Setting a source adds to the browser's history, just as following a link does.
    HelpBrowser()->setSource(QUrl::fromLocalFile(QDir(HelpDirectory()).filePath("anschluss.html")));
    EXPECT_TRUE(back->isEnabled());
    // The cable page shows its drawing of the socket.
    QVariant picture = HelpBrowser()->document()->resource(QTextDocument::ImageResource, QUrl("din-buchse.svg"));
    // Asked for by the short name the page uses. A drawing that could not be found or drawn would
    // come as an invalid or empty image.
    EXPECT_TRUE(picture.isValid() && !picture.value<QImage>().isNull()) << "the SVG is drawn";
    back->click();
    EXPECT_TRUE(HelpBrowser()->source().toLocalFile().endsWith("index.html"));
    EXPECT_TRUE(forward->isEnabled());
    // Active again, so that the key goes to the help window and not to the dialog.
    window->activateWindow();
    QTest::keyClick(HelpBrowser(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    CloseHelp();
}

TEST_F(FeedbackTest, FileDialogsOpenCentredWithRoomForSizeAndDateAndWriteNothing) {
    // An empty home folder set before the dialog opens, so that anything written there shows up in
    // the last check.
    setenv("HOME", dir->file("home").c_str(), 1);
    fs::create_directories(dir->file("home"));
    // One file gives the view a row with a size, a kind and a date to measure.
    WriteFileBytes(dir->file("vorhanden.kcc"), std::vector<std::uint8_t>(300, 1));
    openDialog();
    dialog->move(400, 300);   // room on all sides (a dialog is kept on the screen)
    Pump(20);
    // Taken before the file dialog opens, as the centre it should share.
    QPoint dialogCentre, ownerCentre = dialog->frameGeometry().center();
    std::vector<std::pair<int, int>> columns;   // width, widest text
    AnswerNextFileDialog([&](QFileDialog *d) {
        auto *tree = d->findChild<QTreeView *>("treeView");
        // Qt's file model reads the folder in the background, so the rows come after the dialog is
        // already visible.
        WaitUntil([&] { return tree->model()->rowCount(tree->rootIndex()) > 0; }, 5000);
        // Leaves time for the columns to take their final widths.
        Pump(100);
        dialogCentre = d->frameGeometry().center();
        QAbstractItemModel *model = tree->model();
        // Starts after the name column, which may be cut short; the other columns have to be shown
        // whole.
        for (int column = 1; column < model->columnCount(tree->rootIndex()); ++column) {
            int widest = 0;
            for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
                widest = std::max(widest, tree->fontMetrics().horizontalAdvance(
                                              model->index(row, column, tree->rootIndex()).data().toString()));
            columns.push_back({tree->header()->sectionSize(column), widest});
        }
        Accept(d);
    });
    // Blocks until the callback has accepted the dialog, so the measurements are complete
    // afterwards.
    dialog->fileUi().chooseSaveFile("NEU.KCC", 1);
    // A few pixels are allowed, since halving odd sizes does not come out even.
    EXPECT_LE((dialogCentre - ownerCentre).manhattanLength(), 4);
    // Also fails if the callback did not run, because the list would then be empty.
    ASSERT_EQ(columns.size(), 3u);
    for (auto [width, widest] : columns)
        EXPECT_GT(width, widest) << "size, kind and date are shown whole";
    EXPECT_FALSE(fs::exists(dir->file("config"))) << "nothing written before Installieren";
    EXPECT_TRUE(fs::is_empty(dir->file("home")));
}

// Gives the card twice in the input list, as devices 0 and 1 with the same name; the output list
// stays as it is.
class DuplicateNamesDevice : public PacedTestDevice {
public:
    std::vector<WaveDeviceEntry> inputDevices() override {
        return {{-1, "Wave-Mapper"}, {0, "Testkarte"}, {1, "Testkarte"}};
    }
};

TEST_F(FeedbackTest, OneDeviceUnderTwoNamesIsShownOnce) {
    DuplicateNamesDevice device;
    InstallWaveDevice(&device);
    // Device 1 is stored, the second of the two, so simply keeping the first entry of a name would
    // lose the stored choice.
    openDialog("4 0 4 1 0");
    auto *in = ctl<QComboBox>(IdWaveIn);
    QStringList texts;
    for (int i = 0; i < in->count(); ++i)
        texts << in->itemText(i);
    EXPECT_EQ(texts.count("Testkarte"), 1) << texts.join(", ").toStdString();
    EXPECT_EQ(in->currentText(), "Testkarte") << "the stored device is the shown one";
    // Showing the card once must not turn the stored number into 0.
    EXPECT_EQ(WaveInId.load(), 1);
    InstallWaveDevice(nullptr);
}

// --- lack of memory -------------------------------------------------------------

// An object whose event runs out of memory, as reading a huge file to send may.
class RunsOutOfMemory : public QObject {
public:
    // Throws for the User event alone and passes others on, so the object can be created and
    // destroyed as usual.
    bool event(QEvent *e) override {
        if (e->type() == QEvent::User)
            throw std::bad_alloc();
        return QObject::event(e);
    }
};

// No dialog is open here, so the message has to come from the way the application delivers events.
TEST_F(FeedbackTest, LackOfMemoryInAnEventIsMessage116AndTheProgramGoesOn) {
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    RunsOutOfMemory object;
    QEvent event(QEvent::User);
    // The exception must not get out of this call. The message box runs inside it, and false says
    // that the event was not handled.
    EXPECT_FALSE(QApplication::sendEvent(&object, &event));
    ASSERT_TRUE(box->has_value()) << "message 116 was not shown";
    EXPECT_EQ((*box)->text, QString::fromUtf8("Nicht genügend Speicher!"));
    EXPECT_EQ((*box)->icon, static_cast<int>(QMessageBox::Critical));
    // Events go on being delivered.
    QObject plain;
    // The same kind of event to an ordinary object, to show that delivery still works after the
    // failure.
    QEvent next(QEvent::User);
    EXPECT_NO_THROW(QApplication::sendEvent(&plain, &next));
}

} // namespace
} // namespace bandix::test
