#include "ui/application.h"

#include <new>

#include "engine/texts.h"
#include "ui/messages.h"

namespace bandix {

bool Application::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        // What was allocated for the event is gone again by now; the
        // message itself needs little. Should even that fail, go on quietly.
        try {
            ShowMessage(activeWindow(), TextNoMemory);
        } catch (...) {
        }
        return false;
    }
}

} // namespace bandix
