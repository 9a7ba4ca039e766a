#pragma once

// What the kernel says of a process in /proc/<pid>/stat.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

namespace tessaron::core {

// The fields after the command's name (which may hold spaces, never a ')'),
// the process's state first: [0] state, [1] parent, [11] user and [12]
// system time in clock ticks, [19] start time. None where the process is
// gone or the line cannot be read.
inline std::optional<QList<QByteArray>> processStatFields(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size()) return std::nullopt;
    return line.mid(close + 2).trimmed().split(' ');
}

} // namespace tessaron::core
