#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessaron::core {

// Failures of the file helpers. `code` is the errno value when the system
// reported one, otherwise one of the negative reasons below.
class FileError : public Error {
  public:
    enum Reason { SymbolicLink = -1, TooLarge = -2, NotRegular = -3, Missing = -4 };
    FileError(int code, QString message) : Error(QStringLiteral("file"), code, std::move(message)) {}
};

enum class FileProtection { Private, Shared }; // 0600 / 0644

// Writes all `size` bytes to the open file, again after interruptions; false
// with errno set when the system refuses (EIO when a write takes nothing).
bool writeAll(int fd, const char *data, qint64 size);

// Writes `data` to `path` atomically: a hidden ".tessaron-" temporary of
// bounded name length in the same folder, write, fsync, rename, fsync of the
// folder. On failure the temporary is removed, the old file is left as it
// was, and FileError is thrown. The first write of the process into a folder
// also removes stale temporaries (older than a minute) that killed writers
// left there.
void writeFileAtomically(const QString &path, const QByteArray &data,
                         FileProtection protection = FileProtection::Private);

// Creates the folder (and missing parents) with mode 0700 and tightens an
// existing one (not its parents) to 0700. Refuses a symbolic link in the
// last component.
void ensurePrivateDirectory(const QString &path);

// Reads a regular file, refusing symbolic links (with O_NOFOLLOW) and
// anything larger than `maxBytes`, checked before any byte is read.
QByteArray readFileLimited(const QString &path, qint64 maxBytes);

// True when the path itself (not its target) is a symbolic link.
bool isSymbolicLink(const QString &path);

// Removes a folder tree (or a single file or link) without following
// symbolic links inside it, however deep it goes. Folders without the
// owner's rights get them back so that their contents can go. False when
// something stays; `leftBehind` then names what could not be removed.
bool removeTree(const QString &path, QStringList *leftBehind = nullptr);

// The hidden name `prefix` + `name` of a file that goes with a user's file,
// kept within the system's 255-byte limit: where it would not fit, the
// SHA-256 of the name takes the name's place, which keeps it unique.
QString hiddenNameFor(const QString &prefix, const QString &name);

// Whether a name is one of the hidden temporaries our writers make and
// rename away (".tessaron-" or ".tovik-" names); names that carry state a
// later step recovers (a trashed note, a note's previous text, a deletion
// under way) are not.
bool isOwnTemporaryName(const char *name);

// Removes `name` from the open folder when it is such a temporary, a regular
// file (never through a link) last changed more than `olderThanSeconds` ago.
bool removeStaleTemporary(int folderFd, const char *name, qint64 olderThanSeconds);

// Removes the temporaries above that killed writers left in the open folder:
// regular files only, never through a link, last changed more than
// `olderThanSeconds` ago. Returns how many went.
int sweepStaleTemporaries(int folderFd, qint64 olderThanSeconds);

} // namespace tessaron::core
