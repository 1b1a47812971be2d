// One running program per user session: the first start listens on a local
// socket in the session's runtime folder, a second start asks the first to
// come to the front and ends.
#pragma once
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace bandix {

inline constexpr int ExitAlreadyRunning = 221;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // runtimeDir: where the lock and the socket live ($XDG_RUNTIME_DIR, or
    // Qt's runtime location when that is unset).
    explicit SingleInstance(QString runtimeDir = {});
    ~SingleInstance() override;

    // True when this is the only instance; it then listens for later starts.
    // False when another instance holds the lock: it has been asked to come to
    // the front (if it could be reached) and this one should end with 221.
    bool claim();
    // Called in the first instance whenever a later start asks for it.
    void onRaiseRequest(std::function<void()> raise) { raise_ = std::move(raise); }

    QString lockPath() const;
    QString serverName() const;

private:
    void acceptConnections();
    bool askFirstToRaise();

    QString dir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer *server_ = nullptr;
    std::function<void()> raise_;
};

// Brings a top-level window back from minimised and makes it the active one.
void RaiseWindow(class QWidget *window);

} // namespace bandix
