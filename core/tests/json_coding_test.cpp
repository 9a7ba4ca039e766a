#include "core/json_coding.h"

#include <QTimeZone>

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
