#pragma once

#include "library/store/library_entry.h"

#include <QDate>
#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaron {

enum class LibraryFilter { all, longImage, unread };
QString rawValue(LibraryFilter filter);
const std::vector<LibraryFilter> &allLibraryFilters();

struct LibrarySearchCriteria {
    QString query;
    bool favorites = false;
    LibraryFilter filter = LibraryFilter::all;
    bool oldest = false;
    qint64 revision = 0;
    friend bool operator==(const LibrarySearchCriteria &, const LibrarySearchCriteria &) = default;
};

// The entries of one day: a run of a result's entries, in display order.
struct LibraryDaySection {
    QDate day; // in the calendar's time zone
    size_t first = 0;
    size_t count = 0;

    // Splits entries in display order into runs of one day of `createdAt`.
    static std::vector<LibraryDaySection> sections(const LibraryEntries &entries,
                                                   const QTimeZone &zone = QTimeZone::systemTimeZone());
};

// The search terms of a query and, when there are any, the zone in which
// dates are written as "MM-dd HH:mm".
struct LibraryPreparedQuery {
    QStringList terms;
    QTimeZone zone = QTimeZone::systemTimeZone();
    bool systemZone = true;
    // What search texts depend on besides the entry (zone, title language).
    QString context;
    const std::atomic<bool> *cancelled = nullptr;

    static LibraryPreparedQuery prepare(const QString &query, const QTimeZone &zone = QTimeZone::systemTimeZone());
};

bool libraryEntryMatches(const LibraryEntry &entry, bool favoritesOnly, LibraryFilter filter,
                         const LibraryPreparedQuery &query);
bool libraryOrder(const LibraryEntry &a, const LibraryEntry &b, bool oldest);

struct LibrarySearchText;

// The entries one view queries, shared with its evaluations instead of
// copied for each, and their search texts, made by the first search that
// needs them and kept for every later search of the same entries.
class LibraryQuerySnapshot {
  public:
    explicit LibraryQuerySnapshot(LibraryEntries entries) : entries_(std::move(entries)) {}
    const LibraryEntries &entries() const { return entries_; }

  private:
    friend class LibraryQueryCache;
    using Texts = std::vector<std::shared_ptr<const LibrarySearchText>>;
    // The texts for a query's context (zone, title language), made once.
    std::shared_ptr<const Texts> texts(const LibraryPreparedQuery &query);

    const LibraryEntries entries_;
    std::mutex lock_;
    QString context_;
    std::shared_ptr<const Texts> texts_;
};

// One query over one snapshot; computes once per distinct key.
class LibraryQueryCache {
  public:
    struct Key {
        QString query;
        bool favorites = false;
        LibraryFilter filter = LibraryFilter::all;
        bool oldest = false;
        QByteArray zone;
        friend bool operator==(const Key &, const Key &) = default;
    };
    struct Result {
        LibraryEntries entries;
        std::vector<LibraryDaySection> sections;
    };

    explicit LibraryQueryCache(LibraryEntries entries)
        : snapshot_(std::make_shared<LibraryQuerySnapshot>(std::move(entries))) {}
    explicit LibraryQueryCache(std::shared_ptr<LibraryQuerySnapshot> snapshot) : snapshot_(std::move(snapshot)) {}

    const Result &result(const QString &query, bool favorites, LibraryFilter filter, bool oldest,
                         const QTimeZone &zone = QTimeZone::systemTimeZone(),
                         const std::atomic<bool> *cancelled = nullptr);
    qint64 computations() const { return computations_; }
    // Moves the last result out (the cache then holds none).
    Result takeResult();

    // Debounced (180 ms for a non-empty query), cancellable evaluation off the
    // calling thread; a cancelled future yields no result.
    static QFuture<Result> evaluate(LibraryEntries entries, LibrarySearchCriteria criteria);
    static QFuture<Result> evaluate(std::shared_ptr<LibraryQuerySnapshot> snapshot, LibrarySearchCriteria criteria);

  private:
    std::shared_ptr<LibraryQuerySnapshot> snapshot_;
    std::optional<Key> key_;
    std::optional<Result> result_;
    qint64 computations_ = 0;
};

// The thumbnail of an entry from the shared cache (at most 180 images and
// 32,000,000 bytes); a null image when the file is missing or unreadable.
QImage libraryThumbnail(const LibraryEntry &entry);
QImage libraryThumbnail(const LibraryEntry &entry, const QString &directory);
// Drops the entry's thumbnail from that cache (after it left the library).
void forgetLibraryThumbnail(const LibraryEntry &entry);

} // namespace tessaron
