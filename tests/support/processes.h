#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace tessaron::testing
