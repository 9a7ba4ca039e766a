#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>

namespace tessaron::testing {

// Whether a process has ended: gone, or a zombie nobody has reaped yet.
// Inline, as some display tests build the display helper from source.
inline bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which may itself hold ") ".
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// When a process started, in clock ticks after boot; 0 where it is gone. With
// its id it names one process: on a busy machine ids come back within seconds,
// so a process that was started detached is signalled only while both match.
inline quint64 processStart(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return 0;
    // The fields after the name start at the state (the third); the start time is the 22nd.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

inline void signalIfSame(qint64 pid, quint64 start, int signal) {
    if (start != 0 && processStart(pid) == start) ::kill(static_cast<pid_t>(pid), signal);
}

// Detaches the document portal's FUSE mount under a test's runtime folder:
// a mount whose server was killed stays until then, and the folder with it.
// Without the right to, the FUSE helper does it for its user.
inline void detachDocumentMount(const QString &runtime) {
    if (runtime.isEmpty()) return;
    const QString documents = runtime + QStringLiteral("/doc");
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return;
    const QByteArray wanted = QFile::encodeName(documents);
    bool mounted = false;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 1 && fields[1] == wanted) mounted = true;
    }
    if (mounted && ::umount2(wanted.constData(), MNT_DETACH) != 0)
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), documents});
}

// Every thread's stack of a running process, printed into the test's log:
// a program that hangs says where it stood. Quiet where gdb is missing.
inline void printStacks(qint64 pid) {
    if (pid <= 0 || processEnded(pid)) return;
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::ForwardedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
    if (gdb.waitForStarted(5000)) gdb.waitForFinished(60000);
}

// For a child's modifier: a crash leaves its core, so that the test can say
// where the program stood (the machine's core pattern decides where it goes).
inline void allowCoreDumps() {
    struct rlimit unlimited {
        RLIM_INFINITY, RLIM_INFINITY
    };
    ::setrlimit(RLIMIT_CORE, &unlimited);
}

// The stacks in a core a crashed `program` left in `folder` (where the
// machine's pattern puts plain "core" files), printed into the test's log;
// the core is removed after.
inline void printCoreStacks(const QString &program, const QString &folder) {
    const QString core = folder + QStringLiteral("/core");
    if (!QFile::exists(core)) return;
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::ForwardedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-ex"),
                                      QStringLiteral("thread apply all bt 30"), program, core});
    if (gdb.waitForStarted(5000)) gdb.waitForFinished(60000);
    QFile::remove(core);
}

} // namespace tessaron::testing
