#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>

namespace tessaron::core {

// Failures of the file helpers. `code` is the errno value when the system
// reported one, otherwise one of the negative reasons below.
class FileError : public Error {
  public:
    enum Reason { SymbolicLink = -1, TooLarge = -2, NotRegular = -3, Missing = -4 };
    FileError(int code, QString message) : Error(QStringLiteral("file"), code, std::move(message)) {}
};

enum class FileProtection { Private, Shared }; // 0600 / 0644

// Writes `data` to `path` atomically: a hidden ".tessaron-" temporary in the
// same folder, write, fsync, rename, fsync of the folder. On failure the
// temporary is removed, the old file is left as it was, and FileError is thrown.
void writeFileAtomically(const QString &path, const QByteArray &data,
                         FileProtection protection = FileProtection::Private);

// Creates the folder (and missing parents) with mode 0700 and tightens an
// existing one to 0700. Refuses a symbolic link in the last component.
void ensurePrivateDirectory(const QString &path);

// Reads a regular file, refusing symbolic links (with O_NOFOLLOW) and
// anything larger than `maxBytes`, checked before any byte is read.
QByteArray readFileLimited(const QString &path, qint64 maxBytes);

// True when the path itself (not its target) is a symbolic link.
bool isSymbolicLink(const QString &path);

// Removes a folder tree without following symbolic links inside it.
bool removeTree(const QString &path);

} // namespace tessaron::core
