#include "settings/tasks/recovery_list.h"

#include "cards/document/capture_card_store.h"
#include "core/continuation.h"
#include "core/serial_queue.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "library/store/library_store.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

RecoveryList::Sources RecoveryList::Sources::standard(std::function<void(const QUuid &)> openCard,
                                                      LibraryStore &library) {
    Sources sources;
    // Listed off the main thread.
    sources.cards = [] {
        CardListing listing;
        const CaptureCardStore store{CaptureCardStore::defaultDirectory()};
        QStringList files;
        try {
            files = store.listCardDocuments();
        } catch (const std::exception &) {
            listing.unreadable = true;
            return listing;
        }
        for (const QString &file : files) {
            const QUuid id = QUuid::fromString(QFileInfo(file).completeBaseName());
            try {
                listing.drafts.push_back({id, store.loadCardDocument(id).title});
            } catch (const std::exception &) {
                listing.unreadable = true;
            }
        }
        return listing;
    };
    sources.openCard = std::move(openCard);
    sources.noteEditsFolder = platform::applicationSupportPath(QStringLiteral("Corvane/workspace/note-edits"));
    sources.library = [&library] {
        return library.ioQueue().sync([&library] { return library.loadedVisibleEntries(); });
    };
    return sources;
}

RecoveryList::RecoveryList(Sources sources, QObject *parent) : QObject(parent), sources_(std::move(sources)) {}

void RecoveryList::openCard(const QUuid &id) {
    if (!sources_.openCard) return;
    try {
        sources_.openCard(id);
    } catch (const std::exception &error) {
        setMessage(L10n::describe(error));
    }
}

void RecoveryList::setMessage(std::optional<QString> message) {
    if (message_ == message) return;
    message_ = std::move(message);
    emit changed();
}

bool RecoveryList::inProgress(const LibraryEntry &entry) {
    return entry.isWaitingForRecognition() || entry.isTaggingPending();
}

bool RecoveryList::needsRecovery(const LibraryEntry &entry) {
    if (entry.vaultTransferID) return false;
    if (inProgress(entry) || entry.canRetryTags()) return true;
    return entry.processing &&
           (*entry.processing == LibraryProcessing::failed || *entry.processing == LibraryProcessing::paused ||
            *entry.processing == LibraryProcessing::cancelled);
}

RecoveryList::Scan RecoveryList::scan(bool full, const Sources &sources) {
    Scan result;
    if (full) {
        if (sources.cards) {
            try {
                CardListing listing = sources.cards();
                result.cards = std::move(listing.drafts);
                result.unreadable = listing.unreadable;
            } catch (...) {
                // The list says that some items could not be read.
                result.unreadable = true;
            }
        }
        const QFileInfo folder(sources.noteEditsFolder);
        if (!sources.noteEditsFolder.isEmpty() && (folder.exists() || folder.isSymLink())) {
            QDir dir(sources.noteEditsFolder);
            if (!folder.isDir() || folder.isSymLink() || !folder.isReadable() || !dir.isReadable()) {
                result.unreadable = true;
            } else {
                dir.setSorting(QDir::Unsorted);
                const QStringList names =
                    dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                for (const QString &name : names) {
                    // Only the snapshots; their ".edits" journals are read through them.
                    if (QFileInfo(name).suffix() != QLatin1String("json")) continue;
                    try {
                        NoteRecoveryStore store(dir.filePath(name));
                        if (const std::optional<NoteRecoverySnapshot> snapshot = store.load())
                            result.notes.push_back(Note{snapshot->path});
                    } catch (...) {
                        // The list says that some items could not be read.
                        result.unreadable = true;
                    }
                }
            }
        }
    }
    if (sources.library) {
        for (LibraryEntry &entry : sources.library())
            if (needsRecovery(entry)) result.library.push_back(std::move(entry));
    }
    return result;
}

void RecoveryList::refresh(bool force, std::function<void()> done) {
    if (busy_) {
        if (done) done();
        return;
    }
    busy_ = true;
    const bool full = force || !scanned_;
    scanned_ = true;
    emit busyChanged();
    QPointer<RecoveryList> self(this);
    QtConcurrent::run(QThreadPool::globalInstance(), [full, sources = sources_] {
        return scan(full, sources);
    }) | core::then(this, [self, full, done](const Scan &result) {
        if (!self) return;
        bool changed = self->library_ != result.library;
        self->library_ = result.library;
        if (full) {
            const std::optional<QString> message =
                result.unreadable ? std::optional(L10n::settings(SettingsUIKey::experience_recoveryError))
                                  : std::nullopt;
            changed =
                changed || self->cards_ != result.cards || self->notes_ != result.notes || self->message_ != message;
            self->cards_ = result.cards;
            self->notes_ = result.notes;
            self->message_ = message;
        }
        self->busy_ = false;
        // The periodic pass mostly finds nothing new; the page redraws only on a change.
        if (changed) emit self->changed();
        emit self->busyChanged();
        if (done) done();
    }) | core::onFailed(this, [self, done] {
        // The scan catches its own read failures; anything else leaves the lists as they were.
        if (!self) return;
        self->busy_ = false;
        emit self->busyChanged();
        if (done) done();
    });
}

} // namespace tessaron
