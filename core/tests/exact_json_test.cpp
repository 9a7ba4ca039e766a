#include "core/exact_json.h"
#include "core/hashing.h"
#include "core/json_coding.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaron::core;

TEST(ExactJson, StringsEscapedAsThePlatformEncoder) {
    struct Case {
        QString text;
        const char *json;
        const char *unescapedSlash;
    };
    const Case cases[] = {
        {QString(), R"("")", R"("")"},
        {QStringLiteral("a/b"), R"("a\/b")", R"("a/b")"},
        {QStringLiteral("q\"b\\s"), R"("q\"b\\s")", R"("q\"b\\s")"},
        {QStringLiteral("\n\r\t\b\f"), R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
        {QString(QChar(0)) + QChar(0x1f) + QChar(0x0b), R"("\u0000\u001f\u000b")", R"("\u0000\u001f\u000b")"},
        {QStringLiteral("标题 é \U0001F600 \u2028 \x7f"), "\"标题 é \U0001F600 \u2028 \x7f\"",
         "\"标题 é \U0001F600 \u2028 \x7f\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(writeExactJson(c.text), QByteArray(c.json)) << c.text.toStdString();
        EXPECT_EQ(writeExactJson(c.text, {.sortKeys = false, .escapeSlashes = false}), QByteArray(c.unescapedSlash));
    }
}

TEST(ExactJson, NumbersAsThePlatformEncoder) {
    struct Case {
        double value;
        const char *json;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.000015, "1.5e-05"},
        {819244800.123456, "819244800.123456"},
        {787500000.5, "787500000.5"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto &c : cases) EXPECT_EQ(exactJsonNumber(c.value), QByteArray(c.json)) << c.json;
    EXPECT_EQ(writeExactJson(ExactJson(qint64(-9007199254740993LL))), QByteArray("-9007199254740993"));
    EXPECT_THROW(writeExactJson(ExactJson(std::nan(""))), JsonError);
    EXPECT_THROW(writeExactJson(ExactJson(std::numeric_limits<double>::infinity())), JsonError);
}

TEST(ExactJson, ObjectsKeepOrderOrSortByCodePoint) {
    ExactJson o = ExactJson::object();
    o.insert(QStringLiteral("schema"), 3).insert(QStringLiteral("b"), true).insert(QStringLiteral("a"), nullptr);
    o.insert(QStringLiteral("\uFF41"), 1);     // full-width a, U+FF41
    o.insert(QStringLiteral("\U00010000"), 2); // above U+FFFF: after U+FF41 by code point
    o.insert(QStringLiteral("list"), ExactJson::array({1, 2.5, "x/y", ExactJson::object()}));
    EXPECT_EQ(writeExactJson(o), QByteArray("{\"schema\":3,\"b\":true,\"a\":null,\"\uFF41\":1,\"\U00010000\":2,"
                                            "\"list\":[1,2.5,\"x\\/y\",{}]}"));
    EXPECT_EQ(writeExactJson(o, {.sortKeys = true, .escapeSlashes = true}),
              QByteArray("{\"a\":null,\"b\":true,\"list\":[1,2.5,\"x\\/y\",{}],\"schema\":3,\"\uFF41\":1,"
                         "\"\U00010000\":2}"));
    // set() replaces in place; copies do not share later changes.
    ExactJson copy = o;
    copy.set(QStringLiteral("schema"), 1);
    EXPECT_EQ(o.members().front().second.toInteger(), 3);
    EXPECT_EQ(copy.members().front().second.toInteger(), 1);
}

TEST(ExactJson, FingerprintOfFiveStrings) {
    // The item fingerprint: SHA-256 of the encoded list [title, source, text, intent, project].
    const ExactJson empty = ExactJson::array({"", "", "", "", ""});
    EXPECT_EQ(writeExactJson(empty), QByteArray(R"(["","","","",""])"));
    EXPECT_EQ(sha256Hex(writeExactJson(empty)),
              QStringLiteral("6cfebf804e787d7f6f42ab4ec170a33635fc041b4fc37ad1e2f3c4a2b5bc8ece"));
    const ExactJson filled =
        ExactJson::array({QStringLiteral("标题"), "https://example.com/a", "line\nnext \"q\"", "", ""});
    EXPECT_EQ(writeExactJson(filled), QByteArray(R"(["标题","https:\/\/example.com\/a","line\nnext \"q\"","",""])"));
    EXPECT_EQ(sha256Hex(writeExactJson(filled)),
              QStringLiteral("7ec0f550c3b233bd3e8c3e83fba641ee421ec60489672def94b848e387ae6565"));
}

TEST(ExactJson, FromQtKeepsIntegersApart) {
    const QJsonObject o = parseObject(R"({"n":3,"d":2.5,"big":1e300,"s":"a/b","l":[true,null]})");
    const QByteArray sorted = writeExactJson(ExactJson::fromQt(o), {.sortKeys = true, .escapeSlashes = false});
    EXPECT_EQ(sorted, QByteArray(R"({"big":1e+300,"d":2.5,"l":[true,null],"n":3,"s":"a/b"})"));
}
