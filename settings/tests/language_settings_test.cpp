#include "settings/language_settings_view.h"

#include "platform/settings_schema.h"

#include "localization/generated/settings_text.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QByteArray language(const char *id, bool released) {
    return QStringLiteral("{\"id\":\"%1\",\"nativeName\":\"%1 name\",\"direction\":\"ltr\",\"released\":%2,"
                          "\"aliases\":[]}")
        .arg(QLatin1String(id), QLatin1String(released ? "true" : "false"))
        .toUtf8();
}

LanguageRegistry registry(const QList<QByteArray> &languages) {
    QByteArray list;
    for (const QByteArray &l : languages) list += (list.isEmpty() ? "" : ",") + l;
    return LanguageRegistry::fromData("{\"fallback\":\"en\",\"languages\":[" + list + "]}");
}

} // namespace

TEST(LanguageSettings, OffersLanguagesStoresChoicesAndShowsWhenARestartIsNeeded) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.remove(platform::Settings::interfaceLanguage.key());
    const QStringList preferred = {"en-US"};

    const LanguageRegistry single = registry({language("en", true), language("de", false)});
    LanguageSettingsView alone(single, LanguageSession("system", single, preferred, LanguageAvailability::released),
                               defaults, false, preferred, {});
    EXPECT_EQ(alone.picker(), nullptr); // one offered language: nothing to choose

    const LanguageRegistry three = registry({language("en", true), language("zh-Hans", true), language("de", false)});
    const LanguageSession running("system", three, preferred, LanguageAvailability::released);
    LanguageSettingsView preview(three, running, defaults, true, preferred, {});
    EXPECT_EQ(preview.picker()->count(), 4); // "follow the system" and every language

    LanguageSettingsView view(three, running, defaults, false, preferred, {});
    QComboBox *picker = view.picker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), L10n::text(SettingsText::followSystem));
    EXPECT_TRUE(view.restartSection()->isHidden());

    picker->setCurrentIndex(picker->findData("zh-Hans"));
    EXPECT_EQ(LanguagePreferences(defaults).selection(), "zh-Hans");
    EXPECT_FALSE(view.restartSection()->isHidden());
    picker->setCurrentIndex(picker->findData("en"));
    EXPECT_TRUE(view.restartSection()->isHidden());
    picker->setCurrentIndex(0); // the system's languages lead to the running one
    EXPECT_TRUE(view.restartSection()->isHidden());

    // A choice that is not offered keeps what was stored and says why, in its own words.
    picker->addItem("Gone", "xx");
    picker->setCurrentIndex(picker->findData("xx"));
    EXPECT_EQ(LanguagePreferences(defaults).selection(), "system");
    EXPECT_FALSE(view.errorLabel()->isHidden());
    EXPECT_NE(view.errorLabel()->text(), L10n::text(SettingsText::finishWorkFirst));
    EXPECT_FALSE(view.errorLabel()->text().isEmpty());
    picker->setCurrentIndex(picker->findData("zh-Hans"));
    EXPECT_TRUE(view.errorLabel()->isHidden());
    defaults.remove(platform::Settings::interfaceLanguage.key());
}
