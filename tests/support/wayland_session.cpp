#include "tests/support/wayland_session.h"

#include "tests/support/required_session.h"

#include "tests/support/processes.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wayland_shim_path.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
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
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>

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

// What the desktop's programs are told it is: it picks the portals' back ends.
QString currentDesktop(Desktop desktop) {
    switch (desktop) {
    case Desktop::gnome:
        return QStringLiteral("GNOME");
    case Desktop::sway:
        break;
    }
    return QStringLiteral("sway");
}

bool writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)) return false;
    return file.write(contents) == contents.size();
}

// Hands a folder and everything in it to the desktop's user.
bool handOver(const QString &path, unsigned user) {
    if (::getuid() != 0) return true;
    if (::chown(QFile::encodeName(path).constData(), user, user) != 0) return false;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (::lchown(QFile::encodeName(it.next()).constData(), user, user) != 0) return false;
    return true;
}

// A bus that lets the desktop's user and this one both in: the compositor
// runs as the one, the program under test as the other.
QByteArray busConfig(const QString &socket, bool services) {
    return QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>%2"
                          "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" "
                          "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
        .arg(socket.toHtmlEscaped(), services ? QStringLiteral("<standard_session_servicedirs/>") : QString())
        .toUtf8();
}

// The desktop portal looks for back ends in a folder of the session's own
// that holds only this desktop's: with every desktop's installed, one meant
// for another desktop would answer what this one's do not offer, and fail.
QString portalDirectory(const QString &root, const QStringList &backends) {
    const QString dir = root + QStringLiteral("/portals");
    if (!QDir().mkpath(dir)) return {};
    for (const QString &name : backends) {
        const QString file =
            QStringLiteral("/usr/share/xdg-desktop-portal/portals/") + name + QStringLiteral(".portal");
        if (QFileInfo::exists(file) && !QFile::copy(file, dir + QLatin1Char('/') + name + QStringLiteral(".portal")))
            return {};
    }
    return dir;
}

// Lets time pass with this process's events running (its own portal
// requests answered meanwhile).
void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

QString findProgram(const QString &name) {
    if (name.startsWith(QLatin1Char('/'))) return QFileInfo(name).isExecutable() ? name : QString();
    return QStandardPaths::findExecutable(name);
}
} // namespace

QString desktopName(Desktop desktop) {
    switch (desktop) {
    case Desktop::gnome:
        return QStringLiteral("GNOME");
    case Desktop::sway:
        break;
    }
    return QStringLiteral("sway");
}

WaylandSession::WaylandSession(QSize output, QColor background, Desktop desktop)
    : output_(output), background_(background), desktop_(desktop) {}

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
    // Marked, so that a required GNOME Shell is told from a required sway.
    skipReason_ = desktop_ == Desktop::gnome
                      ? QString::fromUtf8(kGnomeReason.data(), qsizetype(kGnomeReason.size())) + reason
                      : reason;
    return false;
}

QProcess *WaylandSession::launch(const QString &program, const QStringList &arguments, const QStringList &environment) {
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), currentDesktop(desktop_));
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
        // Run as the desktop's user, it is setpriv's last argument.
        const bool named = process->program() == program ||
                           (process->program() == QLatin1String("setpriv") && process->arguments().value(3) == program);
        if (!named || process->state() != QProcess::Running) continue;
        ::kill(pid_t(process->processId()), SIGKILL);
        return process->waitForFinished(5000);
    }
    return false;
}

bool WaylandSession::hang(const QString &program, bool hung) {
    for (QProcess *process : processes_) {
        const bool named = process->program() == program ||
                           (process->program() == QLatin1String("setpriv") && process->arguments().value(3) == program);
        if (!named || process->state() != QProcess::Running) continue;
        return ::kill(pid_t(process->processId()), hung ? SIGSTOP : SIGCONT) == 0;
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
    QElapsedTimer waited;
    waited.start();
    lock_ = holdMachineWideLock();
    // Time spent behind another session (another test program's) counts
    // against the test's own limit: the log says how much.
    if (waited.elapsed() >= 1000)
        std::fprintf(stderr, "the desktop waited %.1f s for another test's desktop to end\n",
                     double(waited.elapsed()) / 1000);
    switch (desktop_) {
    case Desktop::gnome:
        return startGnome();
    case Desktop::sway:
        break;
    }
    return startSway();
}

bool WaylandSession::startSway() {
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
    return startDesktopPortal({QStringLiteral("wlr"), QStringLiteral("gtk")});
}

// The desktop portal, seeing only `backends` of those installed (others
// installed beside them would answer for a desktop that is not there).
bool WaylandSession::startDesktopPortal(const QStringList &backends) {
    const QString portals = portalDirectory(root_.path(), backends);
    if (portals.isEmpty()) return fail(QStringLiteral("cannot list the desktop's portals"));
    QProcess *portal = launch(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {},
                              {QStringLiteral("XDG_DESKTOP_PORTAL_DIR=") + portals});
    return portal && waitForBusName(QStringLiteral("org.freedesktop.portal.Desktop"), portal,
                                    QStringLiteral("the desktop portal"));
}

// The wlroots portal's chooser, without which it would look for a menu
// program: answers the headless output and notes the question.
QString WaylandSession::writeScreenCastChooser() {
    const QString home = root_.filePath(QStringLiteral("portal-config"));
    const QString script = root_.filePath(QStringLiteral("choose-output"));
    QFile chooser(script);
    if (!QDir().mkpath(home + QStringLiteral("/xdg-desktop-portal-wlr")) || !chooser.open(QIODevice::WriteOnly))
        return {};
    chooser.write(
        QStringLiteral("#!/bin/sh\necho asked >> '%1'\nwhile [ -e '%2' ]; do sleep 0.05; done\n"
                       "echo HEADLESS-1\n")
            .arg(root_.filePath(QStringLiteral("cast-questions")), root_.filePath(QStringLiteral("chooser-held")))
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

bool WaylandSession::holdScreenCastChooser(bool held) {
    QFile flag(root_.filePath(QStringLiteral("chooser-held")));
    if (!held) return !flag.exists() || flag.remove();
    return flag.open(QIODevice::WriteOnly);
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
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), currentDesktop(desktop_));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // What a client leaves in its temporary folder when it is killed (wl-copy
    // its buffer's folder) goes with the session.
    if (!scratch_.isEmpty()) env.insert(QStringLiteral("TMPDIR"), scratch_);
    return env;
}

unsigned WaylandSession::desktopUser() const {
    return unprivilegedUser();
}

QStringList WaylandSession::asDesktopUser(const QString &program, const QStringList &arguments) const {
    if (desktopUser() == ::getuid()) return QStringList{program} + arguments;
    const unsigned user = desktopUser();
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
                       QStringLiteral("--regid=%1").arg(user), QStringLiteral("--clear-groups"), program} +
           arguments;
}

QProcessEnvironment WaylandSession::desktopUserEnvironment() const {
    QProcessEnvironment env = clientEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositorRuntime_);
    env.insert(QStringLiteral("TMPDIR"), compositorRuntime_);
    return env;
}

QString WaylandSession::ipcSocket() const {
    if (desktop_ != Desktop::sway) return {};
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
    // The other desktops show the one virtual monitor they were started with.
    if (desktop_ != Desktop::sway) {
        if (!waylandDisplay_.isEmpty()) list.append({QStringLiteral("Virtual-1"), QRect(QPoint(0, 0), output_), 1});
        return list;
    }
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
    if (desktop_ != Desktop::sway) return false;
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

namespace tessaron::testing {

QProcess *WaylandSession::launchAsDesktop(const QString &program, const QStringList &arguments,
                                          const QStringList &environment) {
    QStringList command = asDesktopUser(program, arguments);
    QStringList env = {QStringLiteral("XDG_RUNTIME_DIR=") + compositorRuntime_,
                       QStringLiteral("HOME=") + compositorRuntime_,
                       QStringLiteral("XDG_CONFIG_HOME=") + compositorRuntime_ + QStringLiteral("/config"),
                       QStringLiteral("XDG_DATA_HOME=") + compositorRuntime_ + QStringLiteral("/data"),
                       QStringLiteral("XDG_CACHE_HOME=") + compositorRuntime_ + QStringLiteral("/cache"),
                       QStringLiteral("XDG_STATE_HOME=") + compositorRuntime_ + QStringLiteral("/state"),
                       QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=") +
                           root_.filePath(QStringLiteral("system_bus")),
                       QStringLiteral("GSETTINGS_BACKEND=keyfile"),
                       QStringLiteral("TMPDIR=") + compositorRuntime_};
    env += environment;
    const QString first = command.takeFirst();
    return launch(first, command, env);
}

// Two buses of their own that both users may use: the session's, and one in
// place of the system's (GNOME Shell will not start without one).
bool WaylandSession::startBuses() {
    const QString socket = root_.filePath(QStringLiteral("bus"));
    const QString systemSocket = root_.filePath(QStringLiteral("system_bus"));
    const QString config = root_.filePath(QStringLiteral("bus.conf"));
    const QString systemConfig = root_.filePath(QStringLiteral("system-bus.conf"));
    if (!writeFile(config, busConfig(socket, true)) || !writeFile(systemConfig, busConfig(systemSocket, false)))
        return fail(QStringLiteral("cannot write the buses' settings"));
    for (const auto &[file, path] : {std::pair{config, socket}, std::pair{systemConfig, systemSocket}}) {
        // What it starts keeps its data with the session (the permission
        // store the desktop's answers), not in this process's home.
        QProcess *bus =
            launch(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + file, QStringLiteral("--nofork"), QStringLiteral("--nopidfile")},
                   {QStringLiteral("XDG_DATA_HOME=") + root_.filePath(QStringLiteral("data"))});
        const QString wanted = path;
        if (!bus || !waitUntil([&] { return QFileInfo::exists(wanted); }, bus))
            return fail(QStringLiteral("the session bus did not start"));
    }
    busAddress_ = QStringLiteral("unix:path=") + socket;
    return true;
}

// PipeWire and WirePlumber as the compositor's user, which casts into them.
bool WaylandSession::startStreams(const QString &runtime) {
    QProcess *pipewire = launchAsDesktop(QStringLiteral("pipewire"), {}, {});
    const QString pipewireSocket = runtime + QStringLiteral("/pipewire-0");
    if (!pipewire || !waitUntil([&] { return QFileInfo::exists(pipewireSocket); }, pipewire))
        return fail(QStringLiteral("PipeWire did not start"));
    pipewire_ = pipewire;
    pipewireDirBefore_ = qgetenv("PIPEWIRE_RUNTIME_DIR");
    if (!qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR")) pipewireDirBefore_ = QByteArray();
    pipewireDirSet_ = true;
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(runtime));
    wireplumber_ = launchAsDesktop(QStringLiteral("wireplumber"), {}, {});
    if (!wireplumber_) return fail(QStringLiteral("WirePlumber did not start"));
    return true;
}

bool WaylandSession::startGnome() {
    const QStringList needed = {QStringLiteral("gnome-shell"),
                                QStringLiteral("dbus-daemon"),
                                QStringLiteral("pipewire"),
                                QStringLiteral("wireplumber"),
                                QStringLiteral("unshare"),
                                QStringLiteral("setpriv"),
                                QStringLiteral("/usr/libexec/xdg-desktop-portal"),
                                QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome")};
    QStringList missing;
    for (const QString &program : needed)
        if (findProgram(program).isEmpty()) missing << program;
    if (!missing.isEmpty())
        return fail(QStringLiteral("a GNOME session needs ") + missing.join(QStringLiteral(", ")) +
                    QStringLiteral(" (./dev deps installs them)"));
    if (!root_.isValid()) return fail(QStringLiteral("no temporary folder"));
    ::chmod(QFile::encodeName(root_.path()).constData(), 0711);
    runtime_ = root_.filePath(QStringLiteral("run"));
    compositorRuntime_ = root_.filePath(QStringLiteral("compositor"));
    scratch_ = root_.filePath(QStringLiteral("tmp"));
    for (const QString &dir : {runtime_, compositorRuntime_, scratch_})
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) return fail(QStringLiteral("cannot make ") + dir);
    connectionName_ = QStringLiteral("tessaron-wayland-session-") + QUuid::createUuid().toString(QUuid::Id128);
    portalHome_ = compositorRuntime_;

    // A plain desktop of the background colour, without animations, banners
    // or a lock screen to come between a test and the screen.
    const QByteArray settings =
        QStringLiteral("[org/gnome/desktop/background]\npicture-uri=''\npicture-uri-dark=''\nprimary-color='%1'\n"
                       "secondary-color='%1'\ncolor-shading-type='solid'\n\n"
                       "[org/gnome/desktop/interface]\nenable-animations=false\n\n"
                       "[org/gnome/desktop/notifications]\nshow-banners=false\n\n"
                       "[org/gnome/desktop/lockdown]\ndisable-lock-screen=true\n\n"
                       "[org/gnome/desktop/screensaver]\nlock-enabled=false\n\n"
                       "[org/gnome/desktop/session]\nidle-delay=uint32 0\n")
            .arg(background_.name())
            .toUtf8();
    if (!writeFile(compositorRuntime_ + QStringLiteral("/config/glib-2.0/settings/keyfile"), settings))
        return fail(QStringLiteral("cannot write the desktop's settings"));
    if (!handOver(compositorRuntime_, unprivilegedUser()))
        return fail(QStringLiteral("cannot hand the compositor its folder"));
    if (!startBuses()) return false;
    if (!startStreams(compositorRuntime_)) return false;

    // Without logind the shell takes its headless path; on a machine that
    // runs systemd it would look for logind's session, so the shell gets a
    // mount namespace with an empty /run/systemd.
    QStringList shell = {
        QStringLiteral("gnome-shell"),       QStringLiteral("--headless"),
        QStringLiteral("--wayland"),         QStringLiteral("--no-x11"),
        QStringLiteral("--virtual-monitor"), QStringLiteral("%1x%2").arg(output_.width()).arg(output_.height())};
    if (::getuid() == 0) {
        const unsigned user = unprivilegedUser();
        shell = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
                            QStringLiteral("--regid=%1").arg(user), QStringLiteral("--clear-groups")} +
                shell;
    }
    if (QFileInfo::exists(QStringLiteral("/run/systemd/system"))) {
        QStringList unshare = {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
        if (::getuid() != 0) unshare.prepend(QStringLiteral("--map-root-user"));
        shell = QStringList{QStringLiteral("unshare")} + unshare +
                QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("mount -t tmpfs -o size=64k tmpfs /run/systemd && exec \"$@\""),
                            QStringLiteral("sh")} +
                shell;
    }
    const QString program = shell.takeFirst();
    QProcess *gnome =
        launch(program, shell,
               {QStringLiteral("XDG_RUNTIME_DIR=") + compositorRuntime_, QStringLiteral("HOME=") + compositorRuntime_,
                QStringLiteral("XDG_CONFIG_HOME=") + compositorRuntime_ + QStringLiteral("/config"),
                QStringLiteral("XDG_DATA_HOME=") + compositorRuntime_ + QStringLiteral("/data"),
                QStringLiteral("XDG_CACHE_HOME=") + compositorRuntime_ + QStringLiteral("/cache"),
                QStringLiteral("XDG_STATE_HOME=") + compositorRuntime_ + QStringLiteral("/state"),
                QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=") + root_.filePath(QStringLiteral("system_bus")),
                QStringLiteral("GSETTINGS_BACKEND=keyfile"), QStringLiteral("TMPDIR=") + compositorRuntime_});
    const QString socket = compositorRuntime_ + QStringLiteral("/wayland-0");
    if (!gnome || !waitUntil([&] { return QFileInfo::exists(socket); }, gnome))
        return fail(QStringLiteral("GNOME Shell did not start headless (see ") + root_.path() + QStringLiteral(")"));
    waylandDisplay_ = socket;
    for (const QString &name :
         {QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("org.gnome.Mutter.ScreenCast"),
          QStringLiteral("org.gnome.Shell.Screenshot")})
        if (!waitForBusName(name, gnome, QStringLiteral("GNOME Shell's ") + name)) return false;
    // Its own stills are for the programs it names, the screenshot tool among them.
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    if (!bus.registerService(QStringLiteral("org.gnome.Screenshot")))
        return fail(QStringLiteral("cannot take the screenshot tool's name on the session bus"));
    // The shell starts in its overview; Esc leaves it for the desktop.
    if (!remoteDesktop()) return false;
    const QPoint corner(output_.width() / 2, output_.height() - 8);
    const auto onDesktop = [&] {
        const QImage shot = still();
        if (shot.isNull()) return false;
        const QRgb p = shot.pixel(corner);
        return std::abs(qRed(p) - background_.red()) + std::abs(qGreen(p) - background_.green()) +
                   std::abs(qBlue(p) - background_.blue()) <
               12;
    };
    if (!waitUntil(
            [&] {
                if (onDesktop()) return true;
                pressKey(0xff1b);
                QThread::msleep(200);
                return onDesktop();
            },
            gnome))
        return fail(QStringLiteral("GNOME Shell stays in its overview"));

    QProcess *backend = launchAsDesktop(QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome"), {}, {});
    if (!backend || !waitForBusName(QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), backend,
                                    QStringLiteral("the GNOME portal")))
        return false;
    return startDesktopPortal({QStringLiteral("gnome"), QStringLiteral("gnome-shell"), QStringLiteral("gtk")});
}

// A remote-desktop session of mutter's for the keyboard and the pointer,
// with a cast of the monitor in the same session that nobody reads: mutter
// places an absolute pointer motion only within a stream of its session.
bool WaylandSession::remoteDesktop() {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QDBusReply<QDBusObjectPath> session =
        bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service,
                                                QStringLiteral("CreateSession")),
                 QDBus::Block, 10000);
    if (!session.isValid()) return fail(QStringLiteral("no remote-desktop session: ") + session.error().message());
    const QString path = session.value().path();
    QDBusMessage idCall = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    idCall << QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session") << QStringLiteral("SessionId");
    const QDBusReply<QDBusVariant> id = bus.call(idCall, QDBus::Block, 10000);
    if (!id.isValid()) return fail(QStringLiteral("no remote-desktop session id: ") + id.error().message());
    const QString cast = QStringLiteral("org.gnome.Mutter.ScreenCast");
    QDBusMessage castCall = QDBusMessage::createMethodCall(cast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), cast,
                                                           QStringLiteral("CreateSession"));
    castCall << QVariantMap{{QStringLiteral("remote-desktop-session-id"), id.value().variant().toString()}};
    const QDBusReply<QDBusObjectPath> castSession = bus.call(castCall, QDBus::Block, 10000);
    if (!castSession.isValid()) return fail(QStringLiteral("no screen-cast session: ") + castSession.error().message());
    // The empty connector is the primary monitor, the only one here.
    QDBusMessage record = QDBusMessage::createMethodCall(
        cast, castSession.value().path(), cast + QStringLiteral(".Session"), QStringLiteral("RecordMonitor"));
    record << QString() << QVariantMap();
    const QDBusReply<QDBusObjectPath> stream = bus.call(record, QDBus::Block, 10000);
    if (!stream.isValid()) return fail(QStringLiteral("no monitor stream: ") + stream.error().message());
    const QDBusMessage started = bus.call(
        QDBusMessage::createMethodCall(service, path, service + QStringLiteral(".Session"), QStringLiteral("Start")),
        QDBus::Block, 10000);
    if (started.type() != QDBusMessage::ReplyMessage)
        return fail(QStringLiteral("the remote-desktop session did not start: ") + started.errorMessage());
    remoteSession_ = path;
    remoteStream_ = stream.value().path();
    return true;
}

bool WaylandSession::remoteCall(const QString &method, const QVariantList &arguments) {
    if (remoteSession_.isEmpty()) return false;
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), remoteSession_,
                                       QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

bool WaylandSession::keysym(quint32 keysym, bool pressed) {
    return remoteCall(QStringLiteral("NotifyKeyboardKeysym"), {keysym, pressed});
}

QList<WaylandSession::Window> WaylandSession::windows() const {
    if (desktop_ != Desktop::gnome) return {};
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    // The shell answers the portals' back ends only; the GTK one is not run here.
    const QString backEnd = QStringLiteral("org.freedesktop.impl.portal.desktop.gtk");
    if (bus.interface()->serviceOwner(backEnd).value() != bus.baseService() && !bus.registerService(backEnd)) return {};
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Introspect"), QStringLiteral("/org/gnome/Shell/Introspect"),
        QStringLiteral("org.gnome.Shell.Introspect"), QStringLiteral("GetWindows"));
    QDBusMessage reply;
    QElapsedTimer clock;
    clock.start();
    // The shell hears of the name's new owner a moment later.
    do {
        reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage) break;
        QThread::msleep(100);
    } while (clock.elapsed() < 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    QList<Window> windows;
    const QDBusArgument all = reply.arguments().constFirst().value<QDBusArgument>();
    all.beginMap();
    while (!all.atEnd()) {
        quint64 id = 0;
        QVariantMap properties;
        all.beginMapEntry();
        all >> id >> properties;
        all.endMapEntry();
        Window window;
        window.title = properties.value(QStringLiteral("title")).toString();
        window.appId = properties.value(QStringLiteral("app-id")).toString();
        window.hidden = properties.value(QStringLiteral("is-hidden")).toBool();
        window.focused = properties.value(QStringLiteral("has-focus")).toBool();
        window.size = QSize(properties.value(QStringLiteral("width")).toInt(),
                            properties.value(QStringLiteral("height")).toInt());
        windows << window;
    }
    all.endMap();
    return windows;
}

bool WaylandSession::pressKey(quint32 keysym) {
    return this->keysym(keysym, true) && this->keysym(keysym, false);
}

bool WaylandSession::movePointer(QPointF point) {
    if (remoteStream_.isEmpty()) return false;
    return remoteCall(QStringLiteral("NotifyPointerMotionAbsolute"),
                      {remoteStream_, double(point.x()), double(point.y())});
}

bool WaylandSession::pointerButton(bool pressed) {
    return remoteCall(QStringLiteral("NotifyPointerButton"), {qint32(0x110), pressed}); // BTN_LEFT
}

bool WaylandSession::answer(const QImage &before, Answer answer, const std::function<bool()> &settled, int timeoutMs) {
    if (desktop_ == Desktop::sway) return true;
    return waitForQuestion(before, settled, timeoutMs) && respond(answer);
}

bool WaylandSession::waitForQuestion(const QImage &before, const std::function<bool()> &settled, int timeoutMs) {
    if (before.isNull()) return false;
    // Above the middle, where the dialog's top half shows and a painter
    // window's changing half does not.
    const QRect probe(output_.width() / 2 - 150, output_.height() / 2 - 100, 300, 60);
    const QImage was = before.copy(probe);
    const auto asked = [&] {
        const QImage now = still();
        if (now.isNull()) return false;
        const QImage part = now.copy(probe);
        int changed = 0;
        for (int y = 0; y < part.height(); y += 2)
            for (int x = 0; x < part.width(); x += 2)
                if (std::abs(qGray(part.pixel(x, y)) - qGray(was.pixel(x, y))) > 24) ++changed;
        return changed > part.width() * part.height() / 40;
    };
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    // Twice in a row: a dialog still coming up does not take the keyboard yet.
    while (!(shown = asked() && asked()) && clock.elapsed() < timeoutMs) {
        if (settled && settled()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    if (!shown) return false;
    // Drawn is not yet focused: the keyboard reaches it a moment later.
    pause(400);
    return true;
}

bool WaylandSession::respond(Answer answer) {
    QList<quint32> keys;
    switch (answer) {
    case Answer::share:
        // The chooser's focus goes from Remember to its monitor's row (which
        // picks it), Cancel, then Share.
        keys = {0xff09, 0xff09, 0xff09, 0xff0d};
        break;
    case Answer::allow:
        keys = {0xff09, 0xff0d}; // from Deny, which has the focus, to Allow
        break;
    case Answer::remote:
        // From the monitor's row, chosen already, to the interaction's switch
        // (turned on with Space), past Cancel to Share.
        keys = {0xff09, 0xff09, 0x20, 0xff09, 0xff09, 0xff0d};
        break;
    case Answer::cancel:
        keys = {0xff1b};
        break;
    }
    for (quint32 key : keys) {
        if (!pressKey(key)) return false;
        // Each key seen by the dialog before the next one moves its focus.
        pause(250);
    }
    return true;
}

QImage WaylandSession::grim(const QStringList &arguments) const {
    if (desktop_ != Desktop::sway) return {};
    QProcess grim;
    grim.setProcessEnvironment(clientEnvironment());
    grim.start(QStringLiteral("grim"), arguments + QStringList{QStringLiteral("-")});
    if (!grim.waitForFinished(15000) || grim.exitCode() != 0) return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG");
}

QImage WaylandSession::still() const {
    if (desktop_ == Desktop::sway) return grim({});
    // The shell writes it as its own user, in its own folder.
    const QString file = compositorRuntime_ + QStringLiteral("/still.png");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    call << false << false << file;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 15000);
    QImage image;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().first().toBool())
        image = QImage(file).convertToFormat(QImage::Format_RGB32);
    QFile::remove(file);
    return image;
}

} // namespace tessaron::testing
