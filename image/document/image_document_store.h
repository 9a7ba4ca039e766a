#pragma once

// The saved image projects: one folder per document, named by its upper-case
// id, holding "project.json" and one PNG per piece. Folders are private
// (0700), files private (0600) and written atomically. Every operation runs
// alone on the store's queue; the readers below hold no state and run anywhere.
//
// A piece's PNG is written once: a later save never rewrites an existing
// piece file, whatever image it is handed for that piece. Whatever changes a
// piece's pixels must therefore make a new piece (a new id), never reuse one.

#include "image/document/image_document.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

namespace core {
class SerialQueue;
}

struct ImageProjectSummary {
    QUuid id;
    QString title;
    double updatedAt = 0;
    std::optional<QUuid> libraryEntryID;
    qint64 pieceCount = 0;
    // The folder's "project.json" cannot be read while its pictures are on
    // disk: listed so that they can be recovered (title empty, pieceCount the
    // pictures found, updatedAt the folder's last change).
    bool damaged = false;
    QDateTime updatedDate() const;
};

using ImagePieceImages = QHash<QUuid, QImage>;

struct LoadedImageProject {
    ImageDocument document;
    ImagePieceImages images;
};

class ImageDocumentStore {
  public:
    static constexpr qint64 maxDocumentBytes = 16'000'000;
    static constexpr qint64 maxImageFileBytes = 300'000'000;

    explicit ImageDocumentStore(QString directory);
    ~ImageDocumentStore();

    const QString &directory() const { return directory_; }

    QFuture<std::vector<ImageProjectSummary>> list();
    QFuture<std::optional<ImageProjectSummary>> latestProject(const QUuid &libraryEntryID);
    QFuture<LoadedImageProject> load(const QUuid &id);
    QFuture<ImageDocument> save(const ImageDocument &document, const ImagePieceImages &images,
                                std::optional<double> expectedUpdatedAt);
    QFuture<void> remove(const QUuid &id); // to the Trash
    // The pictures of a damaged project, oldest first, named by their files.
    QFuture<std::vector<std::pair<QImage, QString>>> recoverImages(const QUuid &id);

    // The same work, run on the calling thread (the queue runs these).
    std::vector<ImageProjectSummary> listNow() const;
    LoadedImageProject loadNow(const QUuid &id) const;
    ImageDocument saveNow(const ImageDocument &document, const ImagePieceImages &images,
                          std::optional<double> expectedUpdatedAt) const;
    void removeNow(const QUuid &id) const;
    std::vector<std::pair<QImage, QString>> recoverImagesNow(const QUuid &id) const;

    QString projectFolder(const QUuid &id) const;

  private:
    QString directory_;
    std::unique_ptr<core::SerialQueue> queue_;
};

// A valid document from a "project.json": no link, at most 16,000,000 bytes.
ImageDocument readImageDocument(const QString &path);

// Saving over a "project.json" that cannot be read: it is never overwritten,
// the work goes to a new project instead.
class DamagedProjectError : public Error, public LocalizedError {
  public:
    DamagedProjectError();
    std::optional<QString> errorDescription() const override;
};

// A picture file that does not decode: damaged, cut short or not a picture.
class UnreadableImageError : public Error, public LocalizedError {
  public:
    UnreadableImageError();
    std::optional<QString> errorDescription() const override;
};

// A guarded image file read: no link, at most 300,000,000 bytes, 4 to 48,000
// pixels a side, at most `maxPixels`, orientation applied, fully decoded.
QImage loadImageFile(const QString &path, qint64 maxPixels);

} // namespace tessaron
