#pragma once

#include "library/store/library_entry.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

class LibraryStore;

// The work a user may pick up again after an interruption: stored capture
// cards, notes with an edit journal, and screenshots whose recognition or
// tagging is unfinished or failed. It only gathers and publishes the lists;
// the task center's rows act on them. Main thread; the scan runs off it.
class RecoveryList : public QObject {
    Q_OBJECT
  public:
    struct Draft {
        QUuid id;
        QString title;
        bool operator==(const Draft &) const = default;
    };
    struct Note {
        QString url; // the note file the journal belongs to
        bool operator==(const Note &) const = default;
    };
    // The stored capture cards, newest first, and whether one could not be read.
    struct CardListing {
        std::vector<Draft> drafts;
        bool unreadable = false;
    };
    struct Scan {
        std::vector<Draft> cards;
        std::vector<Note> notes;
        LibraryEntries library;
        bool unreadable = false;
    };
    // Where a scan reads from; tests pass their own.
    struct Sources {
        std::function<CardListing()> cards;
        QString noteEditsFolder; // "Corvane/workspace/note-edits"
        std::function<LibraryEntries()> library;
        // Opens a stored card in its window; throws with a user-facing error.
        std::function<void(const QUuid &)> openCard;
        // The capture card store, the note-edit journals and `library`
        // (which outlives the list); a stored card opens through `openCard`.
        static Sources standard(std::function<void(const QUuid &)> openCard, LibraryStore &library);
    };

    RecoveryList(Sources sources, QObject *parent = nullptr);

    const std::vector<Draft> &cards() const { return cards_; }
    const std::vector<Note> &notes() const { return notes_; }
    const LibraryEntries &library() const { return library_; }
    std::optional<QString> message() const { return message_; }
    bool busy() const { return busy_; }
    bool scanned() const { return scanned_; }
    void setMessage(std::optional<QString> message);
    // Opens a listed card; a failure shows as the list's message.
    void openCard(const QUuid &id);

    // Cards and notes are scanned when forced and on the first refresh; the
    // library on every one. Dropped while a refresh runs. `done` runs once
    // this request has ended (at once when it was dropped).
    void refresh(bool force, std::function<void()> done = {});

    static Scan scan(bool full, const Sources &sources);
    // Whether a library item has recognition or tagging to pick up again.
    static bool needsRecovery(const LibraryEntry &entry);
    // Recognition or tagging waiting or running.
    static bool inProgress(const LibraryEntry &entry);

  signals:
    // The lists or the message changed.
    void changed();
    void busyChanged();

  private:
    Sources sources_;
    std::vector<Draft> cards_;
    std::vector<Note> notes_;
    LibraryEntries library_;
    std::optional<QString> message_;
    bool busy_ = false;
    bool scanned_ = false;
};

} // namespace tessaron
