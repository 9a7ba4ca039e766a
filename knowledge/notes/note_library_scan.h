#pragma once

#include "knowledge/notes/note_document.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace tessaron {

struct NoteLibraryScan {
    // A scan keeps at most this many notes and this much of their text.
    static constexpr qsizetype noteLimit = 3'000;
    static constexpr qint64 textLimit = 40'000'000;

    QList<NoteDocument> documents; // ordered by path
    QStringList warnings;          // in the order the problems were met
    bool limited = false;
    // Of a limited scan: the Markdown notes listed but not read, and whether
    // the listing itself stopped at its bound (then more exist still).
    qsizetype notesLeftOut = 0;
    bool listingLimited = false;
    bool enumerationComplete = true;
    QSet<QString> unreadablePaths;
    // Why each of those was not read, as a sentence to show beside it.
    QHash<QString, QString> unreadableReasons;

    bool isComplete() const { return enumerationComplete && !limited; }
};

// Documents read by earlier scans with the file metadata they were read at.
struct NoteScanCache {
    struct Stamp {
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanos = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanos = 0;
        bool operator==(const Stamp &) const = default;
    };
    QHash<QString, std::pair<Stamp, NoteDocument>> documents;
};

// Walks every Markdown note below a root (hidden names and links are never
// entered), bounded in entries, file size, note count and total text. With
// `sweepTemporaries` the hidden temporaries that killed writers left in the
// folders walked (older than an hour) are removed on the way.
NoteLibraryScan scanNoteLibrary(const QString &root, NoteScanCache &cache, bool sweepTemporaries = false);

// The long-lived scan: reuses the documents of files whose stamp did not
// change since the previous scan of the same root. Scans run one at a time.
// The first scan of a root sweeps its stale temporaries.
// With a cache file, the cache outlives the process: the first scan of a
// root starts from what the last launch saved for it, and a scan that
// changed the cache saves it again.
class NoteLibraryScanner {
  public:
    explicit NoteLibraryScanner(QString cacheFile = QString()) : cacheFile_(std::move(cacheFile)) {}
    NoteLibraryScan scan(const QString &root);

  private:
    std::mutex mutex_;
    std::optional<QString> root_;
    NoteScanCache cache_;
    QString cacheFile_;
    quint64 savedDigest_ = 0;
};

} // namespace tessaron
