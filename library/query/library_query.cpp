#include "library/query/library_query.h"

#include "core/files.h"
#include "library/store/library_store.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QPromise>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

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

std::optional<LibraryFilter> libraryFilterFromRawValue(const QString &raw) {
    for (LibraryFilter f : allLibraryFilters())
        if (rawValue(f) == raw) return f;
    return std::nullopt;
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
    return prepared;
}

bool libraryEntryMatches(const LibraryEntry &entry, bool favoritesOnly, LibraryFilter filter,
                         const LibraryPreparedQuery &query) {
    if (query.cancelled && query.cancelled->load(std::memory_order_relaxed)) return false;
    if (favoritesOnly && !entry.isFavorite()) return false;
    if (filter == LibraryFilter::longImage && !(entry.height > 2 * entry.width)) return false;
    if (filter == LibraryFilter::unread && !entry.ocr.isEmpty()) return false;
    if (query.terms.isEmpty()) return true;
    // One buffer per thread, lowered in place: allocation was most of the cost.
    thread_local QString text;
    text.resize(0); // keeps the capacity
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
    for (const QString &term : query.terms)
        if (!text.contains(term)) return false;
    return true;
}

bool libraryOrder(const LibraryEntry &a, const LibraryEntry &b, bool oldest) {
    if (a.createdAt == b.createdAt)
        return a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
    return oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
}

std::vector<LibraryDaySection> LibraryDaySection::sections(const LibraryEntries &entries, bool oldest,
                                                           const QTimeZone &zone) {
    std::map<QDate, LibraryEntries> byDay;
    const bool systemZone = zone == QTimeZone::systemTimeZone();
    for (const LibraryEntry &e : entries) byDay[dayOf(e.createdAt, zone, systemZone)].push_back(e);
    std::vector<LibraryDaySection> out;
    out.reserve(byDay.size());
    for (auto &[day, list] : byDay) out.push_back({day, std::move(list)});
    if (!oldest) std::reverse(out.begin(), out.end());
    return out;
}

const LibraryQueryCache::Result &LibraryQueryCache::result(const QString &query, bool favorites, LibraryFilter filter,
                                                           bool oldest, const QTimeZone &zone,
                                                           const std::atomic<bool> *cancelled) {
    Key key{query, favorites, filter, oldest, zone.id()};
    if (key_ && *key_ == key && result_) return *result_;
    LibraryPreparedQuery prepared = LibraryPreparedQuery::prepare(query, zone);
    prepared.cancelled = cancelled;
    Result result;
    // Building and lower-casing each entry's search text is the cost of a
    // query; a large library is matched in slices on several threads.
    std::vector<char> keep(entries_.size(), 0);
    const auto matchSlice = [&](std::pair<size_t, size_t> slice) {
        for (size_t i = slice.first; i < slice.second; ++i)
            keep[i] = libraryEntryMatches(entries_[i], favorites, filter, prepared) ? 1 : 0;
    };
    const size_t threads = size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (!prepared.terms.isEmpty() && entries_.size() >= 2048 && threads > 1) {
        std::vector<std::pair<size_t, size_t>> slices;
        const size_t step = (entries_.size() + threads * 4 - 1) / (threads * 4);
        for (size_t from = 0; from < entries_.size(); from += step)
            slices.emplace_back(from, std::min(entries_.size(), from + step));
        QtConcurrent::blockingMap(slices, matchSlice);
    } else {
        matchSlice({0, entries_.size()});
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (keep[i]) result.entries.push_back(entries_[i]);
    // The id strings are made once for the ordering of equal dates.
    std::vector<size_t> order(result.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<QString> idText(result.entries.size());
    for (size_t i = 0; i < idText.size(); ++i)
        idText[i] = result.entries[i].id.toString(QUuid::WithoutBraces).toUpper();
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const LibraryEntry &a = result.entries[x], &b = result.entries[y];
        if (a.createdAt == b.createdAt) return idText[x] < idText[y];
        return oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    });
    LibraryEntries sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(std::move(result.entries[i]));
    result.entries = std::move(sorted);
    result.sections = LibraryDaySection::sections(result.entries, oldest, zone);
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
    return QtConcurrent::run([entries = std::move(entries), criteria](QPromise<Result> &promise) mutable {
        if (!criteria.query.isEmpty()) {
            // Typing debounce: a newer evaluation cancels this one meanwhile.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(180);
            while (std::chrono::steady_clock::now() < until) {
                if (promise.isCanceled()) return;
                QThread::msleep(10);
            }
        }
        if (promise.isCanceled()) return;
        std::atomic<bool> cancelled{false};
        LibraryQueryCache cache(std::move(entries));
        (void)cache.result(criteria.query, criteria.favorites, criteria.filter, criteria.oldest,
                           QTimeZone::systemTimeZone(), &cancelled);
        if (promise.isCanceled()) return;
        promise.addResult(cache.takeResult());
    });
}

QImage libraryThumbnail(const LibraryEntry &entry) {
    return libraryThumbnail(entry, LibraryStore::libraryDirectory());
}

QImage libraryThumbnail(const LibraryEntry &entry, const QString &directory) {
    struct Cache {
        std::mutex lock;
        QCache<QString, QImage> images{32000000};
        std::deque<QString> order; // insertion order for the count limit
    };
    static Cache *cache = new Cache;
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
