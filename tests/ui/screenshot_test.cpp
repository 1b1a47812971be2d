// Pictures of the dialog, idle and while receiving, for a look by eye (kept in
// the build tree); checked for their size, the status line's blue and the
// level meter's green.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <iostream>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QPixmap>
#include <QPushButton>
#include <QTranslator>
#include <QTextBrowser>

#include "dialog_kit.h"
#include "engine/state.h"
#include "test_device.h"
#include "ui/help.h"

namespace bandix::test {
namespace {

// Brings the dialog, its list popup, the save dialog and the help window into chosen states by
// real commands and saves a picture of each to BANDIX_SCREENSHOT_DIR. shoot() lets pending events
// run, grabs, saves and returns the image, from which count() reads the pixels of one control.
// Widgets measure in logical pixels and images in device pixels, so positions are multiplied by
// the device pixel ratio and expected areas by its square.
class ScreenshotTest : public DialogFixture {
protected:
    // Pictures at another scale get its factor in their names.
    static QString scaled(const QString &name) {
        QString factor = qEnvironmentVariable("QT_SCALE_FACTOR");
        if (factor.isEmpty() || factor == "1")
            return name;
        // replace() changes the string in place, so it works on a copy of the constant name.
        return QString(name).replace(".png", "@" + factor + "x.png");
    }
    // Without a widget it takes the whole dialog. A failed save is reported, but the image is
    // still returned for the pixel checks.
    QImage shoot(const QString &name, QWidget *what = nullptr) {
        QApplication::processEvents();
        QImage image = (what ? what : dialog.get())->grab().toImage();
        QDir().mkpath(BANDIX_SCREENSHOT_DIR);
        QString path = QDir(BANDIX_SCREENSHOT_DIR).filePath(scaled(name));
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << "\n";
        return image;
    }
    // Pixels of exactly this colour inside the control's rectangle.
    int count(const QImage &image, int id, QColor colour) {
        const qreal ratio = image.devicePixelRatio();
        // geometry() is relative to the parent, so the image must show the whole dialog, not a
        // single widget.
        QRect g = dialog->control(id)->geometry();
        // At a ratio of 1.5, an x of 10 becomes 15 and a width of 21 becomes 31.5, rounded to 32.
        QRect r(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio), qRound(g.height() * ratio));
        int n = 0;
        // QRect's bottom() and right() are the last pixels inside, hence <=.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixelColor(x, y).rgb() == colour.rgb();
        return n;
    }
};

TEST_F(ScreenshotTest, IdleAndReceiving) {
    PacedTestDevice device(100, 40);
    InstallWaveDevice(&device);
    openDialog();
    dialog->command(IdCancel);   // some text in the status line
    QImage idle = shoot("dialog-idle.png");
    const DialogUnits &u = dialog->units();
    EXPECT_EQ(idle.size() / idle.devicePixelRatio(), QSize(u.x(184), u.y(106)));
    QRect status = dialog->control(IdStatus)->geometry();
    int blue = count(idle, IdStatus, QColor(0, 0, 255));
    // Device pixels for one logical pixel: 4 at a ratio of 2.
    const qreal area = idle.devicePixelRatio() * idle.devicePixelRatio();
    // Half is enough, as the text covers part of the blue.
    EXPECT_GT(blue, status.width() * status.height() * area / 2) << "the status line is blue";
    EXPECT_GT(count(idle, IdStatus, QColor(255, 255, 255)), 0) << "with white text";
    // Shows that the green counted later comes from receiving and is not there from the start.
    EXPECT_EQ(count(idle, IdLevelMeter, QColor(0, 128, 0)), 0) << "no meter while idle";

    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([] { return LevelPeak.load() == 100; }));
    // The peak is set before the meter is redrawn; this gives it time to paint.
    Pump(100);
    QImage receiving = shoot("dialog-receiving.png");
    QRect meter = dialog->control(IdLevelMeter)->geometry();
    // 100/128 is about 0.78, and the tolerance accepts 0.75 to 0.81; a meter of 1000 pixels would
    // show about 781 green ones.
    int green = count(receiving, IdLevelMeter, QColor(0, 128, 0));
    int gray = count(receiving, IdLevelMeter, QColor(128, 128, 128));
    // LevelPeak 100 of 128: that share of the meter is green.
    EXPECT_NEAR(double(green) / (meter.width() * meter.height() * area), 100.0 / 128, 0.03);
    EXPECT_GT(gray, 0);
    EXPECT_GT(count(receiving, IdStatus, QColor(0, 0, 255)), status.width() * status.height() * area / 2);

    dialog->command(IdCancel);
    EXPECT_TRUE(waitIdle());
    // The device is a local variable, so it is taken out before it goes out of scope, and only
    // after waitIdle().
    InstallWaveDevice(nullptr);
}

// How transfers end, as the status line says it, and the entry that asks for
// another wave file.
TEST_F(ScreenshotTest, EndsOfTransfersAndTheWaveFileEntry) {
    std::vector<std::uint8_t> program = MachineProgram("BILDER", "KCC", 256);
    WriteFileBytes(dir->file("bilder.kcc"), program);
    // 128 is the zero level of 8-bit wave data: pure silence, in which the first receive finds
    // nothing.
    WriteWave("BANDIX.WAV", std::vector<std::uint8_t>(11025, 128));
    openDialog("4 0 4 -2 -2");
    dialog->command(IdReceive);
    ASSERT_TRUE(waitIdle());
    Pump(50);
    ASSERT_EQ(dialog->statusLine(), "Keine Datei gefunden");
    shoot("dialog-nothing-found.png");

    dialog->sendFile(QString::fromStdString(dir->file("bilder.kcc")));
    ASSERT_TRUE(waitIdle());
    Pump(50);
    ASSERT_TRUE(dialog->statusLine().startsWith("Gesendet: bilder.kcc"));
    QImage sent = shoot("dialog-sent.png");
    EXPECT_GT(count(sent, IdStatus, QColor(255, 255, 255)), 0);

    // Set up before the receive, which opens its save dialog by itself.
    auto dialogs = AcceptEverySaveDialog();
    dialog->command(IdReceive);
    // The same command that found nothing before now ends with a saved file, because the send came
    // in between.
    ASSERT_TRUE(WaitUntil([this] { return dialog->statusLine().startsWith("Gespeichert"); }));
    ASSERT_TRUE(waitIdle());
    shoot("dialog-saved.png");

    auto *in = static_cast<QComboBox *>(dialog->control(IdWaveIn));
    in->showPopup();
    Pump(100);
    // The popup is a window of its own and would be missing from a picture of the dialog.
    QWidget *popup = in->view()->window();
    QImage list = shoot("dialog-wave-file-entry.png", popup);
    EXPECT_FALSE(list.isNull());
    EXPECT_EQ(in->itemText(in->count() - 1), QString::fromUtf8("Wave-Datei wählen..."));
    in->hidePopup();
}

TEST_F(ScreenshotTest, SaveDialog) {
    QTranslator german;
    // Translates Qt's own texts for the picture. Where the translation is not installed, load()
    // returns false and the test goes on without it.
    if (german.load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&german);
    openDialog();
    bool help = false;
    AnswerNextFileDialog([&](QFileDialog *d) {
        // Gives the dialog time to lay out and paint itself before the grab.
        Pump(50);
        QImage image = d->grab().toImage();
        EXPECT_TRUE(image.save(QDir(BANDIX_SCREENSHOT_DIR).filePath(scaled("save-dialog.png"))));
        for (QPushButton *b : d->findChildren<QPushButton *>())
            help |= b->text() == "&Hilfe" && b->isVisible();
        d->reject();
    });
    dialog->fileUi().chooseSaveFile("SPIEL.KCC", 1);
    EXPECT_TRUE(help);
    // Later tests in this process get Qt's untranslated texts again. If nothing was installed, the
    // call merely returns false.
    QApplication::removeTranslator(&german);
}

TEST_F(ScreenshotTest, HelpWindow) {
    openDialog();
    for (auto [topic, name] : {std::pair{HelpContents, QString("help-contents.png")}, std::pair{HelpFileKinds, QString("help-topic1.png")}}) {
        ShowHelp(topic);
        // Fatal, since the browser is dereferenced below.
        ASSERT_NE(HelpBrowser(), nullptr);
        Pump(50);
        QImage image = HelpBrowser()->window()->grab().toImage();
        QDir().mkpath(BANDIX_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QDir(BANDIX_SCREENSHOT_DIR).filePath(scaled(name))));
        // An empty page would save as a picture just as well, so the text is checked too.
        EXPECT_FALSE(HelpBrowser()->toPlainText().isEmpty());
    }
    CloseHelp();
}

} // namespace
} // namespace bandix::test
