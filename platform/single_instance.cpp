#include "platform/single_instance.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
constexpr char kReopen[] = "reopen\n";
constexpr char kActionPrefix[] = "action ";
constexpr int kMaxActionLength = 48;
// A socket address holds 107 bytes of path (sizeof sun_path less its
// terminating zero); Qt's server refuses some paths shorter than that.
constexpr qsizetype kMaximumSocketPath = 100;

bool isActionName(QByteArrayView name) {
    if (name.isEmpty() || name.size() > kMaxActionLength) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// Whether `dir` is a real folder (no link) of this user that nobody else may
// enter; otherwise the reason. Anyone could have planted a folder under the
// shared temporary folder to receive our socket.
QString checkPrivate(const QString &dir) {
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(dir);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(dir);
    if (st.st_uid != ::getuid()) return QStringLiteral("%1 belongs to another user").arg(dir);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2, not 700)")
            .arg(dir, QString::number(st.st_mode & 07777, 8));
    return {};
}
} // namespace

QString SingleInstance::runtimeFolder(QString *error) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        dir = QDir::tempPath() + QStringLiteral("/tessaron-") + QString::number(::getuid());
        // Created here only when missing; an existing one must pass the check as it is.
        ::mkdir(QFile::encodeName(dir).constData(), 0700);
    }
    dir = QDir::cleanPath(dir);
    const QString why = checkPrivate(dir);
    if (error) *error = why;
    return why.isEmpty() ? dir : QString();
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent) {
    if (name.isEmpty()) name = bundleIdentifier();
    const QString dir = runtimeFolder(&error_);
    if (dir.isEmpty()) return;
    const QString file = name + QStringLiteral(".socket");
    path_ = dir + QLatin1Char('/') + file;
    // A socket address holds at most 107 bytes of path, and a runtime folder
    // may be deeper than that: the socket is then reached through this
    // process's own handle on the folder, a short name for the same place
    // that every copy builds from its own handle.
    if (QFile::encodeName(path_).size() > kMaximumSocketPath) {
        dirFd_ = ::open(QFile::encodeName(dir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dirFd_ < 0) {
            error_ = QStringLiteral("cannot open %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
            path_.clear();
            return;
        }
        path_ = QStringLiteral("/proc/self/fd/%1/").arg(dirFd_) + file;
    }
}

SingleInstance::~SingleInstance() {
    release();
    if (dirFd_ >= 0) ::close(dirFd_);
}

SingleInstance::Claim SingleInstance::claim() {
    if (claimed_) return Claim::claimed;
    if (path_.isEmpty()) return Claim::unavailable;
    if (lockFd_ < 0) {
        const QByteArray lockPath = QFile::encodeName(path_.chopped(7) + QStringLiteral(".lock"));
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
    return send(kReopen, timeoutMs);
}

bool SingleInstance::requestAction(const QString &action, int timeoutMs) {
    const QByteArray name = action.toLatin1();
    if (!isActionName(name)) return false;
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
                if (line == kReopen) {
                    emit reopenRequested();
                } else if (line.startsWith(kActionPrefix) && line.endsWith('\n')) {
                    const QByteArrayView name = QByteArrayView(line).sliced(7).chopped(1);
                    if (isActionName(name)) emit actionRequested(QString::fromLatin1(name));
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
