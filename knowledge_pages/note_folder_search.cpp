#include "knowledge_pages/note_folder_search.h"

#include "core/leaf_pool.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge_pages/library_merge.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace tessaron {

namespace {

bool isNoteName(const QString &name) {
    const QString suffix = name.mid(name.lastIndexOf(u'.') + 1).toLower();
    return name.contains(u'.') && (suffix == u"md" || suffix == u"markdown");
}

// The notes below `root` as the scan lists them: hidden names and links are
// never entered, notes over the size bound are left out; in path order.
QStringList listNotes(const QString &root, const std::function<bool()> &cancelled) {
    QStringList notes;
    int entries = 0;
    std::vector<QString> pending{root};
    while (!pending.empty() && entries < NoteFolderSearch::entryLimit && !cancelled()) {
        const QString folder = std::move(pending.back());
        pending.pop_back();
        const QByteArray encoded = QFile::encodeName(folder.isEmpty() ? QStringLiteral("/") : folder);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (++entries > NoteFolderSearch::entryLimit) break;
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const QString name = QString::fromUtf8(entry->d_name);
            if (S_ISDIR(info.st_mode))
                pending.push_back(folder + u'/' + name);
            else if (S_ISREG(info.st_mode) && isNoteName(name) && info.st_size <= NoteFileStore::markdownLimit)
                notes.append(folder + u'/' + name);
        }
        ::closedir(dir);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

bool before(const KnowledgeSearchIndex::Hit &a, const KnowledgeSearchIndex::Hit &b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.draft.capturedAt != b.draft.capturedAt) return a.draft.capturedAt > b.draft.capturedAt;
    return a.draft.id.toString(QUuid::WithoutBraces).toUpper() < b.draft.id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

void NoteFolderSearch::run(const QString &rootPath, const QString &query, const QSet<QString> &indexed,
                           const Progress &progress) {
    const auto cancelled = [&progress] { return progress.cancelled && progress.cancelled(); };
    const QString root = QDir::cleanPath(rootPath);
    QStringList notes = listNotes(root == u"/" ? QString() : root, cancelled);
    notes.removeIf([&indexed](const QString &path) { return indexed.contains(path); });
    const qsizetype total = notes.size();
    progress.report(0, total, {});
    // A slice of notes is read on the pool, then searched as one small index.
    constexpr qsizetype slice = 256;
    const NoteFileStore store(root);
    for (qsizetype from = 0; from < total && !cancelled(); from += slice) {
        const QStringList part = notes.mid(from, slice);
        const QList<std::optional<KnowledgeDraft>> read =
            QtConcurrent::blockingMapped<QList<std::optional<KnowledgeDraft>>>(
                &core::leafPool(), part, [&store, &cancelled](const QString &path) -> std::optional<KnowledgeDraft> {
                    if (cancelled()) return std::nullopt;
                    try {
                        return noteItem(store.read(path));
                    } catch (const std::exception &) {
                        return std::nullopt; // unreadable notes are said by the scan, not here
                    }
                });
        QList<KnowledgeDraft> drafts;
        for (const std::optional<KnowledgeDraft> &draft : read)
            if (draft) drafts.append(*draft);
        const KnowledgeSearchIndex index(drafts, false);
        QList<KnowledgeSearchIndex::Hit> found =
            index.search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                         KnowledgeSearchIndex::Order::relevance, cancelled);
        if (cancelled()) return;
        progress.report(std::min(from + slice, total), total, std::move(found));
    }
}

struct NoteFolderSearch::Shared {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    qsizetype searched = 0;
    qsizetype total = 0;
    QList<KnowledgeSearchIndex::Hit> found; // not yet collected
    bool finished = false;
};

NoteFolderSearch::NoteFolderSearch(QObject *parent) : QObject(parent) {
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &NoteFolderSearch::collect);
}

NoteFolderSearch::~NoteFolderSearch() {
    if (shared_) shared_->cancelled = true;
}

void NoteFolderSearch::start(const QString &root, const QString &query, QSet<QString> indexed) {
    if (shared_) shared_->cancelled = true;
    shared_.reset();
    clear();
    query_ = query;
    started_ = true;
    if (query.trimmed().isEmpty()) {
        emit changed();
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    running_ = true;
    (void)QtConcurrent::run([shared, root, query, indexed = std::move(indexed)] {
        Progress progress;
        progress.cancelled = [shared] { return shared->cancelled.load(); };
        progress.report = [shared](qsizetype searched, qsizetype total, QList<KnowledgeSearchIndex::Hit> found) {
            std::lock_guard lock(shared->mutex);
            shared->searched = searched;
            shared->total = total;
            shared->found.append(std::move(found));
        };
        run(root, query, indexed, progress);
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
    });
    poll_.start();
    emit changed();
}

void NoteFolderSearch::collect() {
    if (!shared_) return;
    QList<KnowledgeSearchIndex::Hit> found;
    bool finished = false;
    {
        std::lock_guard lock(shared_->mutex);
        searched_ = shared_->searched;
        total_ = shared_->total;
        found = std::exchange(shared_->found, {});
        finished = shared_->finished;
    }
    if (!found.isEmpty()) {
        hits_.append(found);
        std::stable_sort(hits_.begin(), hits_.end(), before);
    }
    if (finished) {
        running_ = false;
        poll_.stop();
        shared_.reset();
    }
    emit changed();
}

void NoteFolderSearch::stop() {
    if (!running_) return;
    collect(); // what was found so far stays
    if (!running_) return;
    shared_->cancelled = true;
    shared_.reset();
    poll_.stop();
    running_ = false;
    stopped_ = true;
    emit changed();
}

void NoteFolderSearch::clear() {
    if (shared_) shared_->cancelled = true;
    shared_.reset();
    poll_.stop();
    running_ = stopped_ = started_ = false;
    searched_ = total_ = 0;
    hits_.clear();
    query_.clear();
}

} // namespace tessaron
