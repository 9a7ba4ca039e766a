#pragma once

#include <QString>

namespace tessaron::analytics_files {

// Creates `folder` and its missing parents with mode 0700; folders that
// already exist keep their permissions. Throws core::FileError.
void createFolder(const QString &folder);

// Writes `data` atomically (temporary, fsync, rename) into a folder created
// as above and leaves the file at mode 0600. Throws core::FileError.
void writePrivateFile(const QString &path, const QByteArray &data);

} // namespace tessaron::analytics_files
