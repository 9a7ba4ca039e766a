#include "quicksearch/quick_search_image_cache.h"
#include "quicksearch/quick_search_model.h"

#include "core/notification_center.h"
#include "controls/app_notification.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

QuickSearchImageCache::QuickSearchImageCache(Reader read) : read_(std::move(read)) {}

std::shared_ptr<QuickSearchImageCache> QuickSearchImageCache::following(LibraryStore &library) {
    auto made = std::make_shared<QuickSearchImageCache>([&library] { return loadLibraryEntries(library); });
    // Changes made while no panel is open count too.
    auto &center = core::NotificationCenter::defaultCenter();
    std::weak_ptr<QuickSearchImageCache> weak = made;
    made->changes_ = std::make_shared<core::ObserverToken>(
        center, center.addObserver(AppNotification::libraryChanged(), [weak](const QString &, const QVariantMap &) {
            if (auto cache = weak.lock()) cache->invalidate();
        }));
    return made;
}

QFuture<QuickSearchImageIndex> QuickSearchImageCache::current() {
    std::lock_guard lock(mutex_);
    if (builtFor_ == change_) return QtFuture::makeReadyFuture(index_);
    if (building_ && buildingFor_ == change_) return building_->wait();
    const quint64 change = change_;
    const QuickSearchImageIndex previous = index_;
    std::weak_ptr<QuickSearchImageCache> weak = weak_from_this();
    Reader read = read_;
    buildingFor_ = change;
    building_.emplace(QtConcurrent::run([weak, read, previous, change] {
        LibraryEntries entries;
        try {
            entries = read();
        } catch (...) {
            // A failed read is not kept: the next ask reads again.
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                if (self->buildingFor_ == change) self->building_.reset();
            }
            throw;
        }
        QuickSearchImageIndex built(entries, previous);
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            ++self->builds_;
            // A change during the read makes this one stale: it still serves
            // whoever waits for it, and seeds the next build.
            self->index_ = built;
            if (self->change_ == change) self->builtFor_ = change;
            if (self->buildingFor_ == change) self->building_.reset();
        }
        return built;
    }));
    return building_->wait();
}

void QuickSearchImageCache::invalidate() {
    std::lock_guard lock(mutex_);
    ++change_;
}

int QuickSearchImageCache::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

} // namespace tessaron
