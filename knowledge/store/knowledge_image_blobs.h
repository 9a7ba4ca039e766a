#pragma once

#include "knowledge/store/content_draft_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tessaron {

// One file of a store that could not be read, with the reason to show.
struct KnowledgeStorageIssue {
    QString url;
    QString reason;
    QString id() const { return url; }
};

template <typename Value> struct KnowledgeStorageListing {
    QList<Value> values;
    QList<KnowledgeStorageIssue> issues;
};

// Attachment images stored once per store folder, in "images/<sha256>.png",
// so JSON files keep only the hash. Works on any attachment type with
// `title`, `png` and `blobHash` fields.
class KnowledgeImageBlobs {
  public:
    static constexpr qint64 imageLimit = 2'000'000;

    explicit KnowledgeImageBlobs(QString directory) : directory_(std::move(directory)) {}

    // An inline image that may be stored: a PNG of at most 2,000,000 bytes
    // with a title of at most 80 characters.
    static bool acceptable(const QString &title, const QByteArray &png);

    // Stores the image (once) and returns its hash; ContentDraftError::invalid
    // for an unacceptable image, corrupt when the stored blob differs.
    QString store(const QString &title, const QByteArray &png) const;
    // The bytes of a stored blob, checked against their name (corrupt).
    QByteArray load(const QString &hash, QHash<QString, QByteArray> &cache) const;
    // Removes unreferenced blobs last modified before `cutoff`.
    int collectUnused(const QSet<QString> &keeping, const QDateTime &cutoff) const;

    template <typename Attachment>
    std::optional<QList<Attachment>> write(const std::optional<QList<Attachment>> &attachments) const {
        if (!attachments || attachments->isEmpty()) return attachments;
        QList<Attachment> result;
        for (Attachment a : *attachments) {
            a.blobHash = store(a.title, a.png);
            a.png.clear();
            result.append(a);
        }
        syncDirectory();
        return result;
    }

    template <typename Attachment>
    std::optional<QList<Attachment>> read(const std::optional<QList<Attachment>> &attachments,
                                          QHash<QString, QByteArray> &cache) const {
        if (!attachments) return attachments;
        QList<Attachment> result;
        for (Attachment a : *attachments) {
            if (a.blobHash) {
                a.png = load(*a.blobHash, cache);
                a.blobHash.reset();
            }
            if (!acceptable(a.title, a.png)) throw ContentDraftError(ContentDraftError::corrupt);
            result.append(a);
        }
        return result;
    }

  private:
    void syncDirectory() const;
    QString directory_;
};

} // namespace tessaron
