#include "knowledge/notes/note_library_scan.h"
#include "core/leaf_pool.h"
#include "knowledge/notes/note_scan_cache_file.h"

#include "core/files.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentMap>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

constexpr qsizetype entryLimit = 30'000;
constexpr qint64 fileLimit = 2'000'000;
constexpr qsizetype noteLimit = NoteLibraryScan::noteLimit;
constexpr qint64 totalLimit = NoteLibraryScan::textLimit;

struct Walk {
    qsizetype entries = 0;
    bool stopped = false;
    bool incomplete = false;
    QStringList candidates;
    QHash<QString, NoteScanCache::Stamp> stamps; // as the walk saw each candidate
    NoteLibraryScan *scan = nullptr;
    bool sweep = false;
};

// A writer that still works on its temporary has touched it within seconds.
constexpr qint64 staleTemporarySeconds = 3600;

NoteScanCache::Stamp stampOf(const struct stat &st) {
    return NoteScanCache::Stamp{quint64(st.st_ino),         qint64(st.st_size),        qint64(st.st_mtim.tv_sec),
                                qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)};
}

bool isMarkdownName(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false;
    const QString extension = name.mid(dot + 1).toLower();
    return extension == u"md" || extension == u"markdown";
}

constexpr const char *previousPrefix = ".tovik-previous-";

// Removes the previous text a save kept of a note that is no longer in the
// folder (renamed or deleted outside the trash), once it is as old as any
// other leftover.
void sweepOrphanedPreviousVersions(int folderFd, const QList<QByteArray> &previousVersions,
                                   const QSet<QString> &visible) {
    if (previousVersions.isEmpty()) return;
    QSet<QString> kept;
    for (const QString &name : visible) kept.insert(core::hiddenNameFor(QLatin1String(previousPrefix), name));
    for (const QByteArray &name : previousVersions) {
        if (kept.contains(QString::fromUtf8(name))) continue;
        struct stat st {};
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime >= std::time(nullptr) - static_cast<time_t>(staleTemporarySeconds)) continue;
        ::unlinkat(folderFd, name.constData(), 0);
    }
}

// Lists one folder through its descriptor; hidden names and links are passed
// over, folders are entered depth first.
void walkFolder(int folderFd, const QString &path, Walk &walk) {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        walk.incomplete = true;
        return;
    }
    QList<QByteArray> subfolders;
    QList<QByteArray> previousVersions; // ".tovik-previous-<note>" files
    QSet<QString> visible;              // every name not hidden
    bool holdsTrash = false;
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.') {
            if (walk.sweep) {
                core::removeStaleTemporary(folderFd, name, staleTemporarySeconds);
                if (std::strncmp(name, previousPrefix, std::strlen(previousPrefix)) == 0)
                    previousVersions.append(QByteArray(name));
                holdsTrash = holdsTrash || std::strncmp(name, ".tovik-deleted-", 15) == 0;
            }
            continue;
        }
        if (walk.sweep) visible.insert(QString::fromUtf8(name));
        if (++walk.entries > entryLimit) {
            walk.scan->limited = true;
            walk.scan->listingLimited = true;
            walk.stopped = true;
            break;
        }
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.incomplete = true;
            continue;
        }
        const QString entryName = QString::fromUtf8(name);
        if (S_ISDIR(st.st_mode)) {
            subfolders.append(QByteArray(name));
        } else if (S_ISREG(st.st_mode) && isMarkdownName(entryName)) {
            const QString full = path + u'/' + entryName;
            if (st.st_size > fileLimit) {
                walk.scan->unreadablePaths.insert(QDir::cleanPath(full));
                // The note is there but over the limit: say so, with the limit.
                const QString reason = L10n::describe(NoteDocumentError(NoteDocumentError::tooLarge));
                walk.scan->unreadableReasons.insert(QDir::cleanPath(full), reason);
                walk.scan->warnings.append(LocalizedFailure::joined(entryName, reason));
            } else {
                walk.candidates.append(full);
                walk.stamps.insert(full, stampOf(st));
            }
        }
        errno = 0;
    }
    if (!walk.stopped && errno != 0) walk.incomplete = true;
    ::closedir(dir);
    // A trashed note may come back and find its previous text; a complete
    // listing is needed to know that a note is gone.
    if (!holdsTrash && !walk.stopped && !walk.incomplete)
        sweepOrphanedPreviousVersions(folderFd, previousVersions, visible);
    for (const QByteArray &name : subfolders) {
        if (walk.stopped) return;
        const int sub = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (sub < 0) {
            walk.incomplete = true;
            continue;
        }
        walkFolder(sub, path + u'/' + QString::fromUtf8(name), walk);
        ::close(sub);
    }
}

std::optional<NoteScanCache::Stamp> stampOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stampOf(st);
}

} // namespace

NoteLibraryScan scanNoteLibrary(const QString &rootPath, NoteScanCache &cache, bool sweepTemporaries) {
    const QString root = QDir::cleanPath(rootPath);
    const Directory rootFolder(root); // refuses a missing root, a file or a link
    NoteLibraryScan scan;
    Walk walk;
    walk.scan = &scan;
    walk.sweep = sweepTemporaries;
    walkFolder(rootFolder.fd(), root == u"/" ? QString() : root, walk);
    std::sort(walk.candidates.begin(), walk.candidates.end());

    const NoteFileStore store(root);
    qint64 total = 0;
    // Files are read and hashed on the pool a batch at a time, ahead of the
    // ordered pass below, which alone decides what the scan keeps.
    struct Read {
        QString path;
        std::optional<NoteScanCache::Stamp> stamp;
        std::optional<NoteScanCache::Stamp> after;
        std::optional<NoteDocument> document; // none: read from the cache or failed
        bool failed = false;
        QString reason; // of a failure
    };
    constexpr qsizetype batchSize = 32;
    bool stop = false;
    for (qsizetype from = 0; from < walk.candidates.size() && !stop; from += batchSize) {
        QList<Read> batch;
        QList<Read *> unread;
        for (qsizetype i = from; i < std::min(from + batchSize, walk.candidates.size()); ++i) {
            // A note the walk saw with the stamp it was read at is not touched again.
            const QString &path = walk.candidates[i];
            const auto seen = walk.stamps.constFind(path);
            const auto cached = cache.documents.constFind(path);
            const bool known =
                seen != walk.stamps.constEnd() && cached != cache.documents.constEnd() && cached->first == *seen;
            batch.append(Read{path, known ? std::optional(*seen) : std::nullopt, {}, {}, false, {}});
        }
        for (Read &r : batch)
            if (!r.stamp) unread.append(&r);
        if (!unread.isEmpty())
            QtConcurrent::blockingMap(&core::leafPool(), unread, [&](Read *read) {
                Read &r = *read;
                r.stamp = stampOf(r.path);
                const auto cached = cache.documents.constFind(r.path);
                if (r.stamp && cached != cache.documents.constEnd() && cached->first == *r.stamp) return;
                try {
                    r.document = store.read(r.path);
                    r.after = r.stamp ? stampOf(r.path) : std::nullopt;
                } catch (const NoteDocumentError &error) {
                    r.failed = true;
                    r.reason = error.errorCase() == NoteDocumentError::invalidText
                                   ? L10n::knowledge(KnowledgeUIKey::note_unreadableText)
                                   : L10n::describe(error);
                } catch (const Error &error) {
                    r.failed = true;
                    r.reason = L10n::describe(error);
                }
            });
        for (qsizetype at = 0; at < batch.size(); ++at) {
            Read &r = batch[at];
            if (scan.documents.size() >= noteLimit || total >= totalLimit) {
                scan.limited = true;
                scan.notesLeftOut = walk.candidates.size() - (from + at);
                stop = true;
                break;
            }
            if (r.failed) {
                scan.unreadablePaths.insert(QDir::cleanPath(r.path));
                scan.unreadableReasons.insert(QDir::cleanPath(r.path), r.reason);
                scan.warnings.append(LocalizedFailure::joined(r.path.mid(r.path.lastIndexOf(u'/') + 1),
                                                              L10n::knowledge(KnowledgeUIKey::note_warningRead)));
                continue;
            }
            const bool fromCache = !r.document;
            const NoteDocument document = fromCache ? cache.documents.value(r.path).second : *r.document;
            const qint64 bytes = document.markdown.toUtf8().size();
            if (total + bytes > totalLimit) {
                scan.limited = true;
                scan.notesLeftOut = walk.candidates.size() - (from + at);
                stop = true;
                break;
            }
            total += bytes;
            scan.documents.append(document);
            if (fromCache) continue;
            if (r.stamp && r.after && *r.after == *r.stamp)
                cache.documents.insert(r.path, {*r.stamp, document});
            else
                cache.documents.remove(r.path);
        }
    }
    QSet<QString> kept;
    for (const NoteDocument &d : std::as_const(scan.documents)) kept.insert(d.url);
    for (auto it = cache.documents.begin(); it != cache.documents.end();)
        it = kept.contains(it.key()) ? std::next(it) : cache.documents.erase(it);
    if (walk.incomplete) {
        scan.warnings.append(L10n::knowledge(KnowledgeUIKey::note_warningFolder));
        scan.enumerationComplete = false;
    }
    return scan;
}

NoteLibraryScan NoteFileStore::scan() const {
    NoteScanCache cache;
    return scanNoteLibrary(root_, cache);
}

NoteLibraryScan NoteLibraryScanner::scan(const QString &root) {
    std::lock_guard lock(mutex_);
    const QString r = QDir::cleanPath(root);
    const bool opened = !root_ || *root_ != r;
    if (opened) {
        cache_ = {};
        root_ = r;
        if (!cacheFile_.isEmpty()) cache_ = loadNoteScanCache(cacheFile_, r).value_or(NoteScanCache());
        savedDigest_ = noteScanCacheDigest(cache_);
    }
    NoteLibraryScan scan = scanNoteLibrary(r, cache_, opened);
    if (!cacheFile_.isEmpty()) {
        const quint64 digest = noteScanCacheDigest(cache_);
        if (digest != savedDigest_) {
            try {
                saveNoteScanCache(cacheFile_, r, cache_);
                savedDigest_ = digest;
            } catch (const core::FileError &) {
                // Only the next launch's speed depends on it: it reads the notes again.
            }
        }
    }
    return scan;
}

} // namespace tessaron
