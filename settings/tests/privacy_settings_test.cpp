#include "settings/privacy_settings_view.h"

#include "settings/capture_permissions.h"
#include "platform/portal_screen_source.h"
#include "platform/portal_still.h"
#include "platform/screen_source.h"
#include "tests/support/stand_in_portal.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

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

// Where the desktop's portal asks its user before the first still, the
// screen row says what its permission store holds and whether its question
// is open now, never "Available" while the question is open or after Deny.
TEST(PrivacySettings, TheScreenRowSaysWhatTheDesktopsPermissionStoreHolds) {
    using Portal = tessaron::testing::StandInCapturePortal;
    const struct {
        const char *name;
        QString stored;    // the store's answer ("" nobody was asked)
        bool questionOpen; // a still is held at the desktop's question meanwhile
        bool granted;
        SettingsUIKey detail;
    } cases[] = {
        {"nobody asked yet", QString(), false, true, SettingsUIKey::permission_screenDetail},
        {"allowed", QStringLiteral("yes"), false, true, SettingsUIKey::permission_screenDetail},
        {"denied", QStringLiteral("no"), false, false, SettingsUIKey::permission_screenDenied},
        {"the question open", QString(), true, false, SettingsUIKey::permission_screenAsking},
        {"asked again after a no", QStringLiteral("no"), true, false, SettingsUIKey::permission_screenAsking},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tessaron::testing::PrivateBus bus;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        Portal portal(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal.publish());
        portal.setStoredStills(c.stored);
        portal.setStillAnswers({Portal::silent});
        const QDBusConnection client = bus.connect(QStringLiteral("client"));
        const std::unique_ptr<platform::ScreenSource> screen = platform::makePortalScreenSource(client);
        // The portal is there: only the store and the question decide.
        CapturePermissions permissions([] { return CapturePermissions::Snapshot{true, true}; }, *screen);
        PrivacySettingsView view(*screen, permissions, [] {});
        view.show();
        platform::PortalStill still(client);
        if (c.questionOpen) {
            QSignalSpy opened(&still, &platform::PortalStill::questionOpened);
            still.request(false, 500);
            ASSERT_TRUE(opened.wait(10000));
        }
        const QString detail = L10n::settings(c.detail);
        QLabel *shown = nullptr;
        const auto shownTexts = [&] {
            QStringList texts;
            for (QLabel *label : view.findChildren<QLabel *>())
                if (!label->isHidden()) texts << label->text();
            return texts;
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                permissions.refresh();
                if (view.grantButton(0)->isHidden() != c.granted) return false;
                if (c.granted) return true;
                for (QLabel *label : view.findChildren<QLabel *>())
                    if (!label->isHidden() && label->text() == detail) shown = label;
                return shown != nullptr;
            },
            15000))
            << "granted " << !view.grantButton(0)->isHidden() << ", shown: " << shownTexts().join('|').toStdString();
        EXPECT_EQ(permissions.snapshot().screenGranted(), c.granted);
        if (!c.granted) {
            EXPECT_NE(shown, nullptr);
        }
        // The question answered or given up: the row follows the store again.
        if (c.questionOpen) {
            still.cancel();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    permissions.refresh();
                    return permissions.snapshot().screenQuestion != CapturePermissions::ScreenQuestion::asking;
                },
                15000));
            EXPECT_EQ(permissions.snapshot().screenGranted(), c.stored != QLatin1String("no"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return portal.requestsClosed() == 1; }, 5000));
        }
    }
}
