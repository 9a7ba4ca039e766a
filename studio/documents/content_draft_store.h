#pragma once

// The studio's drafts on disk: one JSON file per version, named by its
// upper-case id, and the pictures as content-addressed PNG files in
// "images". Every operation runs on the store's own queue, one at a time;
// saves and removals check the stored revision.

#include "knowledge/store/content_draft.h"
#include "knowledge/store/knowledge_image_blobs.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <memory>

namespace tessaron {

namespace core {
class SerialQueue;
}

class ContentDraftStore {
  public:
    static constexpr qint64 fileLimit = 64'000'000;
    static constexpr qsizetype maxTitle = 200;
    static constexpr qsizetype maxBody = 60'000;
    static constexpr qsizetype maxSources = 16;
    static constexpr qsizetype maxSourceText = 8'000;
    static constexpr qsizetype maxAttachments = 16;
    static constexpr qsizetype maxWritingBrief = 2'000;

    explicit ContentDraftStore(QString directory);
    ~ContentDraftStore();

    const QString &directory() const { return directory_; }

    // Readable drafts newest first, and one issue per draft file that failed.
    QFuture<KnowledgeStorageListing<ContentDraft>> scan();
    QFuture<QList<ContentDraft>> list();
    // The draft as saved: revision plus one, updatedAt now.
    QFuture<ContentDraft> save(const ContentDraft &draft);
    QFuture<int> collectUnusedImages(double olderThan);
    QFuture<void> restoreDeleted(const QList<ContentDraft> &drafts);
    QFuture<void> remove(const ContentDraft &draft);

    // The checks of save, without touching anything (ContentDraftError::invalid).
    static void validate(const ContentDraft &draft);
    // The same work done synchronously, for callers already off the main thread.
    KnowledgeStorageListing<ContentDraft> scanNow() const;
    ContentDraft saveNow(const ContentDraft &draft) const;

  private:
    ContentDraft read(const QString &name, QHash<QString, QByteArray> &imageCache) const;
    QByteArray storedForm(const ContentDraft &draft) const;
    void createFolder() const;

    QString directory_;
    std::unique_ptr<core::SerialQueue> queue_;
};

} // namespace tessaron
