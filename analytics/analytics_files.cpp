#include "analytics/analytics_files.h"

#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tessaron::analytics_files {

void createFolder(const QString &folder) {
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw core::FileError(ENOTDIR, QStringLiteral("not a folder: %1").arg(clean));
        return;
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean) createFolder(parent);
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        throw core::FileError(err, QStringLiteral("cannot create %1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(err))));
    }
}

void writePrivateFile(const QString &path, const QByteArray &data) {
    createFolder(QFileInfo(path).absolutePath());
    core::writeFileAtomically(path, data, core::FileProtection::Private);
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) {
        const int err = errno;
        throw core::FileError(err, QStringLiteral("cannot protect %1").arg(path));
    }
}

} // namespace tessaron::analytics_files
