#include "share/share_language.h"
#include "share/share_pages.h"

#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaron {
namespace {

ShareLanguage languageFor(std::map<std::string, std::string> headers, std::optional<QString> preferred = std::nullopt) {
    return ShareLanguage(headers, preferred);
}

TEST(ShareLanguage, CookieThenPreferenceThenAcceptLanguage) {
    struct Case {
        std::map<std::string, std::string> headers;
        std::optional<QString> preferred;
        const char *expected;
    };
    const Case cases[] = {
        {{{"cookie", "a=1; tessaron_lang=zh-Hans"}, {"accept-language", "en"}}, QStringLiteral("en"), "zh-Hans"},
        // Only the first language piece counts; an unknown one leaves the preference.
        {{{"cookie", "tessaron_lang=fr; tessaron_lang=zh-Hans"}}, QStringLiteral("en"), "en"},
        {{{"cookie", "tessaron_lang=ZH-HANS"}}, std::nullopt, "en"},
        {{{"accept-language", "zh-CN"}}, QStringLiteral("en"), "en"},
        {{{"accept-language", "zh-CN"}}, QStringLiteral("system"), "zh-Hans"},
        {{{"accept-language", "fr;q=0.5, zh;q=1, en;q=0.9"}}, std::nullopt, "zh-Hans"},
        {{{"accept-language", "en;q=0.8, zh;q=0.8"}}, std::nullopt, "en"},
        {{{"accept-language", "zh;q=0, en"}}, std::nullopt, "en"},
        {{{"accept-language", "zh;q=1.5, en;q=0.1"}}, std::nullopt, "en"},
        {{{"accept-language", "zh;x=1;q=0.9, en;q=0.5"}}, std::nullopt, "zh-Hans"},
        {{}, std::nullopt, "en"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(languageFor(c.headers, c.preferred).language().id, QString::fromLatin1(c.expected))
            << (c.headers.empty() ? std::string() : c.headers.begin()->second);
    }
    const auto entry = acceptLanguageEntry(QStringLiteral(" de ; Q=0.2"), 3);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->tag, QStringLiteral("de"));
    EXPECT_EQ(entry->quality, 1.0);
    EXPECT_FALSE(acceptLanguageEntry(QStringLiteral("de;q=abc"), 0));
    EXPECT_FALSE(acceptLanguageEntry(QStringLiteral(" ;q=1"), 0));
}

TEST(SharePages, EscapeAndBuildThePages) {
    EXPECT_EQ(SharePages::escapeHTML(QStringLiteral("&amp; <b> \"q\" 'a'")),
              QStringLiteral("&amp;amp; &lt;b&gt; &quot;q&quot; &#39;a&#39;"));
    const ShareLanguage english = languageFor({});
    const QString prefix = QStringLiteral("/s/") + QString(48, QLatin1Char('a'));

    const QString access = QString::fromUtf8(SharePages::accessPage(prefix, QString(), english));
    EXPECT_TRUE(access.startsWith(QStringLiteral("<!doctype html><html lang=\"en\">")));
    EXPECT_TRUE(access.contains(QStringLiteral("<title>Tessaron · Local Share</title>")));
    EXPECT_TRUE(access.contains(QStringLiteral("aria-invalid=\"false\"")));
    EXPECT_TRUE(access.contains(QStringLiteral("<p class=\"error\" id=\"code-error\" role=\"alert\"></p>")));
    EXPECT_EQ(access.count(QStringLiteral("aria-current=\"true\"")), 1);
    EXPECT_TRUE(
        access.contains(QStringLiteral("href=\"") + prefix + QStringLiteral("/lang/en\" lang=\"en\" aria-current")));
    EXPECT_FALSE(QString::fromUtf8(SharePages::accessPage(QString(), QStringLiteral("x"), english))
                     .contains(QStringLiteral("<nav")));
    EXPECT_TRUE(QString::fromUtf8(SharePages::accessPage(prefix, QStringLiteral("<wrong>"), english))
                    .contains(QStringLiteral("aria-invalid=\"true\"")));

    const QString denied =
        QString::fromUtf8(SharePages::deniedPage(QStringLiteral("m"), QStringLiteral("TOVIK-403-HOST"), english));
    EXPECT_TRUE(denied.contains(QStringLiteral("<small>TOVIK-403-HOST</small>")));
    EXPECT_FALSE(denied.contains(QStringLiteral("<nav")));

    ShareBundle::Item image{QUuid::createUuid(), QStringLiteral("a&b.png"), 10, SharePreview::png, {}, {}};
    ShareBundle::Item note{QUuid::createUuid(), QStringLiteral("n"), 10, SharePreview::html, {}, {}};
    ShareBundle::Item plain{QUuid::createUuid(), QStringLiteral("p"), 10, SharePreview::none, {}, {}};
    const QString imageCard = SharePages::itemCard(image, prefix, english);
    EXPECT_TRUE(imageCard.contains(QStringLiteral("<h2>a&amp;b.png</h2>")));
    EXPECT_TRUE(imageCard.contains(QStringLiteral("<img class=\"preview\"")));
    EXPECT_FALSE(imageCard.contains(QStringLiteral("Read Note")));
    const QString noteCard = SharePages::itemCard(note, prefix, english);
    EXPECT_TRUE(noteCard.contains(QStringLiteral("<iframe sandbox=\"\"")));
    EXPECT_TRUE(noteCard.contains(QStringLiteral("Read Note")));
    const QString plainCard = SharePages::itemCard(plain, prefix, english);
    EXPECT_FALSE(plainCard.contains(QStringLiteral("<img")) || plainCard.contains(QStringLiteral("<iframe")));
    EXPECT_TRUE(plainCard.contains(prefix + QStringLiteral("/file/") +
                                   plain.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("\" download>")));

    const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(600);
    auto remaining = [&](double seconds) {
        const QString page = QString::fromUtf8(SharePages::receiverPage(prefix, {}, expires, seconds, english));
        const qsizetype at = page.indexOf(QStringLiteral("data-remaining-ms=\"")) + 19;
        return page.mid(at, page.indexOf(QLatin1Char('"'), at) - at);
    };
    EXPECT_EQ(remaining(599.5), QStringLiteral("599500"));
    EXPECT_EQ(remaining(3600), QStringLiteral("3600000"));
    EXPECT_EQ(remaining(-3), QStringLiteral("0"));
    EXPECT_EQ(remaining(std::nan("")), QStringLiteral("0"));
    EXPECT_EQ(remaining(INFINITY), QStringLiteral("0"));
    const QString empty = QString::fromUtf8(SharePages::receiverPage(prefix, {}, expires, 10, english));
    EXPECT_TRUE(empty.contains(QStringLiteral("data-template=\"Available for {minutes}:{seconds}\"")));
    EXPECT_FALSE(empty.contains(QStringLiteral("<section")));
}

} // namespace
} // namespace tessaron
