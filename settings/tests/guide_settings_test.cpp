#include "settings/pages/guide_settings_view.h"

#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "controls/app_notification.h"
#include "shortcuts/app_shortcut.h"
#include "appearance/shared_view_styles.h"
#include "shortcuts/shortcut_store.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct GuideFixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ShortcutStore store{defaults};
    std::vector<QString> calls;
    GuideServices services;
    GuideFixture() {
        services.showPractice = [this] { calls.push_back(QStringLiteral("practice")); };
        services.showOnboarding = [this] { calls.push_back(QStringLiteral("onboarding")); };
        services.showWalkthrough = [this] { calls.push_back(QStringLiteral("walkthrough")); };
        services.showShortcuts = [this] { calls.push_back(QStringLiteral("shortcuts")); };
    }
    QString defaultText(AppShortcut action) { return defaultChord(action, QString()).displayText(); }
};

} // namespace

TEST(GuideSettings, KeycapsFollowTheShortcutStore) {
    GuideFixture f;
    GuideSettingsView view(f.store, f.services);
    QStringList caps = view.keycaps();
    ASSERT_EQ(caps.size(), 14);
    EXPECT_EQ(caps[1], f.defaultText(AppShortcut::capturePin) + QStringLiteral(" / Ctrl+S"));
    EXPECT_EQ(caps[4], f.defaultText(AppShortcut::captureOCR));
    EXPECT_EQ(caps[13], QStringLiteral("L / Ctrl+0"));
    EXPECT_FALSE(caps.join(QString()).contains(QChar(0x2318))); // no macOS glyphs

    // A removed shortcut, and an override of only one half of a row.
    ShortcutConfiguration configuration = f.store.configuration();
    configuration.overrides[rawValue(AppShortcut::captureOCR)] = ShortcutOverride{std::nullopt};
    configuration.overrides[rawValue(AppShortcut::pinLock)] = ShortcutOverride{ShortcutChord{37, ShortcutChord::shift}};
    ASSERT_FALSE(f.store.save(configuration).has_value());
    caps = view.keycaps();
    EXPECT_EQ(caps[4], L10n::settings(SettingsUIKey::shortcuts_disabled));
    EXPECT_EQ(caps[13], QStringLiteral("Shift+L / Ctrl+0"));

    configuration.overrides.remove(rawValue(AppShortcut::captureOCR));
    ASSERT_FALSE(f.store.save(configuration).has_value());
    EXPECT_EQ(view.keycaps()[4], f.defaultText(AppShortcut::captureOCR));
}

TEST(GuideSettings, SectionsStartFoldedAndButtonsReachTheirWindows) {
    GuideFixture f;
    GuideSettingsView view(f.store, f.services);
    const QList<FullRowDisclosure *> sections = view.sections();
    ASSERT_EQ(sections.size(), 6); // no troubleshooting view given
    for (FullRowDisclosure *section : sections) EXPECT_FALSE(section->isExpanded());
    sections[1]->row()->click();
    EXPECT_TRUE(sections[1]->isExpanded());
    EXPECT_FALSE(sections[0]->isExpanded());
    EXPECT_FALSE(sections[2]->isExpanded());

    for (const char *name : {"guide.practice", "guide.walkthrough", "guide.onboarding", "guide.shortcuts"})
        view.button(QString::fromLatin1(name))->click();
    EXPECT_EQ(f.calls, (std::vector<QString>{"practice", "onboarding", "walkthrough", "onboarding", "shortcuts"}));

    int posted = 0;
    core::ObserverToken token(
        core::NotificationCenter::defaultCenter(),
        core::NotificationCenter::defaultCenter().addObserver(AppNotification::revealMenuBar(),
                                                              [&](const QString &, const QVariantMap &) { ++posted; }));
    view.button(QStringLiteral("guide.locateMenuBar"))->click();
    EXPECT_EQ(posted, 1);
}
