#pragma once

#include "knowledge/notes/directory.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tessaron {

// The store's view of a folder handle: the note side's Directory does the
// work, and its failures reach the store as StoreFileError with the same
// case, so the store's recovery paths keep one error type. Copies share
// the descriptor, closed with the last copy.
class StoreDirectory {
  public:
    // Opens a folder path with O_DIRECTORY | O_NOFOLLOW; failure: unavailable.
    static StoreDirectory open(const QString &path);

    int fd() const { return directory_.fd(); }

    // Regular file relative to the folder, at most `limit` bytes (missing,
    // link, not regular or too large: conflict; read error: io).
    QByteArray read(const QString &name, qint64 limit) const;
    // Status without following links; a link counts as existing.
    bool exists(const QString &name) const;
    // Subfolder, created 0700 on request (io), opened without following a
    // link (unsafePath).
    StoreDirectory subdirectory(const QString &name, bool create) const;
    // Through a hidden ".tessaron-pending-" file: replacing, or refusing an
    // existing name (io with EEXIST). The folder is synchronised.
    void writeAtomically(const QByteArray &data, const QString &name, bool replacing) const;
    // The same, written piece by piece as `produce` hands the bytes over.
    void writeAtomically(const std::function<void(const Directory::ByteSink &)> &produce, const QString &name,
                         bool replacing) const;
    // See Directory::replaceFromScratch.
    void replaceFromScratch(const QString &scratch, const std::function<void(const Directory::ByteSink &)> &produce,
                            const QString &name) const;
    // Unlink and synchronise the folder (a missing name: io with ENOENT).
    void remove(const QString &name) const;
    // Hard link of an existing file under a new name (exclusive).
    void link(const QString &from, const QString &to) const;
    void rename(const QString &from, const QString &to) const; // replaces `to`
    // Swaps two existing names in one step; false where the file system
    // cannot (nothing changed then).
    bool exchange(const QString &a, const QString &b) const;
    void sync() const;

  private:
    explicit StoreDirectory(Directory directory) : directory_(std::move(directory)) {}
    Directory directory_;
};

} // namespace tessaron
