#include "recording/capture/display_server.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tessaron {

namespace {

// The local socket the display connection goes through.
std::optional<QString> displaySocket() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        QString name = QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
        if (name.isEmpty()) name = QStringLiteral("wayland-0");
        if (name.startsWith(QLatin1Char('/'))) return name;
        const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
        if (runtime.isEmpty()) return std::nullopt;
        return runtime + QLatin1Char('/') + name;
    }
    if (platform == QLatin1String("xcb")) {
        // ":N" or ":N.S": a local server, whose socket is X<N>.
        const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
        if (!display.startsWith(QLatin1Char(':'))) return std::nullopt;
        const QString number = display.mid(1).section(QLatin1Char('.'), 0, 0);
        bool ok = false;
        number.toUInt(&ok);
        if (!ok) return std::nullopt;
        return QStringLiteral("/tmp/.X11-unix/X") + number;
    }
    return std::nullopt;
}

// The peer of a fresh connection to `path`; the connection is closed at once.
std::optional<pid_t> socketPeer(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.size() >= qsizetype(sizeof address.sun_path)) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> peer;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.pid > 0)
            peer = credentials.pid;
    }
    ::close(fd);
    return peer;
}

// A process's start time (clock ticks after boot) and program name, from /proc.
std::optional<std::pair<QString, QString>> processStartAndName(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name stands in parentheses and may hold spaces: the fields after it are split.
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    const QStringList fields = QString::fromLatin1(line.mid(close + 2)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The start time is the 22nd field of the line, the 20th after the name.
    if (fields.size() < 20) return std::nullopt;
    return std::make_pair(fields.at(19), name);
}

} // namespace

std::optional<QString> currentDisplayServer() {
    const auto socket = displaySocket();
    if (!socket) return std::nullopt;
    const auto peer = socketPeer(*socket);
    if (!peer) return std::nullopt;
    const auto process = processStartAndName(*peer);
    if (!process) return std::nullopt;
    return QStringLiteral("%1 %2 %3").arg(*peer).arg(process->first, process->second);
}

std::optional<QString> endedDisplayServer(const QString &identity) {
    const QStringList parts = identity.trimmed().split(QLatin1Char(' '));
    if (parts.size() < 3) return std::nullopt;
    bool ok = false;
    const qint64 pid = parts.at(0).toLongLong(&ok);
    if (!ok || pid <= 0) return std::nullopt;
    const QString name = parts.mid(2).join(QLatin1Char(' '));
    const auto now = processStartAndName(pid);
    // Still there: the same process (a new one may have taken the number).
    if (now && now->first == parts.at(1)) return std::nullopt;
    return name;
}

} // namespace tessaron
