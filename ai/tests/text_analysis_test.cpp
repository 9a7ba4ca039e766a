#include "ai/prompt_helpers.h"
#include "ai/text_analysis.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(KeywordTest, FrequentWordsInThisProjectsSegmentation) {
    EXPECT_TRUE(extractKeywords("").isEmpty());
    // Each word once: the six smallest in code-point order.
    EXPECT_EQ(extractKeywords("zeta eta theta alpha beta gamma delta"),
              QStringList({"alpha", "beta", "delta", "eta", "gamma", "theta"}));
    // Case counts apart; stop words and one-letter words are dropped; 16 kept, 17 dropped.
    EXPECT_EQ(extractKeywords("Note note note The the a b sixteenletterss seventeenletterss"),
              QStringList({"note", "Note", "sixteenletterss"}));
    // Chinese is segmented by ICU's dictionary; "自己" is a stop word.
    EXPECT_EQ(extractKeywords("我们自己学习机器学习，机器学习很有趣。"), QStringList({"学习", "机器", "我们", "有趣"}));
}

TEST(SensitiveScanTest, HitsKindsAndUTF16Ranges) {
    struct Case {
        QString text;
        QList<QPair<QString, QString>> hits; // kind, text
    };
    const QString id = "11010519491231002X";
    const QString luhnId = "110105194912310028"; // also passes the card checksum
    const std::vector<Case> cases{
        {"call 13812345678 now", {{"手机号", "13812345678"}}},
        {"x913812345678", {}},
        {"mail a.b+c@example.co.jp", {{"邮箱", "a.b+c@example.co.jp"}}},
        {"id " + id, {{"身份证", id}}},
        {"id 11010519491231002Y", {}},
        {"card 4111 1111 1111 1111", {{"银行卡", "4111 1111 1111 1111"}}},
        {"card 4111-1111-1111-1111", {{"银行卡", "4111-1111-1111-1111"}}},
        {"card 4111  1111 1111 1111", {}},
        {"card 4111111111111112", {}},
        {"card 4444444444444444", {}},
        {"card 41111111111111111111", {}},
        {"key sk-abcdefghijklmnop1234 and AKIAABCDEFGHIJKLMNOP",
         {{"密钥", "sk-abcdefghijklmnop1234"}, {"密钥", "AKIAABCDEFGHIJKLMNOP"}}},
        // The digits after the plus sign happen to pass the card checksum too.
        {"+86 138 1234 5678", {{"手机号", "+86 138 1234 5678"}, {"银行卡", "86 138 1234 5678"}}},
        {"+86 138 1234 5679", {{"手机号", "+86 138 1234 5679"}}},
    };
    for (const Case &c : cases) {
        QList<QPair<QString, QString>> found;
        for (const SensitiveHit &h : scanSensitiveContent(c.text)) found.append({h.kind, h.text});
        EXPECT_EQ(found, c.hits) << c.text.toStdString();
    }
    EXPECT_TRUE(isValidCardNumber(luhnId));
    const auto both = scanSensitiveContent(luhnId);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].kind, "身份证");
    EXPECT_EQ(both[1].kind, "银行卡");

    const auto ranged = scanSensitiveContent(QString::fromUtf8("😀 a@b.io"));
    ASSERT_EQ(ranged.size(), 1);
    EXPECT_EQ(ranged[0].location, 3);
    EXPECT_EQ(ranged[0].length, 6);
}

TEST(PromptHelpersTest, PolicyTagsAndFences) {
    EXPECT_TRUE(answerLanguagePolicy().contains("(BCP-47: " + L10n::languageID() + ")."));
    EXPECT_EQ(answerLanguagePolicy().count('\n'), 3);
    const QString exact(1500, 'x');
    EXPECT_EQ(screenshotTagUserText(exact), exact);
    EXPECT_EQ(screenshotTagUserText(exact + "y"), exact + "\n" + L10n::capture(CaptureUIKey::ai_truncated));

    EXPECT_EQ(parseScreenshotTags(R"(["界面", "Swift"])"), QStringList({"界面", "Swift"}));
    EXPECT_EQ(parseScreenshotTags("a，b、c\nd,,a"), QStringList({"a", "b", "c", "d", "a"}));
    EXPECT_EQ(parseScreenshotTags(QString(25, 'x') + "," + QString(24, 'y')), QStringList{QString(24, 'y')});

    EXPECT_EQ(stripCodeFence("```json\n{\"a\":1}\n```"), "{\"a\":1}");
    EXPECT_EQ(stripCodeFence("```"), "");
    EXPECT_EQ(stripCodeFence("```x```"), "```x");
    EXPECT_EQ(stripCodeFence(" plain ```"), "plain ```");
}
