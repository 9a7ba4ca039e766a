#include "platform/single_instance.h"

#include "platform/app_paths.h"
#include "platform/single_instance_address.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
using namespace instance;

QString local(const std::string &text) {
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}
} // namespace

QString SingleInstance::runtimeFolder(QString *error) {
    std::string why;
    const std::string dir = instance::runtimeFolder(&why);
    if (error) *error = local(why);
    return local(dir);
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent) {
    if (name.isEmpty()) name = bundleIdentifier();
    const Address address = instance::address(QFile::encodeName(name).toStdString());
    dirFd_ = address.folderFd;
    error_ = local(address.error);
    path_ = local(address.socket);
    lockPath_ = local(address.lock);
}

SingleInstance::~SingleInstance() {
    release();
    if (dirFd_ >= 0) ::close(dirFd_);
}

SingleInstance::Claim SingleInstance::claim() {
    if (claimed_) return Claim::claimed;
    if (path_.isEmpty()) return Claim::unavailable;
    if (lockFd_ < 0) {
        const QByteArray lockPath = QFile::encodeName(lockPath_);
        lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            error_ = QStringLiteral("cannot open %1: %2")
                         .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
            return Claim::unavailable;
        }
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        claimed_ = true;
        return Claim::claimed;
    }
    if (errno == EWOULDBLOCK) return Claim::heldElsewhere;
    error_ = QStringLiteral("cannot lock: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return Claim::unavailable;
}

bool SingleInstance::activateRunningInstance(int timeoutMs) {
    return send(kReopenLine, timeoutMs);
}

bool SingleInstance::requestAction(const QString &action, int timeoutMs) {
    const QByteArray name = action.toLatin1();
    if (!isActionName(name.toStdString())) return false;
    return send(kActionPrefix + name + '\n', timeoutMs);
}

bool SingleInstance::send(const QByteArray &line, int timeoutMs) {
    if (path_.isEmpty()) return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path_);
        if (socket.waitForConnected(std::max<qint64>(1, timeoutMs - clock.elapsed()))) break;
        socket.abort();
        if (clock.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
    socket.write(line);
    socket.waitForBytesWritten(timeoutMs);
    // The other copy closes the connection once it has taken the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (server_) return true;
    if (claim() != Claim::claimed) return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, any socket file there was left by a copy that ended
    // without cleaning up.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_)) {
        error_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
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
                if (line == kReopenLine) {
                    emit reopenRequested();
                } else if (line.startsWith(kActionPrefix) && line.endsWith('\n')) {
                    const QByteArrayView name = QByteArrayView(line).sliced(7).chopped(1);
                    if (isActionName(std::string_view(name.data(), size_t(name.size()))))
                        emit actionRequested(QString::fromLatin1(name));
                }
            };
            connect(client, &QLocalSocket::readyRead, this, handle);
            handle();
        }
    });
    return true;
}

void SingleInstance::release() {
    if (server_) {
        server_->close(); // removes the socket file
        delete server_;
        server_ = nullptr;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    claimed_ = false;
}

} // namespace tessaron::platform
