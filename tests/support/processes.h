#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/mount.h>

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

} // namespace tessaron::testing
