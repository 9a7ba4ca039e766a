#include "library/query/library_query.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace tessaron;

namespace {

const QTimeZone utc = QTimeZone::utc();

LibraryEntry entry(const QString &ocr, const QDateTime &created, qint64 width = 800, qint64 height = 600) {
    LibraryEntry e;
    e.id = QUuid::createUuid();
    e.ocr = ocr;
    e.createdAt = created;
    e.width = width;
    e.height = height;
    e.title = QStringLiteral("Shot");
    return e;
}

QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), utc);
}

std::vector<QUuid> ids(const LibraryEntries &entries) {
    std::vector<QUuid> out;
    for (const LibraryEntry &e : entries) out.push_back(e.id);
    return out;
}

} // namespace

TEST(LibraryQuery, MatchesEveryTermInTitleTextTagsDateAndSize) {
    LibraryEntry e = entry(QStringLiteral("Quarterly INVOICE total"), at(7, 9, 5), 1440, 900);
    e.tags = {QStringLiteral("Finance"), QStringLiteral("报告")};
    e.title = QStringLiteral("Café receipt");
    struct Case {
        const char *query;
        bool matches;
    };
    const Case cases[] = {
        {"invoice", true},          {"INVOICE finance", true}, {"报告 total", true},
        {"03-07 09:05", true},      {"1440x900", true},        {"café", true},
        {"cafe\u0301", true}, // decomposed query, composed title
        {"invoice missing", false}, {"03-08", false},          {"receipts", false},
    };
    for (const Case &c : cases) {
        const LibraryPreparedQuery query = LibraryPreparedQuery::prepare(QString::fromUtf8(c.query), utc);
        EXPECT_EQ(libraryEntryMatches(e, false, LibraryFilter::all, query), c.matches) << c.query;
    }
    LibraryEntry decomposed = entry(QStringLiteral("cafe\u0301 menu"), at(7, 9));
    EXPECT_TRUE(libraryEntryMatches(decomposed, false, LibraryFilter::all,
                                    LibraryPreparedQuery::prepare(QStringLiteral("café"), utc)));
}

TEST(LibraryQuery, FiltersFavoritesLongImagesAndUnrecognised) {
    LibraryEntry plain = entry(QStringLiteral("text"), at(1, 8));
    LibraryEntry tall = entry(QStringLiteral("text"), at(1, 9), 400, 1200);
    LibraryEntry unread = entry(QString(), at(1, 10));
    unread.favorite = true;
    LibraryQueryCache cache({plain, tall, unread});
    EXPECT_EQ(ids(cache.result({}, false, LibraryFilter::longImage, false, utc).entries), ids({tall}));
    EXPECT_EQ(ids(cache.result({}, false, LibraryFilter::unread, false, utc).entries), ids({unread}));
    EXPECT_EQ(ids(cache.result({}, true, LibraryFilter::all, false, utc).entries), ids({unread}));
    EXPECT_TRUE(cache.result(QStringLiteral("text"), true, LibraryFilter::all, false, utc).entries.empty());
}

TEST(LibraryQuery, OrdersByDateThenIdTextAndSplitsIntoDays) {
    LibraryEntries entries;
    for (int i = 0; i < 40; ++i) entries.push_back(entry(QStringLiteral("x"), at(1 + i % 3, i % 2 ? 23 : 0)));
    LibraryQueryCache cache(entries);
    for (const bool oldest : {false, true}) {
        LibraryEntries expected = entries;
        std::stable_sort(expected.begin(), expected.end(), [&](const LibraryEntry &a, const LibraryEntry &b) {
            if (a.createdAt != b.createdAt) return oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
            return a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
        });
        const LibraryQueryCache::Result &result = cache.result({}, false, LibraryFilter::all, oldest, utc);
        EXPECT_EQ(ids(result.entries), ids(expected));
        ASSERT_EQ(result.sections.size(), 3u);
        size_t next = 0;
        for (const LibraryDaySection &section : result.sections) {
            EXPECT_EQ(section.first, next);
            for (size_t i = section.first; i < section.first + section.count; ++i)
                EXPECT_EQ(result.entries[i].createdAt.toTimeZone(utc).date(), section.day);
            next += section.count;
        }
        EXPECT_EQ(next, entries.size());
        EXPECT_EQ(result.sections.front().day, QDate(2026, 3, oldest ? 1 : 3));
    }
}

TEST(LibraryQuery, SeesEditsOfAnEntryAlreadySearched) {
    LibraryEntry e = entry(QStringLiteral("first draft"), at(2, 12));
    const auto find = [](const LibraryEntry &entry, const char *query) {
        LibraryQueryCache cache({entry});
        return !cache.result(QString::fromUtf8(query), false, LibraryFilter::all, false, utc).entries.empty();
    };
    ASSERT_TRUE(find(e, "draft"));
    e.ocr = QStringLiteral("final version");
    EXPECT_FALSE(find(e, "draft"));
    EXPECT_TRUE(find(e, "final"));
    e.tags = {QStringLiteral("archive")};
    EXPECT_TRUE(find(e, "archive"));
    e.title = QStringLiteral("Renamed");
    EXPECT_TRUE(find(e, "renamed"));
    e.createdAt = at(9, 14, 30);
    EXPECT_TRUE(find(e, "03-09 14:30"));
    EXPECT_FALSE(find(e, "03-02"));
    // The same entry in another zone writes its date there.
    const QTimeZone plusFive(5 * 3600);
    LibraryQueryCache shifted({e});
    EXPECT_TRUE(
        shifted.result(QStringLiteral("03-09 14:30"), false, LibraryFilter::all, false, plusFive).entries.empty());
    EXPECT_EQ(shifted.result(QStringLiteral("03-09 19:30"), false, LibraryFilter::all, false, plusFive).entries.size(),
              1u);
}

TEST(LibraryQuery, EvaluationGivesTheSameResultAsTheCache) {
    LibraryEntries entries;
    for (int i = 0; i < 3000; ++i)
        entries.push_back(
            entry(i % 3 ? QStringLiteral("meeting notes %1").arg(i) : QStringLiteral("other"), at(1 + i % 5, i % 24)));
    LibrarySearchCriteria criteria;
    criteria.query = QStringLiteral("meeting");
    QFuture<LibraryQueryCache::Result> future = LibraryQueryCache::evaluate(entries, criteria);
    future.waitForFinished();
    ASSERT_EQ(future.resultCount(), 1);
    const LibraryQueryCache::Result evaluated = future.takeResult();
    LibraryQueryCache cache(entries);
    const LibraryQueryCache::Result &direct = cache.result(criteria.query, false, LibraryFilter::all, false);
    EXPECT_EQ(evaluated.entries.size(), 2000u);
    EXPECT_EQ(evaluated.entries, direct.entries);
    EXPECT_EQ(evaluated.sections.size(), direct.sections.size());
}

TEST(LibraryQuery, QueriesSharingOneSnapshotMatchFreshOnes) {
    LibraryEntries entries;
    for (int i = 0; i < 3000; ++i) {
        LibraryEntry e = entry(QStringLiteral("%1 notes %2").arg(i % 3 ? "meeting" : "Invoice").arg(i),
                               at(1 + i % 5, i % 24, i % 60), 800 + i % 7, 600);
        if (i % 11 == 0) e.favorite = true;
        if (i % 13 == 0) e.ocr.clear();
        entries.push_back(e);
    }
    // One snapshot keeps its search texts from query to query; every answer
    // must be what a query over a fresh copy gives, also after a change of zone.
    auto snapshot = std::make_shared<LibraryQuerySnapshot>(entries);
    struct Case {
        const char *query;
        bool favorites;
        LibraryFilter filter;
        QTimeZone zone;
    };
    const Case cases[] = {
        {"meeting", false, LibraryFilter::all, utc},
        {"invoice 12", false, LibraryFilter::all, utc},
        {"notes", true, LibraryFilter::all, utc},
        {"", false, LibraryFilter::unread, utc},
        {"03-01 05:05", false, LibraryFilter::all, utc},
        {"03-01 10:05", false, LibraryFilter::all, QTimeZone(5 * 3600)},
        {"803x600", false, LibraryFilter::all, QTimeZone(5 * 3600)},
        {"missing", false, LibraryFilter::all, utc},
    };
    for (const Case &c : cases) {
        const QString query = QString::fromUtf8(c.query);
        LibraryQueryCache shared(snapshot);
        LibraryQueryCache fresh(entries);
        const auto &expected = fresh.result(query, c.favorites, c.filter, false, c.zone);
        EXPECT_EQ(ids(shared.result(query, c.favorites, c.filter, false, c.zone).entries), ids(expected.entries))
            << c.query;
        EXPECT_FALSE(expected.entries.empty() && QByteArray(c.query) != "missing") << c.query;
    }
}
