#include "vault/import/vault_directory_source.h"
#include "vault/store/vault_crypto.h"

#include "vault/store/secret_bytes.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron::vault {

QString VaultSourceError::name(Kind kind) {
    switch (kind) {
    case changed:
        return QStringLiteral("changed");
    case unavailable:
        return QStringLiteral("unavailable");
    case notLocal:
        return QStringLiteral("notLocal");
    }
    return QStringLiteral("unknown");
}

QString VaultSourceError::userText() const {
    switch (kind_) {
    case changed:
        return L10n::vault(VaultUIKey::import_changed);
    case unavailable:
        return L10n::vault(VaultUIKey::import_invalidSource);
    case notLocal:
        return L10n::vault(VaultUIKey::import_localRequired);
    }
    return {};
}

namespace VaultDirectorySource {

namespace {

[[noreturn]] void fail(VaultSourceError::Kind kind) {
    throw VaultSourceError(kind);
}

VaultSourceIdentity identityOf(const struct stat &st) {
    return {qint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
            qint64(st.st_mtim.tv_nsec)};
}

int openNoLinks(const QString &path) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, QFile::encodeName(path).constData(), &how, sizeof how));
}

bool isCloudPath(const QString &path) {
    for (const char *part : {"/Library/CloudStorage", "/Library/Mobile Documents"}) {
        const QString p = QString::fromLatin1(part);
        if (path.contains(p + u'/') || path.endsWith(p)) return true;
    }
    return false;
}

QUuid itemId(const VaultSourceIdentity &root, const QString &path, const VaultSourceIdentity &file) {
    const QByteArray line = QStringLiteral("vault-import-1|%1|%2|%3|%4|%5|%6|%7|%8")
                                .arg(root.device)
                                .arg(root.inode)
                                .arg(path)
                                .arg(file.device)
                                .arg(file.inode)
                                .arg(file.size)
                                .arg(file.seconds)
                                .arg(file.nanoseconds)
                                .toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    crypto::requireLibrary();
    EVP_Digest(line.constData(), std::size_t(line.size()), digest, &size, EVP_sha256(), nullptr);
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(digest), 16));
}

// The file browser's order: runs of digits by value, letter case ignored.
int naturalCompare(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            const QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
            const qsizetype za = na.size() - QString(na).remove(QRegularExpression(QStringLiteral("^0+"))).size();
            const qsizetype zb = nb.size() - QString(nb).remove(QRegularExpression(QStringLiteral("^0+"))).size();
            const QString ta = na.mid(za), tb = nb.mid(zb);
            if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
            if (const int c = ta.compare(tb); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        const int c = QString::compare(QString(a[i]), QString(b[j]), Qt::CaseInsensitive);
        if (c != 0) return c;
        ++i;
        ++j;
    }
    return (a.size() - i) < (b.size() - j) ? -1 : (a.size() - i) > (b.size() - j) ? 1 : 0;
}

struct Scan {
    VaultImportPlan &plan;
    int folderDepth;
    std::stop_token stop;
    int entries = 0;
    bool stopped = false;
    qint64 totalBytes = 0;

    void issue(const QStringList &components, VaultUIKey reason) {
        plan.skipped.append({components.join(u'/'), L10n::vault(reason)});
    }

    void directory(int fd, const QStringList &components) {
        if (stop.stop_requested()) throw VaultCancelled();
        const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!stream) {
            if (copy >= 0) ::close(copy);
            fail(VaultSourceError::unavailable);
        }
        struct Closer {
            DIR *d;
            ~Closer() { ::closedir(d); }
        } closer{stream};
        if (stopped) return;
        while (true) {
            errno = 0;
            const dirent *entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0) issue(components, VaultUIKey::import_incompleteDirectory);
                return;
            }
            if (stop.stop_requested()) throw VaultCancelled();
            const QString name = QString::fromUtf8(entry->d_name);
            if (name == u"." || name == u"..") continue;
            if (++entries > kMaximumEntries) {
                plan.skipped.append(
                    {L10n::vault(VaultUIKey::import_remainingItems), L10n::vault(VaultUIKey::import_scanLimit)});
                stopped = true;
                return;
            }
            const QStringList here = components + QStringList{name};
            visit(fd, entry->d_name, name, here);
            if (stopped) return;
        }
    }

    void visit(int fd, const char *rawName, const QString &name, const QStringList &here) {
        struct stat st {};
        if (name.startsWith(u'.')) return issue(here, VaultUIKey::import_hidden);
        if (::fstatat(fd, rawName, &st, AT_SYMLINK_NOFOLLOW) != 0) return issue(here, VaultUIKey::import_cannotRead);
        if (qint64(st.st_dev) != plan.rootIdentity.device) return issue(here, VaultUIKey::import_crossVolume);
        if (S_ISLNK(st.st_mode)) return issue(here, VaultUIKey::import_symlink);
        if (S_ISDIR(st.st_mode)) {
            if (isCloudPath(plan.root + u'/' + here.join(u'/'))) return issue(here, VaultUIKey::import_cloudFolder);
            if (here.size() >= folderDepth) return issue(here, VaultUIKey::import_depthLimit);
            try {
                VaultFolder::validatedName(name);
            } catch (const VaultFolderError &) {
                return issue(here, VaultUIKey::import_folderNameInvalid);
            }
            const int inner = ::openat(fd, rawName, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
            if (inner < 0) return issue(here, VaultUIKey::import_directoryUnreadable);
            struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{inner};
            directory(inner, here);
            return;
        }
        if (S_ISREG(st.st_mode)) {
            if (st.st_size > VaultStore::maximumFileBytes) return issue(here, VaultUIKey::import_fileSizeLimit);
            if (plan.items.size() >= vault_index::kMaximumRecords ||
                totalBytes > VaultStore::maximumTotalBytes - st.st_size) {
                issue(here, VaultUIKey::import_batchLimit);
                stopped = true;
                return;
            }
            totalBytes += st.st_size;
            const VaultSourceIdentity identity = identityOf(st);
            plan.items.append({itemId(plan.rootIdentity, here.join(u'/'), identity), here, identity});
            return;
        }
        issue(here, VaultUIKey::import_specialFile);
    }
};

} // namespace

bool isPreviewImageExtension(const QString &ext) {
    static const QStringList set{QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                 QStringLiteral("heic"), QStringLiteral("tif"), QStringLiteral("tiff")};
    return set.contains(ext);
}

void requireLocal(const QString &path) {
    if (isCloudPath(path)) fail(VaultSourceError::notLocal);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_PATH);
    if (fd < 0) fail(VaultSourceError::unavailable);
    const bool local = isLocalVolume(fd);
    ::close(fd);
    if (!local) fail(VaultSourceError::notLocal);
}

VaultImportPlan makePlan(const QString &folder, int folderDepth, std::stop_token stop) {
    if (stop.stop_requested()) throw VaultCancelled();
    const QString standard =
        QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : QDir::current().absoluteFilePath(folder));
    struct stat seen {};
    if (::lstat(QFile::encodeName(standard).constData(), &seen) != 0 || !S_ISDIR(seen.st_mode))
        fail(VaultSourceError::unavailable);
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(standard).constData(), resolved)) fail(VaultSourceError::unavailable);
    const QString root = QFile::decodeName(resolved);
    requireLocal(root);
    const int fd = openNoLinks(root);
    if (fd < 0) fail(VaultSourceError::unavailable);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        fail(VaultSourceError::changed);
    const QString name = VaultFolder::validatedName(QFileInfo(standard).fileName());
    if (folderDepth < 1) throw VaultFolderError(VaultFolderError::invalidHierarchy);
    VaultImportPlan plan{root, identityOf(opened), name, {}, {}};
    Scan scan{plan, folderDepth, stop};
    scan.directory(fd, {});
    std::stable_sort(plan.items.begin(), plan.items.end(), [&](const VaultImportItem &a, const VaultImportItem &b) {
        return naturalCompare(a.components.join(u'/'), b.components.join(u'/')) < 0;
    });
    return plan;
}

std::unique_ptr<VaultFileSource> openItem(const VaultImportItem &item, const VaultImportPlan &plan) {
    if (item.components.isEmpty()) fail(VaultSourceError::unavailable);
    for (const QString &c : item.components)
        if (c.isEmpty() || c == u"." || c == u".." || c.contains(u'/')) fail(VaultSourceError::unavailable);
    requireLocal(plan.root);
    int fd = openNoLinks(plan.root);
    if (fd < 0) fail(VaultSourceError::unavailable);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || qint64(st.st_dev) != plan.rootIdentity.device ||
        quint64(st.st_ino) != plan.rootIdentity.inode) {
        ::close(fd);
        fail(VaultSourceError::changed);
    }
    for (qsizetype i = 0; i < item.components.size(); ++i) {
        const bool last = i == item.components.size() - 1;
        const QByteArray name = QFile::encodeName(item.components[i]);
        struct stat entry {};
        const bool ok = ::fstatat(fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (last ? S_ISREG(entry.st_mode) : S_ISDIR(entry.st_mode));
        const int next = ok ? ::openat(fd, name.constData(),
                                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY))
                            : -1;
        ::close(fd);
        if (next < 0) fail(VaultSourceError::unavailable);
        fd = next;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size > VaultStore::maximumFileBytes ||
        !(identityOf(file) == item.identity))
        fail(VaultSourceError::changed);
    return std::make_unique<VaultFileSource>(fd);
}

ImagePayload imagePayload(const VaultImportItem &item, const VaultImportPlan &plan) {
    const auto source = openItem(item, plan);
    if (source->byteCount() > kImageBytes) throw VaultError(VaultError::limit);
    QByteArray buffer;
    struct Wipe {
        QByteArray &b;
        ~Wipe() {
            if (!b.isEmpty()) vault::wipe(b.data(), std::size_t(b.size()));
        }
    } wipe{buffer};
    buffer.reserve(source->byteCount());
    for (qint64 o = 0; o < source->byteCount() || o == 0; o += VaultFileSource::kMaximumRead) {
        QByteArray piece = source->read(o, std::min(VaultFileSource::kMaximumRead, source->byteCount() - o));
        buffer += piece;
        if (!piece.isEmpty()) vault::wipe(piece.data(), std::size_t(piece.size()));
        if (source->byteCount() == 0) break;
    }
    source->validate();
    PrivateVaultImageWorker::requireReader(buffer);
    const QImage image = PrivateVaultImageWorker::decode(buffer);
    if (image.isNull())
        throw VaultUnreadablePictureError(item.components.isEmpty() ? QString() : item.components.last());
    ImagePayload payload{PrivateVaultImageWorker::encodePNG(image), image.width(), image.height()};
    return payload;
}

} // namespace VaultDirectorySource
} // namespace tessaron::vault
