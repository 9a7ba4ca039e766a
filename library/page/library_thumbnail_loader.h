#pragma once

#include "library/store/library_entry.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>

namespace tessaron {

// Thumbnails for the library page: decoded from the "@240" files on worker
// threads (newest request first, at most two at a time), kept here for
// painting. The main thread never decodes.
class LibraryThumbnailLoader : public QObject {
    Q_OBJECT
  public:
    explicit LibraryThumbnailLoader(QString directory, QObject *parent = nullptr);
    ~LibraryThumbnailLoader() override;

    // The decoded thumbnail, or a null image after queueing its load.
    QImage thumbnail(const LibraryEntry &entry);
    // True once a load finished without an image (missing or unreadable).
    bool failed(const QString &thumb) const { return failed_.contains(thumb); }
    // Forgets failures so that a later paint tries again (library changed).
    void retryFailures() { failed_.clear(); }

  signals:
    void thumbnailReady(const QString &thumb);

  private:
    void pump();
    void finished(const QString &thumb, const QImage &image);

    QString directory_;
    QCache<QString, QImage> cache_{400};
    QSet<QString> pending_;
    QSet<QString> failed_;
    std::deque<LibraryEntry> queue_;
    int running_ = 0;
    struct Alive;
    std::shared_ptr<Alive> alive_;
};

} // namespace tessaron
