#include "platform/single_instance.h"

#include "platform/app_paths.h"
#include "platform/single_instance_address.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {
using namespace instance;

QString local(const std::string &text) {
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

// A line longer than this is no request.
constexpr qsizetype kMaximumLine = qsizetype(kMaxLine);
// How long a copy out of descriptors leaves its queue before accepting again.
constexpr std::chrono::milliseconds kAcceptPause(200);

QString systemError(const char *what, int error) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(error)));
}

bool socketAddress(const QByteArray &path, sockaddr_un &address, socklen_t &length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    return true;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};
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
    return send(QByteArray::fromStdString(withActivationToken(kReopenLine, launchActivationToken())), timeoutMs);
}

bool SingleInstance::requestAction(const QString &action, int timeoutMs) {
    const QByteArray name = action.toLatin1();
    if (!isActionName(name.toStdString())) return false;
    const std::string line = std::string(kActionPrefix) + name.toStdString() + '\n';
    return send(QByteArray::fromStdString(withActivationToken(line, launchActivationToken())), timeoutMs);
}

bool SingleInstance::send(const QByteArray &line, int timeoutMs) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!socketAddress(QFile::encodeName(path_), address, length)) return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return int(std::max<qint64>(1, timeoutMs - clock.elapsed())); };
    Descriptor socket{-1};
    for (;;) {
        socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket.fd < 0) return false;
        if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) break;
        ::close(socket.fd);
        socket.fd = -1;
        if (clock.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(socket.fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true; // it answered, and closed before taking the whole line
        sent += n;
    }
    // The other copy closes the connection once it has taken the request.
    while (clock.elapsed() < timeoutMs) {
        pollfd wait{socket.fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        char buffer[64];
        if (ready <= 0 || ::read(socket.fd, buffer, sizeof buffer) <= 0) break;
    }
    return true;
}

bool SingleInstance::listen() {
    if (serverFd_ >= 0) return true;
    if (claim() != Claim::claimed) return false;
    const QByteArray path = QFile::encodeName(path_);
    sockaddr_un address;
    socklen_t length = 0;
    if (!socketAddress(path, address, length)) {
        error_ = QStringLiteral("the socket path is too long: %1").arg(path_);
        return false;
    }
    Descriptor server{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (server.fd < 0) {
        error_ = systemError("socket", errno);
        return false;
    }
    // The socket file is made with the socket's own mode: this user's only.
    ::fchmod(server.fd, 0600);
    // Holding the lock, any socket file there was left by a copy that ended
    // without cleaning up.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        error_ = systemError("cannot remove the old socket", errno);
        return false;
    }
    if (::bind(server.fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        error_ = systemError("bind", errno);
        return false;
    }
    if (::listen(server.fd, SOMAXCONN) != 0) {
        error_ = systemError("listen", errno);
        ::unlink(path.constData());
        return false;
    }
    serverFd_ = server.fd;
    server.fd = -1;
    serverNotifier_ = std::make_unique<QSocketNotifier>(serverFd_, QSocketNotifier::Read);
    connect(serverNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptClients(); });
    return true;
}

void SingleInstance::acceptClients() {
    for (;;) {
        const int fd = ::accept4(serverFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return; // none left
            // Out of descriptors or memory: the connection stays queued and
            // the socket stays readable, so listening again at once would
            // spin; the copy that asks waits a while for its answer.
            serverNotifier_->setEnabled(false);
            QTimer::singleShot(kAcceptPause, this, [this] {
                if (serverNotifier_) serverNotifier_->setEnabled(true);
            });
            return;
        }
        Client &client = clients_[fd];
        client.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(client.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readClient(fd); });
        readClient(fd);
    }
}

// Reads what the client sent; its first line is its request, and once that
// line is in (or it has closed, or sent too much), the connection is closed.
void SingleInstance::readClient(int fd) {
    const auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    QByteArray &received = it->second.received;
    bool ended = false;
    for (;;) {
        char buffer[kMaximumLine + 1];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            ended = true;
            break;
        }
        received.append(buffer, n);
        if (received.contains('\n') || received.size() > kMaximumLine) break;
    }
    const qsizetype end = received.indexOf('\n');
    if (end < 0 || end >= kMaximumLine) {
        if (ended || received.size() > kMaximumLine) closeClient(fd);
        return;
    }
    const auto [request, token] = splitActivationToken(std::string_view(received.constData(), size_t(end + 1)));
    const QByteArray line = QByteArray::fromStdString(request);
    closeClient(fd);
    activationToken_ = QString::fromLatin1(QByteArray::fromStdString(token));
    if (line == kReopenLine) {
        emit reopenRequested();
    } else if (line.startsWith(kActionPrefix)) {
        const QByteArrayView name = QByteArrayView(line).sliced(qsizetype(std::strlen(kActionPrefix))).chopped(1);
        if (isActionName(std::string_view(name.data(), size_t(name.size()))))
            emit actionRequested(QString::fromLatin1(name));
    }
}

void SingleInstance::closeClient(int fd) {
    const auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    it->second.notifier->setEnabled(false);
    // The notifier may be the one whose signal is being handled.
    it->second.notifier.release()->deleteLater();
    clients_.erase(it);
    ::close(fd);
}

void SingleInstance::release() {
    while (!clients_.empty()) closeClient(clients_.begin()->first);
    if (serverFd_ >= 0) {
        serverNotifier_.reset();
        ::close(serverFd_);
        serverFd_ = -1;
        ::unlink(QFile::encodeName(path_).constData());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    claimed_ = false;
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_single_instance.cpp"
