/*
 * Shows the help pages in a single window that is built on the first call and reused afterwards.
 * ShowHelp maps the topic to a page in the first directory that has an index page, loads it and
 * brings the window to the front. Window and Browser are set and cleared together: both are null
 * before the first ShowHelp and after CloseHelp.
 */
#include "ui/help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/messages.h"

#ifndef BANDIX_HELP_INSTALL_DIR
// Taken relative to the program's directory: from /usr/bin it leads to /usr/share/bandix/help. An
// absolute path is used as it is.
#define BANDIX_HELP_INSTALL_DIR "../share/bandix/help"
#endif

namespace bandix {
namespace {

struct TopicPage {
    int topic;
    const char *page;
};

constexpr TopicPage TopicPages[] = {
    {HelpContents, "index.html"},
    {HelpFileKinds, "dateiarten.html"},
};

// The help window: Esc closes it, wherever the focus is inside.
class HelpWindow : public QWidget {
public:
    HelpWindow() : QWidget(nullptr, Qt::Window) {}

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        // Other keys, and Esc with a modifier, keep Qt's usual handling.
        QWidget::keyPressEvent(event);
    }
};

QWidget *Window = nullptr;
QTextBrowser *Browser = nullptr;

// The index page is the mark of a help directory, as it is also the page for unknown topics.
bool HasPages(const QString &dir) { return QFileInfo::exists(dir + "/index.html"); }

} // namespace

QString HelpDirectory() {
    QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates = {
        QDir(appDir).filePath(BANDIX_HELP_INSTALL_DIR),
        QDir(appDir).filePath("help"),
#ifdef BANDIX_SOURCE_HELP_DIR
        BANDIX_SOURCE_HELP_DIR,
#endif
    };
    // The order decides: installed pages win over a help folder beside the program.
    for (const QString &dir : candidates)
        if (HasPages(dir))
            return QDir(dir).canonicalPath();
    // Returned unresolved, since canonicalPath gives an empty string for a directory that does not
    // exist.
    return candidates.front();
}

QString HelpPage(int topic) {
    for (const TopicPage &t : TopicPages)
        if (t.topic == topic)
            return QDir(HelpDirectory()).filePath(t.page);
    return QDir(HelpDirectory()).filePath("index.html");
}

void ShowHelp(int topic) {
    if (!Window) {
        Window = new HelpWindow;
        // Closing only hides the window, so both pointers stay valid and the next call finds the
        // page history intact.
        Window->setAttribute(Qt::WA_DeleteOnClose, false);
        Window->setWindowTitle(ProgramTitle() + " – Hilfe");
        Window->resize(620, 520);
        Browser = new QTextBrowser(Window);
        Browser->setOpenExternalLinks(true);
        Browser->setSearchPaths({HelpDirectory()});
        auto *back = new QPushButton(QString::fromUtf8("◀ &Zurück"), Window);
        auto *forward = new QPushButton(QString::fromUtf8("&Vor ▶"), Window);
        back->setObjectName("helpBack");
        forward->setObjectName("helpForward");
        // A new browser has no history; its signals enable the buttons once there is somewhere to
        // go.
        back->setEnabled(false);
        forward->setEnabled(false);
        back->setAutoDefault(false);
        forward->setAutoDefault(false);
        QObject::connect(back, &QPushButton::clicked, Browser, &QTextBrowser::backward);
        QObject::connect(forward, &QPushButton::clicked, Browser, &QTextBrowser::forward);
        QObject::connect(Browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
        QObject::connect(Browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(6, 6, 6, 0);
        buttons->addWidget(back);
        buttons->addWidget(forward);
        buttons->addStretch(1);
        auto *layout = new QVBoxLayout(Window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(buttons);
        layout->addWidget(Browser);
    }
    Browser->setSource(QUrl::fromLocalFile(HelpPage(topic)));
    Window->setWindowTitle(ProgramTitle() + QString::fromUtf8(" – Hilfe"));
    // Also brings back a minimised window, which raise alone would not do.
    Window->showNormal();
    Window->raise();
    Window->activateWindow();
}

// Null while no help window exists, so callers have to check.
QTextBrowser *HelpBrowser() { return Browser; }

void CloseHelp() {
    // The window has no parent that would delete it. The browser is its child and goes with it,
    // and deleting null does nothing, so a call without a window is harmless.
    delete Window;
    Window = nullptr;
    Browser = nullptr;
}

} // namespace bandix
