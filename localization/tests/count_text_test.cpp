// Counts as each language writes and counts them: digits grouped, and 字 that
// count a Chinese character or a Latin word once.

#include "localization/count_text.h"
#include "localization/localized_text.h"
#include "localization/tests/bundle_fixture.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

InterfaceLanguage lang(const char *id) {
    return {QString::fromLatin1(id), QStringLiteral("x"), QStringLiteral("ltr"), true, {}};
}

} // namespace

TEST(CountText, CountsAreGroupedAsTheLanguageGroupsThem) {
    BundleFixture bundle;
    bundle.writeTable(QStringLiteral("en"), QStringLiteral("KnowledgeUI"),
                      {{QStringLiteral("k.count"), QStringLiteral("%@ characters")},
                       {QStringLiteral("k.count.one"), QStringLiteral("%@ character")}});
    bundle.writeTable(QStringLiteral("zh-Hans"), QStringLiteral("KnowledgeUI"),
                      {{QStringLiteral("k.count"), QStringLiteral("%@ 字")}});
    const LocalizedText en(lang("en"), bundle.path()), zh(lang("zh-Hans"), bundle.path());
    struct Row {
        const LocalizedText *strings;
        qint64 count;
        const char *expected;
    };
    const Row rows[] = {
        {&en, 0, "0 characters"},
        {&en, 1, "1 character"},
        {&en, 999, "999 characters"},
        {&en, 1000, "1,000 characters"},
        {&en, 1890026, "1,890,026 characters"},
        {&zh, 1, "1 字"},
        {&zh, 9999, "9,999 字"},
        {&zh, 1890026, "1,890,026 字"},
        {&en, -1200, "-1,200 characters"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CountText::format(*r.strings, QStringLiteral("k.count"), QStringLiteral("KnowledgeUI"), r.count),
                  QString::fromUtf8(r.expected))
            << r.count;
}

TEST(CountText, TextLengthIsCountedInTheLanguagesOwnUnit) {
    struct Row {
        const char *language;
        const char *text;
        qint64 expected;
    };
    const Row rows[] = {
        // Chinese: characters, and a Latin word or a number once.
        {"zh-Hans", "我们的数据库", 6},
        {"zh-Hans", "我们用 Markdown 写笔记", 7},
        {"zh-Hans", "版本 2027 发布了。", 6},
        {"zh-Hans", "don't stop-gap", 2},
        {"zh-Hans", "，。！？ 　", 0},
        {"zh-Hans", "日本語とかな", 6},
        {"zh-Hans", "𠀀𠀁", 2}, // outside the basic plane
        {"zh-Hans", "café naïve", 2},
        {"zh-Hans", "", 0},
        // English: user-perceived characters, whatever the script.
        {"en", "Markdown", 8},
        {"en", "数据库", 3},
        {"en", "e\u0301", 1},
        {"en", "👍🏽👨‍👩‍👧", 2},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CountText::textLength(QString::fromLatin1(r.language), QString::fromUtf8(r.text)), r.expected)
            << r.language << ": " << r.text;
}
