#include "knowledge/store/knowledge_workspace_store.h"
#include "core/leaf_pool.h"

#include "core/text.h"
#include "core/files.h"
#include "core/hashing.h"
#include "core/on_demand_libraries.h"
#include "knowledge/notes/vault_writer.h"
#include "knowledge/store/store_directory.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace tessaron {
namespace {

const QString mainName = QStringLiteral("workspace.json");
const QString backupName = QStringLiteral("workspace.last-good.json");
const QString legacyName = QStringLiteral(".workspace-before-activity-v2.json");
const QString activityName = QStringLiteral("activity");
const QString recoveryName = QStringLiteral("Recovery");
constexpr qsizetype liveEventLimit = 1024;
constexpr qsizetype chunkSize = 512;
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

// Archive names are the SHA-256 of their bytes; OpenSSL uses the processor's
// hash instructions, several times faster than a portable one over 100,000
// events. It loads with the first archive; where it cannot, Qt's own hash
// gives the same names.
QString sha256Hex(const QByteArray &bytes) {
    if (OnDemand::crypto()) return core::sha256Hex(bytes);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

bool isArchiveName(const QString &name) {
    return name.endsWith(QLatin1String(".json")) && core::isSha256Name(name.chopped(5));
}

qsizetype indexOf(const QList<KnowledgeDraft> &drafts, const QUuid &id) {
    for (qsizetype i = 0; i < drafts.size(); ++i)
        if (drafts[i].id == id) return i;
    return -1;
}

qsizetype indexOf(const QList<DeletedCapture> &captures, const QUuid &id) {
    for (qsizetype i = 0; i < captures.size(); ++i)
        if (captures[i].draft.id == id) return i;
    return -1;
}

using core::isLineBreak;

bool hasLineBreak(const QString &text) {
    for (const QChar c : text)
        if (isLineBreak(c.unicode())) return true;
    return false;
}

QString joinNonEmpty(const QStringList &parts) {
    QStringList kept;
    for (const auto &p : parts)
        if (!p.isEmpty()) kept.append(p);
    return kept.join(QStringLiteral("\n\n"));
}

void insertDistinct(std::optional<QStringList> &list, const QString &path) {
    QStringList paths = list.value_or(QStringList());
    if (!paths.contains(path)) paths.append(path);
    paths.removeDuplicates();
    list = paths;
}

[[noreturn]] void fail(WorkspaceError::Case c, const char *why) {
    throw WorkspaceError(c, QString::fromLatin1(why));
}

} // namespace

// --- processed-text actions -------------------------------------------------

QString rawValue(KnowledgeTextAction action) {
    return action == KnowledgeTextAction::organize ? QStringLiteral("organize") : QStringLiteral("summarize");
}

QString title(KnowledgeTextAction action) {
    return L10n::knowledge(action == KnowledgeTextAction::organize ? KnowledgeUIKey::textAI_organize
                                                                   : KnowledgeUIKey::textAI_summarize);
}

int outputLimit(KnowledgeTextAction action) {
    return action == KnowledgeTextAction::organize ? 60000 : 6000;
}

// --- store ----------------------------------------------------------------

KnowledgeWorkspaceStore::KnowledgeWorkspaceStore(const QString &directory)
    : directory_(directory), encoder_(std::make_unique<SnapshotEncoder>()) {}

KnowledgeWorkspaceStore::~KnowledgeWorkspaceStore() = default;

QString KnowledgeWorkspaceStore::retiredPrefix() {
    return QStringLiteral(".tessaron-retired-");
}

// A commit cut short leaves its scratch copy behind.
void KnowledgeWorkspaceStore::sweepRetired(const StoreDirectory &dir) const {
    const QStringList names =
        QDir(directory_).entryList({retiredPrefix() + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QUuid id(QStringView(name).mid(retiredPrefix().size()));
        if (!id.isNull() && canonicalString(id) == name.mid(retiredPrefix().size()))
            ::unlinkat(dir.fd(), QFile::encodeName(name).constData(), 0);
    }
}

QString KnowledgeWorkspaceStore::legacySnapshotPath() const {
    return QDir(directory_).filePath(legacyName);
}

bool KnowledgeWorkspaceStore::hasRecoveryBackup() const {
    try {
        load(backupName);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

KnowledgeWorkspaceStore::Loaded KnowledgeWorkspaceStore::load(const QString &name) const {
    const StoreDirectory dir = StoreDirectory::open(directory_);
    Loaded result;
    result.snapshot = decodeSnapshot(dir.read(name, workspaceLimit));
    WorkspaceSnapshot &s = result.snapshot;
    if (s.schema < 1 || s.schema > 3) fail(WorkspaceError::corrupt, "unknown schema");
    QSet<QUuid> ids;
    for (const auto &d : s.drafts) {
        if (ids.contains(d.id)) fail(WorkspaceError::corrupt, "repeated item");
        ids.insert(d.id);
    }
    const QList<DeletedCapture> deleted = s.deletedCaptures.value_or(QList<DeletedCapture>());
    QSet<QUuid> deletedIds;
    for (const auto &c : deleted) {
        if (deletedIds.contains(c.draft.id)) fail(WorkspaceError::corrupt, "repeated deleted capture");
        deletedIds.insert(c.draft.id);
    }
    if (ids.intersects(deletedIds)) fail(WorkspaceError::corrupt, "item both live and deleted");
    for (const auto &c : deleted)
        if (c.draft.state == KnowledgeDraft::State::archived || c.draft.notePath)
            fail(WorkspaceError::corrupt, "deleted capture is a note");
    if (!deleted.isEmpty() && s.schema != 3) fail(WorkspaceError::corrupt, "deleted captures below schema 3");
    const QStringList names = s.eventArchiveFiles.value_or(QStringList());
    if (QSet<QString>(names.begin(), names.end()).size() != names.size())
        fail(WorkspaceError::corrupt, "repeated archive name");
    if (!names.isEmpty()) {
        for (const auto &n : names)
            if (!isArchiveName(n)) fail(WorkspaceError::corrupt, "bad archive name");
        const StoreDirectory activity = dir.subdirectory(activityName, false);
        // Chunks are independent: read, checked and decoded on the pool's
        // threads; the first failure in list order is the one reported.
        struct Chunk {
            QList<ActivityEvent> events;
            std::exception_ptr error;
        };
        const std::vector<Chunk> chunks =
            QtConcurrent::blockingMapped<std::vector<Chunk>>(&core::leafPool(), names, [&activity](const QString &n) {
                Chunk chunk;
                try {
                    const QByteArray bytes = activity.read(n, archiveLimit);
                    if (sha256Hex(bytes) + QStringLiteral(".json") != n)
                        fail(WorkspaceError::corrupt, "archive file does not match its name");
                    chunk.events = decodeEvents(bytes);
                } catch (...) {
                    chunk.error = std::current_exception();
                }
                return chunk;
            });
        qsizetype total = 0;
        for (const auto &chunk : chunks) {
            if (chunk.error) std::rethrow_exception(chunk.error);
            total += chunk.events.size();
        }
        s.events.reserve(s.events.size() + total);
        for (auto &chunk : chunks)
            for (auto &event : chunk.events) s.events.append(std::move(event));
        result.archivedEvents = total;
    }
    s.eventArchiveFiles.reset();
    result.archiveFiles = names;
    return result;
}

WorkspaceSnapshot KnowledgeWorkspaceStore::snapshot() {
    if (state_) return *state_;
    core::ensurePrivateDirectory(directory_);
    const StoreDirectory dir = StoreDirectory::open(directory_);
    sweepRetired(dir);
    if (dir.exists(mainName)) {
        Loaded loaded;
        try {
            loaded = load(mainName);
        } catch (const std::exception &error) {
            throw WorkspaceError(WorkspaceError::corrupt, QString::fromUtf8(error.what()));
        }
        archiveFiles_ = loaded.archiveFiles;
        archivedEvents_ = loaded.archivedEvents;
        state_ = loaded.snapshot;
        return *state_;
    }
    // The main file is gone while a backup remains: never start empty over it.
    if (dir.exists(backupName)) fail(WorkspaceError::corrupt, "only the last-good copy exists");
    WorkspaceSnapshot fresh;
    commit(fresh, false);
    return fresh;
}

void KnowledgeWorkspaceStore::commit(const WorkspaceSnapshot &s, bool rebuildingArchive) {
    WorkspaceSnapshot w = s;
    w.revision += 1;
    w.eventArchiveFiles.reset();
    QStringList names = rebuildingArchive ? QStringList() : archiveFiles_;
    qsizetype archived = rebuildingArchive ? 0 : archivedEvents_;
    if (w.events.size() < archived) fail(WorkspaceError::corrupt, "fewer events than archived events");
    QList<ActivityEvent> live = w.events.first(w.events.size() - archived);

    const StoreDirectory dir = StoreDirectory::open(directory_);
    if (live.size() > liveEventLimit) {
        const StoreDirectory activity = dir.subdirectory(activityName, true);
        while (live.size() > liveEventLimit) {
            const QList<ActivityEvent> chunk = live.last(chunkSize);
            const QByteArray encoding = encodeEvents(chunk, true);
            if (encoding.size() > archiveLimit) fail(WorkspaceError::invalidText, "archive chunk too large");
            const QString name = sha256Hex(encoding) + QStringLiteral(".json");
            if (!activity.exists(name)) {
                activity.writeAtomically(encoding, name, false);
            } else if (activity.read(name, archiveLimit) != encoding) {
                fail(WorkspaceError::corrupt, "archive file differs from its chunk");
            }
            names.prepend(name);
            archived += chunk.size();
            live.resize(live.size() - chunkSize);
        }
        dir.sync();
    }
    if (!names.isEmpty()) {
        const bool hasDeleted = w.deletedCaptures && !w.deletedCaptures->isEmpty();
        if (s.schema == 1 && !hasDeleted) {
            if (dir.exists(legacyName)) {
                const WorkspaceSnapshot legacy = decodeSnapshot(dir.read(legacyName, workspaceLimit));
                if (legacy.schema != 1 || (legacy.eventArchiveFiles && !legacy.eventArchiveFiles->isEmpty()))
                    fail(WorkspaceError::corrupt, "pre-migration copy is not a schema-1 workspace");
            } else {
                dir.writeAtomically(dir.read(mainName, workspaceLimit), legacyName, false);
            }
        }
        if (w.schema < 3) w.schema = 2;
    }
    if (w.deletedCaptures && !w.deletedCaptures->isEmpty() && w.schema <= 2) w.schema = 3;

    WorkspaceSnapshot stored = w;
    stored.events = live;
    if (!names.isEmpty()) stored.eventArchiveFiles = names;
    // The last-good copy is the previous generation: the current main file is
    // linked under that name before the new one replaces it, so a bad commit
    // can still be undone from it. The copy it replaces is swapped out to a
    // hidden name and overwritten with the new generation, which then
    // replaces the main file: its blocks are reused, not freed and allocated
    // anew. A first commit writes both alike.
    const auto encode = [&](const Directory::ByteSink &write) { encoder_->encode(stored, write); };
    const bool mainExists = dir.exists(mainName);
    std::optional<QString> scratch;
    bool backupMoved = false;
    if (mainExists) {
        try {
            const QString retired = retiredPrefix() + canonicalString(QUuid::createUuid());
            dir.link(mainName, retired);
            try {
                if (dir.exists(backupName) && dir.exchange(retired, backupName))
                    scratch = retired;
                else
                    dir.rename(retired, backupName);
            } catch (...) {
                ::unlinkat(dir.fd(), QFile::encodeName(retired).constData(), 0);
                throw;
            }
            backupMoved = true;
        } catch (const StoreFileError &) {
        }
        if (!backupMoved) {
            try {
                dir.writeAtomically(dir.read(mainName, workspaceLimit), backupName, true);
                backupMoved = true;
            } catch (const StoreFileError &) {
            }
        }
    }
    // Written as it is encoded, so the disk works while the rest is made.
    if (scratch)
        dir.replaceFromScratch(*scratch, encode, mainName);
    else
        dir.writeAtomically(encode, mainName, true);
    if (!mainExists) {
        try {
            dir.writeAtomically(dir.read(mainName, workspaceLimit), backupName, true);
        } catch (const StoreFileError &) {
        }
    }

    // Archive files that neither the new main file nor the last-good copy
    // name any more are removed.
    const QSet<QString> current(names.begin(), names.end());
    const QSet<QString> previous(archiveFiles_.begin(), archiveFiles_.end());
    QSet<QString> retired(retiredArchiveFiles_.begin(), retiredArchiveFiles_.end());
    if (backupMoved && !retired.isEmpty()) {
        try {
            const StoreDirectory activity = dir.subdirectory(activityName, false);
            for (auto it = retired.begin(); it != retired.end();) {
                if (current.contains(*it) || previous.contains(*it)) {
                    it = retired.erase(it);
                    continue;
                }
                try {
                    activity.remove(*it);
                } catch (const StoreFileError &) {
                }
                it = retired.erase(it);
            }
        } catch (const StoreFileError &) {
        }
    }
    for (const auto &n : archiveFiles_)
        if (!current.contains(n)) retired.insert(n);
    retiredArchiveFiles_ = QStringList(retired.begin(), retired.end());

    state_ = w;
    archiveFiles_ = names;
    archivedEvents_ = archived;
}

QString KnowledgeWorkspaceStore::restoreBackup() {
    if (state_) fail(WorkspaceError::conflict, "the workspace is loaded");
    bool mainLoads = false;
    try {
        load(mainName);
        mainLoads = true;
    } catch (const std::exception &) {
    }
    if (mainLoads) fail(WorkspaceError::conflict, "nothing to restore");
    Loaded restored = load(backupName);
    const StoreDirectory dir = StoreDirectory::open(directory_);
    const QByteArray bytes = dir.read(backupName, workspaceLimit);
    const QString id = canonicalString(QUuid::createUuid());
    const StoreDirectory recovery = dir.subdirectory(recoveryName, true).subdirectory(id, true);
    for (const QString &name : {mainName, backupName})
        if (dir.exists(name)) recovery.writeAtomically(dir.read(name, workspaceLimit), name, false);
    dir.writeAtomically(bytes, mainName, true);
    archiveFiles_ = restored.archiveFiles;
    archivedEvents_ = restored.archivedEvents;
    retiredArchiveFiles_.clear();
    state_ = restored.snapshot;
    return QDir(directory_).filePath(recoveryName + QLatin1Char('/') + id);
}

// --- capturing and updating -----------------------------------------------

QString KnowledgeWorkspaceStore::imagePath(const QUuid &id, int index) const {
    const QString base = canonicalString(id);
    return QDir(directory_)
        .filePath(index == 0 ? base + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(base).arg(index));
}

namespace {

QString imageName(const QUuid &id, int index) {
    const QString base = canonicalString(id);
    return index == 0 ? base + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(base).arg(index);
}

} // namespace

void KnowledgeWorkspaceStore::removeImages(const KnowledgeDraft &draft) const {
    try {
        const StoreDirectory dir = StoreDirectory::open(directory_);
        for (int i = 0; i < 16; ++i) ::unlinkat(dir.fd(), QFile::encodeName(imageName(draft.id, i)).constData(), 0);
        dir.sync();
    } catch (const StoreFileError &) {
    }
}

KnowledgeDraft KnowledgeWorkspaceStore::collect(const QByteArray &png, const QString &title, const QString &source,
                                                ReferenceDate date, const std::optional<QString> &recognizedText,
                                                const std::optional<QString> &rawText,
                                                const QList<QByteArray> &additionalPNGs,
                                                const std::optional<QString> &captureNotes) {
    WorkspaceSnapshot s = snapshot();
    if (additionalPNGs.size() > 15) throw StoreFileError(StoreFileError::invalidImage);
    QList<QByteArray> images{png};
    images.append(additionalPNGs);
    qint64 total = 0;
    for (const auto &image : images) {
        if (!image.startsWith(pngSignature)) throw StoreFileError(StoreFileError::invalidImage);
        total += image.size();
    }
    if (total > imageLimit) throw StoreFileError(StoreFileError::invalidImage);

    KnowledgeDraft d(QUuid::createUuid(), date, title, source);
    if (recognizedText) {
        d.text = *recognizedText;
        d.rawText = rawText.value_or(*recognizedText);
        d.recognition = KnowledgeDraft::Recognition::ready;
        d.captureNotes = captureNotes;
    } else {
        d.recognition = KnowledgeDraft::Recognition::pending;
        if (captureNotes) {
            d.captureNotes = captureNotes;
            d.text = *captureNotes;
        }
    }
    if (!additionalPNGs.isEmpty()) d.imageCount = additionalPNGs.size() + 1;

    try {
        const StoreDirectory dir = StoreDirectory::open(directory_);
        for (int i = 0; i < images.size(); ++i) dir.writeAtomically(images[i], imageName(d.id, i), true);
    } catch (...) {
        removeImages(d);
        throw;
    }
    s.drafts.prepend(d);
    s.events.prepend(ActivityEvent(ActivityEvent::Kind::collected, d.id, title, referenceNow()));
    try {
        commit(s, false);
    } catch (...) {
        removeImages(d);
        throw;
    }
    return d;
}

KnowledgeDraft KnowledgeWorkspaceStore::collectText(const QString &text, const QString &source, ReferenceDate date,
                                                    const std::optional<QString> &title, bool authoredMarkdown) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normalised = normalised.trimmed();
    if (normalised.isEmpty() || normalised.contains(QChar(0)) || userCharacterCount(normalised) > 100000)
        fail(WorkspaceError::invalidText, "unusable text");
    WorkspaceSnapshot s = snapshot();
    QString name;
    if (title) {
        name = *title;
    } else {
        QString first;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= normalised.size(); ++i) {
            if (i == normalised.size() || isLineBreak(normalised[i].unicode())) {
                if (i > start) {
                    first = normalised.mid(start, i - start);
                    break;
                }
                start = i + 1;
            }
        }
        name = leadingCharacters(first, 60);
    }
    if (name.trimmed().isEmpty() || userCharacterCount(name) > 200 || hasLineBreak(name) || name.contains(QChar(0)))
        fail(WorkspaceError::invalidText, "unusable title");

    KnowledgeDraft d(QUuid::createUuid(), date, name, source);
    d.text = normalised;
    d.rawText = text;
    d.recognition = KnowledgeDraft::Recognition::ready;
    d.textOnly = true;
    if (authoredMarkdown) d.authoredMarkdown = true;
    s.drafts.prepend(d);
    s.events.prepend(ActivityEvent(ActivityEvent::Kind::collected, d.id, name, date));
    commit(s, false);
    return d;
}

QByteArray KnowledgeWorkspaceStore::image(const QUuid &id, int index) {
    const WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, id);
    if (i < 0) fail(WorkspaceError::missing, "no such item");
    if (index < 0 || index >= s.drafts[i].numberOfImages()) fail(WorkspaceError::missing, "no such image");
    return StoreDirectory::open(directory_).read(imageName(id, index), imageLimit);
}

void KnowledgeWorkspaceStore::record(const ActivityEvent &event) {
    WorkspaceSnapshot s = snapshot();
    s.events.prepend(event);
    commit(s, false);
}

KnowledgeDraft KnowledgeWorkspaceStore::update(const KnowledgeDraft &e, std::optional<ActivityEvent::Kind> event) {
    WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, e.id);
    if (i < 0) fail(WorkspaceError::missing, "no such item");
    if (s.drafts[i].revision != e.revision) fail(WorkspaceError::conflict, "stale revision");
    if (s.drafts[i].state == KnowledgeDraft::State::archived) fail(WorkspaceError::readOnly, "archived item");
    KnowledgeDraft stored = e;
    stored.revision += 1;
    if (stored.review && stored.review->inputFingerprint != stored.fingerprint()) stored.review.reset();
    s.drafts[i] = stored;
    if (event) s.events.prepend(ActivityEvent(*event, stored.id, e.title, referenceNow()));
    commit(s, false);
    return stored;
}

KnowledgeDraft KnowledgeWorkspaceStore::updateEditing(const KnowledgeDraft &edited, const KnowledgeDraft &base) {
    const WorkspaceSnapshot s = snapshot();
    KnowledgeDraft e = edited;
    const qsizetype i = indexOf(s.drafts, e.id);
    if (i >= 0) {
        const KnowledgeDraft &stored = s.drafts[i];
        if (stored.revision != base.revision && stored.isRecognitionUpdate(base)) {
            e.revision = stored.revision;
            e.rawText = stored.rawText;
            e.recognition = stored.recognition;
            e.imageRecognition = stored.imageRecognition;
            if (e.text == base.text) e.text = stored.text;
        }
    }
    return update(e);
}

void KnowledgeWorkspaceStore::finishRecognition(const QUuid &id, const QString &text, const QString &rawText,
                                                bool failed,
                                                const std::optional<QList<KnowledgeImageRecognition>> &pages) {
    const WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, id);
    if (i < 0) return;
    KnowledgeDraft d = s.drafts[i];
    if (d.state != KnowledgeDraft::State::inbox || d.recognition != KnowledgeDraft::Recognition::pending) return;
    const QString notes = d.captureNotes.value_or(QString());
    const QString newText = joinNonEmpty({notes, text});
    const QString newRaw = joinNonEmpty({notes, rawText});
    std::optional<QString> derived;
    if (d.imageRecognition) {
        QList<KnowledgeImageRecognition> earlier = *d.imageRecognition;
        std::stable_sort(earlier.begin(), earlier.end(),
                         [](const auto &a, const auto &b) { return a.index < b.index; });
        QStringList parts{notes};
        for (const auto &r : earlier) parts.append(r.text);
        derived = joinNonEmpty(parts);
    }
    if (d.text.isEmpty() || (d.captureNotes && d.text == notes) || (derived && d.text == *derived)) d.text = newText;
    d.rawText = newRaw;
    d.recognition = failed ? KnowledgeDraft::Recognition::failed : KnowledgeDraft::Recognition::ready;
    if (pages) {
        const int count = d.numberOfImages();
        QList<KnowledgeImageRecognition> sorted = *pages;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
        bool valid = d.isTextOnly() ? sorted.isEmpty() : sorted.size() == count;
        for (int k = 0; valid && k < sorted.size(); ++k) valid = sorted[k].index == k;
        if (!valid) fail(WorkspaceError::corrupt, "per-image results do not match the images");
        d.imageRecognition = sorted;
    }
    update(d);
}

KnowledgeDraft KnowledgeWorkspaceStore::beginRecognitionRetry(const QUuid &id, int index) {
    const WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, id);
    if (i < 0) fail(WorkspaceError::conflict, "no such item");
    KnowledgeDraft d = s.drafts[i];
    if (d.state != KnowledgeDraft::State::inbox || d.recognition == KnowledgeDraft::Recognition::pending || index < 0 ||
        d.isTextOnly() || index >= d.numberOfImages() || !d.imageRecognition)
        fail(WorkspaceError::conflict, "no retry possible");
    const auto it = std::find_if(d.imageRecognition->begin(), d.imageRecognition->end(),
                                 [&](const auto &r) { return r.index == index; });
    if (it == d.imageRecognition->end() || it->status == KnowledgeImageRecognition::Status::ready)
        fail(WorkspaceError::conflict, "no retry possible");
    d.recognition = KnowledgeDraft::Recognition::pending;
    return update(d);
}

// --- capture trash ----------------------------------------------------------

void KnowledgeWorkspaceStore::trashCaptures(const QSet<QUuid> &ids, ReferenceDate date) {
    if (ids.isEmpty()) return;
    WorkspaceSnapshot s = snapshot();
    QList<KnowledgeDraft> chosen;
    for (const auto &d : s.drafts)
        if (ids.contains(d.id)) chosen.append(d);
    if (chosen.size() != ids.size()) fail(WorkspaceError::conflict, "unknown item");
    for (const auto &d : chosen)
        if (d.state == KnowledgeDraft::State::archived || d.notePath) fail(WorkspaceError::conflict, "not trashable");
    QList<DeletedCapture> deleted = s.deletedCaptures.value_or(QList<DeletedCapture>());
    for (const auto &d : chosen) {
        DeletedCapture c;
        c.draft = d;
        c.deletedAt = date;
        QList<ActivityEvent> events;
        for (const auto &e : s.events)
            if (e.draftID == d.id) events.append(e);
        c.events = events;
        deleted.append(c);
    }
    s.deletedCaptures = deleted;
    s.drafts.removeIf([&](const KnowledgeDraft &d) { return ids.contains(d.id); });
    s.events.removeIf([&](const ActivityEvent &e) { return e.draftID && ids.contains(*e.draftID); });
    commit(s, true);
}

KnowledgeDraft KnowledgeWorkspaceStore::restoreCapture(const QUuid &id, std::optional<ReferenceDate> expected) {
    WorkspaceSnapshot s = snapshot();
    QList<DeletedCapture> deleted = s.deletedCaptures.value_or(QList<DeletedCapture>());
    const qsizetype k = indexOf(deleted, id);
    if (k < 0) fail(WorkspaceError::conflict, "not in the trash");
    const DeletedCapture record = deleted[k];
    if (record.deletionStarted || indexOf(s.drafts, id) >= 0 || (expected && *expected != record.deletedAt))
        fail(WorkspaceError::conflict, "cannot restore");
    const StoreDirectory dir = StoreDirectory::open(directory_);
    for (int i = 0; i < record.draft.numberOfImages(); ++i)
        if (!dir.exists(imageName(id, i))) fail(WorkspaceError::missing, "image missing");
    KnowledgeDraft restored = record.draft;
    restored.revision += 1;
    s.drafts.prepend(restored);
    deleted.removeAt(k);
    s.deletedCaptures = deleted;
    QList<ActivityEvent> events = s.events + record.events.value_or(QList<ActivityEvent>());
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
    s.events = events;
    commit(s, true);
    return restored;
}

void KnowledgeWorkspaceStore::deleteCapturePermanently(const QUuid &id) {
    WorkspaceSnapshot s = snapshot();
    if (indexOf(s.drafts, id) >= 0) fail(WorkspaceError::conflict, "item is live");
    qsizetype k = indexOf(s.deletedCaptures.value_or(QList<DeletedCapture>()), id);
    if (k < 0) return;
    if (!(*s.deletedCaptures)[k].deletionStarted) {
        (*s.deletedCaptures)[k].deletionStarted = true;
        commit(s, false);
        s = *state_;
    }
    const KnowledgeDraft draft = (*s.deletedCaptures)[k].draft;
    const StoreDirectory dir = StoreDirectory::open(directory_);
    for (int i = 0; i < draft.numberOfImages(); ++i)
        if (dir.exists(imageName(id, i))) dir.remove(imageName(id, i));
    s.deletedCaptures->removeAt(k);
    s.events.removeIf([&](const ActivityEvent &e) { return e.draftID == id; });
    commit(s, true);
}

void KnowledgeWorkspaceStore::remove(const QUuid &id) {
    WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, id);
    const int images = i >= 0 ? s.drafts[i].numberOfImages() : 0;
    if (i >= 0 && s.drafts[i].notePath) insertDistinct(s.hiddenNotePaths, *s.drafts[i].notePath);
    if (i >= 0) s.drafts.removeAt(i);
    s.events.removeIf([&](const ActivityEvent &e) { return e.draftID == id; });
    commit(s, true);
    const StoreDirectory dir = StoreDirectory::open(directory_);
    for (int k = 0; k < images; ++k)
        if (dir.exists(imageName(id, k))) dir.remove(imageName(id, k));
}

// --- item state, note paths and hidden notes --------------------------------

void KnowledgeWorkspaceStore::changeCaptureState(const QSet<QUuid> &ids, KnowledgeDraft::State state) {
    if (state == KnowledgeDraft::State::archived) fail(WorkspaceError::readOnly, "archiving is not a capture state");
    WorkspaceSnapshot s = snapshot();
    qsizetype found = 0;
    for (const auto &d : s.drafts) {
        if (!ids.contains(d.id)) continue;
        ++found;
        if (d.state == KnowledgeDraft::State::archived || d.notePath ||
            d.recognition == KnowledgeDraft::Recognition::pending)
            fail(WorkspaceError::conflict, "item cannot change state");
    }
    if (ids.isEmpty() || found != ids.size()) fail(WorkspaceError::conflict, "unknown item");
    for (auto &d : s.drafts)
        if (ids.contains(d.id)) {
            d.state = state;
            d.revision += 1;
        }
    commit(s, false);
}

KnowledgeDraft KnowledgeWorkspaceStore::relocateNote(const QUuid &id, const QString &from, const QString &to) {
    WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, id);
    if (i < 0) fail(WorkspaceError::missing, "no such item");
    KnowledgeDraft &d = s.drafts[i];
    if (d.state != KnowledgeDraft::State::archived || d.notePath != from) fail(WorkspaceError::conflict, "moved");
    d.notePath = to;
    d.revision += 1;
    const KnowledgeDraft result = d;
    commit(s, false);
    return result;
}

void KnowledgeWorkspaceStore::retireArticle(const QUuid &id) {
    WorkspaceSnapshot s = snapshot();
    s.drafts.removeIf([&](const KnowledgeDraft &d) { return d.id == id; });
    commit(s, false);
}

void KnowledgeWorkspaceStore::restoreArticle(const KnowledgeDraft &draft) {
    WorkspaceSnapshot s = snapshot();
    if (indexOf(s.deletedCaptures.value_or(QList<DeletedCapture>()), draft.id) >= 0)
        fail(WorkspaceError::conflict, "item is in the capture trash");
    const qsizetype i = indexOf(s.drafts, draft.id);
    if (i >= 0) {
        if (s.drafts[i] == draft) return;
        // Another item holds the identifier: a conflict, not a missing item.
        fail(WorkspaceError::conflict, "identifier taken by another item");
    }
    s.drafts.append(draft);
    commit(s, false);
}

void KnowledgeWorkspaceStore::hideNote(const QString &path) {
    WorkspaceSnapshot s = snapshot();
    insertDistinct(s.hiddenNotePaths, path);
    commit(s, false);
}

void KnowledgeWorkspaceStore::restoreHiddenNotes() {
    WorkspaceSnapshot s = snapshot();
    s.hiddenNotePaths.reset();
    commit(s, false);
}

// --- processed text ---------------------------------------------------------

KnowledgeDraft KnowledgeWorkspaceStore::processedDraft(const QString &text, KnowledgeTextAction action,
                                                       const KnowledgeDraft &base) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QChar(0)) || userCharacterCount(t) > outputLimit(action))
        fail(WorkspaceError::invalidText, "unusable processed text");
    const WorkspaceSnapshot s = snapshot();
    const qsizetype i = indexOf(s.drafts, base.id);
    if (i < 0) fail(WorkspaceError::missing, "no such item");
    KnowledgeDraft d = s.drafts[i];
    if (!(d == base) || d.recognition == KnowledgeDraft::Recognition::pending)
        fail(WorkspaceError::conflict, "item changed");
    if (d.state == KnowledgeDraft::State::archived || d.notePath) fail(WorkspaceError::readOnly, "item is a note");
    if (d.rawText.isEmpty()) d.rawText = d.text;
    d.text = t;
    d.authoredMarkdown = true;
    return d;
}

QString KnowledgeWorkspaceStore::processedNoteMarkdown(const QString &text, KnowledgeTextAction action,
                                                       const KnowledgeDraft &base) {
    const KnowledgeDraft d = processedDraft(text, action, base);
    if (d.text.startsWith(QLatin1String("# "))) return d.text;
    return QStringLiteral("# ") + d.title + QStringLiteral("\n\n") + d.text;
}

VaultSaveResult KnowledgeWorkspaceStore::saveProcessedTextAsNote(const QString &text, KnowledgeTextAction action,
                                                                 const KnowledgeDraft &base, const QUuid &id,
                                                                 const QString &root) {
    return VaultWriter().saveDocument(id, processedNoteMarkdown(text, action, base), {}, root);
}

QString replacingNoteBody(const QString &markdown, const QString &body) {
    QString t = markdown;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (t.startsWith(QLatin1String("---\n"))) {
        const qsizetype close = t.indexOf(QLatin1String("\n---\n"), 4);
        if (close >= 0) return t.left(close + 5) + QLatin1Char('\n') + body;
    }
    return body;
}

KnowledgeDraft KnowledgeWorkspaceStore::adoptProcessedText(const QString &text, KnowledgeTextAction action,
                                                           const KnowledgeDraft &base) {
    return update(processedDraft(text, action, base));
}

} // namespace tessaron
