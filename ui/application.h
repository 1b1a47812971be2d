// The program's QApplication: a lack of memory inside any event (reading a
// large file to send, a store that cannot be had) is told with message 116
// and the program goes on, instead of ending in an abort.
#pragma once
#include <QApplication>

namespace bandix {

class Application : public QApplication {
public:
    Application(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace bandix
