#include "core/json_coding.h"
#include "core/strict_json.h"

#include <QTimeZone>

#include <limits>

#include <gtest/gtest.h>

using namespace tessaron::core;

TEST(JsonDates, ReferenceSecondsKeepFractionAndEpoch) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(toReferenceSeconds(reference), 0.0);
    const QDateTime later = reference.addMSecs(1500);
    EXPECT_DOUBLE_EQ(toReferenceSeconds(later), 1.5);
    EXPECT_EQ(fromReferenceSeconds(1.5), later);
    EXPECT_EQ(fromReferenceSeconds(-86400.0), reference.addDays(-1));
}

TEST(JsonDates, Iso8601HasWholeSecondsAndZ) {
    const QDateTime d(QDate(2026, 12, 16), QTime(22, 1, 42, 987), Qt::UTC);
    EXPECT_EQ(toIso8601(d), QStringLiteral("2026-12-16T22:01:42Z"));
    EXPECT_EQ(toIso8601(d.toTimeZone(QTimeZone(3600))), QStringLiteral("2026-12-16T22:01:42Z"));
    auto parsed = fromIso8601(QStringLiteral("2026-12-16T23:01:42+01:00"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(toIso8601(*parsed), QStringLiteral("2026-12-16T22:01:42Z"));
    EXPECT_FALSE(fromIso8601(QStringLiteral("yesterday")));
}

TEST(JsonUuids, UpperCaseWithoutBraces) {
    const QUuid id = QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"));
    EXPECT_EQ(uuidString(id), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(parseUuid(uuidString(id)), id);
    EXPECT_FALSE(parseUuid(QStringLiteral("not-a-uuid")));
}

TEST(JsonReads, ReportMissingAndMistypedKeysByName) {
    const QJsonObject o =
        parseObject(R"({"name":"x","count":3,"ratio":0.5,"flag":true,"when":1.5,"half":2.5,"nil":null})");
    EXPECT_EQ(requireString(o, QStringLiteral("name")), QStringLiteral("x"));
    EXPECT_EQ(requireInteger(o, QStringLiteral("count")), 3);
    EXPECT_TRUE(requireBool(o, QStringLiteral("flag")));
    EXPECT_FALSE(optionalString(o, QStringLiteral("nil")));
    EXPECT_FALSE(optionalString(o, QStringLiteral("absent")));
    EXPECT_EQ(requireReferenceDate(o, QStringLiteral("when")), fromReferenceSeconds(1.5));

    struct Case {
        std::function<void()> read;
        JsonError::Reason reason;
        const char *key;
    };
    const Case cases[] = {
        {[&] { requireString(o, QStringLiteral("absent")); }, JsonError::MissingKey, "absent"},
        {[&] { requireString(o, QStringLiteral("count")); }, JsonError::WrongType, "count"},
        {[&] { requireInteger(o, QStringLiteral("half")); }, JsonError::WrongType, "half"},
        {[&] { requireBool(o, QStringLiteral("name")); }, JsonError::WrongType, "name"},
        {[&] { optionalDouble(o, QStringLiteral("name")); }, JsonError::WrongType, "name"},
        {[&] { requireArray(o, QStringLiteral("nil")); }, JsonError::WrongType, "nil"},
    };
    for (const auto &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error for " << c.key;
        } catch (const JsonError &e) {
            EXPECT_EQ(e.code(), c.reason) << c.key;
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST(JsonReads, MalformedDocumentsAreErrors) {
    for (const char *text : {"", "{", "[1,2]", "\"x\"", "{\"a\":}", "\xff\xfe"})
        EXPECT_THROW(parseObject(QByteArray(text)), JsonError) << text;
}

TEST(JsonReads, NumbersAreRangeCheckedAndIntegersExact) {
    const QJsonObject o = parseObject(R"({"exact":9007199254740993,"min":-9223372036854775808,
        "over":9223372036854775808,"huge":1e300,"tiny":-1e300,"limit":9007199254740992.0,
        "half":2.5,"text":"7"})");
    struct Case {
        const char *key;
        std::optional<qint64> integer;
    };
    const Case cases[] = {
        {"exact", 9007199254740993LL}, {"min", std::numeric_limits<qint64>::min()},
        {"over", std::nullopt},        {"huge", std::nullopt},
        {"tiny", std::nullopt},        {"limit", 9007199254740992LL},
        {"half", std::nullopt},        {"text", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString key = QLatin1String(c.key);
        EXPECT_EQ(integerFromJson(o.value(key)), c.integer) << c.key;
        if (c.integer)
            EXPECT_EQ(requireInteger(o, key), *c.integer) << c.key;
        else
            EXPECT_THROW(requireInteger(o, key), JsonError) << c.key;
    }
    // Written as an integer, read back exactly.
    const QJsonObject written{{QStringLiteral("n"), QJsonValue(qint64(9007199254740993LL))}};
    EXPECT_EQ(requireInteger(parseObject(encodeObject(written)), QStringLiteral("n")), 9007199254740993LL);

    // Dates outside the years 1 to 9999 are refused instead of turning invalid.
    for (double seconds : {1e300, -1e300, 3e11, -7e10}) {
        EXPECT_FALSE(fromReferenceSeconds(seconds).isValid()) << seconds;
        const QJsonObject d{{QStringLiteral("when"), seconds}};
        try {
            requireReferenceDate(d, QStringLiteral("when"));
            ADD_FAILURE() << "accepted " << seconds;
        } catch (const JsonError &e) {
            EXPECT_EQ(e.code(), JsonError::BadValue) << seconds;
        }
        EXPECT_THROW(optionalReferenceDate(d, QStringLiteral("when")), JsonError) << seconds;
    }
    const QDateTime late = requireReferenceDate(QJsonObject{{QStringLiteral("when"), 2.5e11}}, QStringLiteral("when"));
    EXPECT_TRUE(late.isValid());
    EXPECT_EQ(late.date().year(), 9923);
}

// The stored documents' readers: which kind of failure and which sentence each
// bad value gives (the documents' error texts are kept as they were).
TEST(StrictJsonReads, EachBadValueGivesItsKindAndText) {
    namespace S = StrictJson;
    const QJsonObject o =
        parseObject(R"({"n":1.5,"s":"x","b":true,"nil":null,"pair":[1,2],"three":[1,2,3],"mixed":[1,"a"],)"
                    R"("rect":[[1,2],[3,4]],"flat":[1,2],"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","whole":7})");
    const auto at = [&](const char *key) { return o.value(QString::fromLatin1(key)); };
    struct Case {
        const char *name;
        std::function<void()> read;
        JsonError::Reason reason;
        QString message;
    };
    const Case cases[] = {
        {"absent", [&] { S::required(o, "gone"); }, JsonError::MissingKey, R"(key "gone" is missing)"},
        {"null is absent", [&] { S::required(o, "nil"); }, JsonError::MissingKey, R"(key "nil" is missing)"},
        {"string as number", [&] { S::number(at("s"), "s"); }, JsonError::WrongType, R"(key "s" has the wrong type)"},
        {"number as string", [&] { S::string(at("n"), "n"); }, JsonError::WrongType, R"(key "n" has the wrong type)"},
        {"number as bool", [&] { S::boolean(at("n"), "n"); }, JsonError::WrongType, R"(key "n" has the wrong type)"},
        {"fraction as integer", [&] { S::integer(at("n"), "n"); }, JsonError::WrongType,
         R"(key "n" has the wrong type)"},
        {"three as point", [&] { S::point(at("three"), "three"); }, JsonError::WrongType,
         R"(key "three" has the wrong type)"},
        {"string in numbers", [&] { S::numbers(at("mixed"), "mixed"); }, JsonError::WrongType,
         R"(key "mixed" has the wrong type)"},
        {"flat rect", [&] { S::rect(at("flat"), "flat"); }, JsonError::WrongType, R"(key "flat" has the wrong type)"},
        {"text as UUID", [&] { S::uuid(at("s"), "s"); }, JsonError::BadValue, R"(key "s" is not a UUID)"},
        {"unknown case", [&] { S::unknownCase("kind"); }, JsonError::BadValue, R"(key "kind" names no known case)"},
    };
    for (const Case &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const JsonError &e) {
            EXPECT_EQ(e.code(), c.reason) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
    EXPECT_EQ(S::rect(at("rect"), "rect"), QRectF(1, 2, 3, 4));
    EXPECT_EQ(S::uuid(at("id"), "id"), QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
    EXPECT_EQ(S::integer(at("whole"), "whole"), 7);
    EXPECT_FALSE(S::optional(o, "nil", S::number));
    EXPECT_EQ(S::optional(o, "pair", S::size), QSizeF(1, 2));
}
