#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

namespace tessaron {

// One note file in memory: where it lies (a clean absolute path), its text,
// the SHA-256 of the bytes as read and the file's modification time.
struct NoteDocument {
    QString url;
    QString markdown;
    QString fingerprint;
    QDateTime modifiedAt;

    bool operator==(const NoteDocument &) const = default;

    static QString hash(const QByteArray &bytes);
    // A note not yet on disk, in a fresh "摘录-<id>" folder of the root.
    static NoteDocument unwritten(const QUuid &id, const QString &root, const QString &templateText);
    // The same id for the same (cleaned) path on every run.
    static QUuid stableID(const QString &url);

    // The text without its front matter block, CR LF as LF.
    QString body() const;
    // The first "# " line of the body, or the file name without extension.
    QString title() const;
};

} // namespace tessaron
