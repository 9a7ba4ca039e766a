#include "tests/support/xvfb.h"

#include "tests/support/openbox_rc.h"
#include "tests/support/processes.h"
#include "tests/support/wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaron::testing {

namespace {

// The process id written into a display's lock file by the server that holds it.
qint64 lockOwner(int n) {
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
    if (!lock.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const qint64 pid = lock.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

// What xprop prints of the root window's window-manager check; nothing when
// the server did not answer.
std::optional<QByteArray> managerCheck(const QString &display) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    return probe.readAllStandardOutput();
}

bool managerAnswers(const QString &display) {
    return managerCheck(display).value_or(QByteArray()).contains("window id");
}

// The socket file appears when the server binds it, a moment before it
// listens: clients started in between are refused.
bool serverAnswers(const QString &display) {
    return managerCheck(display).has_value();
}

} // namespace

VirtualDisplay::VirtualDisplay(bool withWindowManager, QString geometry) {
    for (int n = 100 + (::getpid() % 300); n < 1000; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        qint64 pid = -1;
        const QString display = QStringLiteral(":%1").arg(n);
        if (!QProcess::startDetached(QStringLiteral("Xvfb"),
                                     {display, QStringLiteral("-screen"), QStringLiteral("0"), geometry,
                                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                      // Otherwise the server starts over when its last client
                                      // leaves (the readiness probe), refusing connections meanwhile.
                                      QStringLiteral("-noreset")},
                                     QString(), &pid))
            return;
        const quint64 start = processStart(pid);
        // Test programs running side by side may pick the same number: the
        // display is ours only when the lock names our server. A socket alone
        // may belong to the server that won.
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        const QDeadlineTimer deadline(30000);
        const bool ours = waitUntil([&] { return processEnded(pid) || (QFile::exists(socket) && lockOwner(n) == pid); },
                                    std::chrono::milliseconds(deadline.remainingTime())) &&
                          !processEnded(pid);
        if (ours)
            waitUntil([&] { return serverAnswers(display); }, std::chrono::milliseconds(deadline.remainingTime()));
        if (!ours) {
            signalIfSame(pid, start, SIGKILL);
            continue; // another server won the race; try the next number
        }
        serverPid_ = pid;
        serverStart_ = start;
        name_ = display;
        break;
    }
    if (serverPid_ > 0 && withWindowManager) {
        QStringList env = QProcess::systemEnvironment();
        env << QStringLiteral("DISPLAY=") + name_;
        qint64 pid = -1;
        static QTemporaryDir configDir;
        const QString config = configDir.filePath(QStringLiteral("openbox-rc.xml"));
        if (!QFile::exists(config)) {
            QFile rc(config);
            if (rc.open(QIODevice::WriteOnly)) rc.write(kOpenboxConfig);
        }
        // Windows mapped before the manager runs may stay unmanaged; a busy
        // machine can take seconds to start it, and a manager that gave up
        // early is started again. Its check window appears a moment before it
        // manages new windows (one in seven mapped right then stayed bare):
        // ready is when it runs its startup command, at the end of its start.
        const QString ready = configDir.filePath(QStringLiteral("ready") + name_.mid(1));
        const QDeadlineTimer deadline(30000);
        for (int attempt = 0; attempt < 3 && !deadline.hasExpired(); ++attempt) {
            QFile::remove(ready);
            QProcess p;
            p.setProgram(QStringLiteral("openbox"));
            p.setArguments({QStringLiteral("--config-file"), config, QStringLiteral("--startup"),
                            QStringLiteral("touch '%1'").arg(ready)});
            p.setEnvironment(env);
            if (!p.startDetached(&pid)) break;
            managerPid_ = pid;
            managerStart_ = processStart(pid);
            waitUntil([&] { return processEnded(managerPid_) || (QFile::exists(ready) && managerAnswers(name_)); },
                      std::chrono::milliseconds(deadline.remainingTime()));
            if (!processEnded(managerPid_)) break;
            managerPid_ = -1;
            managerStart_ = 0;
        }
    }
}

VirtualDisplay::~VirtualDisplay() {
    if (endsWithProcess_) return;
    signalIfSame(managerPid_, managerStart_, SIGTERM);
    signalIfSame(serverPid_, serverStart_, SIGTERM);
}

void VirtualDisplay::endWithProcess() {
    if (!available() || endsWithProcess_) return;
    // A detached watcher: it outlives us and ends the server once we are gone.
    // Each id is known by its start time too, ours included, as ids come back.
    const auto same = [](qint64 pid, quint64 start) {
        return QStringLiteral("[ \"$(started %1)\" = %2 ]").arg(pid).arg(start);
    };
    QString script = QStringLiteral("started() { sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f20; }; "
                                    "while %1; do sleep 0.2; done")
                         .arg(same(::getpid(), processStart(::getpid())));
    for (const auto &[pid, start] : {std::pair(managerPid_, managerStart_), std::pair(serverPid_, serverStart_)})
        if (pid > 0 && start != 0) script += QStringLiteral("; %1 && kill -TERM %2").arg(same(pid, start)).arg(pid);
    QProcess watcher;
    watcher.setProgram(QStringLiteral("/bin/sh"));
    watcher.setArguments({QStringLiteral("-c"), script});
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    endsWithProcess_ = watcher.startDetached();
}

bool VirtualDisplay::screenshot(const QString &pngPath) const {
    if (!available()) return false;
    QProcess shell;
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("DISPLAY=") + name_;
    shell.setEnvironment(env);
    // The root window's pixels as the server holds them. xwd rebuilds the
    // picture window by window once windows carry colormaps of their own (Qt
    // makes one for its visual), from each window's contents, which the
    // server gives black where another window covers them: windows and menus
    // over an earlier window came out black although they are drawn.
    // ImageMagick reads the screen as it is.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("if command -v import >/dev/null; then import -silent -window root \"png:$0\"; "
                                "else xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > \"$0\"; fi"),
                 pngPath});
    return shell.waitForFinished(20000) && shell.exitCode() == 0 && QFile(pngPath).size() > 0;
}

void useTestHome(const QString &home, const QByteArray &resources) {
    const QByteArray base = QFile::encodeName(home);
    for (const char *sub : {"config", "data", "cache", "state", "runtime"}) QDir(home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    if (!resources.isEmpty()) ::setenv("TESSARON_RESOURCES", resources.constData(), 1);
    // The desktop's opener as a bare system has it, finding nothing to open
    // with (xdg-open's own status for that), in front of whatever this
    // machine would start (a browser, a text browser, a mailcap entry, a file
    // manager); a test of what opens puts its own in front of this one.
    QDir(home).mkpath(QStringLiteral("bin"));
    QFile opener(home + QStringLiteral("/bin/xdg-open"));
    if (opener.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        opener.write("#!/bin/sh\nexit 3\n");
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv("PATH", (base + "/bin:" + qgetenv("PATH")).constData(), 1);
    }
    ::unsetenv("BROWSER");
    // Nothing of the desktop session the suite was started from: its display,
    // compositor and bus hold the user's clipboard, tray, portals and file
    // manager. Tests that need a session start their own.
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"})
        ::unsetenv(name);
    // Nor the user's language and formats: the interface in English with
    // plain numbers and dates, as on a bare system; a test of another
    // language asks for it (TESSARON_TEST_LANGUAGE, or a child's own LANG).
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
                             "LC_CTYPE", "LC_PAPER", "LC_MEASUREMENT"})
        ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
}

std::unique_ptr<VirtualDisplay> startTestDisplay(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return nullptr;
    auto display = std::make_unique<VirtualDisplay>(true);
    if (!display->available()) return nullptr;
    ::setenv("DISPLAY", display->name().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    display->endWithProcess();
    return display;
}

} // namespace tessaron::testing
