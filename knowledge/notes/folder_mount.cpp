#include "knowledge/notes/folder_mount.h"

#include "core/files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessaron {

namespace {

// Mountinfo writes space, tab, newline and backslash in paths as octal escapes.
QString unescaped(const QByteArray &field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

// The mount point (fifth field) of every line of the table.
QStringList mountPoints(const QByteArray &mountinfo) {
    QStringList points;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 5 && !fields[4].isEmpty()) points << QDir::cleanPath(unescaped(fields[4]));
    }
    return points;
}

bool holds(const QString &mountPoint, const QString &path) {
    if (mountPoint == QLatin1String("/") || mountPoint == path) return true;
    return path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/');
}

// The folder as the mount table names it: links in its parents resolved.
QString tablePath(const QString &root) {
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? root : canonical);
}

constexpr qint64 kMaxFileBytes = 64 * 1024;

} // namespace

std::optional<QString> mountPointHolding(const QString &path, const QByteArray &mountinfo) {
    const QString clean = QDir::cleanPath(path);
    std::optional<QString> best;
    for (const QString &point : mountPoints(mountinfo))
        if (holds(point, clean) && (!best || point.size() > best->size())) best = point;
    return best;
}

bool isMountPoint(const QString &mountPoint, const QByteArray &mountinfo) {
    return mountPoints(mountinfo).contains(QDir::cleanPath(mountPoint));
}

QByteArray currentMountTable() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

std::optional<QString> KnownFolderMount::afterScan(const QString &root, bool foundNotes, const QByteArray &mountinfo) {
    if (mountinfo.isEmpty()) return std::nullopt;
    const QString path = tablePath(root);
    QJsonObject known;
    try {
        known = QJsonDocument::fromJson(core::readFileLimited(file_, kMaxFileBytes)).object();
    } catch (const core::FileError &) {
        // Nothing remembered yet, or a damaged file: as if nothing were.
    }
    const bool sameFolder = known.value(QStringLiteral("folder")).toString() == path;
    const QString knownPoint = sameFolder ? known.value(QStringLiteral("mountPoint")).toString() : QString();
    if (foundNotes) {
        const std::optional<QString> point = mountPointHolding(path, mountinfo);
        if (!point || (sameFolder && knownPoint == *point)) return std::nullopt;
        QJsonObject record{{QStringLiteral("folder"), path}, {QStringLiteral("mountPoint"), *point}};
        try {
            core::writeFileAtomically(file_, QJsonDocument(record).toJson(QJsonDocument::Compact));
        } catch (const core::FileError &) {
            // Only the telling apart of a later missing drive depends on it.
        }
        return std::nullopt;
    }
    // The notes were on a mount of their own that the folder no longer lies on.
    if (knownPoint.isEmpty() || knownPoint == QLatin1String("/") || !holds(knownPoint, path) ||
        isMountPoint(knownPoint, mountinfo))
        return std::nullopt;
    return knownPoint;
}

} // namespace tessaron
