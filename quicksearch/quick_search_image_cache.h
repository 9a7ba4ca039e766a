#pragma once

// The pictures index outlives the panel: built once from the library, and
// built again from a new read only after the library has changed, reusing the
// entries of the pictures that did not change. Every showing of the panel
// searches the same index instead of reading and folding the library anew.

#include "core/continuation.h"
#include "quicksearch/quick_search_hit.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaron {

class LibraryStore;

class QuickSearchImageCache : public std::enable_shared_from_this<QuickSearchImageCache> {
  public:
    // Runs off the main thread; throws when the library cannot be read.
    using Reader = std::function<LibraryEntries()>;

    explicit QuickSearchImageCache(Reader read);
    // The visible entries of `library`, dropped at every library change.
    static std::shared_ptr<QuickSearchImageCache> following(LibraryStore &library);

    // The current index: ready at once while the library has not changed since
    // the last build; otherwise one read and build on a worker thread, shared
    // by everyone who asks meanwhile. A failed read fails the future.
    QFuture<QuickSearchImageIndex> current();
    // The library changed: the next `current()` reads it again.
    void invalidate();
    // How many times the library was read and indexed (for tests and benchmarks).
    int builds() const;

  private:
    Reader read_;
    std::shared_ptr<void> changes_; // the library-change observer, where one follows
    mutable std::mutex mutex_;
    quint64 change_ = 0;              // counts invalidations
    std::optional<quint64> builtFor_; // the change the index reflects
    QuickSearchImageIndex index_;     // the last one built
    // Shared: several searches may wait for one build.
    std::optional<core::SharedFuture<QuickSearchImageIndex>> building_;
    quint64 buildingFor_ = 0;
    int builds_ = 0;
};

} // namespace tessaron
