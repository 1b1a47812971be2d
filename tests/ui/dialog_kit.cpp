/*
 * Drives a real dialog from test code on the thread that runs the event loop, so waiting here
 * means processing events until a condition holds or time has passed. Modal dialogs are met by
 * polling timers, which have to be set up before the action that opens the dialog, because that
 * action does not return until the dialog is closed. The fixture resets the engine's globals
 * before and after a test and takes down the transfer, the dialog, the data store and the
 * temporary folder in that order. Test programs are computed from a fixed formula and turned into
 * recordings by the encoder itself.
 */
#include "dialog_kit.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <thread>

#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/wave_device.h"
#include "support/kc_headers.h"

namespace bandix::test {

// The condition is tested before the clock, so one that already holds gives true without an event
// being processed.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // Checked between rounds: a slot that opens a modal dialog can hold the wait well past
        // timeoutMs.
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the polling from using up a processor core and leaves time to
        // other threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Used mostly to show that something does not happen: late events get their chance before a test
// looks again. Zero milliseconds process nothing.
void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ResetProgramState() {
    TransferMode = ModeIdle;
    SignalLevel = 0;
    LevelPeak = 0;
    ReadAttempts = 4;
    Volume = 4;
    WaveInId = 0;
    WaveOutId = 0;
    CodingIndex = 0;
    AutoSave = false;
    AutoSaveCounter = 0;
    ReceivedFileType = 0;
    CurrentFileType = 0;
    WaveFilePath = "BANDIX.WAV";
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    WaveInputStart = 0;
    SetEngineMemoryLimit(SIZE_MAX);
    // Tests keep their device on the stack, so its pointer must not reach the next test.
    InstallWaveDevice(nullptr);
}

void DialogFixture::SetUp() {
    ResetProgramState();
    // The reset has made WaveFilePath a bare file name, so the wave file lands in this folder.
    dir = std::make_unique<TempDir>(true);
    // The config folder is named here but not created; a test relies on it being absent until
    // settings are stored.
    setenv("XDG_CONFIG_HOME", dir->file("config").c_str(), 1);
}

// A running transfer is ended while the dialog still exists, and the folder goes last, when
// nothing is left that could write into it.
void DialogFixture::TearDown() {
    if (dialog) {
        if (TransferTaskAlive())
            CancelTransfer();
        WaitForTransferEnd();
        dialog.reset();
    }
    ReleaseDataStore();
    ResetProgramState();
    dir.reset();
}

// Replaces the whole file. In the tests' lines the second number is the coding, the third the
// volume, the fourth and fifth the input and output device; -2 means the wave file.
void DialogFixture::storeSettings(const std::string &line) {
    std::filesystem::create_directories(dir->file("config/TARVEN"));
    WriteFileBytes(dir->file("config/TARVEN/BANDIX"), std::vector<std::uint8_t>(line.begin(), line.end()));
}

void DialogFixture::openDialog(const std::string &settings) {
    if (!settings.empty())
        storeSettings(settings);
    // The old dialog is gone before the new one is built, so the two never exist side by side.
    dialog.reset();
    dialog = std::make_unique<MainDialog>();
    // Cleared and connected before the dialog is shown, so that wasInMode sees the changes from
    // the start.
    modes.clear();
    QObject::connect(dialog.get(), &MainDialog::transferModeChanged, [this](int mode) { modes.push_back(mode); });
    dialog->show();
    dialog->activateWindow();
    // Key clicks, mnemonics and focus checks need an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // The lists are filled from the event loop after the constructor has returned; seven codings
    // are the sign that this is done.
    ASSERT_TRUE(WaitUntil([this] { return ctl<QComboBox>(IdCoding)->count() >= 7; }))
        << "the deferred initialisation did not run";
}

// Searches the recorded modes instead of TransferMode, so a mode that came and went between two
// polls is still found.
bool DialogFixture::wasInMode(int mode) const {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Holds at once if the transfer has not begun yet. After an action that starts one later, wait for
// its mode first.
bool DialogFixture::waitIdle(int timeoutMs) {
    return WaitUntil([] { return TransferMode.load() == ModeIdle && !TransferTaskAlive(); }, timeoutMs);
}

namespace {

// Polls for a visible top-level widget of type T and hands it to `act` once.
template <class T>
void OnNextVisible(std::function<void(T *)> act, std::function<bool(T *)> accept = {}) {
    // Owned by the application, the timer outlives the calling function and also fires inside the
    // event loop of a modal dialog.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, accept] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *t = qobject_cast<T *>(w);
            if (!t || !t->isVisible() || (accept && !accept(t)))
                continue;
            // Stopped before act runs, because act may process events itself and the timer would
            // then fire again for the same widget.
            timer->stop();
            timer->deleteLater();
            act(t);
            // Leaves the loop at once: act may have closed or destroyed widgets that are still in
            // the list.
            return;
        }
    });
    timer->start();
}

} // namespace

// The record stays empty until a box has appeared. It is filled before the button is pressed,
// while the box still exists.
std::shared_ptr<std::optional<AnsweredBox>> AnswerNextMessageBox(int button) {
    auto record = std::make_shared<std::optional<AnsweredBox>>();
    OnNextVisible<QMessageBox>([record, button](QMessageBox *box) {
        AnsweredBox a;
        // The box holds rich text; the plain text is kept beside it.
        a.text = box->property("plainText").isValid() ? box->property("plainText").toString() : box->text();
        a.icon = static_cast<int>(box->icon());
        a.title = box->windowTitle();
        a.buttons = static_cast<int>(box->standardButtons());
        a.defaultButton = box->defaultButton() ? static_cast<int>(box->standardButton(box->defaultButton())) : 0;
        *record = a;
        QPointer<QMessageBox> guard(box);
        // A box without the wanted button is turned down instead, which ends its modal loop and
        // lets the test go on to its checks.
        if (QAbstractButton *b = box->button(static_cast<QMessageBox::StandardButton>(button)))
            b->click();
        else if (guard)
            box->reject();
    });
    return record;
}

void WhenMessageBoxShows(std::function<void(QMessageBox *)> look) { OnNextVisible<QMessageBox>(std::move(look)); }

void AnswerNextFileDialog(std::function<void(QFileDialog *)> answer) {
    OnNextVisible<QFileDialog>(std::move(answer));
}

// QFileDialog's accept is protected, so it is called by name; the direct connection makes it run
// before this function returns.
void Accept(QDialog *dialog) { QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection); }

void ChooseFile(QFileDialog *dialog, const QString &path) {
    // A whole path typed into the field counts as it stands, whatever folder
    // the dialog shows.
    dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
}

// The pointer `answer` is kept by the timer, not the text, so it has to stay valid as long as the
// count does; string literals do.
std::shared_ptr<int> AnswerEveryFileDialog(bool saveDialogsOnly, const char *answer) {
    auto count = std::make_shared<int>(0);
    // The timer holds a weak reference. A shared one would keep the count alive and the timer
    // would go on for good.
    std::weak_ptr<int> weak = count;
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, saveDialogsOnly, answer] {
        auto c = weak.lock();
        if (!c) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *d = qobject_cast<QFileDialog *>(w);
            // An answered dialog stays visible until its queued slot has run, so the mark keeps it
            // from being counted twice. A dialog that refuses the name is not answered again.
            if (!d || !d->isVisible() || d->property("answered").toBool())
                continue;
            if (saveDialogsOnly && d->acceptMode() != QFileDialog::AcceptSave)
                continue;
            d->setProperty("answered", true);
            ++*c;
            // Queued, so the dialog closes after this loop over the widgets has finished.
            QMetaObject::invokeMethod(d, answer, Qt::QueuedConnection);
        }
    });
    timer->start();
    return count;
}

std::shared_ptr<int> AcceptEverySaveDialog() { return AnswerEveryFileDialog(true, "accept"); }

std::vector<std::uint8_t> MachineProgram(const std::string &name, const std::string &type, std::size_t bytes,
                                         std::uint16_t load) {
    std::vector<std::uint8_t> program(bytes);
    // The content depends on the position and the length of the name. The shifted term keeps
    // 256-byte stretches from repeating: with a name of five letters byte 0 is 5 ^ 0 = 5 and byte
    // 256 is 5 ^ 8 = 13.
    for (std::size_t i = 0; i < bytes; ++i)
        program[i] = static_cast<std::uint8_t>((i * 37 + name.size()) ^ (i >> 5));
    return KCMachineFile(name, type, load, program);
}

std::vector<std::uint8_t> KC85Recording(const std::vector<std::vector<std::uint8_t>> &files) {
    std::vector<std::uint8_t> samples;
    // Saved and put back, so that a dialog already open keeps its wave file, output device and
    // volume.
    std::string path = WaveFilePath;
    std::int16_t out = WaveOutId.load(), volume = Volume.load();
    for (const auto &file : files) {
        TransferResult sent = RunSend(SendKC85, file);
        // A function with a return value cannot use ASSERT, so a failed send is noted and the
        // samples are joined all the same.
        EXPECT_EQ(sent.done, 1);
        samples.insert(samples.end(), sent.samples.begin(), sent.samples.end());
    }
    WaveFilePath = path;
    WaveOutId = out;
    Volume = volume;
    return samples;
}

} // namespace bandix::test
