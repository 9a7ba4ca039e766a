#pragma once

// The knowledge trash as the library page and the trash window use it: notes
// of the knowledge folder and their captured items moved to the trash,
// restored from it and deleted for good, one changing operation at a time,
// with an undo offer for the last single deletion.

#include "core/serial_queue.h"
#include "knowledge/store/knowledge_trash_store.h"
#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "knowledge_pages/browser/knowledge_trash_view.h"

#include <QDateTime>
#include <QFuture>

#include <functional>
#include <memory>

namespace tessaron {

class KnowledgeWorkspaceModel;

// What the deletion needs of the content studio; empty parts mean no studio.
struct KnowledgeDeletionStudio {
    std::function<bool()> busy;
    // Saves the studio's current draft: whether that worked, and the studio's status.
    std::function<void(std::function<void(bool saved, QString status)>)> flush;
    std::function<void()> reload;
};

class KnowledgeDeletion : public KnowledgeTrashModel {
    Q_OBJECT
  public:
    // "Corvane/knowledge-trash" in the application-support folder.
    static QString defaultDirectory();
    KnowledgeDeletion(const QString &directory, KnowledgeWorkspaceModel &workspace, QObject *parent = nullptr);
    ~KnowledgeDeletion() override;

    void setStudio(KnowledgeDeletionStudio studio) { studio_ = std::move(studio); }

    // The trash window's view of the model.
    bool busy() const override { return busy_; }
    QString status() const override { return status_; }
    QList<Entry> entries() const override;
    QList<std::pair<QString, QString>> issues() const override;
    void reload() override { reconcileAndReload(); }
    void restore(const QString &id) override;
    void deletePermanently(const QStringList &ids) override;

    const QList<KnowledgeTrashEntry> &trashEntries() const { return entries_; }
    const std::optional<KnowledgeTrashEntry> &undoEntry() const { return undoEntry_; }
    void dismissUndo();

    QFuture<void> reloadEntries();
    // Settles entries a kill left between two steps of a deletion or restore
    // (when no operation runs), then reloads: an entry whose note is in place
    // goes and its captured item is back; a note moved aside has its item
    // retired.
    QFuture<void> reconcileAndReload();
    QFuture<void> moveToTrash(const QList<KnowledgeLibraryItem> &items);
    QFuture<void> restoreEntry(const KnowledgeTrashEntry &entry);
    QFuture<void> deleteEntries(const QList<KnowledgeTrashEntry> &entries);

  private:
    // The common start: refused while busy; the studio's draft saved first.
    bool refuseWhileBusy();
    void begin(std::function<void()> work, std::shared_ptr<QPromise<void>> promise);
    void finish(const QString &status, std::shared_ptr<QPromise<void>> promise);
    void setStatus(const QString &status);
    void purge(const QList<KnowledgeTrashEntry> &entries, std::shared_ptr<QPromise<void>> promise);

    KnowledgeWorkspaceModel &workspace_;
    KnowledgeTrashStore store_;
    std::unique_ptr<core::SerialQueue> queue_;
    KnowledgeDeletionStudio studio_;
    bool busy_ = false;
    QString status_;
    std::optional<KnowledgeTrashEntry> undoEntry_;
    QList<KnowledgeTrashEntry> entries_;
    QList<KnowledgeStorageIssue> issues_;
    QDateTime lastImageMaintenance_;
};

} // namespace tessaron
