#pragma once

// A knowledge folder on a drive or share that is no longer mounted is still a
// folder (the empty mount point, often writable): a scan of it finds nothing,
// as in a new knowledge base. The mount its notes were last found on is
// remembered, so that a folder whose mount has gone is told apart.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessaron {

// The mount point holding `path` (absolute) in a mountinfo table: the deepest
// mount point that is the path or one of its ancestors.
std::optional<QString> mountPointHolding(const QString &path, const QByteArray &mountinfo);

// Whether `mountPoint` is one of the table's mount points.
bool isMountPoint(const QString &mountPoint, const QByteArray &mountinfo);

// This process's mount table (/proc/self/mountinfo); empty when unreadable.
QByteArray currentMountTable();

// Per knowledge folder, the mount its notes were last found on, kept in one
// small file. Used from one thread at a time (the scan's queue).
class KnownFolderMount {
  public:
    explicit KnownFolderMount(QString file) : file_(std::move(file)) {}

    // After a scan of `root`: a scan that found notes remembers the folder's
    // mount point; one that found none returns the mount point the notes were
    // found on when it is no longer mounted (the drive or share is gone), and
    // nothing otherwise. A table that could not be read says nothing.
    std::optional<QString> afterScan(const QString &root, bool foundNotes, const QByteArray &mountinfo);

  private:
    QString file_;
};

} // namespace tessaron
