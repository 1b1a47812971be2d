/*
 * Lets one process per runtime folder hold a lock file and listen on a local socket, while a later
 * one sends it a short request and gives up. The lock alone decides who is first; the socket only
 * carries the request. claim() leads to either acceptConnections() or askFirstToRaise(), and the
 * first instance needs a running event loop to answer.
 */
#include "ui/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace bandix {
namespace {

// If no connection succeeds, the second start gives up after at most about 20 * (100 + 100) ms, or
// 4 seconds.
constexpr int ConnectAttempts = 20;
constexpr int ConnectWaitMs = 100;
const char RaiseRequest[] = "raise\n";

QString RuntimeDir() {
    QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists())
        return QString::fromLocal8Bit(xdg);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

SingleInstance::SingleInstance(QString runtimeDir)
    : dir_(runtimeDir.isEmpty() ? RuntimeDir() : std::move(runtimeDir)) {}

// The server closes while the lock is still held: lock_ is destroyed, and so released, only after
// this body.
SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

QString SingleInstance::lockPath() const { return QDir(dir_).filePath("bandix.lock"); }

QString SingleInstance::serverName() const { return QDir(dir_).filePath("bandix.socket"); }

bool SingleInstance::claim() {
    QDir().mkpath(dir_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run; a lock left by a program that died is taken over.
    lock_->setStaleLockTime(0);
    // Does not wait: a held lock means at once that another instance is there.
    if (lock_->tryLock(0)) {
        acceptConnections();
        return true;
    }
    lock_.reset();
    askFirstToRaise();
    return false;
}

void SingleInstance::acceptConnections() {
    // A crashed run can leave its socket file behind, which would make listen() fail. Only the
    // lock's holder may remove it, or it would cut off a running instance.
    QLocalServer::removeServer(serverName());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(serverName());
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections.
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("raise") && raise_)
                    raise_();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// The first instance may still be starting (it holds the lock but does not
// listen yet): try for a while.
bool SingleInstance::askFirstToRaise() {
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(ConnectWaitMs)) {
            socket.write(RaiseRequest);
            // The socket dies on return and no event loop runs here, so the bytes must be out
            // first.
            bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(ConnectWaitMs);
    }
    return false;
}

void RaiseWindow(QWidget *window) {
    if (!window)
        return;
    // Both flags are cleared, so a maximised window also returns to its normal size.
    window->setWindowState((window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) |
                           Qt::WindowActive);
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace bandix
