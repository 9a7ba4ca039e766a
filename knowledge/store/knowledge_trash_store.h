#pragma once

#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/knowledge_image_blobs.h"
#include "knowledge/store/note_trash_receipt.h"

#include <QJsonArray>
#include <QUuid>

#include <optional>

namespace tessaron {

struct NoteDocument;

// One deleted knowledge item: the note moved aside (its receipt), the
// captured item it was, and the versions of a written work (kept as stored).
struct KnowledgeTrashEntry {
    QUuid id;
    QString title;
    ReferenceDate date = 0;
    QJsonArray versions;
    std::optional<NoteTrashReceipt> note;
    std::optional<KnowledgeDraft> source;
    std::optional<bool> deletionStarted;

    bool isDeletionStarted() const { return deletionStarted.value_or(false); }
    bool operator==(const KnowledgeTrashEntry &) const = default;
};

QByteArray encodeTrashEntry(const KnowledgeTrashEntry &entry);
// Throws core::JsonError for a missing or mistyped key.
KnowledgeTrashEntry decodeTrashEntry(const QByteArray &json);

// What a reconciliation found: entries whose note stands where it was (a kill
// came before the move aside, or after the move back), now dropped, and
// entries whose note was moved aside, which stay.
struct KnowledgeTrashReconciliation {
    QList<KnowledgeTrashEntry> dropped;
    QList<KnowledgeTrashEntry> moved;
};

// The knowledge trash folder: one "<ID>.json" per entry and the entries'
// images in "images". Not thread-safe: the owner runs every call on one queue.
class KnowledgeTrashStore {
  public:
    static constexpr qint64 maximumReceiptBytes = 512'000'000;
    static QString hiddenName(const QUuid &id); // ".tovik-deleted-<ID>"

    explicit KnowledgeTrashStore(QString directory) : directory_(std::move(directory)) {}
    const QString &directory() const { return directory_; }

    // Entries newest first; files that do not read become issues.
    KnowledgeStorageListing<KnowledgeTrashEntry> scan() const;
    QList<KnowledgeTrashEntry> list() const { return scan().values; }

    // A new entry for a note (with the root it lies in) and/or a captured
    // item. Does not move the note: the receipt says where it goes.
    KnowledgeTrashEntry prepare(const QString &title, const std::optional<NoteDocument> &document,
                                const std::optional<QString> &root, const std::optional<KnowledgeDraft> &source) const;
    // Forgets an entry after its note and item were put back.
    void finishRestore(const QUuid &id) const;
    // Settles entries a kill left between two steps of deleting or restoring
    // a note of `root`: where the note is in place and nothing is hidden, the
    // entry is dropped. Entries of other roots,
    // purges under way and notes found in neither or both places stay.
    KnowledgeTrashReconciliation reconcile(const QString &root) const;
    // Purges an entry with its hidden note; resumable after a failure.
    void deletePermanently(const QUuid &id, const std::optional<QString> &authorizedRoot) const;
    int collectUnusedImages(const QDateTime &olderThan) const;

  private:
    KnowledgeTrashEntry readEntry(const QString &name) const;
    QSet<QString> referencedHashes(const QString &skipping) const;

    QString directory_;
};

} // namespace tessaron
