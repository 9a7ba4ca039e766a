#include "settings/privacy_settings_view.h"

#include "settings/capture_permissions.h"
#include "platform/screen_source.h"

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
