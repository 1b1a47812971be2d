// The program start: one instance per user session, then the main dialog.
#include <QLibraryInfo>
#include <QTranslator>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#ifdef BANDIX_HAVE_DEVICES
#include "devices/portaudio_device.h"
#endif
#include "engine/data_store.h"
#include "engine/transfer.h"
#include "ui/application.h"
#include "ui/coding_plugins.h"
#include "ui/help.h"
#include "ui/main_dialog.h"
#include "ui/messages.h"
#include "ui/program_icon.h"
#include "ui/single_instance.h"

int main(int argc, char **argv) {
    bandix::Application app(argc, argv);
    QApplication::setApplicationName("bandix");
    // No display name: Qt would append it to every window's own title
    // ("Kassetten-Transfer 28.10.11", "BANDIX – Hilfe").
    QApplication::setOrganizationName("TARVEN");
    QApplication::setDesktopFileName("bandix");
    QApplication::setQuitOnLastWindowClosed(false);

    bandix::SingleInstance instance;
    if (!instance.claim())
        return bandix::ExitAlreadyRunning;

    // The program speaks German: so do Qt's own dialogs and buttons.
    QTranslator qtTexts;
    if (qtTexts.load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    QApplication::setWindowIcon(bandix::ProgramIcon());
#ifdef BANDIX_HAVE_DEVICES
    bandix::InstallPortAudioDevice();
#endif

    int status = 0;
    {
        bandix::MainDialog dialog;
        instance.onRaiseRequest([&dialog] { bandix::RaiseWindow(&dialog); });
        QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
#ifndef QT_NO_SESSIONMANAGER
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &dialog,
                         [&dialog](QSessionManager &manager) {
                             if (manager.allowsInteraction()) {
                                 bool mayEnd = dialog.queryEndSession();
                                 manager.release();
                                 if (!mayEnd) {
                                     manager.cancel();
                                     return;
                                 }
                             }
                             dialog.endSession();
                         });
#endif
        dialog.show();
        status = QApplication::exec();
        // A close confirmed during a transfer does not wait for its end: the
        // program does, before anything the task uses goes away.
        bandix::CancelTransfer();
        bandix::WaitForTransferEnd();
        bandix::ReleaseDataStore();
        bandix::ReleaseCodingPlugin();
        bandix::CloseHelp();
    }
    (void)status;
    return 0;
}
