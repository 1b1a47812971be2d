// Pictures of the dialog, idle and while receiving, for a look by eye (kept in
// the build tree); checked for their size, the status line's blue and the
// level meter's green.
#include <QApplication>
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

class ScreenshotTest : public DialogFixture {
protected:
    QImage shoot(const QString &name) {
        QApplication::processEvents();
        QImage image = dialog->grab().toImage();
        QDir().mkpath(BANDIX_SCREENSHOT_DIR);
        QString path = QDir(BANDIX_SCREENSHOT_DIR).filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << "\n";
        return image;
    }
    // Pixels of exactly this colour inside the control's rectangle.
    int count(const QImage &image, int id, QColor colour) {
        QRect r = dialog->control(id)->geometry();
        int n = 0;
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
    EXPECT_GT(blue, status.width() * status.height() / 2) << "the status line is blue";
    EXPECT_GT(count(idle, IdStatus, QColor(255, 255, 255)), 0) << "with white text";
    EXPECT_EQ(count(idle, IdLevelMeter, QColor(0, 128, 0)), 0) << "no meter while idle";

    dialog->command(IdReceive);
    ASSERT_TRUE(WaitUntil([] { return LevelPeak.load() == 100; }));
    Pump(100);
    QImage receiving = shoot("dialog-receiving.png");
    QRect meter = dialog->control(IdLevelMeter)->geometry();
    int green = count(receiving, IdLevelMeter, QColor(0, 128, 0));
    int gray = count(receiving, IdLevelMeter, QColor(128, 128, 128));
    // LevelPeak 100 of 128: that share of the meter is green.
    EXPECT_NEAR(double(green) / (meter.width() * meter.height()), 100.0 / 128, 0.03);
    EXPECT_GT(gray, 0);
    EXPECT_GT(count(receiving, IdStatus, QColor(0, 0, 255)), status.width() * status.height() / 2);

    dialog->command(IdCancel);
    EXPECT_TRUE(waitIdle());
    InstallWaveDevice(nullptr);
}

TEST_F(ScreenshotTest, SaveDialog) {
    QTranslator german;
    if (german.load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&german);
    openDialog();
    bool help = false;
    AnswerNextFileDialog([&](QFileDialog *d) {
        Pump(50);
        QImage image = d->grab().toImage();
        EXPECT_TRUE(image.save(QDir(BANDIX_SCREENSHOT_DIR).filePath("save-dialog.png")));
        for (QPushButton *b : d->findChildren<QPushButton *>())
            help |= b->text() == "&Hilfe" && b->isVisible();
        d->reject();
    });
    dialog->fileUi().chooseSaveFile("SPIEL.KCC", 1);
    EXPECT_TRUE(help);
    QApplication::removeTranslator(&german);
}

TEST_F(ScreenshotTest, HelpWindow) {
    openDialog();
    for (auto [topic, name] : {std::pair{HelpContents, "help-contents.png"}, std::pair{HelpFileKinds, "help-topic1.png"}}) {
        ShowHelp(topic);
        ASSERT_NE(HelpBrowser(), nullptr);
        Pump(50);
        QImage image = HelpBrowser()->window()->grab().toImage();
        QDir().mkpath(BANDIX_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QDir(BANDIX_SCREENSHOT_DIR).filePath(name)));
        EXPECT_FALSE(HelpBrowser()->toPlainText().isEmpty());
    }
    CloseHelp();
}

} // namespace
} // namespace bandix::test
