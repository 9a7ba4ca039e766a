#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace tessaron {

// One journalled state of an edited note: the note's path, the fingerprint
// of the file version the edits started from, and the edited text.
struct NoteRecoverySnapshot {
    QString path;
    QString baseline;
    QString text;

    bool operator==(const NoteRecoverySnapshot &) const = default;

    // SHA-256 (lower-case hex) of baseline + "\n" + text.
    QString stateFingerprint() const;
};

// The unsaved text of one note, kept so that it survives a crash: a snapshot
// file plus a journal of small edits appended on top of it ("<file>.edits"),
// one JSON line per change, each chained to the previous state by
// fingerprints. A torn last line is not trusted: it is set aside and cut off
// by the next append. Past 255 edits or 4 MB the state becomes the new
// snapshot. Every operation holds the store's lock, so any thread may call it;
// the recovery folder must exist.
class NoteRecoveryStore {
  public:
    static constexpr qint64 sizeLimit = 64'000'000;

    explicit NoteRecoveryStore(const QString &url);

    const QString &url() const { return url_; }
    QString journalURL() const { return url_ + QStringLiteral(".edits"); }

    // Nothing when no snapshot is stored. Throws VaultError (folder),
    // ContentDraftError::corrupt (broken chain), core::JsonError (a line or
    // snapshot that does not decode) or the read errors.
    std::optional<NoteRecoverySnapshot> load();
    // Appends the change from the current state (or writes the first
    // snapshot). NoteDocumentError::tooLarge, ::outsideLibrary for another
    // path, ContentDraftError::conflict when someone else grew the journal.
    void persist(const NoteRecoverySnapshot &snapshot);
    void discard();
    // Moves snapshot and journal into a new "recovery-preserved-<UUID>"
    // folder beside them; returns that folder's path.
    QString preserveUnreadableFiles();

    // Number of journal records and valid journal bytes (for tests).
    qint64 edits() const { return edits_; }

  private:
    std::optional<NoteRecoverySnapshot> loadLocked();
    void persistLocked(const NoteRecoverySnapshot &snapshot);
    void compact(const NoteRecoverySnapshot &state);
    void reset();

    QString url_;
    QString folder_;
    QString name_;
    std::recursive_mutex lock_;
    std::optional<NoteRecoverySnapshot> current_;
    QByteArray currentBytes_; // UTF-8 of current_->text
    QString currentFingerprint_;
    bool loaded_ = false;
    qint64 edits_ = 0;
    std::optional<QByteArray> interruptedTail_;
    qint64 validJournalBytes_ = 0;
};

// The text the note editor takes up when it opens the note at `notePath`:
// the one journalled for it in `recoveryFolder` (where the editor keeps its
// journals). Nothing without a journal, for a journal of another note, or
// when it cannot be read (the editor then says why). Reads the disk: call
// off the GUI thread.
std::optional<QString> journalledNoteText(const QString &recoveryFolder, const QString &notePath);
// The reading body of that text (as the readers show a note file), when it
// differs from `shownBody`, the body of the file as it is; nothing otherwise.
std::optional<QString> unsavedReadingBody(const QString &recoveryFolder, const QString &notePath,
                                          const QString &shownBody);

} // namespace tessaron
