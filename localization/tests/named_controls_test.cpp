// A message that tells the user where to go names the control by the words
// the control itself shows, in every language shipped.

#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/localized_text.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

InterfaceLanguage lang(const char *id) {
    return {QString::fromLatin1(id), QStringLiteral("x"), QStringLiteral("ltr"), true, {}};
}

} // namespace

TEST(NamedControls, AMessageNamesAControlByItsOwnLabel) {
    struct Row {
        const char *message;
        QString (*label)(const LocalizedText &);
    };
    const Row rows[] = {
        {"ai.connection.required", [](const LocalizedText &t) { return t.text(AIUIKey::connection_keyLabel); }},
        {"ai.connection.fixedEndpoint", [](const LocalizedText &t) { return t.text(AIUIKey::connection_region); }},
        {"ai.connection.fixedEndpoint", [](const LocalizedText &t) { return t.text(AIUIKey::region_custom); }},
        {"ai.connection.regionMismatch", [](const LocalizedText &t) { return t.text(AIUIKey::connection_region); }},
        {"ai.connection.regionMismatch", [](const LocalizedText &t) { return t.text(AIUIKey::region_custom); }},
        {"settings.onboarding.permissionHint",
         [](const LocalizedText &t) { return t.text(SettingsUIKey::page_privacy); }},
    };
    for (const char *language : {"en", "zh-Hans"}) {
        const LocalizedText strings(lang(language), QStringLiteral(TESSARON_SHIPPED_BUNDLE));
        for (const Row &row : rows) {
            const QString table = QString::fromLatin1(row.message).startsWith(QLatin1String("ai."))
                                      ? QStringLiteral("AIUI")
                                      : QStringLiteral("SettingsUI");
            const QString message = strings.text(QString::fromLatin1(row.message), table);
            const QString label = row.label(strings);
            ASSERT_FALSE(label.isEmpty());
            EXPECT_TRUE(message.contains(label)) << language << " " << row.message << ": \"" << qPrintable(message)
                                                 << "\" does not name \"" << qPrintable(label) << "\"";
        }
    }
}
