#include "tests/support/wayland_session.h"

#include "tests/support/processes.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wayland_shim_path.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaron::testing {

namespace {

// One session at a time on the machine, whichever test program starts it (the
// compositors, portals and PipeWire of two would compete for the processors
// and time out). The lock is an abstract socket name: bound by one process at
// a time, freed when it ends however it ends, and no file is left in /tmp.
// A run confined to processors of its own (TESSARON_WAYLAND_LOCK) takes a
// lock of its own, so the machine's other runs do not stall it.
int holdMachineWideLock() {
    QByteArray name = qgetenv("TESSARON_WAYLAND_LOCK");
    if (name.isEmpty()) name = "tessaron-wayland-session-lock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min<std::size_t>(std::size_t(name.size()), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.constData(), size);
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) return fd;
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) return -1;
        QThread::msleep(100);
    }
}
constexpr int kStartTimeoutMs = 20000;

// Polls until `ready` or the deadline, giving up early when `process` ends.
template <typename Ready> bool waitUntil(Ready ready, QProcess *process, int timeoutMs = kStartTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (process && process->state() == QProcess::NotRunning) return ready();
        if (clock.elapsed() > timeoutMs) return false;
        if (process)
            process->waitForFinished(50); // returns early when it ends
        else
            QThread::msleep(50);
    }
    return true;
}

// Processes whose runtime folder lies under `root`: besides our own, what
// the session bus started on demand (the document portal with its FUSE
// mount, the permission store, AT-SPI) and the compositor's own children.
QList<pid_t> processesUnder(const QString &root) {
    const QByteArray key = "XDG_RUNTIME_DIR=" + QFile::encodeName(root) + "/";
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid()) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &variable : environ.readAll().split('\0'))
            if (variable.startsWith(key)) {
                found << pid;
                break;
            }
    }
    return found;
}

// Ends them, politely first; they outlive the bus by a moment, and a mount
// still in the folder keeps it from being removed.
void endProcessesUnder(const QString &root) {
    for (int signal : {SIGTERM, SIGKILL}) {
        const QList<pid_t> left = processesUnder(root);
        if (left.isEmpty()) return;
        for (pid_t pid : left) ::kill(pid, signal);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && !processesUnder(root).isEmpty()) QThread::msleep(20);
    }
}

QString findProgram(const QString &name) {
    if (name.startsWith(QLatin1Char('/'))) return QFileInfo(name).isExecutable() ? name : QString();
    return QStandardPaths::findExecutable(name);
}
} // namespace

WaylandSession::WaylandSession(QSize output, QColor background) : output_(output), background_(background) {}

WaylandSession::~WaylandSession() {
    if (pipewireDirSet_) {
        if (pipewireDirBefore_.isNull())
            qunsetenv("PIPEWIRE_RUNTIME_DIR");
        else
            qputenv("PIPEWIRE_RUNTIME_DIR", pipewireDirBefore_);
    }
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        QProcess *process = *it;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    if (root_.isValid()) {
        endProcessesUnder(root_.path());
        detachDocumentMount(runtime_);
        root_.remove();
    }
    if (lock_ >= 0) ::close(lock_);
}

bool WaylandSession::fail(const QString &reason) {
    skipReason_ = reason;
    return false;
}

QProcess *WaylandSession::launch(const QString &program, const QStringList &arguments, const QStringList &environment) {
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    if (!busAddress_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    if (!waylandDisplay_.isEmpty()) env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process->setProcessEnvironment(env);
    const QString log = root_.filePath(QFileInfo(program).fileName() + QStringLiteral(".log"));
    process->setStandardOutputFile(log, QIODevice::Append);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(program, arguments);
    processes_ << process;
    if (!process->waitForStarted(5000)) return nullptr;
    return process;
}

bool WaylandSession::crash(const QString &program) {
    for (QProcess *process : processes_) {
        if (process->program() != program || process->state() != QProcess::Running) continue;
        ::kill(pid_t(process->processId()), SIGKILL);
        return process->waitForFinished(5000);
    }
    return false;
}

bool WaylandSession::waitForBusName(const QString &name, QProcess *process, const QString &what) {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    const bool up =
        waitUntil([&] { return bus.isConnected() && bus.interface()->isServiceRegistered(name).value(); }, process);
    return up ? true : fail(what + QStringLiteral(" did not come up (see ") + root_.path() + QStringLiteral(")"));
}

bool WaylandSession::start() {
    lock_ = holdMachineWideLock();
    const QStringList needed = {QStringLiteral("sway"),
                                QStringLiteral("swaybg"),
                                QStringLiteral("grim"),
                                QStringLiteral("dbus-daemon"),
                                QStringLiteral("pipewire"),
                                QStringLiteral("wireplumber"),
                                QStringLiteral("/usr/libexec/xdg-desktop-portal"),
                                QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"),
                                QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk")};
    QStringList missing;
    for (const QString &program : needed)
        if (findProgram(program).isEmpty()) missing << program;
    if (!missing.isEmpty())
        return fail(QStringLiteral("a Wayland session needs ") + missing.join(QStringLiteral(", ")) +
                    QStringLiteral(" (./dev deps installs them)"));
    if (!root_.isValid()) return fail(QStringLiteral("no temporary folder"));
    const bool asRoot = ::getuid() == 0;
    const unsigned compositorUser = unprivilegedUser();
    // The compositor's user must pass through our folder to its own.
    ::chmod(QFile::encodeName(root_.path()).constData(), 0711);
    runtime_ = root_.filePath(QStringLiteral("run"));
    compositorRuntime_ = root_.filePath(QStringLiteral("compositor"));
    scratch_ = root_.filePath(QStringLiteral("tmp"));
    for (const QString &dir : {runtime_, compositorRuntime_, scratch_})
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) return fail(QStringLiteral("cannot make ") + dir);
    if (asRoot && ::chown(QFile::encodeName(compositorRuntime_).constData(), compositorUser, compositorUser) != 0)
        return fail(QStringLiteral("cannot hand the compositor its folder"));
    connectionName_ = QStringLiteral("tessaron-wayland-session-") + QUuid::createUuid().toString(QUuid::Id128);

    // The session bus.
    const QString busSocket = runtime_ + QStringLiteral("/bus");
    QProcess *bus = launch(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--address=unix:path=") + busSocket},
                           {});
    if (!bus || !waitUntil([&] { return QFileInfo::exists(busSocket); }, bus))
        return fail(QStringLiteral("the session bus did not start"));
    busAddress_ = QStringLiteral("unix:path=") + busSocket;

    // The compositor, one headless output filled with the background colour.
    const QString config = root_.filePath(QStringLiteral("sway.conf"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write ") + config);
        file.write(QStringLiteral("xwayland disable\n"
                                  "output HEADLESS-1 resolution %1x%2 position 0 0 bg %3 solid_color\n"
                                  "default_border none\n")
                       .arg(output_.width())
                       .arg(output_.height())
                       .arg(background_.name())
                       .toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    QString program = QStringLiteral("sway");
    // Every frame drawn whole: with damage tracking, a headless output that
    // only a still asks to draw hands out a buffer of two frames before.
    QStringList arguments = {QStringLiteral("-c"), config, QStringLiteral("-D"), QStringLiteral("damage=rerender")};
    if (asRoot) {
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("--clear-groups"));
        arguments.prepend(QStringLiteral("--regid=%1").arg(compositorUser));
        arguments.prepend(QStringLiteral("--reuid=%1").arg(compositorUser));
        program = QStringLiteral("setpriv");
    }
    QProcess *sway = launch(program, arguments,
                            {QStringLiteral("XDG_RUNTIME_DIR=") + compositorRuntime_,
                             QStringLiteral("HOME=") + compositorRuntime_, QStringLiteral("WLR_BACKENDS=headless"),
                             QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"), QStringLiteral("WLR_RENDERER=pixman")});
    const QString socket = compositorRuntime_ + QStringLiteral("/wayland-1");
    if (!sway || !waitUntil([&] { return QFileInfo::exists(socket); }, sway))
        return fail(QStringLiteral("sway did not start on its headless backend (see ") + root_.path() +
                    QStringLiteral(")"));
    waylandDisplay_ = socket;

    // Streams, then the portals; each back end is ours before the front end
    // looks for it, since the bus would start it without the compositor's name.
    QProcess *pipewire = launch(QStringLiteral("pipewire"), {}, {});
    const QString pipewireSocket = runtime_ + QStringLiteral("/pipewire-0");
    if (!pipewire || !waitUntil([&] { return QFileInfo::exists(pipewireSocket); }, pipewire))
        return fail(QStringLiteral("PipeWire did not start"));
    pipewire_ = pipewire;
    // The test's own process asks the portal for casts too: it finds this
    // session's PipeWire as the session's clients do.
    pipewireDirBefore_ = qgetenv("PIPEWIRE_RUNTIME_DIR");
    if (!qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR")) pipewireDirBefore_ = QByteArray();
    pipewireDirSet_ = true;
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(runtime_));
    wireplumber_ = launch(QStringLiteral("wireplumber"), {}, {});
    if (!wireplumber_) return fail(QStringLiteral("WirePlumber did not start"));
    const QString portalConfig = writeScreenCastChooser();
    if (portalConfig.isEmpty()) return fail(QStringLiteral("cannot write the wlroots portal's settings"));
    QProcess *wlr = launch(QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"), {},
                           {QStringLiteral("XDG_CONFIG_HOME=") + portalConfig,
                            QStringLiteral("LD_PRELOAD=") + QStringLiteral(TESSARON_SCREENCOPY_SHIM)});
    if (!wlr || !waitForBusName(QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"), wlr,
                                QStringLiteral("the wlroots portal")))
        return false;
    QProcess *gtk =
        launch(QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk"), {}, {QStringLiteral("GDK_BACKEND=wayland")});
    if (!gtk || !waitForBusName(QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"), gtk,
                                QStringLiteral("the GTK portal")))
        return false;
    QProcess *portal = launch(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {}, {});
    if (!portal ||
        !waitForBusName(QStringLiteral("org.freedesktop.portal.Desktop"), portal, QStringLiteral("the desktop portal")))
        return false;
    return true;
}

// The wlroots portal's chooser, without which it would look for a menu
// program: answers the headless output and notes the question.
QString WaylandSession::writeScreenCastChooser() {
    const QString home = root_.filePath(QStringLiteral("portal-config"));
    const QString script = root_.filePath(QStringLiteral("choose-output"));
    QFile chooser(script);
    if (!QDir().mkpath(home + QStringLiteral("/xdg-desktop-portal-wlr")) || !chooser.open(QIODevice::WriteOnly))
        return {};
    chooser.write(QStringLiteral("#!/bin/sh\necho asked >> '%1'\necho HEADLESS-1\n")
                      .arg(root_.filePath(QStringLiteral("cast-questions")))
                      .toUtf8());
    chooser.close();
    chooser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(home + QStringLiteral("/xdg-desktop-portal-wlr/config"));
    if (!config.open(QIODevice::WriteOnly)) return {};
    config.write(QStringLiteral("[screencast]\nchooser_type=simple\nchooser_cmd=%1\n").arg(script).toUtf8());
    return home;
}

bool WaylandSession::stopPipeWire() {
    for (QProcess *process : {wireplumber_, pipewire_}) {
        if (!process || process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(5000);
    }
    // Its socket file stays behind, as after a crash, refusing every connection.
    return (!pipewire_ || pipewire_->state() == QProcess::NotRunning) &&
           (!wireplumber_ || wireplumber_->state() == QProcess::NotRunning);
}

int WaylandSession::screenCastQuestions() const {
    QFile log(root_.filePath(QStringLiteral("cast-questions")));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return int(log.readAll().count('\n'));
}

QProcessEnvironment WaylandSession::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // What a client leaves in its temporary folder when it is killed (wl-copy
    // its buffer's folder) goes with the session.
    if (!scratch_.isEmpty()) env.insert(QStringLiteral("TMPDIR"), scratch_);
    return env;
}

QString WaylandSession::ipcSocket() const {
    const QStringList sockets =
        QDir(compositorRuntime_).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System | QDir::Files);
    return sockets.isEmpty() ? QString() : compositorRuntime_ + QLatin1Char('/') + sockets.constFirst();
}

QByteArray WaylandSession::swaymsg(const QStringList &arguments) const {
    const QString socket = ipcSocket();
    if (socket.isEmpty()) return {};
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SWAYSOCK"), socket);
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-r")} + arguments);
    if (!query.waitForFinished(10000)) return {};
    return query.readAllStandardOutput();
}

QJsonObject WaylandSession::tree() const {
    return QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object();
}

QList<WaylandSession::Output> WaylandSession::outputs() const {
    QList<Output> list;
    const QJsonArray all =
        QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")})).array();
    for (const QJsonValue &value : all) {
        const QJsonObject output = value.toObject();
        if (!output.value(QLatin1String("active")).toBool()) continue;
        const QJsonObject rect = output.value(QLatin1String("rect")).toObject();
        list.append({output.value(QLatin1String("name")).toString(),
                     QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                           rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt()),
                     output.value(QLatin1String("scale")).toDouble(1)});
    }
    return list;
}

QRect WaylandSession::layout() const {
    QRect box;
    for (const Output &output : outputs()) box |= output.rect;
    return box;
}

bool WaylandSession::command(const QString &command) const {
    const QJsonArray replies = QJsonDocument::fromJson(swaymsg({command})).array();
    if (replies.isEmpty()) return false;
    for (const QJsonValue &reply : replies)
        if (!reply.toObject().value(QLatin1String("success")).toBool()) return false;
    return true;
}

bool WaylandSession::allowStills(bool allowed) {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                       QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                                       QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                       QStringLiteral("SetPermission"));
    // Programs outside a sandbox have the empty application id.
    call << QStringLiteral("screenshot") << true << QStringLiteral("screenshot") << QString()
         << QStringList{allowed ? QStringLiteral("yes") : QStringLiteral("no")};
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

} // namespace tessaron::testing
