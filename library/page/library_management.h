#pragma once

#include "library/store/library_entry.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class LibraryStore;

// Deletion with confirmation and one level of undo, and the favourite mark,
// for several entries at once. One operation at a time (the busy flag); the
// work itself is the library service's. Main thread only.
class LibraryManagement : public QObject {
    Q_OBJECT
  public:
    using Completion = std::function<void(bool)>;
    struct Operations {
        std::function<void(const LibraryEntries &, Completion)> remove;
        std::function<void(const LibraryEntries &, bool, Completion)> favorite;
        std::function<void(const LibraryEntries &, Completion)> restore;
        std::function<LibraryEntries(const LibraryEntries &)> deletedSnapshot;
        // The library service of `library`.
        static Operations defaults(LibraryStore &library);
    };
    struct Deletion {
        QUuid id;
        LibraryEntries entries;
    };

    explicit LibraryManagement(Operations operations, QObject *parent = nullptr);

    const std::optional<Deletion> &deletion() const { return deletion_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    bool busy() const { return busy_; }
    const LibraryEntries &undoEntries() const { return undoEntries_; }

    static bool canManage(const LibraryEntries &entries);
    void requestDelete(const LibraryEntries &entries);
    void confirmDelete();
    void cancelDelete();
    void undoDelete();
    // Hides the undo bar for good, unless an operation runs.
    void dismissUndo();
    // Drops from the undo offer what is no longer in the trash (restored
    // elsewhere, or emptied); the offer goes when nothing is left.
    void refreshUndo();
    void toggleFavorite(const LibraryEntries &entries);

  signals:
    void changed();

  private:
    Operations operations_;
    std::optional<Deletion> deletion_;
    bool showingDeleteConfirmation_ = false;
    bool busy_ = false;
    LibraryEntries undoEntries_;
};

// The given object, or a new one with the default operations on `library`.
LibraryManagement *libraryManagement(LibraryManagement *reusing, LibraryStore &library, QObject *parent = nullptr);

} // namespace tessaron
