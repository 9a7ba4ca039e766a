#include "knowledge/store/knowledge_image_blobs.h"

#include "core/content_attachment.h"
#include "core/hashing.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

const QString imagesName = QStringLiteral("images");

bool isHash(const QString &text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

} // namespace

ContentDraftError::ContentDraftError(Case c)
    : Error(QStringLiteral("draft"), c,
            c == invalid    ? QStringLiteral("invalid")
            : c == conflict ? QStringLiteral("conflict")
                            : QStringLiteral("corrupt")) {}

std::optional<QString> ContentDraftError::errorDescription() const {
    switch (errorCase()) {
    case invalid:
        return L10n::knowledge(KnowledgeUIKey::draft_invalid);
    case conflict:
        return L10n::knowledge(KnowledgeUIKey::draft_conflict);
    case corrupt:
        return L10n::knowledge(KnowledgeUIKey::draft_corrupt);
    }
    return std::nullopt;
}

bool KnowledgeImageBlobs::acceptable(const QString &title, const QByteArray &png) {
    return ContentAttachment::acceptable(title, png);
}

QString KnowledgeImageBlobs::store(const QString &title, const QByteArray &png) const {
    if (!acceptable(title, png)) throw ContentDraftError(ContentDraftError::invalid);
    const Directory images = Directory(QDir::cleanPath(directory_)).subdirectory(imagesName, true);
    const QString hash = core::sha256Hex(png);
    const QString name = hash + QStringLiteral(".png");
    if (images.exists(name)) {
        if (images.read(name, imageLimit) != png) throw ContentDraftError(ContentDraftError::corrupt);
    } else {
        images.writeAtomically(png, name, false);
    }
    return hash;
}

void KnowledgeImageBlobs::syncDirectory() const {
    Directory(QDir::cleanPath(directory_)).sync();
}

QByteArray KnowledgeImageBlobs::load(const QString &hash, QHash<QString, QByteArray> &cache) const {
    if (!isHash(hash)) throw ContentDraftError(ContentDraftError::corrupt);
    const auto cached = cache.constFind(hash);
    if (cached != cache.constEnd()) return *cached;
    const Directory images = Directory(QDir::cleanPath(directory_)).subdirectory(imagesName, false);
    const QByteArray bytes = images.read(hash + QStringLiteral(".png"), imageLimit);
    if (core::sha256Hex(bytes) != hash) throw ContentDraftError(ContentDraftError::corrupt);
    cache.insert(hash, bytes);
    return bytes;
}

int KnowledgeImageBlobs::collectUnused(const QSet<QString> &keeping, const QDateTime &cutoff) const {
    const QString root = QDir::cleanPath(directory_);
    struct stat st {};
    if (::lstat((root + u'/' + imagesName).toUtf8().constData(), &st) != 0) return 0;
    const Directory images = Directory(root).subdirectory(imagesName, false);
    const int listFd = ::openat(images.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (listFd >= 0) ::close(listFd);
        throw VaultError::fromErrno(error);
    }
    QStringList names;
    while (dirent *entry = ::readdir(dir)) names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    int removed = 0;
    const qint64 cutoffNanos = cutoff.toMSecsSinceEpoch() * 1'000'000;
    for (const QString &name : std::as_const(names)) {
        if (!name.endsWith(QStringLiteral(".png"))) continue;
        const QString hash = name.chopped(4);
        if (!isHash(hash) || keeping.contains(hash)) continue;
        struct stat file {};
        if (::fstatat(images.fd(), QFile::encodeName(name).constData(), &file, AT_SYMLINK_NOFOLLOW) != 0)
            throw VaultError::fromErrno(errno);
        if (!S_ISREG(file.st_mode)) continue;
        const qint64 modified = qint64(file.st_mtim.tv_sec) * 1'000'000'000 + file.st_mtim.tv_nsec;
        if (modified >= cutoffNanos) continue;
        images.remove(name);
        ++removed;
    }
    return removed;
}

} // namespace tessaron
