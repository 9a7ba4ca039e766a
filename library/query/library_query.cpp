#include "library/query/library_query.h"
#include "core/leaf_pool.h"

#include "core/files.h"
#include "library/store/library_store.h"

#include <QBuffer>
#include <QCache>
#include <QHash>
#include <QImageReader>
#include <QPromise>
#include <QRegularExpression>
#include <QStringMatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tessaron {

namespace {

// Local wall-clock parts of a date, as the "MM-dd HH:mm" pattern writes them.
QString monthDayTime(const QDateTime &date, const QTimeZone &zone, bool systemZone) {
    const qint64 secs = date.toSecsSinceEpoch();
    char buffer[32];
    if (systemZone) {
        const std::time_t t = static_cast<std::time_t>(secs);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        std::snprintf(buffer, sizeof buffer, "%02d-%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    } else {
        const QDateTime local = date.toTimeZone(zone);
        std::snprintf(buffer, sizeof buffer, "%02d-%02d %02d:%02d", local.date().month(), local.date().day(),
                      local.time().hour(), local.time().minute());
    }
    return QString::fromLatin1(buffer);
}

QDate dayOf(const QDateTime &date, const QTimeZone &zone, bool systemZone) {
    if (systemZone) {
        const std::time_t t = static_cast<std::time_t>(date.toSecsSinceEpoch());
        std::tm tm{};
        ::localtime_r(&t, &tm);
        return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    return date.toTimeZone(zone).date();
}

// The order of two ids' upper-case texts, without making the texts: hex
// digits sort as their values, so the fields compare as numbers.
int compareIdText(const QUuid &a, const QUuid &b) {
    if (a.data1 != b.data1) return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2) return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3) return a.data3 < b.data3 ? -1 : 1;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return a.data4[i] < b.data4[i] ? -1 : 1;
    return 0;
}

} // namespace

QString rawValue(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all:
        return QStringLiteral("全部截图");
    case LibraryFilter::longImage:
        return QStringLiteral("长截图");
    case LibraryFilter::unread:
        return QStringLiteral("待识别");
    }
    return {};
}

const std::vector<LibraryFilter> &allLibraryFilters() {
    static const std::vector<LibraryFilter> all = {LibraryFilter::all, LibraryFilter::longImage, LibraryFilter::unread};
    return all;
}

LibraryPreparedQuery LibraryPreparedQuery::prepare(const QString &query, const QTimeZone &zone) {
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    LibraryPreparedQuery prepared;
    prepared.zone = zone;
    prepared.systemZone = zone == QTimeZone::systemTimeZone();
    for (const QString &term : query.toLower().split(space, Qt::SkipEmptyParts))
        prepared.terms.append(term.normalized(QString::NormalizationForm_C));
    // Everything besides the entry that a search text depends on: the zone of
    // its date and the language and format of untitled entries' titles.
    LibraryEntry sample;
    sample.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    prepared.context = QString::fromLatin1(zone.id()) + QChar(0) + sample.displayTitle();
    return prepared;
}

// An entry's lowered, composed search text with the fields it was built from.
struct LibrarySearchText {
    QString context;
    std::optional<QString> title;
    QString ocr;
    QStringList tags;
    QDateTime createdAt;
    qint64 width = 0;
    qint64 height = 0;
    QString text;
};

namespace {

using SearchText = LibrarySearchText;

bool sameText(const QString &a, const QString &b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool builtFrom(const SearchText &s, const LibraryEntry &e, const QString &context) {
    return s.width == e.width && s.height == e.height && s.createdAt == e.createdAt && sameText(s.ocr, e.ocr) &&
           s.title.has_value() == e.title.has_value() && (!s.title || sameText(*s.title, *e.title)) &&
           s.tags == e.tags && s.context == context;
}

std::shared_ptr<const SearchText> buildSearchText(const LibraryEntry &entry, const LibraryPreparedQuery &query) {
    auto built = std::make_shared<SearchText>();
    built->context = query.context;
    built->title = entry.title;
    built->ocr = entry.ocr;
    built->tags = entry.tags;
    built->createdAt = entry.createdAt;
    built->width = entry.width;
    built->height = entry.height;
    QString &text = built->text;
    const QString title = entry.displayTitle();
    qsizetype length = title.size() + entry.ocr.size() + 48;
    for (const QString &tag : entry.tags) length += tag.size() + 1;
    text.reserve(length);
    text += title;
    text += QLatin1Char(' ');
    text += entry.ocr;
    text += QLatin1Char(' ');
    for (qsizetype i = 0; i < entry.tags.size(); ++i) {
        if (i) text += QLatin1Char(' ');
        text += entry.tags[i];
    }
    text += QLatin1Char(' ');
    text += monthDayTime(entry.createdAt, query.zone, query.systemZone);
    text += QLatin1Char(' ');
    text += QString::number(entry.width);
    text += QLatin1Char('x');
    text += QString::number(entry.height);
    text = std::move(text).toLower();
    // Composed text is the rule; only text with combining marks needs the
    // (costly) canonical composition before the substring test.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x300 && c.isMark(); }))
        text = text.normalized(QString::NormalizationForm_C);
    text.squeeze();
    return built;
}

// Search texts kept across queries: building and lowering them was nearly
// all of a query's cost, and typing runs one query per pause.
class SearchTextCache {
  public:
    static SearchTextCache &shared() {
        static SearchTextCache *cache = new SearchTextCache;
        return *cache;
    }

    // Search texts of a run of entries (null where `wanted` is false), under
    // one lock per run: a lock per entry made the threads queue on it.
    void texts(const LibraryEntry *entries, size_t count, const char *wanted, const LibraryPreparedQuery &query,
               std::vector<std::shared_ptr<const SearchText>> &out) {
        out.assign(count, nullptr);
        std::vector<size_t> missing;
        {
            std::shared_lock read(lock_);
            for (size_t i = 0; i < count; ++i) {
                if (!wanted[i]) continue;
                const auto found = items_.constFind(entries[i].id);
                if (found != items_.cend() && builtFrom(**found, entries[i], query.context))
                    out[i] = *found;
                else
                    missing.push_back(i);
            }
        }
        if (missing.empty()) return;
        for (size_t i : missing) out[i] = buildSearchText(entries[i], query);
        std::unique_lock write(lock_);
        for (size_t i : missing) items_.insert(entries[i].id, out[i]);
    }

    // Drops texts of entries long gone once the cache outgrows the library.
    void trim(size_t entries) {
        std::unique_lock write(lock_);
        if (size_t(items_.size()) > 2 * entries + 4096) items_.clear();
    }

  private:
    std::shared_mutex lock_;
    QHash<QUuid, std::shared_ptr<const SearchText>> items_;
};

bool passesFilters(const LibraryEntry &entry, bool favoritesOnly, LibraryFilter filter) {
    if (favoritesOnly && !entry.isFavorite()) return false;
    if (filter == LibraryFilter::longImage && !(entry.height > 2 * entry.width)) return false;
    return !(filter == LibraryFilter::unread && !entry.ocr.isEmpty());
}

bool containsEveryTerm(const QString &text, const QStringList &terms) {
    return std::all_of(terms.begin(), terms.end(), [&](const QString &term) { return text.contains(term); });
}

// The same test with each term's skip table made once per query rather
// than once per text.
bool containsEveryTerm(const QString &text, const std::vector<QStringMatcher> &terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const QStringMatcher &term) { return term.indexIn(QStringView(text)) >= 0; });
}

// Runs work(from, to) over [0, count) in slices on several threads when
// the count is large, else at once on this thread.
void forSlices(size_t count, const std::function<void(size_t, size_t)> &work) {
    const size_t threads = size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (count < 2048 || threads < 2) {
        work(0, count);
        return;
    }
    std::vector<std::pair<size_t, size_t>> slices;
    const size_t step = (count + threads * 2 - 1) / (threads * 2);
    for (size_t from = 0; from < count; from += step) slices.emplace_back(from, std::min(count, from + step));
    QtConcurrent::blockingMap(&core::leafPool(), slices,
                              [&](const std::pair<size_t, size_t> &slice) { work(slice.first, slice.second); });
}

} // namespace

bool libraryEntryMatches(const LibraryEntry &entry, bool favoritesOnly, LibraryFilter filter,
                         const LibraryPreparedQuery &query) {
    if (query.cancelled && query.cancelled->load(std::memory_order_relaxed)) return false;
    if (!passesFilters(entry, favoritesOnly, filter)) return false;
    if (query.terms.isEmpty()) return true;
    const char wanted = 1;
    std::vector<std::shared_ptr<const SearchText>> search;
    SearchTextCache::shared().texts(&entry, 1, &wanted, query, search);
    return containsEveryTerm(search.front()->text, query.terms);
}

bool libraryOrder(const LibraryEntry &a, const LibraryEntry &b, bool oldest) {
    if (a.createdAt == b.createdAt) return compareIdText(a.id, b.id) < 0;
    return oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
}

std::vector<LibraryDaySection> LibraryDaySection::sections(const LibraryEntries &entries, const QTimeZone &zone) {
    std::vector<LibraryDaySection> out;
    const bool systemZone = zone == QTimeZone::systemTimeZone();
    for (size_t i = 0; i < entries.size(); ++i) {
        const QDate day = dayOf(entries[i].createdAt, zone, systemZone);
        if (out.empty() || out.back().day != day)
            out.push_back({day, i, 1});
        else
            ++out.back().count;
    }
    return out;
}

std::shared_ptr<const LibraryQuerySnapshot::Texts> LibraryQuerySnapshot::texts(const LibraryPreparedQuery &query) {
    std::lock_guard guard(lock_);
    if (texts_ && context_ == query.context) return texts_;
    // Texts of entries searched before come from the shared cache; the rest
    // are built in slices on several threads.
    auto texts = std::make_shared<Texts>(entries_.size());
    const std::vector<char> wanted(entries_.size(), 1);
    forSlices(entries_.size(), [&](size_t from, size_t to) {
        Texts part;
        SearchTextCache::shared().texts(entries_.data() + from, to - from, wanted.data() + from, query, part);
        std::move(part.begin(), part.end(), texts->begin() + std::ptrdiff_t(from));
    });
    context_ = query.context;
    texts_ = std::move(texts);
    return texts_;
}

const LibraryQueryCache::Result &LibraryQueryCache::result(const QString &query, bool favorites, LibraryFilter filter,
                                                           bool oldest, const QTimeZone &zone,
                                                           const std::atomic<bool> *cancelled) {
    Key key{query, favorites, filter, oldest, zone.id()};
    if (key_ && *key_ == key && result_) return *result_;
    LibraryPreparedQuery prepared = LibraryPreparedQuery::prepare(query, zone);
    prepared.cancelled = cancelled;
    const LibraryEntries &entries = snapshot_->entries();
    if (!prepared.terms.isEmpty()) SearchTextCache::shared().trim(entries.size());
    Result result;
    // The snapshot keeps its entries' search texts, so a search after the
    // first is one plain scan of ready texts.
    std::shared_ptr<const LibraryQuerySnapshot::Texts> texts;
    if (!prepared.terms.isEmpty()) texts = snapshot_->texts(prepared);
    std::vector<QStringMatcher> matchers;
    for (const QString &term : prepared.terms) matchers.emplace_back(term, Qt::CaseSensitive);
    std::vector<char> keep(entries.size(), 0);
    forSlices(entries.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if ((i & 255) == 0 && prepared.cancelled && prepared.cancelled->load(std::memory_order_relaxed)) return;
            keep[i] = passesFilters(entries[i], favorites, filter) &&
                      (!texts || containsEveryTerm((*texts)[i]->text, matchers));
        }
    });
    if (prepared.cancelled && prepared.cancelled->load()) std::fill(keep.begin(), keep.end(), 0);
    // Ordered by date, ties by the id's text, on plain keys: date objects
    // and id strings per comparison were most of a large result's cost.
    struct SortKey {
        qint64 date;
        size_t index;
    };
    std::vector<SortKey> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (keep[i]) order.push_back({entries[i].createdAt.toMSecsSinceEpoch(), i});
    std::sort(order.begin(), order.end(), [&](const SortKey &x, const SortKey &y) {
        if (x.date != y.date) return oldest ? x.date < y.date : x.date > y.date;
        const int byId = compareIdText(entries[x.index].id, entries[y.index].id);
        return byId != 0 ? byId < 0 : x.index < y.index;
    });
    // Copying an entry is a few dozen reference counts; thousands of them
    // are shared out like the matching.
    result.entries.resize(order.size());
    forSlices(order.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) result.entries[i] = entries[order[i].index];
    });
    result.sections = LibraryDaySection::sections(result.entries, zone);
    key_ = key;
    result_ = std::move(result);
    ++computations_;
    return *result_;
}

LibraryQueryCache::Result LibraryQueryCache::takeResult() {
    Result out = result_ ? std::move(*result_) : Result{};
    result_.reset();
    key_.reset();
    return out;
}

QFuture<LibraryQueryCache::Result> LibraryQueryCache::evaluate(LibraryEntries entries, LibrarySearchCriteria criteria) {
    return evaluate(std::make_shared<LibraryQuerySnapshot>(std::move(entries)), std::move(criteria));
}

QFuture<LibraryQueryCache::Result> LibraryQueryCache::evaluate(std::shared_ptr<LibraryQuerySnapshot> snapshot,
                                                               LibrarySearchCriteria criteria) {
    return QtConcurrent::run([snapshot = std::move(snapshot), criteria](QPromise<Result> &promise) mutable {
        // The result is worked out during the typing pause and shown at its
        // end, so the pause hides the work; a newer evaluation cancels this
        // one meanwhile.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(criteria.query.isEmpty() ? 0 : 180);
        if (promise.isCanceled()) return;
        LibraryQueryCache cache(std::move(snapshot));
        (void)cache.result(criteria.query, criteria.favorites, criteria.filter, criteria.oldest);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            if (promise.isCanceled()) return;
            // The last step ends at the deadline, not up to 10 ms after it.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
            QThread::usleep(std::min<qint64>(10000, left.count() + 1));
        }
        if (promise.isCanceled()) return;
        promise.addResult(cache.takeResult());
    });
}

QImage libraryThumbnail(const LibraryEntry &entry) {
    return libraryThumbnail(entry, LibraryStore::libraryDirectory());
}

namespace {

struct ThumbnailCache {
    std::mutex lock;
    QCache<QString, QImage> images{32000000};
    std::deque<QString> order; // insertion order for the count limit

    static ThumbnailCache &shared() {
        static ThumbnailCache *cache = new ThumbnailCache;
        return *cache;
    }
};

} // namespace

void forgetLibraryThumbnail(const LibraryEntry &entry) {
    ThumbnailCache &cache = ThumbnailCache::shared();
    std::lock_guard guard(cache.lock);
    const QString key = LibraryStore::libraryDirectory() + QLatin1Char('/') + entry.thumb;
    cache.images.remove(key);
    cache.order.erase(std::remove(cache.order.begin(), cache.order.end(), key), cache.order.end());
}

QImage libraryThumbnail(const LibraryEntry &entry, const QString &directory) {
    ThumbnailCache *cache = &ThumbnailCache::shared();
    std::lock_guard guard(cache->lock);
    const QString key = directory + QLatin1Char('/') + entry.thumb;
    if (QImage *hit = cache->images.object(key)) return *hit;
    if (entry.thumb.isEmpty() || entry.thumb.contains(QLatin1Char('/'))) return {};
    QByteArray data;
    try {
        data = core::readFileLimited(key, 64 * 1024 * 1024);
    } catch (const std::exception &) {
        return {};
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid()) return {};
    if (std::max(size.width(), size.height()) > 480) reader.setScaledSize(size.scaled(480, 480, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return {};
    while (cache->images.count() >= 180 && !cache->order.empty()) {
        cache->images.remove(cache->order.front());
        cache->order.pop_front();
    }
    const qsizetype cost = image.bytesPerLine() * image.height();
    if (cache->images.insert(key, new QImage(image), cost)) cache->order.push_back(key);
    return image;
}

} // namespace tessaron
