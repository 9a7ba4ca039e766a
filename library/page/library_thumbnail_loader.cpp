#include "library/page/library_thumbnail_loader.h"

#include "library/query/library_query.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace tessaron {

// Shared with the workers: lets a late result find out that the loader went.
struct LibraryThumbnailLoader::Alive {
    QPointer<LibraryThumbnailLoader> loader;
};

namespace {
constexpr int kWorkers = 2;
constexpr size_t kMaximumQueued = 240;
} // namespace

LibraryThumbnailLoader::LibraryThumbnailLoader(QString directory, QObject *parent)
    : QObject(parent), directory_(std::move(directory)), alive_(std::make_shared<Alive>()) {
    alive_->loader = this;
}

LibraryThumbnailLoader::~LibraryThumbnailLoader() = default;

QImage LibraryThumbnailLoader::thumbnail(const LibraryEntry &entry) {
    if (entry.thumb.isEmpty()) return {};
    if (QImage *hit = cache_.object(entry.thumb)) return *hit;
    if (failed_.contains(entry.thumb) || pending_.contains(entry.thumb)) return {};
    pending_.insert(entry.thumb);
    queue_.push_back(entry);
    // A fast scroll asks for far more than it shows: drop the oldest asks.
    while (queue_.size() > kMaximumQueued) {
        pending_.remove(queue_.front().thumb);
        queue_.pop_front();
    }
    pump();
    return {};
}

void LibraryThumbnailLoader::pump() {
    while (running_ < kWorkers && !queue_.empty()) {
        LibraryEntry entry = std::move(queue_.back()); // what was painted last is on screen now
        queue_.pop_back();
        ++running_;
        std::weak_ptr<Alive> alive = alive_;
        const QString directory = directory_;
        QThreadPool::globalInstance()->start([alive, directory, entry] {
            const QImage image = libraryThumbnail(entry, directory);
            // The loader is only looked at on the main thread.
            QMetaObject::invokeMethod(
                qApp,
                [alive, thumb = entry.thumb, image] {
                    std::shared_ptr<Alive> strong = alive.lock();
                    if (strong && strong->loader) strong->loader->finished(thumb, image);
                },
                Qt::QueuedConnection);
        });
    }
}

void LibraryThumbnailLoader::finished(const QString &thumb, const QImage &image) {
    --running_;
    pending_.remove(thumb);
    if (image.isNull())
        failed_.insert(thumb);
    else
        cache_.insert(thumb, new QImage(image));
    emit thumbnailReady(thumb);
    pump();
}

} // namespace tessaron
