#include "settings/privacy_settings_view.h"

#include "settings/capture_permissions.h"
#include "platform/screen_source.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tessaron;

TEST(PrivacySettings, RowsRecoveryNoteAndRetryFollowThePermissions) {
    CapturePermissions::Snapshot state{true, false};
    CapturePermissions permissions([&] { return state; });
    permissions.refresh();
    int retried = 0;
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeUnavailableScreenSource();
    PrivacySettingsView view(*screen, permissions, [&] { ++retried; });

    EXPECT_TRUE(view.grantButton(0)->isHidden());  // screen capture ready
    EXPECT_FALSE(view.grantButton(1)->isHidden()); // accessibility to grant
    EXPECT_FALSE(view.recoveryView()->isHidden());
    EXPECT_FALSE(view.updatesNote()->isHidden());
    EXPECT_TRUE(view.retryLine()->isHidden());

    // A capture refused while the page is open shows its retry line at once.
    permissions.setPendingCapture(CapturePermissions::CaptureIntent::ocr);
    EXPECT_FALSE(view.retryLine()->isHidden());
    state.accessibility = true;
    permissions.refresh(); // publishes the change
    EXPECT_TRUE(view.grantButton(1)->isHidden());
    EXPECT_TRUE(view.recoveryView()->isHidden());
    EXPECT_TRUE(view.updatesNote()->isHidden());
    ASSERT_FALSE(view.retryLine()->isHidden());
    for (QPushButton *b : view.retryLine()->findChildren<QPushButton *>()) b->click();
    EXPECT_EQ(retried, 1);
    // The capture went ahead: the line goes.
    permissions.setPendingCapture(std::nullopt);
    EXPECT_TRUE(view.retryLine()->isHidden());
}

// Where the desktop gives no application other windows' selections (GNOME),
// the accessibility row says that turning it on would not help and offers
// nothing to grant.
TEST(PrivacySettings, NoAccessibilityIsOfferedWhereTheDesktopWithholdsSelections) {
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    CapturePermissions::Snapshot state{true, false};
    CapturePermissions permissions([&] { return state; });
    permissions.refresh();
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeUnavailableScreenSource();
    PrivacySettingsView view(*screen, permissions, [] {});
    EXPECT_TRUE(view.grantButton(1)->isHidden());
    EXPECT_TRUE(view.recoveryView()->isHidden());
    QStringList texts;
    for (QLabel *label : view.findChildren<QLabel *>())
        if (!label->isHidden()) texts << label->text();
    EXPECT_TRUE(texts.contains(L10n::settings(SettingsUIKey::selection_unavailable))) << texts.join('|').toStdString();
    if (session.isNull())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", session);
}
