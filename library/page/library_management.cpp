#include "library/page/library_management.h"

#include "library/store/library_store.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tessaron {

LibraryManagement::Operations LibraryManagement::Operations::defaults(LibraryStore &library) {
    Operations ops;
    ops.remove = [&library](const LibraryEntries &entries, Completion done) {
        library.remove(entries, std::move(done));
    };
    ops.favorite = [&library](const LibraryEntries &entries, bool value, Completion done) {
        library.favorite(entries, value, std::move(done));
    };
    ops.restore = [&library](const LibraryEntries &entries, Completion done) {
        library.restore(entries, std::move(done));
    };
    ops.deletedSnapshot = [&library](const LibraryEntries &entries) {
        QSet<QUuid> ids;
        for (const LibraryEntry &e : entries) ids.insert(e.id);
        LibraryEntries out;
        for (LibraryEntry &e : library.deletedSnapshot())
            if (ids.contains(e.id)) out.push_back(std::move(e));
        return out;
    };
    return ops;
}

LibraryManagement::LibraryManagement(Operations operations, QObject *parent)
    : QObject(parent), operations_(std::move(operations)) {}

bool LibraryManagement::canManage(const LibraryEntries &entries) {
    return !entries.empty() && std::none_of(entries.begin(), entries.end(), [](const LibraryEntry &e) {
        return e.deletedAt.has_value() || e.vaultTransferID.has_value();
    });
}

void LibraryManagement::requestDelete(const LibraryEntries &entries) {
    if (busy_ || showingDeleteConfirmation_ || !canManage(entries)) return;
    deletion_ = Deletion{QUuid::createUuid(), entries};
    if (entries.size() == 1) {
        confirmDelete();
        return;
    }
    showingDeleteConfirmation_ = true;
    emit changed();
}

void LibraryManagement::confirmDelete() {
    if (busy_ || !deletion_) return;
    const LibraryEntries entries = std::move(deletion_->entries);
    showingDeleteConfirmation_ = false;
    deletion_.reset();
    busy_ = true;
    emit changed();
    QPointer<LibraryManagement> self(this);
    operations_.remove(entries, [self, entries](bool ok) {
        if (!self) return;
        if (ok) self->undoEntries_ = self->operations_.deletedSnapshot(entries);
        self->busy_ = false;
        emit self->changed();
    });
}

void LibraryManagement::cancelDelete() {
    if (!showingDeleteConfirmation_ && !deletion_) return;
    showingDeleteConfirmation_ = false;
    deletion_.reset();
    emit changed();
}

void LibraryManagement::undoDelete() {
    if (busy_ || undoEntries_.empty()) return;
    busy_ = true;
    emit changed();
    QPointer<LibraryManagement> self(this);
    operations_.restore(undoEntries_, [self](bool ok) {
        if (!self) return;
        if (ok) self->undoEntries_.clear();
        self->busy_ = false;
        emit self->changed();
    });
}

void LibraryManagement::dismissUndo() {
    if (busy_ || undoEntries_.empty()) return;
    undoEntries_.clear();
    emit changed();
}

void LibraryManagement::refreshUndo() {
    if (busy_ || undoEntries_.empty()) return;
    QSet<QUuid> stillDeleted;
    for (const LibraryEntry &e : operations_.deletedSnapshot(undoEntries_)) stillDeleted.insert(e.id);
    const auto before = undoEntries_.size();
    undoEntries_.erase(std::remove_if(undoEntries_.begin(), undoEntries_.end(),
                                      [&](const LibraryEntry &e) { return !stillDeleted.contains(e.id); }),
                       undoEntries_.end());
    if (undoEntries_.size() != before) emit changed();
}

void LibraryManagement::toggleFavorite(const LibraryEntries &entries) {
    if (busy_ || !canManage(entries)) return;
    busy_ = true;
    emit changed();
    const bool value =
        !std::all_of(entries.begin(), entries.end(), [](const LibraryEntry &e) { return e.isFavorite(); });
    QPointer<LibraryManagement> self(this);
    operations_.favorite(entries, value, [self](bool) {
        if (!self) return;
        self->busy_ = false;
        emit self->changed();
    });
}

LibraryManagement *libraryManagement(LibraryManagement *reusing, LibraryStore &library, QObject *parent) {
    if (reusing) return reusing;
    return new LibraryManagement(LibraryManagement::Operations::defaults(library), parent);
}

} // namespace tessaron
