// Receives and sends through the dialog over the wave file, with and without
// automatic saving, and what the dialog does when memory, files or names fail.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "dialog_kit.h"
#include "support/swings.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "ui/spin_field.h"

namespace bandix::test {
namespace {

namespace fs = std::filesystem;

// Runs whole transfers through the dialog, with BANDIX.WAV in the test directory as input and
// output. A test writes a recording, opens the dialog with a settings line that selects device -2,
// and registers answers for the boxes and file dialogs it expects before it starts the transfer.
// It then handles events until the dialog is idle and compares saved files, status line and global
// state. Two further fixtures cover a task report that arrives after a cancel and a coding that
// comes from a plug-in library.
class TransferTest : public DialogFixture {
protected:
    // Input and output over the wave file, KC85 coding.
    void openOverWaveFile(int coding = 1) { openDialog("4 " + std::to_string(coding) + " 4 -2 -2"); }
    // Leaves out the wave file, so an empty result means that nothing was saved.
    std::vector<std::string> filesIn(const std::string &dirPath) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dirPath))
            if (e.is_regular_file() && e.path().filename() != "BANDIX.WAV")
                names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TransferTest, ReceiveAsksForTheNameAndSaves) {
    std::vector<std::uint8_t> program = MachineProgram("HALLO", "KCC", 384);
    WriteWave("BANDIX.WAV", KC85Recording({program}));
    openOverWaveFile();

    QString proposed, filter;
    // The answer is registered before the click and runs later, while the test waits, so it stores
    // what it saw in locals that outlive the wait.
    AnswerNextFileDialog([&](QFileDialog *d) {
        proposed = d->findChild<QLineEdit *>("fileNameEdit")->text();
        filter = d->selectedNameFilter();
        Accept(d);
    });
    ctl<QPushButton>(IdReceive)->click();
    ASSERT_TRUE(WaitUntil([&] { return !proposed.isEmpty(); }));
    ASSERT_TRUE(waitIdle());
    // The proposed name is put together from the name and type in the received header.
    EXPECT_EQ(proposed, "HALLO.KCC");
    EXPECT_EQ(filter, "Maschinenprogramm (*.kc?)");
    EXPECT_EQ(ReadFileBytes(dir->file("HALLO.KCC")), program);
    EXPECT_EQ(CurrentFileType, 1);
    // Gives a wrongly chained receive time to start; checked at once, the idle mode would prove
    // nothing.
    Pump(200);
    EXPECT_EQ(TransferMode.load(), ModeIdle) << "no chain without automatic saving";
    EXPECT_FALSE(DataStoreExists());
}

TEST_F(TransferTest, CancelledSaveDialogDropsTheData) {
    WriteWave("BANDIX.WAV", KC85Recording({MachineProgram("WEG", "KCC", 128)}));
    openOverWaveFile();
    AnswerNextFileDialog([](QFileDialog *d) { d->reject(); });
    dialog->command(IdReceive);
    ASSERT_TRUE(waitIdle());
    Pump(100);
    EXPECT_TRUE(filesIn(dir->path().string()).empty());
    // The store must be released even when its data went nowhere.
    EXPECT_FALSE(DataStoreExists());
}

// A disk that is full: the file is created, but writing fails.
TEST_F(TransferTest, FailedSaveShowsMessage106AndOffersTheDialogAgain) {
    // This Linux device can be opened, but each write to it fails with the error for a full disk.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    std::vector<std::uint8_t> program = MachineProgram("ZWEIMAL", "KCC", 128);
    WriteWave("BANDIX.WAV", KC85Recording({program}));
    openOverWaveFile();

    // The answers are given in turn: the dialogs come one inside the other's
    // wake, while the test waits.
    std::shared_ptr<std::optional<AnsweredBox>> replace, failed;
    QString second;
    AnswerNextFileDialog([&](QFileDialog *d) {
        ChooseFile(d, "/dev/full");
        // The chosen path exists, so accepting raises the question whether to replace it. Its
        // answer has to be ready before Accept runs.
        replace = AnswerNextMessageBox(QMessageBox::Yes);
        Accept(d);
        // Registered after the first answer was used, so that it meets the error box and not the
        // question before it.
        failed = AnswerNextMessageBox(QMessageBox::Ok);
        // The error leads back to the file dialog, which this time gets a path that can be
        // written.
        AnswerNextFileDialog([&](QFileDialog *again) {
            second = again->findChild<QLineEdit *>("fileNameEdit")->text();
            ChooseFile(again, QString::fromStdString(dir->file("ZWEIMAL.KCC")));
            Accept(again);
        });
    });
    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([&] { return !second.isEmpty(); }));
    ASSERT_TRUE(waitIdle());
    // Both pointers are set inside the answer above and stay null if that never ran, hence the
    // test before the look inside.
    ASSERT_TRUE(replace && replace->has_value());
    ASSERT_TRUE(failed && failed->has_value());
    EXPECT_EQ((*failed)->text.toStdString(), "Schwerer Fehler beim Abspeichern der Datei /dev/full!\n"
              "Auf dem Gerät ist kein Speicherplatz mehr verfügbar.");
    EXPECT_EQ(second, "ZWEIMAL.KCC") << "the dialog comes again with the proposed name";
    // The data must survive the failed attempt, since the second save takes them from the same
    // receive.
    EXPECT_EQ(ReadFileBytes(dir->file("ZWEIMAL.KCC")), program);
}

TEST_F(TransferTest, AutomaticSavingStoresWithoutAskingAndStopsAtTheEndOfTheFile) {
    std::vector<std::uint8_t> program = MachineProgram("AUTO", "KCC", 256);
    WriteWave("BANDIX.WAV", KC85Recording({program}));
    openOverWaveFile();
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    auto dialogs = AcceptEverySaveDialog();

    dialog->command(IdReceive);
    // The chain ends with a receive that finds no more data, and the status line then gives the
    // number of saved files, here in the singular.
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine() == "Ende der Wave-Datei, 1 Datei"; }));
    EXPECT_TRUE(waitIdle());
    // The counter stays at 0 because automatic saving must not open a file dialog.
    EXPECT_EQ(*dialogs, 0);
    EXPECT_EQ(filesIn(dir->path().string()), (std::vector<std::string>{"AUTO.KCC"}));
    EXPECT_EQ(ReadFileBytes(dir->file("AUTO.KCC")), program);
    Pump(300);
    EXPECT_EQ(TransferMode.load(), ModeIdle);
}

TEST_F(TransferTest, AutoSaveChainOverAWaveFileOfThreeFilesSavesEachOnce) {
    std::vector<std::vector<std::uint8_t>> programs = {MachineProgram("EINS", "KCC", 128),
                                                       MachineProgram("ZWEI", "KCC", 384),
                                                       MachineProgram("DREI", "KCC", 256)};
    WriteWave("BANDIX.WAV", KC85Recording(programs));
    openOverWaveFile(0);   // automatic recognition
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    int receives = 0;
    // Counts the changes into receive mode, one for each receive that starts, whether or not it
    // yields a file.
    QObject::connect(dialog.get(), &MainDialog::transferModeChanged, [&](int mode) { receives += mode == ModeReceive; });

    ctl<QPushButton>(IdReceive)->click();
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine() == "Ende der Wave-Datei, 3 Dateien"; }));
    EXPECT_TRUE(waitIdle());
    Pump(300);
    EXPECT_EQ(TransferMode.load(), ModeIdle);
    // In alphabetical order because the helper sorts; on the tape EINS comes first.
    EXPECT_EQ(filesIn(dir->path().string()), (std::vector<std::string>{"DREI.KCC", "EINS.KCC", "ZWEI.KCC"}));
    EXPECT_EQ(ReadFileBytes(dir->file("EINS.KCC")), programs[0]);
    EXPECT_EQ(ReadFileBytes(dir->file("ZWEI.KCC")), programs[1]);
    EXPECT_EQ(ReadFileBytes(dir->file("DREI.KCC")), programs[2]);
    // Three receives, and at most one more that finds the end of the file.
    EXPECT_GE(receives, 3);
    EXPECT_LE(receives, 4);

    // A new press starts at the beginning of the file again.
    ctl<QCheckBox>(IdAutoSave)->setChecked(false);
    // With the file gone, its return shows that the new receive began at the start of the tape and
    // not where the chain had stopped.
    fs::remove(dir->file("EINS.KCC"));
    auto dialogs = AcceptEverySaveDialog();
    dialog->command(IdReceive);
    ASSERT_TRUE(waitIdle());
    // Without automatic saving a press reads one file and asks once.
    EXPECT_EQ(*dialogs, 1);
    EXPECT_EQ(ReadFileBytes(dir->file("EINS.KCC")), programs[0]);
}

// One stretch as the box at the end of the chain lists it.
struct ListedStretch {
    // Both in seconds, start counted from the beginning of the tape.
    double start = 0, length = 0;
    QString coding, reason;
};
// Lines of another form, such as the heading and the closing count, do not match and are passed
// over, so the size of the result is the number of stretches named.
std::vector<ListedStretch> ListedStretches(const QString &text) {
    static const QRegularExpression line(
        QStringLiteral("^(\\d+):(\\d\\d\\.\\d), Länge (\\d+):(\\d\\d\\.\\d), (\\w+): (.+)$"));
    std::vector<ListedStretch> out;
    for (const QString &l : text.split('\n')) {
        QRegularExpressionMatch m = line.match(l);
        // Minutes and seconds are joined: 1:05.4 becomes 1 * 60 + 5.4 = 65.4.
        if (m.hasMatch())
            out.push_back({m.captured(1).toDouble() * 60 + m.captured(2).toDouble(),
                           m.captured(3).toDouble() * 60 + m.captured(4).toDouble(), m.captured(5), m.captured(6)});
    }
    return out;
}

// At the end of the wave file automatic saving names the stretches of
// signal that gave no file, with the judgement of bandix-cli receive --all:
// here a leader without a header and a file whose header is damaged, beside
// a good file. A tape that gave a file everywhere shows no box.
TEST_F(TransferTest, AutoSaveChainNamesWhatOfTheWaveFileGaveNoFile) {
    std::vector<std::uint8_t> a = KC85Recording({MachineProgram("ERSTE", "KCC", 300)});
    std::vector<std::uint8_t> b = KC85Recording({MachineProgram("ZWEITE", "KCC", 700, 0x0400)});
    // Copied before the damage below; the last part of the test needs the file intact.
    std::vector<std::uint8_t> whole = b;
    // The header of the second file loses its beginning (block number and first bytes).
    const std::size_t header = EndOfFirstLeader(b);
    // Makes sure the place found lies near the front, where the header is, before samples are
    // overwritten there.
    ASSERT_LT(header, b.size() / 2);
    // Flattens 40 samples to the middle value. The leader and the rest of the block stay, so the
    // place is still recognised as a header, but a damaged one.
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(header) + 40, 40, std::uint8_t{128});
    std::vector<std::uint8_t> pause(22050, 128), leader;
    // One wave is 10 + 11 = 21 samples, about 1050 Hz at 22050 samples per second. 2000 waves make
    // 42000 samples, or 1.9 seconds of leader with nothing behind it.
    for (int wave = 0; wave < 2000; ++wave) {
        leader.insert(leader.end(), 10, std::uint8_t{200});
        leader.insert(leader.end(), 11, std::uint8_t{56});
    }
    std::vector<std::uint8_t> tape = a;
    // The tape is now: good file, pause, bare leader, pause, damaged file, pause. Each pause is
    // one second of silence and keeps the stretches apart.
    for (std::vector<std::uint8_t> *part : {&pause, &leader, &pause, &b, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    // Samples are single bytes, so sizes divided by the rate give seconds: the leader begins one
    // second after the good file ends.
    const double leaderAt = static_cast<double>(a.size() + pause.size()) / 22050;
    // One leader and one pause later, about 2.9 seconds after the leader began.
    const double secondAt = leaderAt + static_cast<double>(leader.size() + pause.size()) / 22050;

    // Chosen or recognised, the coding must lead to the same list.
    for (int coding : {1, 0}) {   // KC85 chosen, automatic recognition
        SCOPED_TRACE(coding);
        WriteWave("BANDIX.WAV", tape);
        openOverWaveFile(coding);
        ctl<QCheckBox>(IdAutoSave)->setChecked(true);
        // Registered before the click, since the box comes up while the test is waiting for it.
        auto box = AnswerNextMessageBox(QMessageBox::Ok);
        ctl<QPushButton>(IdReceive)->click();
        ASSERT_TRUE(WaitUntil([&] { return box->has_value(); })) << dialog->statusLine().toStdString();
        EXPECT_EQ(dialog->statusLine(), "Ende der Wave-Datei, 1 Datei");
        EXPECT_EQ((*box)->icon, static_cast<int>(QMessageBox::Warning));
        const QString text = (*box)->text;
        EXPECT_TRUE(text.startsWith("Nicht gelesen: 2 Stellen ohne gespeicherte Datei\n")) << text.toStdString();
        const std::vector<ListedStretch> listed = ListedStretches(text);
        ASSERT_EQ(listed.size(), 2u) << text.toStdString();
        // The box gives tenths of a second, so the comparison needs room for rounding and for
        // where the signal is taken to begin.
        EXPECT_NEAR(listed[0].start, leaderAt, 0.15);
        EXPECT_NEAR(listed[0].length, static_cast<double>(leader.size()) / 22050, 0.15);
        EXPECT_EQ(listed[0].coding, "kc85");
        EXPECT_EQ(listed[0].reason, "Vorton ohne Kopfblock");
        EXPECT_NEAR(listed[1].start, secondAt, 0.15);
        EXPECT_NEAR(listed[1].length, static_cast<double>(b.size()) / 22050, 0.25);
        EXPECT_EQ(listed[1].coding, "kc85");
        EXPECT_EQ(listed[1].reason, "Kopfblock beschädigt");
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(filesIn(dir->path().string()), std::vector<std::string>{"ERSTE.KCC"});
        // Removed so that the next round has to save the file anew; a leftover would satisfy the
        // check above.
        fs::remove(dir->file("ERSTE.KCC"));
    }

    // Many such stretches: the box names the first few and counts the rest.
    std::vector<std::uint8_t> shortLeader(leader.begin(), leader.begin() + 300 * 21);
    tape.assign(a.begin(), a.end());
    // Eight leaders of 300 waves, 6300 samples or 0.29 seconds each. The pause in front of each
    // keeps them from being taken as one stretch.
    for (int i = 0; i < 8; ++i)
        for (std::vector<std::uint8_t> *part : {&pause, &shortLeader})
            tape.insert(tape.end(), part->begin(), part->end());
    tape.insert(tape.end(), pause.begin(), pause.end());
    WriteWave("BANDIX.WAV", tape);
    openOverWaveFile(1);
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    auto many = AnswerNextMessageBox(QMessageBox::Ok);
    ctl<QPushButton>(IdReceive)->click();
    ASSERT_TRUE(WaitUntil([&] { return many->has_value(); })) << dialog->statusLine().toStdString();
    const QStringList lines = (*many)->text.split('\n');
    // One heading, five stretches and the closing count; 5 named and 3 counted make the 8 of the
    // heading.
    ASSERT_EQ(lines.size(), 7) << (*many)->text.toStdString();
    EXPECT_EQ(lines.front(), "Nicht gelesen: 8 Stellen ohne gespeicherte Datei");
    EXPECT_EQ(ListedStretches((*many)->text).size(), 5u);
    EXPECT_EQ(lines.back(), "und 3 weitere");
    ASSERT_TRUE(waitIdle());
    fs::remove(dir->file("ERSTE.KCC"));

    // The same tape with the second file whole: nothing more to say.
    tape.assign(a.begin(), a.end());
    // The same good file and the second one undamaged, without the bare leader.
    for (std::vector<std::uint8_t> *part : {&pause, &whole, &pause})
        tape.insert(tape.end(), part->begin(), part->end());
    WriteWave("BANDIX.WAV", tape);
    openOverWaveFile(0);
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    ctl<QPushButton>(IdReceive)->click();
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine() == "Ende der Wave-Datei, 2 Dateien"; }));
    // The box would come after the status line, so it gets time to appear before its absence is
    // checked.
    Pump(300);
    EXPECT_TRUE(dialog->findChildren<QMessageBox *>().isEmpty());
}

TEST_F(TransferTest, SendGoesToTheWaveFile) {
    std::vector<std::uint8_t> program = MachineProgram("SENDEN", "KCC", 512);
    WriteFileBytes(dir->file("senden.kcc"), program);
    // The recording made directly from the same bytes; the send has to produce exactly these
    // samples.
    std::vector<std::uint8_t> expected = KC85Recording({program});
    openOverWaveFile();

    QString filter;
    AnswerNextFileDialog([&](QFileDialog *d) {
        filter = d->selectedNameFilter();
        ChooseFile(d, QString::fromStdString(dir->file("senden.kcc")));
        Accept(d);
    });
    ctl<QPushButton>(IdSend)->click();
    // Looks at the modes passed through so far, so a short send is not missed. Without this wait,
    // the idle check after it could succeed before the send had begun.
    ASSERT_TRUE(WaitUntil([this] { return wasInMode(ModeSend); }, 5000));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ReadWaveSamples("BANDIX.WAV"), expected);
    EXPECT_EQ(CurrentFileType, 1);
    EXPECT_FALSE(DataStoreExists());
}

TEST_F(TransferTest, SendEndWithAutoSaveStartsAReceive) {
    std::vector<std::uint8_t> program = MachineProgram("ECHO", "KCC", 128);
    WriteFileBytes(dir->file("echo.kcc"), program);
    openOverWaveFile();
    ctl<QCheckBox>(IdAutoSave)->setChecked(true);
    // Starts the send directly with a path, without the file dialog.
    dialog->sendFile(QString::fromStdString(dir->file("echo.kcc")));
    // The receive that follows reads back what was just sent.
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine() == "Ende der Wave-Datei, 1 Datei"; }));
    // The upper-case name comes from the header on the tape, so this is the file that was received
    // and not the one that was sent.
    EXPECT_EQ(ReadFileBytes(dir->file("ECHO.KCC")), program);
}

// A wave file that is a pipe holds the send: its samples come out only as
// fast as the test reads them.
TEST_F(TransferTest, VolumeChangeDuringASendChangesTheAmplitude) {
    // Large enough that the recording outlasts the buffers on the way and leaves a long part after
    // the volume change.
    std::vector<std::uint8_t> program = MachineProgram("LAUT", "KCC", 8192);
    WriteFileBytes(dir->file("laut.kcc"), program);
    // The pipe has to exist before the send opens it, or the send would create an ordinary file
    // and finish unhindered.
    ASSERT_EQ(mkfifo("BANDIX.WAV", 0600), 0);
    openOverWaveFile();

    std::vector<std::uint8_t> received;
    std::atomic<bool> firstPart{false}, goOn{false};
    // Reads in a thread of its own: opening a pipe for writing waits for a reader, and this thread
    // must stay free to handle the dialog's events.
    std::thread reader([&] {
        std::ifstream pipe(dir->file("BANDIX.WAV"), std::ios::binary);
        char buf[4096];
        // The last block is usually short; read then reports failure although bytes arrived, so
        // the count is asked as well.
        while (pipe.read(buf, sizeof buf) || pipe.gcount() > 0) {
            received.insert(received.end(), buf, buf + pipe.gcount());
            // Stops reading once, after about 100000 bytes. The pipe fills up and holds the sender
            // in the middle of the transfer until goOn is set.
            if (received.size() >= 100000 && !firstPart) {
                firstPart = true;
                while (!goOn)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    dialog->sendFile(QString::fromStdString(dir->file("laut.kcc")));
    ASSERT_EQ(TransferMode.load(), ModeSend);
    ASSERT_TRUE(WaitUntil([&] { return firstPart.load(); }));

    auto *volume = ctl<SpinField>(IdVolume);
    volume->setFocus();
    // With the text selected, the typed digit replaces it and is not appended to it.
    volume->selectAll();
    QTest::keyClicks(volume, "9");
    // A 9 is not accepted as a volume, so the running send keeps the old one.
    EXPECT_EQ(Volume.load(), 4);
    volume->selectAll();
    QTest::keyClicks(volume, "7");
    EXPECT_EQ(Volume.load(), 7);
    // Set after the change, so that what is still to be produced gets the new volume.
    goOn = true;
    // The reader thread fills the vector without a lock; it may be looked at only after the join.
    reader.join();
    ASSERT_TRUE(waitIdle());

    // Largest distance from the middle value 128 within the range, which is cut at the end of the
    // data.
    auto peak = [&](std::size_t from, std::size_t to) {
        int p = 0;
        for (std::size_t i = from; i < to && i < received.size(); ++i)
            p = std::max(p, std::abs(int(received[i]) - 128));
        return p;
    };
    // Keeps the two measured ranges, 100000 bytes at each end, far apart. Samples already buffered
    // at the change still have the old volume and must fall between them.
    ASSERT_GT(received.size(), 400000u);

    // Starts behind the 44 bytes of the wave header. The samples swing between 96 and 160.
    EXPECT_EQ(peak(44, 100000), 32) << "volume 4: 2*4*4";
    // (The last byte may be the pad byte of the data chunk.)
    EXPECT_EQ(peak(received.size() - 100000, received.size() - 1), 98) << "volume 7: 2*7*7";
}

TEST_F(TransferTest, NoMemoryForTheStoreLeavesTheDialogIdle) {
    WriteWave("BANDIX.WAV", KC85Recording({MachineProgram("X", "KCC", 128)}));
    openOverWaveFile();
    // Lowered after the dialog is open, so that the limit meets the receive and not the opening.
    SetEngineMemoryLimit(1000);
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->command(IdReceive);
    // No waiting is needed: the box is shown and answered inside the command.
    ASSERT_TRUE(box->has_value());
    EXPECT_EQ((*box)->text, QString::fromUtf8("Nicht genügend Speicher!"));
    EXPECT_EQ((*box)->title, "BANDIX");
    EXPECT_EQ(TransferMode.load(), ModeIdle);
    // The failure comes before a task is started, so none may be left behind.
    EXPECT_FALSE(TransferTaskAlive());
    // The limit is global and would otherwise reach into the tests that follow.
    SetEngineMemoryLimit(SIZE_MAX);
}

TEST_F(TransferTest, FileThatCannotBeReadIsReportedWith105) {
    // The file exists and can be opened, but holds no bytes; this must be reported as an error and
    // not sent as an empty program.
    WriteFileBytes(dir->file("leer.kcc"), {});
    openOverWaveFile();
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->sendFile(QString::fromStdString(dir->file("leer.kcc")));
    ASSERT_TRUE(box->has_value());
    EXPECT_EQ((*box)->text.toStdString(),
              "Schwerer Fehler beim Laden der Datei " + dir->file("leer.kcc") + "!\nDie Datei ist leer.");
    EXPECT_EQ(TransferMode.load(), ModeIdle);
}

} // namespace
} // namespace bandix::test

namespace bandix::test {
namespace {

// The report of a task that has already ended arrives only when the dialog
// gets to it: a cancel in between makes the dialog idle at once.
class LateReportTest : public DialogFixture {
protected:
    // Brings about the late report: waits for the task's end without handling events, then
    // cancels. The tape holds two files, so that a chain has something left to read after the
    // first one was dropped.
    void receiveAndCancelAfterTheTaskEnded(bool autoSave) {
        WriteWave("BANDIX.WAV",
                  KC85Recording({MachineProgram("SPAET", "KCC", 128), MachineProgram("NOCH", "KCC", 128)}));
        openDialog("4 1 4 -2 -2");
        ctl<QCheckBox>(IdAutoSave)->setChecked(autoSave);
        dialog->command(IdReceive);
        // No events are handled meanwhile: the report waits in the queue.
        while (TransferTaskAlive())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The task is gone but the dialog does not know it yet. The cancel must not wait for it
        // and has to show its own text.
        dialog->command(IdCancel);
        EXPECT_EQ(TransferMode.load(), ModeIdle) << "idle at once";
        EXPECT_EQ(dialog->statusLine(), "Abgebrochen!");
    }
};

TEST_F(LateReportTest, DataOfTheLateReportAreNotStored) {
    auto dialogs = AcceptEverySaveDialog();
    receiveAndCancelAfterTheTaskEnded(false);
    // From here events are handled again, and the waiting report reaches the dialog.
    Pump(300);
    EXPECT_EQ(*dialogs, 0);
    EXPECT_FALSE(fs::exists(dir->file("SPAET.KCC")));
    EXPECT_FALSE(DataStoreExists()) << "the report releases the store";
    // The late report brings no further change of mode; a third entry would mean that something
    // had started again.
    EXPECT_EQ(modes, (std::vector<int>{ModeReceive, ModeIdle}));
}

TEST_F(LateReportTest, WithAutoSaveTheLateReportStartsAReceive) {
    receiveAndCancelAfterTheTaskEnded(true);
    // Receive, idle, then receive again: the third entry comes from the late report.
    ASSERT_TRUE(WaitUntil([this] { return modes.size() >= 3; }));
    EXPECT_EQ(modes[2], ModeReceive);
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine().startsWith("Ende der Wave-Datei"); }));
    EXPECT_FALSE(fs::exists(dir->file("SPAET.KCC"))) << "the cancelled one is not stored";
    // The first file had been read from the tape before the cancel, so the next receive continues
    // with the second.
    EXPECT_TRUE(fs::exists(dir->file("NOCH.KCC"))) << "the chain goes on behind it";
}

#ifdef BANDIX_SWINGS_PLUGIN
// A plug-in coding: its library is loaded for a transfer and released after
// it, also when the endpoint could not be opened.
class PluginCodingTest : public DialogFixture {
protected:
    // The base class has to come first, since it provides the directory that the library is copied
    // to. Copying here puts the library in place before a test opens the dialog and its list of
    // codings is made.
    void SetUp() override {
        DialogFixture::SetUp();
        fs::copy_file(BANDIX_SWINGS_PLUGIN, dir->file("SWINGS.BDX"));
    }
};

TEST_F(PluginCodingTest, ListedAfterTheBuiltInEntries) {
    openDialog("4 7 4 -2 -2");
    auto *list = ctl<QComboBox>(IdCoding);
    // Seven built-in entries at 0 to 6 and the plug-in at 7, so a stored coding of 7 selects the
    // plug-in.
    ASSERT_EQ(list->count(), 8);
    EXPECT_EQ(list->itemText(7), "SWINGS.BDX");
    EXPECT_EQ(list->currentIndex(), 7);
}

TEST_F(PluginCodingTest, LibraryIsReleasedAfterAFailedOpen) {
    openDialog("4 7 4 -2 -2");   // no BANDIX.WAV here
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->command(IdReceive);
    // The open fails because there is no wave file; the error box ends the attempt, and after it
    // the library must not stay loaded.
    ASSERT_TRUE(WaitUntil([&] { return box->has_value(); }));
    EXPECT_TRUE((*box)->text.startsWith("Multimedia Fehler:"));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(CodingPluginLoaded());
}

TEST_F(PluginCodingTest, LibraryIsReleasedAfterATransfer) {
    WriteWave("BANDIX.WAV", KC85Recording({MachineProgram("KURZ", "KCC", 128)}));
    openDialog("4 7 4 -2 -2");
    auto dialogs = AcceptEverySaveDialog();
    dialog->command(IdReceive);
    // Makes sure the transfer really took place; otherwise a library that was never loaded would
    // pass the last check.
    ASSERT_TRUE(WaitUntil([this] { return wasInMode(ModeReceive); }));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(CodingPluginLoaded());
}

TEST_F(PluginCodingTest, ReceiveOnlyPluginCannotSend) {
    WriteFileBytes(dir->file("x.kcc"), MachineProgram("X", "KCC", 128));
    openDialog("4 7 4 -2 -2");
    auto box = AnswerNextMessageBox(QMessageBox::Ok);
    dialog->sendFile(QString::fromStdString(dir->file("x.kcc")));
    // The refusal comes inside the call to sendFile, so the answer is there without waiting.
    ASSERT_TRUE(box->has_value());
    EXPECT_EQ((*box)->text, "Ausgewählte DLL hat keinen Eintrittspunkt SAVE");
    EXPECT_EQ(TransferMode.load(), ModeIdle);
    // Whatever was set up for the send has to be undone on refusal, the store as well as the
    // library.
    EXPECT_FALSE(DataStoreExists());
    EXPECT_FALSE(CodingPluginLoaded());
}
#endif

} // namespace
} // namespace bandix::test
