#include "localization/catalogs.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"
#include "localization/tests/bundle_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tessaron;

namespace {

InterfaceLanguage lang(const char *id) {
    return {QString::fromLatin1(id), QStringLiteral("x"), QStringLiteral("ltr"), true, {}};
}

class LocalizedTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bundle.writeTable(QStringLiteral("en"), QStringLiteral("ShellUI"),
                          {{QStringLiteral("shell.menu.quit"), QStringLiteral("Quit")},
                           {QStringLiteral("shell.menu.copy"), QStringLiteral("Copy")},
                           {QStringLiteral("shell.library.count"), QStringLiteral("%@ notes, 100%%")},
                           {QStringLiteral("shell.menu.about"), QString::fromLatin1(kMissingTextMarker)}});
        bundle.writeTable(QStringLiteral("Zh-HANS"), QStringLiteral("ShellUI"),
                          {{QStringLiteral("shell.menu.quit"), QStringLiteral("退出")},
                           {QStringLiteral("shell.menu.copy"), QString::fromLatin1(kMissingTextMarker)}});
        bundle.writeTable(QStringLiteral("en"), QStringLiteral("Capture"),
                          {{QStringLiteral("capture.action.scrolling"), QStringLiteral("Scrolling Capture")},
                           {QStringLiteral("capture.selection.size"), QStringLiteral("%1$@ × %2$@")}});
        bundle.writeTable(QStringLiteral("en"), QStringLiteral("CaptureUI"),
                          {{QStringLiteral("capture.action.scrolling"), QStringLiteral("Scroll")}});
        bundle.writeTable(QStringLiteral("en"), QStringLiteral("Common"),
                          {{QStringLiteral("common.selection.images"), QStringLiteral("%@ selected")}});
    }
    BundleFixture bundle;
};

} // namespace

TEST_F(LocalizedTextTest, FallbackChainLanguageThenEnglishThenRawKey) {
    const LocalizedText zh(lang("zh-Hans"), bundle.path()); // folder found regardless of letter case
    EXPECT_EQ(zh.text(ShellUIKey::menu_quit), QStringLiteral("退出"));
    EXPECT_EQ(zh.text(ShellUIKey::menu_copy), QStringLiteral("Copy")); // stored marker counts as missing
    EXPECT_EQ(zh.text(ShellUIKey::quit_recording), QStringLiteral("shell.quit.recording"));
    EXPECT_EQ(zh.text(ShellUIKey::library_count), QStringLiteral("%@ notes, 100%%")); // unformatted
    // Marked missing in both languages: the raw key, never the marker.
    EXPECT_EQ(zh.text(ShellUIKey::menu_about), QStringLiteral("shell.menu.about"));
    EXPECT_EQ(LocalizedText(lang("en"), bundle.path()).text(ShellUIKey::menu_about),
              QStringLiteral("shell.menu.about"));
}

TEST_F(LocalizedTextTest, RequireIsStrictAndNamesTableAndKey) {
    const LocalizedText zh(lang("zh-Hans"), bundle.path());
    EXPECT_EQ(zh.require(QStringLiteral("shell.menu.quit"), QStringLiteral("ShellUI")), QStringLiteral("退出"));
    for (const char *key : {"shell.menu.copy", "shell.library.count"}) {
        try {
            zh.require(QString::fromLatin1(key), QStringLiteral("ShellUI"));
            FAIL() << key;
        } catch (const LocalizationError &e) {
            EXPECT_EQ(e, LocalizationError::missingKey(QStringLiteral("ShellUI"), QString::fromLatin1(key)));
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("missingKey(table: \"ShellUI\", key: \"%1\")").arg(QLatin1String(key)));
        }
    }
}

TEST_F(LocalizedTextTest, MissingFoldersThrowWithTheRequestedId) {
    EXPECT_EQ(
        [&] {
            try {
                LocalizedText(lang("fr"), bundle.path());
            } catch (const LocalizationError &e) {
                return e;
            }
            return LocalizationError::invalidManifest();
        }(),
        LocalizationError::missingResource(QStringLiteral("fr")));

    BundleFixture noEnglish;
    noEnglish.writeTable(QStringLiteral("zh-Hans"), QStringLiteral("ShellUI"), {});
    EXPECT_THROW(LocalizedText(lang("zh-Hans"), noEnglish.path()), LocalizationError);
    try {
        LocalizedText(lang("zh-Hans"), noEnglish.path());
    } catch (const LocalizationError &e) {
        EXPECT_EQ(e, LocalizationError::missingResource(QStringLiteral("zh-Hans")));
    }
}

TEST_F(LocalizedTextTest, TypedSetAndCatalogTablesAreIndependent) {
    const LocalizedText en(lang("en"), bundle.path());
    EXPECT_EQ(en.text(CaptureText::scrolling), QStringLiteral("Scrolling Capture"));
    EXPECT_EQ(en.text(CaptureUIKey::action_scrolling), QStringLiteral("Scroll"));
}

TEST_F(LocalizedTextTest, DedicatedFormattedTexts) {
    const LocalizedText en(lang("en"), bundle.path());
    EXPECT_EQ(en.selectionSize(1920, 1080), QStringLiteral("1920 × 1080"));
    EXPECT_EQ(en.selectedImages(3), QStringLiteral("3 selected"));
}

TEST(FormatLocalized, FillsOnlyObjectPlaceholders) {
    struct Case {
        const char *format;
        QStringList arguments;
        const char *expected;
    } cases[] = {
        {"100%%", {}, "100%"},
        {"%@ of %@", {QStringLiteral("1"), QStringLiteral("2")}, "1 of 2"},
        {"%2$@ before %1$@", {QStringLiteral("a"), QStringLiteral("b")}, "b before a"},
        {"%@ left", {QStringLiteral("%@ %d")}, "%@ %d left"},            // arguments are inserted as given
        {"%d %s %n %x %1$s", {QStringLiteral("x")}, "%d %s %n %x %1$s"}, // C sequences stay text
        {"%@ and %@", {QStringLiteral("one")}, "one and "},              // a missing argument is empty
        {"trailing %", {}, "trailing %"},
        {"%3$@", {QStringLiteral("a")}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatLocalized(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.expected)) << c.format;
}

// Tables read ahead on one thread while others already look texts up in
// them: every thread gets the language's texts, and a table that is broken
// or absent read ahead leaves the English texts, as a lookup alone would.
TEST_F(LocalizedTextTest, TablesReadAheadWhileOtherThreadsLookUpGiveTheSameTexts) {
    QMap<QString, QString> many;
    for (int i = 0; i < 20000; ++i) many.insert(QStringLiteral("shell.row.%1").arg(i), QStringLiteral("第%1行").arg(i));
    many.insert(QStringLiteral("shell.menu.quit"), QStringLiteral("退出"));
    bundle.writeTable(QStringLiteral("Zh-HANS"), QStringLiteral("ShellUI"), many);
    bundle.writeFile(QStringLiteral("Zh-HANS/Capture.json"), QByteArray("{\"capture.action.scrolling\": "));
    const LocalizedText zh(lang("zh-Hans"), bundle.path());

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        zh.prefetch({QStringLiteral("ShellUI"), QStringLiteral("Capture"), QStringLiteral("Absent")});
    });
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = t; i < 20000; i += 997)
                if (zh.text(QStringLiteral("shell.row.%1").arg(i), QStringLiteral("ShellUI")) !=
                    QStringLiteral("第%1行").arg(i))
                    ++wrong;
            if (zh.text(ShellUIKey::menu_quit) != QStringLiteral("退出")) ++wrong;
            if (zh.text(QStringLiteral("capture.action.scrolling"), QStringLiteral("Capture")) !=
                QStringLiteral("Scrolling Capture"))
                ++wrong;
        });
    go = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(zh.text(QStringLiteral("absent.key"), QStringLiteral("Absent")), QStringLiteral("absent.key"));
}
