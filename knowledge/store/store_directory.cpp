#include "knowledge/store/store_directory.h"

#include "knowledge/notes/vault_error.h"
#include "knowledge/store/workspace_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron {
namespace {

QByteArray encoded(const QString &name) {
    return QFile::encodeName(name);
}

[[noreturn]] void ioError(int error, const QString &what) {
    throw StoreFileError(StoreFileError::io, error,
                         QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(error))));
}

// Runs a Directory operation and hands its failure on as the store's error.
template <typename F> auto translated(F &&operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const VaultError &e) {
        switch (e.errorCase()) {
        case VaultError::io:
            ioError(e.errorNumber(), e.message());
        case VaultError::invalidImage:
            throw StoreFileError(StoreFileError::invalidImage);
        case VaultError::unavailable:
            throw StoreFileError(StoreFileError::unavailable);
        case VaultError::unsafePath:
            throw StoreFileError(StoreFileError::unsafePath);
        case VaultError::conflict:
        case VaultError::invalidTitle:
            throw StoreFileError(StoreFileError::conflict);
        }
        throw StoreFileError(StoreFileError::conflict);
    } catch (const NoteDocumentError &) {
        throw StoreFileError(StoreFileError::conflict);
    }
}

} // namespace

StoreDirectory StoreDirectory::open(const QString &path) {
    return translated([&] { return StoreDirectory(Directory(path)); });
}

QByteArray StoreDirectory::read(const QString &name, qint64 limit) const {
    return translated([&] { return directory_.read(name, limit); });
}

bool StoreDirectory::exists(const QString &name) const {
    return translated([&] { return directory_.exists(name); });
}

StoreDirectory StoreDirectory::subdirectory(const QString &name, bool create) const {
    return translated([&] { return StoreDirectory(directory_.subdirectory(name, create)); });
}

void StoreDirectory::writeAtomically(const QByteArray &data, const QString &name, bool replacing) const {
    translated([&] { directory_.writeAtomically(data, name, replacing); });
}

void StoreDirectory::writeAtomically(const std::function<void(const Directory::ByteSink &)> &produce,
                                     const QString &name, bool replacing) const {
    translated([&] { directory_.writeAtomically(produce, name, replacing); });
}

void StoreDirectory::replaceFromScratch(const QString &scratch,
                                        const std::function<void(const Directory::ByteSink &)> &produce,
                                        const QString &name) const {
    translated([&] { directory_.replaceFromScratch(scratch, produce, name); });
}

void StoreDirectory::remove(const QString &name) const {
    translated([&] { directory_.remove(name); });
}

void StoreDirectory::link(const QString &from, const QString &to) const {
    if (!Directory::isPlainName(from) || !Directory::isPlainName(to)) throw StoreFileError(StoreFileError::unsafePath);
    if (::linkat(fd(), encoded(from).constData(), fd(), encoded(to).constData(), 0) != 0)
        ioError(errno, QStringLiteral("link"));
}

void StoreDirectory::rename(const QString &from, const QString &to) const {
    if (!Directory::isPlainName(from) || !Directory::isPlainName(to)) throw StoreFileError(StoreFileError::unsafePath);
    if (::renameat(fd(), encoded(from).constData(), fd(), encoded(to).constData()) != 0)
        ioError(errno, QStringLiteral("rename"));
}

bool StoreDirectory::exchange(const QString &a, const QString &b) const {
    if (!Directory::isPlainName(a) || !Directory::isPlainName(b)) throw StoreFileError(StoreFileError::unsafePath);
    if (::syscall(SYS_renameat2, fd(), encoded(a).constData(), fd(), encoded(b).constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) return false;
    ioError(errno, QStringLiteral("exchange"));
}

void StoreDirectory::sync() const {
    translated([&] { directory_.sync(); });
}

} // namespace tessaron
