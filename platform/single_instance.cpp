#include "platform/single_instance.h"

#include "core/files.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace tessaron::platform {

namespace {
constexpr char kReopen[] = "reopen\n";

QString defaultSocketPath(const QString &name) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        dir = QDir::tempPath() + QStringLiteral("/tessaron-") + QString::number(::getuid());
        try {
            core::ensurePrivateDirectory(dir);
        } catch (const std::exception &) {
        }
    }
    return QDir::cleanPath(dir + QLatin1Char('/') + name + QStringLiteral(".socket"));
}
} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent) {
    if (name.isEmpty()) name = bundleIdentifier();
    path_ = defaultSocketPath(name);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::activateRunningInstance(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kReopen);
    socket.waitForBytesWritten(timeoutMs);
    // The other copy closes the connection once it has taken the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_) return true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // A socket file left by a copy that did not end cleanly.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            delete server_;
            server_ = nullptr;
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            auto handle = [this, client] {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > 64) client->disconnectFromServer();
                    return;
                }
                const QByteArray line = client->readLine(64);
                client->disconnectFromServer();
                if (line == kReopen) emit reopenRequested();
            };
            connect(client, &QLocalSocket::readyRead, this, handle);
            handle();
        }
    });
    return true;
}

} // namespace tessaron::platform
