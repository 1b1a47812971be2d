// The main dialog's controls, lists, fields and states, driven as a user
// would drive them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include "dialog_kit.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "test_device.h"
#include "ui/help.h"
#include "ui/spin_field.h"

namespace bandix::test {
namespace {

// Adds nothing to the fixture; the type of its own gives these tests their suite name.
class DialogTest : public DialogFixture {};

// A control and its rectangle in dialog units, which are turned into pixels when compared.
struct Placement {
    int id;
    int x, y, w, h;
};

// Expected positions go through the dialog's own unit conversion, so the test pins the layout and
// not one font's pixel sizes.
TEST_F(DialogTest, ControlsSitWhereTheTemplatePlacesThem) {
    openDialog();
    const DialogUnits &u = dialog->units();
    EXPECT_EQ(dialog->size(), QSize(u.x(184), u.y(106)));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "fixed size";
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(dialog->windowTitle(), "Kassetten-Transfer 28.10.11");
    // A pinned design table: the dialog template's placements in dialog units.
    const Placement placements[] = {
        {IdReceive, 2, 2, 92, 14},   {IdReadAttempts, 152, 2, 26, 12}, {IdAutoSave, 4, 16, 88, 11},
        {IdLevelMeter, 98, 18, 83, 6}, {IdSend, 2, 28, 92, 14},       {IdVolume, 152, 28, 26, 12},
        {IdCancel, 140, 44, 42, 14}, {IdEnd, 140, 44, 42, 14},         {IdHelp, 140, 60, 42, 14},
        {IdInstall, 140, 76, 42, 14}, {IdStatus, 0, 94, 184, 12},
    };
    // Cancel and End share one rectangle, 140, 44, 42, 14. That works because they are shown in
    // turn, which ControlsFollowTheTransferMode checks.
    for (const Placement &p : placements)
        EXPECT_EQ(dialog->control(p.id)->geometry(), QRect(u.x(p.x), u.y(p.y), u.x(p.w), u.y(p.h)))
            << "control " << p.id;
    // For the lists just the height is pinned; their place and width are left open here.
    for (int id : {IdCoding, IdWaveIn, IdWaveOut})
        EXPECT_EQ(dialog->control(id)->geometry().height(), u.y(12)) << "a closed list is one line high";
}

// The ampersand is part of a button's text and marks its mnemonic, so comparing the texts checks
// the Alt keys too.
TEST_F(DialogTest, TextsMnemonicsAndTabOrder) {
    openDialog();
    struct Text {
        int id;
        const char *text;
    };
    for (const Text &t : {Text{IdReceive, "&Laden von Kassette"}, Text{IdSend, "&Speichern auf Kassette..."},
                          Text{IdCancel, "Abbru&ch"}, Text{IdEnd, "&Ende"}, Text{IdHelp, "&Hilfe"},
                          Text{IdInstall, "&Installieren"}})
        EXPECT_EQ(ctl<QPushButton>(t.id)->text(), QString::fromUtf8(t.text));
    EXPECT_EQ(ctl<QCheckBox>(IdAutoSave)->text(), "&Automatisch speichern");
    // The default button is what Enter presses from another control, which a later test uses to
    // start a receive.
    EXPECT_TRUE(ctl<QPushButton>(IdReceive)->isDefault());

    // Each label's mnemonic leads to the control behind it.
    std::map<QString, int> buddies;
    // Collects labels whose buddy is one of the four controls. A missing buddy leaves a gap in the
    // map and a wrong one gives a wrong id, so the single comparison below catches both.
    for (QLabel *l : dialog->findChildren<QLabel *>())
        if (l->buddy())
            for (int id : {IdReadAttempts, IdVolume, IdCoding, IdWaveIn})
                if (l->buddy() == dialog->control(id))
                    buddies[l->text()] = id;
    EXPECT_EQ(buddies, (std::map<QString, int>{{"Lese-&Versuche:", IdReadAttempts},
                                                {QString::fromUtf8("&Lautstärke:"), IdVolume},
                                                {"&Kodierung:", IdCoding},
                                                {QString::fromUtf8("&Wave-Geräte (22kHz, 8bit, mono):"), IdWaveIn}}));

    // Tab order: the order of creation, skipping what cannot take the focus.
    std::vector<int> order;
    // The focus chain is a ring through the window's widgets, including labels and inner parts;
    // starting at the receive button fixes where the order begins.
    QWidget *w = dialog->control(IdReceive);
    // Stops when eleven controls are found, or after 40 steps if one is missing, since the ring
    // itself has no end. The search in `order` keeps a second lap from adding a control again.
    for (int i = 0; i < 40 && order.size() < 11; ++i, w = w->nextInFocusChain()) {
        for (int id : {IdReceive, IdReadAttempts, IdAutoSave, IdSend, IdVolume, IdCoding, IdWaveIn, IdWaveOut,
                       IdEnd, IdHelp, IdInstall})
            if (w == dialog->control(id) && std::find(order.begin(), order.end(), id) == order.end())
                order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<int>{IdReceive, IdReadAttempts, IdAutoSave, IdSend, IdVolume, IdCoding, IdWaveIn,
                                       IdWaveOut, IdEnd, IdHelp, IdInstall}));
}

TEST_F(DialogTest, StatusLineIsBoldMonospaceAndAtLeast31Wide) {
    openDialog();
    auto *status = ctl<QLabel>(IdStatus);
    // QFontInfo describes the font that is really in use, so a substitute without fixed pitch is
    // noticed even if the right family was asked for.
    QFontInfo info(status->font());
    EXPECT_TRUE(info.fixedPitch()) << info.family().toStdString();
    EXPECT_TRUE(info.bold());
    EXPECT_GE(StatusLineWidth.load(), 31);
    // The colour is set through the style sheet, so it is looked for there and not in the palette.
    EXPECT_TRUE(status->styleSheet().contains("#0000ff"));
}

// The position in the list is the coding number that goes into CodingIndex, so the order matters
// as much as the texts.
TEST_F(DialogTest, CodingListHoldsTheSevenEntries) {
    openDialog();
    auto *list = ctl<QComboBox>(IdCoding);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    // The indented entries begin with two no-break spaces where the others have a star and one, so
    // both kinds take up two characters before the name.
    EXPECT_EQ(entries, (QStringList{"automatische Erkennung", QString::fromUtf8("*\u00a0KC85/1..4, KC87"),
                                    QString::fromUtf8("\u00a0\u00a0Turbolader MPM"),
                                    QString::fromUtf8("\u00a0\u00a0Turbolader Zeppo"), QString::fromUtf8("*\u00a0Z1013"),
                                    QString::fromUtf8("*\u00a0BASICODE"), "Z1013 (alles)"}));
    EXPECT_EQ(list->currentIndex(), 0);

    // Choosing an entry makes it the coding.
    list->setFocus();
    // On a closed list the keys change the selection directly: two steps down from entry 0 give 2,
    // and End gives the last of seven, 6.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(CodingIndex.load(), 2);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(CodingIndex.load(), 6);
}

// SetUp has removed any sound device, so what remains is the wave file, stored under the number
// -2, and the entry for choosing another file.
TEST_F(DialogTest, DeviceListsWithoutSoundCardHoldTheWaveFile) {
    openDialog();
    for (int id : {IdWaveIn, IdWaveOut}) {
        auto *list = ctl<QComboBox>(id);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(0), "Datei BANDIX.WAV");
        EXPECT_EQ(list->itemData(0).toInt(), -2);
        EXPECT_EQ(list->itemText(1), QString::fromUtf8("Wave-Datei wählen..."));
        EXPECT_EQ(list->currentIndex(), 0) << "without a sound device the wave file is selected";
    }
    // The reset left both numbers at 0, so -2 shows that the dialog itself switched to the wave
    // file.
    EXPECT_EQ(WaveInId.load(), -2);
    EXPECT_EQ(WaveOutId.load(), -2);
    EXPECT_FALSE(dialog->control(IdReadAttempts)->isEnabled());
}

// With a sound card, a stored device that is not there leaves the list
// without a selection, as before.
TEST_F(DialogTest, StoredDeviceMissingFromTheListSelectsNothing) {
    PacedTestDevice device;
    // Installed before the dialog is opened, because the lists are filled during its
    // initialisation.
    InstallWaveDevice(&device);
    // The last two numbers select device 9 for input and output, which the test device does not
    // offer.
    openDialog("4 0 4 9 9");
    EXPECT_EQ(ctl<QComboBox>(IdWaveIn)->currentIndex(), -1);
    EXPECT_EQ(ctl<QComboBox>(IdWaveOut)->currentIndex(), -1);
    // The number itself stays in force although no entry stands for it.
    EXPECT_EQ(WaveInId.load(), 9);
    // The device is a local variable and is gone before TearDown destroys the dialog, so the
    // engine has to let go of it here.
    InstallWaveDevice(nullptr);
}

TEST_F(DialogTest, DeviceListsAskTheInstalledSoundCard) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    auto *in = ctl<QComboBox>(IdWaveIn);
    auto *out = ctl<QComboBox>(IdWaveOut);
    // The wave file (-2), the mapper (-1), the card (0) and the choosing entry: a list index is
    // the device number plus two.
    ASSERT_EQ(in->count(), 4);
    EXPECT_EQ(in->itemText(0), "Datei BANDIX.WAV");
    EXPECT_EQ(in->itemText(3), QString::fromUtf8("Wave-Datei wählen..."));
    EXPECT_EQ(in->itemText(1), "Wave-Mapper");
    EXPECT_EQ(in->itemText(2), "Testkarte");
    EXPECT_EQ(in->currentIndex(), 2) << "device 0 is the default";
    EXPECT_EQ(out->currentIndex(), 2);

    auto *attempts = ctl<SpinField>(IdReadAttempts);
    EXPECT_TRUE(attempts->isEnabled());
    in->setFocus();
    // Home goes to index 0, the wave file, and Down from there to index 1, the mapper. The field
    // for read attempts follows along, off and then on again.
    QTest::keyClick(in, Qt::Key_Home);
    EXPECT_EQ(WaveInId.load(), -2);
    EXPECT_FALSE(attempts->isEnabled()) << "read attempts mean nothing for the wave file";
    QTest::keyClick(in, Qt::Key_Down);
    EXPECT_EQ(WaveInId.load(), -1);
    EXPECT_TRUE(attempts->isEnabled());

    out->setFocus();
    QTest::keyClick(out, Qt::Key_Home);
    EXPECT_EQ(WaveOutId.load(), -2);
    // The output is now the wave file while the input is still the mapper; the input alone decides
    // about this field.
    EXPECT_TRUE(attempts->isEnabled()) << "the output list leaves the field alone";
    InstallWaveDevice(nullptr);
}

// The text put into the field, the key pressed on it and the text expected afterwards. The key is
// a plain int and is cast back for keyClick.
struct SpinCase {
    const char *shown;
    int key;
    const char *after;
};

// Arrow keys step by one and the page keys by two, and the result is held within the range.
TEST_F(DialogTest, SpinFieldsStepWithin1To7) {
    openDialog();
    auto *volume = ctl<SpinField>(IdVolume);
    const SpinCase cases[] = {
        {"7", Qt::Key_Up, "7"},     {"7", Qt::Key_PageDown, "5"}, {"1", Qt::Key_Down, "1"},
        {"abc", Qt::Key_Up, "abc"}, {"0", Qt::Key_Up, "1"},       {"4", Qt::Key_PageUp, "6"},
        {"$3", Qt::Key_Up, "4"},    {"6", Qt::Key_PageUp, "7"},
    };
    volume->setFocus();
    // 6 and PageUp would give 8 and is held at 7, while 4 goes to 6. "$3" counts as 3 and becomes
    // 4; "abc" holds no number and is left as it is. Setting the text anew makes the cases
    // independent of one another.
    for (const SpinCase &c : cases) {
        volume->setText(c.shown);
        QTest::keyClick(volume, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(volume->text(), c.after) << c.shown << " key " << c.key;
    }
    // The arrows step as the keys do.
    volume->setText("3");
    volume->stepUp();
    EXPECT_EQ(volume->text(), "4");
    // From 4 by way of 3 to 2.
    volume->stepDown();
    volume->stepDown();
    EXPECT_EQ(volume->text(), "2");
}

// Covers what is in force, not what the field displays: a rejected number may stand in the field
// while the engine keeps the last good one.
TEST_F(DialogTest, TypedNumbersOutside1To7ChangeNothing) {
    PacedTestDevice device;   // the read attempts count for a sound card
    InstallWaveDevice(&device);
    openDialog();
    auto *volume = ctl<SpinField>(IdVolume);
    auto *attempts = ctl<SpinField>(IdReadAttempts);
    EXPECT_EQ(volume->text(), "4");
    EXPECT_EQ(attempts->text(), "4");
    // The level is 2 * volume * volume, so -32 is the negative swing for volume 4.
    SignalLevel = -32;   // a send's swing in progress is negative

    // Selecting first makes the digit replace the old text; otherwise it would be added to the 4.
    volume->selectAll();
    QTest::keyClicks(volume, "9");
    EXPECT_EQ(Volume.load(), 4);
    // A refused number must not touch the level of a send in progress either.
    EXPECT_EQ(SignalLevel.load(), -32);
    volume->selectAll();
    QTest::keyClicks(volume, "7");
    EXPECT_EQ(Volume.load(), 7);
    EXPECT_EQ(SignalLevel.load(), -98) << "2*7*7 with the sign kept";

    // The same rule for the other field: too large and not a number both keep 4, and 7, the upper
    // end, is taken.
    attempts->selectAll();
    QTest::keyClicks(attempts, "9");
    EXPECT_EQ(ReadAttempts.load(), 4);
    attempts->selectAll();
    QTest::keyClicks(attempts, "x");
    EXPECT_EQ(ReadAttempts.load(), 4);
    attempts->selectAll();
    QTest::keyClicks(attempts, "7");
    EXPECT_EQ(ReadAttempts.load(), 7);
    InstallWaveDevice(nullptr);
}

TEST_F(DialogTest, AutoSaveFollowsTheCheckBox) {
    openDialog();
    auto *box = ctl<QCheckBox>(IdAutoSave);
    EXPECT_FALSE(box->isChecked());
    // Alt+A comes from the ampersand in the label and is sent to the dialog, not to the box.
    QTest::keyClick(dialog.get(), Qt::Key_A, Qt::AltModifier);
    // Qt carries out a mnemonic as an animated click, so the change comes a moment later. The
    // click() below acts at once and needs no wait.
    EXPECT_TRUE(WaitUntil([] { return AutoSave; }, 2000)) << "the mnemonic clicks the box";
    box->click();
    EXPECT_FALSE(AutoSave);
}

// A QDialog normally closes on Escape. This one treats it as a cancel and stays open, even with
// nothing to cancel.
TEST_F(DialogTest, EscapeWhileIdleOnlySaysCancelled) {
    openDialog();
    dialog->activateWindow();
    dialog->control(IdCoding)->setFocus();
    // Sent to the list that has the focus, so the key has to travel on from there to the dialog.
    QTest::keyClick(dialog->control(IdCoding), Qt::Key_Escape);
    EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->ended());
    EXPECT_EQ(TransferMode.load(), ModeIdle);
}

TEST_F(DialogTest, ControlsFollowTheTransferMode) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    // In this order: receive enabled, send enabled, Cancel visible, End visible, level meter
    // visible, drops accepted.
    auto state = [this] {
        return std::vector<bool>{dialog->control(IdReceive)->isEnabled(), dialog->control(IdSend)->isEnabled(),
                                 dialog->control(IdCancel)->isVisible(), dialog->control(IdEnd)->isVisible(),
                                 dialog->control(IdLevelMeter)->isVisible(), dialog->acceptDrops()};
    };
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false, true, false, true}));

    // The button is about to be disabled while it has the focus, so the focus has to be handed on.
    dialog->control(IdReceive)->setFocus();
    ctl<QPushButton>(IdReceive)->click();
    // The mode is set within the click, so no wait is needed here.
    ASSERT_EQ(TransferMode.load(), ModeReceive);
    EXPECT_EQ(QApplication::focusWidget(), dialog->control(IdCoding)) << "the focus goes to the coding list";
    EXPECT_EQ(state(), (std::vector<bool>{false, false, true, false, true, false}));
    // The settings stay usable while a transfer runs.
    for (int id : {IdReadAttempts, IdCoding, IdVolume, IdWaveIn, IdWaveOut, IdAutoSave})
        EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;
    // The level comes in while the transfer runs, so it takes some turns of the event loop.
    EXPECT_TRUE(WaitUntil([] { return LevelPeak.load() == 100; })) << "the meter shows the card's level";

    // Receive again while receiving: ignored.
    dialog->command(IdReceive);
    // Calling command directly gets past the disabled buttons, so the dialog itself has to refuse.
    // A send that was let through would open a file dialog that nobody answers here, and the test
    // would hang.
    dialog->command(IdSend);
    EXPECT_EQ(TransferMode.load(), ModeReceive);

    // Cancelled before anything came: nothing to save, no save dialog.
    ctl<QPushButton>(IdCancel)->click();
    // The text appears at once, before the transfer has wound down.
    EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
    ASSERT_TRUE(waitIdle());
    Pump(50);
    // Looked at again after the end and some more events, so that a late message cannot replace it
    // unnoticed.
    EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false, true, false, true}));
    InstallWaveDevice(nullptr);
}

TEST_F(DialogTest, EnterStartsAReceiveAndAFailedOpenIsReported) {
    openDialog();
    // Automatic saving lets one receive follow another. A failed open has to break that chain, or
    // the same error would come up again and again.
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    // Set up before the key, because the message box blocks in its own event loop once it is
    // shown.
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->control(IdCoding)->setFocus();
    // The list makes no use of Enter, so the key reaches the default button, which starts the
    // receive.
    QTest::keyClick(dialog->control(IdCoding), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_EQ((*box)->title, "BANDIX");
    EXPECT_EQ((*box)->text, QString::fromUtf8("Multimedia Fehler:\nDie Wave-Datei BANDIX.WAV kann nicht gelesen "
                                              "werden.\nDatei oder Verzeichnis nicht gefunden."));
    EXPECT_EQ((*box)->icon, QMessageBox::Critical);
    EXPECT_EQ((*box)->buttons, QMessageBox::Ok);
    ASSERT_TRUE(waitIdle());
    // Time in which a wrongly started second receive would show.
    Pump(100);
    EXPECT_EQ(TransferMode.load(), ModeIdle) << "no new receive after a failed open";
}

TEST_F(DialogTest, WaveFileThatCannotBeOpenedIsReportedWithItsName) {
    // Here the wave file is the stored input; in the test before, the dialog chose it for lack of
    // a sound device.
    openDialog("4 0 4 -2 0");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_TRUE((*box)->text.startsWith("Multimedia Fehler:\n"));
    EXPECT_TRUE((*box)->text.contains("BANDIX.WAV")) << (*box)->text.toStdString();
    EXPECT_TRUE(waitIdle());
}

TEST_F(DialogTest, HelpOpensAtContentsAndTheFileDialogsAtTopic1) {
    openDialog();
    ctl<QPushButton>(IdHelp)->click();
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_TRUE(HelpBrowser()->source().toLocalFile().endsWith("index.html"));
    EXPECT_TRUE(HelpBrowser()->toPlainText().contains("Inhalt"));

    // The callback writes to this local variable. That is sound because the click on the send
    // button returns after the file dialog has closed.
    bool helpShown = false;
    AnswerNextFileDialog([&](QFileDialog *d) {
        // The file dialog has several buttons, so the right one is found by its label.
        for (QPushButton *b : d->findChildren<QPushButton *>())
            if (b->text() == "&Hilfe") {
                b->click();
                helpShown = HelpBrowser()->source().toLocalFile().endsWith("dateiarten.html");
            }
        d->reject();
    });
    // Returns when the callback has rejected the dialog, so the results can be checked right away.
    ctl<QPushButton>(IdSend)->click();
    EXPECT_TRUE(helpShown);
    EXPECT_TRUE(HelpBrowser()->toPlainText().contains("Maschinenprogramm"));
    EXPECT_EQ(TransferMode.load(), ModeIdle) << "a cancelled open dialog sends nothing";
    // The help is a window of its own and would otherwise stay open into the next test.
    CloseHelp();
}

// Goes through both answers to the same question, first No and then Yes, with one transfer running
// throughout.
TEST_F(DialogTest, CloseDuringATransferAsksAndNoKeepsItRunning) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    dialog->command(IdReceive);
    ASSERT_EQ(TransferMode.load(), ModeReceive);

    auto no = AnswerNextMessageBox(QMessageBox::No);
    // close() waits for the answer, so the record is filled when it returns.
    dialog->close();
    ASSERT_TRUE(no->has_value());
    EXPECT_EQ((*no)->title, "BANDIX");
    EXPECT_EQ((*no)->text, "Kassettentransfer aktiv!\nTrotzdem beenden?");
    EXPECT_EQ((*no)->buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ((*no)->defaultButton, QMessageBox::No);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(TransferTaskAlive());

    auto yes = AnswerNextMessageBox(QMessageBox::Yes);
    ASSERT_FALSE(ctl<QPushButton>(IdEnd)->isVisible());
    // The End button is hidden during a transfer, so the command is given directly.
    dialog->command(IdEnd);
    ASSERT_TRUE(yes->has_value());
    EXPECT_TRUE(dialog->ended());
    EXPECT_FALSE(dialog->isVisible());
    // The dialog counts as ended at once, while the task may need a little longer.
    EXPECT_TRUE(WaitUntil([] { return !TransferTaskAlive(); })) << "Yes cancels the transfer";
    // The task has to be finished before its device is taken away.
    WaitForTransferEnd();
    InstallWaveDevice(nullptr);
}

TEST_F(DialogTest, EndOfSessionAsksOnlyDuringATransfer) {
    PacedTestDevice device;
    InstallWaveDevice(&device);
    openDialog();
    // No answer is set up here: a question while idle would block the test.
    EXPECT_TRUE(dialog->queryEndSession());
    dialog->command(IdReceive);
    auto no = AnswerNextMessageBox(QMessageBox::No);
    // No means false, an objection to the session's end; Yes below lets it go on.
    EXPECT_FALSE(dialog->queryEndSession());
    EXPECT_TRUE(no->has_value());
    auto yes = AnswerNextMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(dialog->queryEndSession());
    dialog->command(IdInstall);
    // Changed after Installieren has written the settings, so the 6 in the file shows that the
    // later volume was stored as well. It is the third number.
    ctl<SpinField>(IdVolume)->setText("6");
    dialog->endSession();
    std::vector<std::uint8_t> stored = ReadFileBytes(dir->file("config/TARVEN/BANDIX"));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "4 0 6 0 0\n");
    EXPECT_TRUE(WaitUntil([] { return !TransferTaskAlive(); })) << "the session's end stops the transfer";
    InstallWaveDevice(nullptr);
}

TEST_F(DialogTest, DroppedFileIsSentWithItsKindFromTheExtension) {
    // Input 0 and output -2: the send goes to the wave file.
    openDialog("4 0 4 0 -2");
    std::vector<std::uint8_t> program = MachineProgram("DROP", "KCC", 256);
    WriteFileBytes(dir->file("drop.kcc"), program);
    // Made with the same encoder before the drop. KC85Recording puts the globals back, so the
    // dialog's output is still the wave file.
    std::vector<std::uint8_t> expected = KC85Recording({program});

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir->file("drop.kcc")))});
    // A drop is preceded by an enter event, and the dialog decides there whether it takes the
    // file.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);
    // The send may begin after the drop event has returned. Waiting for idle alone could succeed
    // before anything was sent, so the mode is awaited first.
    ASSERT_TRUE(WaitUntil([this] { return wasInMode(ModeSend); }, 5000));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(CurrentFileType, 1);
    // The relative name is found because the temporary folder is the current directory.
    EXPECT_EQ(ReadWaveSamples("BANDIX.WAV"), expected);
}

} // namespace
} // namespace bandix::test
