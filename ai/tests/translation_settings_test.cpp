#include "ai/translation_language.h"
#include "ai/ui/translation_settings_view.h"
#include "platform/user_defaults.h"

#include <QComboBox>

#include <gtest/gtest.h>

using namespace tessaron;
using L = TranslationLanguage;

TEST(TranslationLanguageTest, IdentifiersAndResolution) {
    const std::vector<std::pair<QString, std::optional<L>>> parsed{{"zh-Hans", L::chinese},
                                                                   {"zh_TW", L::traditionalChinese},
                                                                   {"ZH-hant-HK", L::traditionalChinese},
                                                                   {"en-GB", L::english},
                                                                   {"pt-BR", L::portuguese},
                                                                   {"interface", std::nullopt},
                                                                   {"system", std::nullopt},
                                                                   {"sv", std::nullopt}};
    for (const auto &[text, language] : parsed)
        EXPECT_EQ(translationLanguageFromIdentifier(text), language) << text.toStdString();

    EXPECT_EQ(resolveTranslationTarget(L::chinese, {"en-US"}, std::nullopt, std::nullopt),
              std::make_pair(L::chinese, L::english));
    EXPECT_EQ(resolveTranslationTarget(L::english, {"en-US", "de-DE"}, std::nullopt, std::nullopt),
              std::make_pair(L::english, L::german));
    EXPECT_EQ(resolveTranslationTarget(L::english, {"en-US"}, std::nullopt, std::nullopt),
              std::make_pair(L::english, L::chinese));
    // A secondary of the primary's own base language is not accepted.
    EXPECT_EQ(resolveTranslationTarget(L::english, {}, L::chinese, L::traditionalChinese),
              std::make_pair(L::chinese, L::english));
}

TEST(TranslationLanguageTest, PaneStoresChoicesAtOnce) {
    auto &defaults = platform::UserDefaults::standard();
    TranslationSettingsView view;
    auto *primary = view.findChild<QComboBox *>("translation.settings.primary");
    auto *secondary = view.findChild<QComboBox *>("translation.settings.secondary");
    ASSERT_TRUE(primary && secondary);
    EXPECT_EQ(primary->currentData().toString(), "interface");
    EXPECT_EQ(secondary->currentData().toString(), "system");
    EXPECT_EQ(primary->count(), 12);
    primary->setCurrentIndex(primary->findData("ja"));
    emit primary->activated(primary->currentIndex());
    EXPECT_EQ(defaults.stringValue("tovik.translation.readingLanguage"), "ja");
    defaults.remove("tovik.translation.readingLanguage");
}
