#include "library/store/library_store.h"

#include "imaging/image_encoding.h"
#include "imaging/png_encoder.h"
#include "core/files.h"
#include "core/hashing.h"
#include "core/json_coding.h"
#include "core/leaf_pool.h"
#include "core/text.h"

#include <QBuffer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

QByteArray encoded(const QString &path) {
    return QFile::encodeName(path);
}

// lstat: does anything (a link included) stand at the path?
bool pathExists(const QString &path) {
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// Tightens the library folder to 0700 where that is possible. A folder that
// cannot be changed (a read-only mount, another owner's copy) is still read:
// reading needs no write, and the writes later fail with their own sentence.
void protectFolder(const QString &directory) {
    struct stat st {};
    if (::lstat(encoded(directory).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700 &&
        ::chmod(encoded(directory).constData(), 0700) != 0 && (errno == EROFS || errno == EPERM || errno == EACCES))
        return;
    core::ensurePrivateDirectory(directory);
}

void removeIfPresent(const QString &path) {
    if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT)
        throw core::FileError(errno, QStringLiteral("cannot remove %1").arg(path));
}

QDateTime nowSeconds() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
}

// A stored file name we may touch: one path component ending in ".png".
bool isSafeImageName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && name.endsWith(QLatin1String(".png")) && !name.contains(QChar(0));
}

LibraryEntry *findSettled(LibraryEntries &entries, const QUuid &id) {
    for (LibraryEntry &e : entries)
        if (e.id == id && !e.deletedAt && !e.vaultTransferID) return &e;
    return nullptr;
}

} // namespace

namespace {
QByteArray encodeLibraryPNG(const QImage &image, png::Helpers helpers) {
    if (image.isNull()) throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("no image"));
    QByteArray data = png::encode(image, helpers);
    if (data.isEmpty()) throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("cannot encode PNG"));
    return data;
}
} // namespace

QByteArray encodeLibraryPNG(const QImage &image) {
    return encodeLibraryPNG(image, png::Helpers::leafPool);
}

LibraryImageFiles makeLibraryImageFiles(const QImage &image, bool alone) {
    const png::Helpers helpers = alone ? png::Helpers::none : png::Helpers::leafPool;
    const auto derive = [image, helpers](LibraryImageFiles &out) {
        out.hash = differenceHash(image);
        const QSize thumbSize = libraryThumbnailSize(image.size());
        const QImage thumbnail = thumbSize == image.size()
                                     ? image
                                     : image.scaled(thumbSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!thumbnail.isNull()) out.thumbnail = encodeLibraryPNG(thumbnail, helpers);
    };
    LibraryImageFiles files;
    if (alone) {
        derive(files);
        files.png = encodeLibraryPNG(image, helpers);
    } else {
        // The thumbnail and the difference hash are made while the image
        // encodes: the encoding is most of an archive's time.
        QFuture<LibraryImageFiles> derived = QtConcurrent::run([derive] {
            LibraryImageFiles out;
            derive(out);
            return out;
        });
        files.png = encodeLibraryPNG(image, helpers);
        LibraryImageFiles made = derived.result();
        files.hash = std::move(made.hash);
        files.thumbnail = std::move(made.thumbnail);
    }
    files.digest = core::sha256Hex(files.png);
    return files;
}

QString differenceHash(const QImage &image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return QStringLiteral("0");
    // Area-averaged 9 x 8 grey bitmap; large images are first halved cheaply.
    QImage source = image;
    while (source.width() > 288 && source.height() > 256)
        source = source.scaled(source.width() / 2, source.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage small = source.convertToFormat(QImage::Format_ARGB32)
                             .scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    if (small.width() != 9 || small.height() != 8) return QStringLiteral("0");
    quint64 bits = 0;
    for (int r = 0; r < 8; ++r) {
        const auto *row = reinterpret_cast<const QRgb *>(small.constScanLine(r));
        for (int c = 0; c < 8; ++c) {
            // Over black, as drawing into an opaque grey bitmap does.
            const auto grey = [](QRgb p) { return qGray(p) * qAlpha(p) / 255; };
            if (grey(row[c]) > grey(row[c + 1])) bits |= quint64(1) << (8 * r + c);
        }
    }
    return QString::number(bits, 16).toUpper();
}

QSize libraryThumbnailSize(const QSize &size) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= 240) return size;
    const double factor = 240.0 / longer;
    return QSize(std::max(1, int(std::lround(size.width() * factor))),
                 std::max(1, int(std::lround(size.height() * factor))));
}

QString LibraryStore::path(const QString &name) const {
    return directory_ + QLatin1Char('/') + name;
}

LibraryEntries LibraryStore::items() const {
    std::lock_guard guard(lock_);
    return items_;
}

bool LibraryStore::isLoaded() const {
    std::lock_guard guard(lock_);
    return loaded_;
}

LibraryEntries LibraryStore::visibleSnapshot() const {
    std::lock_guard guard(snapshotLock_);
    return visible_;
}

std::optional<LibraryEntry> LibraryStore::visibleEntry(const QUuid &id) const {
    std::lock_guard guard(snapshotLock_);
    for (const LibraryEntry &e : visible_)
        if (e.id == id) return e;
    return std::nullopt;
}

LibraryEntries LibraryStore::deletedSnapshot() const {
    std::lock_guard guard(snapshotLock_);
    return deleted_;
}

void LibraryStore::setItems(LibraryEntries entries) {
    std::lock_guard guard(lock_);
    LibraryEntries visible, deleted;
    for (const LibraryEntry &e : entries) (e.deletedAt ? deleted : visible).push_back(e);
    std::stable_sort(deleted.begin(), deleted.end(),
                     [](const LibraryEntry &a, const LibraryEntry &b) { return *a.deletedAt > *b.deletedAt; });
    items_ = std::move(entries);
    std::lock_guard snap(snapshotLock_);
    visible_ = std::move(visible);
    deleted_ = std::move(deleted);
}

bool LibraryStore::loadIndex() {
    std::lock_guard guard(lock_);
    if (loaded_) return false;
    protectFolder(directory_);
    const QString index = path(indexName());
    const QString backup = path(backupName());
    const bool indexExists = pathExists(index);
    if (!indexExists && !pathExists(backup)) {
        loaded_ = true;
        retryPendingRemovals();
        return false;
    }
    std::exception_ptr first;
    try {
        LibraryEntries entries = LibraryIndex::decode(core::readFileLimited(index, kMaximumIndexBytes));
        setItems(std::move(entries));
        loaded_ = true;
        retryPendingRemovals();
        return false;
    } catch (...) {
        first = std::current_exception();
    }
    QByteArray backupBytes;
    LibraryEntries backupEntries;
    try {
        backupBytes = core::readFileLimited(backup, kMaximumIndexBytes);
        backupEntries = LibraryIndex::decode(backupBytes);
    } catch (...) {
        std::rethrow_exception(first);
    }
    // The unreadable index is kept aside before the backup replaces it.
    const QString corrupt = QStringLiteral("index-corrupt-%1.json").arg(core::uuidString(QUuid::createUuid()));
    if (indexExists) core::writeFileAtomically(path(corrupt), core::readFileLimited(index, kMaximumIndexBytes));
    core::writeFileAtomically(index, backupBytes);
    setItems(std::move(backupEntries));
    loaded_ = true;
    retryPendingRemovals();
    return true;
}

namespace {

// "<UUID>.png" as the store names its images (thumbnails end in "@240.png").
bool isStoredImageName(const QString &name) {
    if (!name.endsWith(QLatin1String(".png"))) return false;
    const QString base = name.chopped(4);
    return base.size() == 36 && !QUuid::fromString(base).isNull();
}

} // namespace

LibraryEntries LibraryStore::rebuildIndexFromImages() {
    std::lock_guard guard(lock_);
    protectFolder(directory_);
    QStringList names = QDir(directory_).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString &n) { return !isStoredImageName(n); }),
                names.end());
    // Pictures are read and measured on the pool; only files that decode become entries.
    const auto rebuilt = QtConcurrent::blockingMapped<std::vector<std::optional<LibraryEntry>>>(
        &core::leafPool(), names, [this](const QString &name) -> std::optional<LibraryEntry> {
            const QString imagePath = path(name);
            struct stat st {};
            if (::lstat(encoded(imagePath).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
            QByteArray png;
            try {
                png = core::readFileLimited(imagePath, kMaximumImageBytes);
            } catch (const std::exception &) {
                return std::nullopt;
            }
            const QImage image = QImage::fromData(png, "PNG");
            if (image.isNull()) return std::nullopt;
            LibraryEntry entry;
            entry.id = QUuid::createUuid();
            entry.file = name;
            entry.thumb = name.chopped(4) + QStringLiteral("@240.png");
            entry.createdAt = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
            entry.width = image.width();
            entry.height = image.height();
            entry.hash = differenceHash(image);
            entry.pinCount = 1;
            entry.digest = core::sha256Hex(png);
            entry.title = entry.displayTitle();
            entry.titleOrigin = LibraryTitleOrigin::defaultOrigin;
            const QString thumbPath = path(entry.thumb);
            if (!pathExists(thumbPath)) {
                try {
                    const QSize size = libraryThumbnailSize(image.size());
                    core::writeFileAtomically(
                        thumbPath, encodeLibraryPNG(size == image.size() ? image
                                                                         : image.scaled(size, Qt::IgnoreAspectRatio,
                                                                                        Qt::SmoothTransformation)));
                } catch (const std::exception &) {
                    // The grid draws from the full image when the thumbnail is missing.
                }
            }
            return entry;
        });
    LibraryEntries entries;
    for (const auto &entry : rebuilt)
        if (entry) entries.push_back(*entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LibraryEntry &a, const LibraryEntry &b) { return a.createdAt > b.createdAt; });
    // The damaged files are kept aside, never overwritten.
    for (const QString &name : {indexName(), backupName()}) {
        const QString file = path(name);
        if (!pathExists(file)) continue;
        const QString corrupt = QStringLiteral("index-corrupt-%1.json").arg(core::uuidString(QUuid::createUuid()));
        if (::rename(encoded(file).constData(), encoded(path(corrupt)).constData()) != 0)
            throw core::FileError(errno, QStringLiteral("cannot keep %1 aside").arg(file));
    }
    writeIndexFiles(LibraryIndex::encode(entries));
    setItems(entries);
    loaded_ = true;
    retryPendingRemovals();
    return entries;
}

void LibraryStore::saveIndex(const LibraryEntries &entries) {
    std::lock_guard guard(lock_);
    const QByteArray bytes = LibraryIndex::encode(entries);
    const QString index = path(indexName());
    if (pathExists(index))
        core::writeFileAtomically(path(backupName()), core::readFileLimited(index, kMaximumIndexBytes));
    core::writeFileAtomically(index, bytes);
    setItems(entries);
}

void LibraryStore::refreshBackupFromIndex() {
    core::writeFileAtomically(path(backupName()), core::readFileLimited(path(indexName()), kMaximumIndexBytes));
}

void LibraryStore::writeIndexFiles(const QByteArray &bytes) {
    core::writeFileAtomically(path(backupName()), bytes);
    core::writeFileAtomically(path(indexName()), bytes);
}

void LibraryStore::recordPendingRemovals(const QStringList &names) {
    QStringList all = names;
    try {
        const QJsonDocument doc =
            QJsonDocument::fromJson(core::readFileLimited(path(pendingRemovalsName()), 16 * 1024 * 1024));
        for (const QJsonValue &v : doc.array())
            if (v.isString() && !all.contains(v.toString())) all.append(v.toString());
    } catch (const std::exception &) {
        // No list yet.
    }
    try {
        if (all.isEmpty()) {
            removeIfPresent(path(pendingRemovalsName()));
        } else {
            core::writeFileAtomically(path(pendingRemovalsName()),
                                      QJsonDocument(QJsonArray::fromStringList(all)).toJson(QJsonDocument::Compact));
        }
    } catch (const std::exception &) {
        // The next failed removal or load tries again.
    }
}

void LibraryStore::retryPendingRemovals() {
    const QString listPath = path(pendingRemovalsName());
    if (!pathExists(listPath)) return;
    QStringList names;
    try {
        for (const QJsonValue &v : QJsonDocument::fromJson(core::readFileLimited(listPath, 16 * 1024 * 1024)).array())
            if (v.isString()) names.append(v.toString());
    } catch (const std::exception &) {
        return;
    }
    QSet<QString> used;
    for (const LibraryEntry &e : items_) {
        used.insert(e.file);
        used.insert(e.thumb);
    }
    QStringList remaining;
    for (const QString &name : names) {
        if (!isSafeImageName(name) || used.contains(name)) continue;
        try {
            removeIfPresent(path(name));
        } catch (const std::exception &) {
            remaining.append(name);
        }
    }
    try {
        if (remaining.isEmpty())
            removeIfPresent(listPath);
        else
            core::writeFileAtomically(
                listPath, QJsonDocument(QJsonArray::fromStringList(remaining)).toJson(QJsonDocument::Compact));
    } catch (const std::exception &) {
    }
}

LibraryEntry LibraryStore::addImage(const QImage &image, const std::optional<QUuid> &vaultOriginID,
                                    const std::optional<LibraryArchiveMetadata> &metadata) {
    std::lock_guard guard(lock_);
    loadIndex();
    return addImageLocked(image, vaultOriginID, metadata);
}

LibraryEntry LibraryStore::addImageLocked(const QImage &image, const std::optional<QUuid> &vaultOriginID,
                                          const std::optional<LibraryArchiveMetadata> &metadata,
                                          std::optional<LibraryImageFiles> files) {
    if (!files) files = makeLibraryImageFiles(image);
    const QByteArray &png = files->png;
    const QString &digest = files->digest;

    if (vaultOriginID) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const LibraryEntry &e) {
            return e.vaultOriginID == vaultOriginID && !e.deletedAt && !e.vaultTransferID;
        });
        if (it != items_.end()) {
            if (it->digest && *it->digest == digest && isSafeImageName(it->file) &&
                core::readFileLimited(path(it->file), kMaximumImageBytes) == png)
                return *it;
            throw LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged);
        }
    } else {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const LibraryEntry &e) {
            return e.digest && *e.digest == digest && !e.deletedAt && !e.vaultTransferID;
        });
        if (it != items_.end()) {
            LibraryEntries copy = items_;
            const auto index = it - items_.begin();
            LibraryEntry entry = copy[size_t(index)];
            copy.erase(copy.begin() + index);
            entry.pinCount += 1;
            if (metadata) {
                entry.title = metadata->title;
                entry.titleOrigin = LibraryTitleOrigin::manual;
                entry.ocr = metadata->text;
                entry.ocrOriginal = metadata->text;
                entry.tags = metadata->tags;
            }
            entry.createdAt = nowSeconds();
            copy.insert(copy.begin(), entry);
            saveIndex(copy);
            return entry;
        }
    }

    const QString name = core::uuidString(QUuid::createUuid());
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.file = name + QStringLiteral(".png");
    entry.thumb = name + QStringLiteral("@240.png");
    entry.createdAt = nowSeconds();
    entry.width = image.width();
    entry.height = image.height();
    entry.hash = files->hash;
    entry.pinCount = 1;
    entry.digest = digest;
    entry.vaultOriginID = vaultOriginID;
    entry.title = entry.displayTitle();
    entry.titleOrigin = LibraryTitleOrigin::defaultOrigin;
    if (metadata) {
        entry.title = metadata->title;
        entry.titleOrigin = LibraryTitleOrigin::manual;
        entry.ocr = metadata->text;
        entry.ocrOriginal = metadata->text;
        entry.tags = metadata->tags;
    }

    const QString imagePath = path(entry.file);
    const QString thumbPath = path(entry.thumb);
    try {
        if (files->thumbnail.isEmpty())
            throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("no thumbnail"));
        core::writeFileAtomically(imagePath, png);
        core::writeFileAtomically(thumbPath, files->thumbnail);
        LibraryEntries copy = items_;
        copy.insert(copy.begin(), entry);
        saveIndex(copy);
    } catch (...) {
        ::unlink(encoded(imagePath).constData());
        ::unlink(encoded(thumbPath).constData());
        throw;
    }
    return entry;
}

QImage LibraryStore::loadImage(const LibraryEntry &entry) const {
    if (!isSafeImageName(entry.file)) throw LibraryFileError(LibraryFileError::readCorruptFile);
    QByteArray data;
    try {
        data = core::readFileLimited(path(entry.file), kMaximumImageBytes);
    } catch (const std::exception &) {
        throw LibraryFileError(LibraryFileError::readCorruptFile);
    }
    QImage image;
    if (!image.loadFromData(data)) throw LibraryFileError(LibraryFileError::readCorruptFile);
    return image;
}

// --- Entry operations ---

void LibraryStore::singleEntry(const QUuid &id, const std::function<void(LibraryEntry &)> &change) {
    std::lock_guard guard(lock_);
    loadIndex();
    LibraryEntries copy = items_;
    LibraryEntry *entry = findSettled(copy, id);
    if (!entry) return;
    change(*entry);
    saveIndex(copy);
}

void LibraryStore::markRecognizing(const QUuid &id) {
    singleEntry(id, [](LibraryEntry &e) { e.processing = LibraryProcessing::recognizing; });
}

void LibraryStore::updateEntry(const QUuid &id, const std::function<void(LibraryEntry &)> &change) {
    singleEntry(id, change);
}

void LibraryStore::applyUserTitle(const QUuid &id, const QString &title) {
    singleEntry(id, [&title](LibraryEntry &e) { e.setUserTitle(title); });
}

void LibraryStore::setFavorite(bool favorite, const QSet<QUuid> &ids) {
    std::lock_guard guard(lock_);
    loadIndex();
    for (const LibraryEntry &e : items_)
        if (ids.contains(e.id) && e.vaultTransferID)
            throw LibraryVaultTransferError(LibraryVaultTransferError::cleanupPending);
    LibraryEntries copy = items_;
    for (LibraryEntry &e : copy)
        if (ids.contains(e.id) && !e.deletedAt) e.favorite = favorite;
    if (copy != items_) saveIndex(copy);
}

void LibraryStore::moveToRecentlyDeleted(const QSet<QUuid> &ids) {
    std::lock_guard guard(lock_);
    loadIndex();
    for (const LibraryEntry &e : items_)
        if (ids.contains(e.id) && e.vaultTransferID)
            throw LibraryVaultTransferError(LibraryVaultTransferError::cleanupPending);
    LibraryEntries copy = items_;
    for (LibraryEntry &e : copy) {
        if (!ids.contains(e.id) || e.deletedAt) continue;
        e.deletedAt = nowSeconds();
        e.pauseInterruptedWork();
    }
    saveIndex(copy);
    refreshBackupFromIndex();
}

void LibraryStore::restoreDeleted(const QSet<QUuid> &ids, const std::map<QUuid, QDateTime> &expectedDeletionDates) {
    std::lock_guard guard(lock_);
    loadIndex();
    for (const auto &[id, date] : expectedDeletionDates) {
        const bool matches =
            std::any_of(items_.begin(), items_.end(), [&, &id = id, &date = date](const LibraryEntry &e) {
                return e.id == id && e.deletedAt && *e.deletedAt == date;
            });
        if (!matches) throw LibraryFileError(LibraryFileError::readUnknown, QStringLiteral("deletion changed"));
    }
    LibraryEntries copy = items_;
    for (LibraryEntry &e : copy) {
        if (!ids.contains(e.id) || !e.deletedAt) continue;
        if (!isSafeImageName(e.file) || !pathExists(path(e.file)))
            throw LibraryFileError(LibraryFileError::noSuchFile, e.file);
        e.deletedAt.reset();
        e.pauseInterruptedWork();
    }
    saveIndex(copy);
}

void LibraryStore::renameEntry(const QUuid &id, const QString &title) {
    std::lock_guard guard(lock_);
    loadIndex();
    const QString normalized = core::leadingGraphemes(collapseWhitespace(title), 120);
    if (normalized.isEmpty()) throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("empty title"));
    LibraryEntries copy = items_;
    if (!findSettled(copy, id)) throw LibraryFileError(LibraryFileError::writeUnknown, QStringLiteral("no entry"));
    applyUserTitle(id, normalized);
}

void LibraryStore::removePermanently(const QSet<QUuid> &ids) {
    std::lock_guard guard(lock_);
    loadIndex();
    LibraryEntries removed, kept;
    for (const LibraryEntry &e : items_) (ids.contains(e.id) && e.deletedAt ? removed : kept).push_back(e);
    if (removed.empty()) return;
    saveIndex(kept);
    refreshBackupFromIndex();
    // Files whose removal fails are listed and removed again at the next load.
    QStringList names;
    for (const LibraryEntry &e : removed) names << e.file << e.thumb;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!isSafeImageName(names[i])) continue;
        try {
            removeIfPresent(path(names[i]));
        } catch (const std::exception &) {
            recordPendingRemovals(names.mid(i));
            throw;
        }
    }
}

std::vector<QUuid> LibraryStore::resumeInterruptedWork(bool autoRecognize) {
    std::lock_guard guard(lock_);
    loadIndex();
    std::vector<QUuid> queued;
    LibraryEntries copy = items_;
    for (LibraryEntry &e : copy) {
        if (e.deletedAt) continue;
        if (e.isWaitingForRecognition()) {
            if (autoRecognize && !e.vaultTransferID)
                queued.push_back(e.id);
            else
                e.processing = LibraryProcessing::paused;
        }
        if (e.isTaggingPending()) e.tagProcessing = LibraryTagStatus::paused;
    }
    if (copy != items_) saveIndex(copy);
    return queued;
}

// --- The library side of a move into the vault ---

void LibraryStore::vaultTransferSource(const LibraryEntry &entry, const LibraryEntries &all, const QString &directory) {
    for (const QString &name : {entry.file, entry.thumb}) {
        const auto changed = [] { return LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged); };
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
            name == QLatin1String("..") || !name.endsWith(QLatin1String(".png")) || name.contains(QChar(0)))
            throw changed();
        for (const LibraryEntry &other : all)
            if (other.id != entry.id && (other.file == name || other.thumb == name)) throw changed();
        struct stat st {};
        if (::lstat(encoded(directory + QLatin1Char('/') + name).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            throw changed();
    }
}

QString LibraryStore::sha256Hex(const QString &filePath) {
    struct stat st {};
    if (::lstat(encoded(filePath).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("cannot read %1").arg(filePath));
    if (!S_ISREG(st.st_mode) || st.st_size > 33554432)
        throw LibraryVaultFileError(LibraryVaultFileError::limit, filePath);
    QByteArray data;
    try {
        data = core::readFileLimited(filePath, 33554432);
    } catch (const core::FileError &error) {
        if (error.code() < 0) throw LibraryVaultFileError(LibraryVaultFileError::limit, filePath);
        throw;
    }
    const QString hex = core::sha256Hex(data);
    std::memset(data.data(), 0, size_t(data.size()));
    return hex;
}

std::vector<std::pair<QString, QByteArray>> LibraryStore::scrubbedRecoveryCopies(const QUuid &id,
                                                                                 const QString &directory) {
    QDir dir(directory);
    if (!dir.exists()) throw core::FileError(ENOENT, QStringLiteral("cannot list %1").arg(directory));
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::vector<std::pair<QString, QByteArray>> result;
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String("index-corrupt-")) || !name.endsWith(QLatin1String(".json"))) continue;
        const QString file = directory + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(encoded(file).constData(), &st) != 0)
            throw core::FileError(errno, QStringLiteral("cannot read %1").arg(file));
        if (S_ISLNK(st.st_mode) || st.st_size > 32000000)
            throw LibraryVaultTransferError(LibraryVaultTransferError::recoveryIndex);
        LibraryEntries entries;
        try {
            entries = LibraryIndex::decode(core::readFileLimited(file, 32000000));
        } catch (const std::exception &) {
            throw LibraryVaultTransferError(LibraryVaultTransferError::recoveryIndex);
        }
        std::erase_if(entries, [&](const LibraryEntry &e) { return e.id == id; });
        result.emplace_back(file, LibraryIndex::encode(entries));
    }
    return result;
}

void LibraryStore::synchronize(const QStringList &files, const QString &directory) {
    QStringList all = files;
    all.append(directory);
    for (const QString &file : all) {
        const int fd = ::open(encoded(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw LibraryVaultFileError(LibraryVaultFileError::io, file);
        const int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) throw LibraryVaultFileError(LibraryVaultFileError::io, file);
    }
}

void LibraryStore::moveToVault(const LibraryEntry &entry, const QUuid &transferID,
                               const std::optional<QString> &expectedHash) {
    std::lock_guard guard(lock_);
    loadIndex();
    const auto changed = [] { return LibraryVaultTransferError(LibraryVaultTransferError::sourceChanged); };
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const LibraryEntry &e) { return e.id == entry.id && !e.deletedAt; });
    if (it == items_.end()) throw changed();
    const LibraryEntry stored = *it;
    if (stored.file != entry.file || stored.thumb != entry.thumb || stored.createdAt != entry.createdAt ||
        stored.pinCount != entry.pinCount)
        throw changed();
    if (stored.vaultTransferID && *stored.vaultTransferID != transferID) throw changed();
    vaultTransferSource(stored, items_, directory_);
    if (!stored.vaultTransferID) {
        if (!expectedHash || sha256Hex(path(stored.file)) != *expectedHash) throw changed();
    }
    const auto copies = scrubbedRecoveryCopies(stored.id, directory_);

    // Phase one: mark and scrub the entry everywhere, then flush.
    LibraryEntries copy = items_;
    for (LibraryEntry &e : copy) {
        if (e.id != stored.id || e.deletedAt) continue;
        e.vaultTransferID = transferID;
        e.processing = LibraryProcessing::vault;
        e.ocr.clear();
        e.tags.clear();
        e.hash.clear();
        e.ocrOriginal.reset();
        e.ocrCleaned.reset();
        e.ocrWatermarkLines.reset();
        e.digest.reset();
        e.title.reset();
        e.titleOrigin.reset();
        break;
    }
    writeIndexFiles(LibraryIndex::encode(copy));
    setItems(copy);
    QStringList flushed{path(indexName()), path(backupName())};
    for (const auto &[file, bytes] : copies) {
        core::writeFileAtomically(file, bytes);
        flushed.append(file);
    }
    synchronize(flushed, directory_);

    // Phase two: the files, then the entry itself.
    removeIfPresent(path(stored.thumb));
    removeIfPresent(path(stored.file));
    std::erase_if(copy, [&](const LibraryEntry &e) { return e.id == stored.id; });
    writeIndexFiles(LibraryIndex::encode(copy));
    setItems(copy);
    synchronize({path(indexName()), path(backupName())}, directory_);
}

} // namespace tessaron
