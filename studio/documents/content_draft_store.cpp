#include "studio/documents/content_draft_store.h"

#include "core/json_coding.h"
#include "core/serial_queue.h"
#include "core/text.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace tessaron {

namespace {

const QString jsonSuffix = QStringLiteral(".json");

bool isDraftFileName(const QString &name) {
    // Only the exact lower-case extension makes a draft file.
    return name.endsWith(jsonSuffix) && name.size() > jsonSuffix.size();
}

[[noreturn]] void invalid() {
    throw ContentDraftError(ContentDraftError::invalid);
}

bool hasLineBreakCharacter(const QString &text) {
    for (const QString &c : core::graphemes(text))
        if (!c.isEmpty() && core::isLineBreak(c.at(0))) return true;
    return false;
}

QString fileName(const QUuid &id) {
    return core::uuidString(id) + jsonSuffix;
}

} // namespace

ContentDraftStore::ContentDraftStore(QString directory)
    : directory_(QDir::cleanPath(directory)),
      queue_(std::make_unique<core::SerialQueue>(QStringLiteral("ContentDraftStore"))) {}

ContentDraftStore::~ContentDraftStore() = default;

void ContentDraftStore::validate(const ContentDraft &d) {
    const qsizetype titleLength = core::graphemeCount(d.title);
    if (d.title.trimmed().isEmpty() || titleLength > maxTitle || hasLineBreakCharacter(d.title)) invalid();
    if (core::graphemeCount(d.body) > maxBody) invalid();
    if (d.sources.size() > maxSources) invalid();
    for (const ContentSource &s : d.sources)
        if (core::graphemeCount(s.text) > maxSourceText) invalid();
    const QList<ContentAttachment> media = d.media();
    if (media.size() > maxAttachments) invalid();
    QSet<QUuid> ids;
    for (const ContentAttachment &a : media) {
        if (!a.valid()) invalid();
        if (ids.contains(a.id)) invalid();
        ids.insert(a.id);
    }
    if (d.writingBrief && core::graphemeCount(*d.writingBrief) > maxWritingBrief) invalid();
    if (d.fontSize && (!std::isfinite(*d.fontSize) || *d.fontSize < 12 || *d.fontSize > 24)) invalid();
}

void ContentDraftStore::createFolder() const {
    // Missing levels are private to the user; an existing folder keeps its mode.
    QStringList missing;
    QString path = directory_;
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    for (const QString &level : missing)
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
            throw VaultError(VaultError::io, errno);
}

ContentDraft ContentDraftStore::read(const QString &name, QHash<QString, QByteArray> &imageCache) const {
    const Directory folder(directory_);
    const QByteArray bytes = folder.read(name, fileLimit);
    ContentDraft draft;
    try {
        draft = ContentDrafts::decode(bytes);
    } catch (const core::JsonError &) {
        // The decoder's own reason is not shown; the file is damaged.
        throw ContentDraftError(ContentDraftError::corrupt);
    }
    if (name.chopped(jsonSuffix.size()) != core::uuidString(draft.id))
        throw ContentDraftError(ContentDraftError::corrupt);
    draft.attachments = KnowledgeImageBlobs(directory_).read(draft.attachments, imageCache);
    return draft;
}

QByteArray ContentDraftStore::storedForm(const ContentDraft &draft) const {
    ContentDraft stored = draft;
    stored.attachments = KnowledgeImageBlobs(directory_).write(draft.attachments);
    QByteArray bytes = ContentDrafts::encode(stored);
    if (bytes.size() > fileLimit) invalid();
    return bytes;
}

KnowledgeStorageListing<ContentDraft> ContentDraftStore::scanNow() const {
    KnowledgeStorageListing<ContentDraft> listing;
    if (!QFileInfo(directory_).exists() && !QFileInfo(directory_).isSymLink()) return listing;
    QDir dir(directory_);
    if (!dir.exists()) throw VaultError(VaultError::unavailable);
    // Links are listed too (System keeps dangling ones): they become issues.
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QHash<QString, QByteArray> cache;
    for (const QString &name : names) {
        if (!isDraftFileName(name)) continue;
        try {
            listing.values.append(read(name, cache));
        } catch (const std::exception &error) {
            listing.issues.append({dir.filePath(name), L10n::describe(error)});
        }
    }
    std::stable_sort(listing.values.begin(), listing.values.end(),
                     [](const ContentDraft &a, const ContentDraft &b) { return a.updatedAt > b.updatedAt; });
    std::sort(listing.issues.begin(), listing.issues.end(),
              [](const auto &a, const auto &b) { return QFileInfo(a.url).fileName() < QFileInfo(b.url).fileName(); });
    return listing;
}

ContentDraft ContentDraftStore::saveNow(const ContentDraft &draft) const {
    validate(draft);
    createFolder();
    const QString name = fileName(draft.id);
    if (Directory(directory_).exists(name)) {
        QHash<QString, QByteArray> cache;
        if (read(name, cache).revision != draft.revision) throw ContentDraftError(ContentDraftError::conflict);
    } else if (draft.revision != 0) {
        throw ContentDraftError(ContentDraftError::conflict);
    }
    ContentDraft saved = draft;
    saved.revision = draft.revision + 1;
    saved.updatedAt = ContentDrafts::now();
    const QByteArray bytes = storedForm(saved);
    Directory(directory_).writeAtomically(bytes, name, true);
    return saved;
}

QFuture<KnowledgeStorageListing<ContentDraft>> ContentDraftStore::scan() {
    return queue_->async([this] { return scanNow(); });
}

QFuture<QList<ContentDraft>> ContentDraftStore::list() {
    return queue_->async([this] { return scanNow().values; });
}

QFuture<ContentDraft> ContentDraftStore::save(const ContentDraft &draft) {
    return queue_->async([this, draft] { return saveNow(draft); });
}

QFuture<int> ContentDraftStore::collectUnusedImages(double olderThan) {
    return queue_->async([this, olderThan] {
        if (!QFileInfo::exists(directory_)) return 0;
        const Directory folder(directory_);
        QSet<QString> inUse;
        const QStringList names =
            QDir(directory_).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!isDraftFileName(name)) continue;
            ContentDraft draft;
            try {
                draft = ContentDrafts::decode(folder.read(name, fileLimit));
            } catch (const core::JsonError &) {
                throw ContentDraftError(ContentDraftError::corrupt);
            }
            for (const ContentAttachment &a : draft.media())
                if (a.blobHash) inUse.insert(*a.blobHash);
        }
        if (!folder.exists(QStringLiteral("images"))) return 0;
        return KnowledgeImageBlobs(directory_).collectUnused(inUse, core::fromReferenceSeconds(olderThan));
    });
}

QFuture<void> ContentDraftStore::restoreDeleted(const QList<ContentDraft> &drafts) {
    return queue_->async([this, drafts] {
        createFolder();
        QList<ContentDraft> missing;
        for (const ContentDraft &draft : drafts) {
            const QString name = fileName(draft.id);
            if (Directory(directory_).exists(name)) {
                QHash<QString, QByteArray> cache;
                if (!(read(name, cache) == draft)) throw ContentDraftError(ContentDraftError::conflict);
            } else {
                missing.append(draft);
            }
        }
        for (const ContentDraft &draft : missing)
            Directory(directory_).writeAtomically(storedForm(draft), fileName(draft.id), false);
    });
}

QFuture<void> ContentDraftStore::remove(const ContentDraft &draft) {
    return queue_->async([this, draft] {
        const QString name = fileName(draft.id);
        QHash<QString, QByteArray> cache;
        if (read(name, cache).revision != draft.revision) throw ContentDraftError(ContentDraftError::conflict);
        Directory(directory_).remove(name);
    });
}

} // namespace tessaron
