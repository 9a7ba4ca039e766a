#include "vault/capture/private_capture.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "platform/session_events.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::vault;

namespace {

bool waitFor(const std::function<bool()> &done) {
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A stand-in for the application: records what the private capture asks of
// it and lets the test play the overlay's part.
struct FakeApplication {
    int hidden = 0, vaultShown = 0, overlaysOpened = 0, overlaysCancelled = 0;
    bool recording = false, mayLeave = true;
    QStringList messages;
    std::function<void(const QImage &)> image;
    std::function<void()> ended;
    PrivateCaptureHooks h;

    FakeApplication() {
        h.hideWorkspace = [this] { ++hidden; };
        h.showVaultPage = [this] { ++vaultShown; };
        h.recordingRunning = [this] { return recording; };
        h.feedback = [this](const QString &text) { messages << text; };
        h.openOverlay = [this](std::function<void(const QImage &)> i, std::function<void()> e) {
            ++overlaysOpened;
            image = std::move(i);
            ended = std::move(e);
        };
        h.cancelOverlay = [this] {
            ++overlaysCancelled;
            if (const auto e = std::exchange(ended, nullptr)) e();
        };
        h.prepareToLeave = [this](std::function<void(bool)> done) { done(mayLeave); };
    }

    // The vault's capture command, once the overlay is open.
    void start(PrivateVaultSession &session) {
        const int opened = overlaysOpened;
        startPrivateCapture(session, h);
        waitFor([&] { return overlaysOpened > opened; });
    }

    // The overlay finishing with a selection: it closes, then hands over.
    void finish(const QImage &picture) {
        if (const auto e = std::exchange(ended, nullptr)) e();
        image(picture);
    }
};

QImage picture() {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    return image;
}

struct Vault {
    QTemporaryDir tmp;
    PrivateVaultSession session{std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false};
    Vault() {
        session.setPageVisible(true);
        waitFor([&] { return !session.checking(); });
        session.authenticate(QStringLiteral("Correct-Horse-7"), true);
        waitFor([&] { return !session.busy(); });
    }
};

} // namespace

TEST(PrivateCapture, AFinishedSelectionWaitsInMemoryForTheUnlock) {
    Vault vault;
    ASSERT_TRUE(vault.session.unlocked());
    FakeApplication app;
    startPrivateCapture(vault.session, app.h);
    EXPECT_FALSE(vault.session.unlocked()); // locked and hidden before the overlay opens
    EXPECT_EQ(app.hidden, 1);
    EXPECT_EQ(app.overlaysOpened, 0);
    ASSERT_TRUE(waitFor([&] { return app.overlaysOpened == 1; }));

    app.finish(picture());
    ASSERT_TRUE(waitFor([&] { return vault.session.hasPendingCapture(); }));
    EXPECT_EQ(app.vaultShown, 2); // when the overlay closed, and with the image
    EXPECT_TRUE(app.messages.isEmpty());

    // Unlocking stores it in the vault.
    vault.session.authenticate(QStringLiteral("Correct-Horse-7"), false);
    ASSERT_TRUE(waitFor([&] { return !vault.session.hasPendingCapture() && !vault.session.busy(); }));
    ASSERT_TRUE(waitFor([&] { return vault.session.records().size() == 1; }));
    EXPECT_EQ(vault.session.records()[0].width, 30);
}

// Ways a private capture ends without an image reaching the vault.
TEST(PrivateCapture, EndsWithoutAnImageWhenItMust) {
    Vault vault;
    FakeApplication app;

    // A running recording: the message, the vault page, no overlay.
    app.recording = true;
    startPrivateCapture(vault.session, app.h);
    settle();
    EXPECT_EQ(app.overlaysOpened, 0);
    EXPECT_EQ(app.vaultShown, 1);
    ASSERT_EQ(app.messages, QStringList{L10n::capture(CaptureUIKey::capture_recordingBusy)});
    app.recording = false;
    app.messages.clear();

    // The user cancels the overlay: back to the vault page, nothing held.
    app.vaultShown = 0;
    app.start(vault.session);
    app.ended();
    settle();
    EXPECT_EQ(app.vaultShown, 1);
    EXPECT_FALSE(vault.session.hasPendingCapture());

    // A second private capture replaces an open one without bringing the vault back.
    app.vaultShown = 0;
    app.start(vault.session);
    app.start(vault.session);
    EXPECT_EQ(app.overlaysCancelled, 1);
    EXPECT_EQ(app.vaultShown, 0);
    app.ended = nullptr;

    // The workspace page must stay: the image is dropped with a message.
    app.mayLeave = false;
    app.start(vault.session);
    app.finish(picture());
    settle();
    EXPECT_FALSE(vault.session.hasPendingCapture());
    EXPECT_EQ(app.messages, QStringList{L10n::vault(VaultUIKey::capture_busy)});
    app.mayLeave = true;

    // The vault locked again between the hand-over and the page switch: dropped silently.
    app.start(vault.session);
    app.finish(picture());
    vault.session.lock();
    settle();
    EXPECT_FALSE(vault.session.hasPendingCapture());
    EXPECT_EQ(app.messages.size(), 1);
}

TEST(PrivateCapture, TheLifetimeEndsOnSleepSessionSwitchAndScreenLock) {
    int ends = 0;
    PrivateCaptureLifetime lifetime([&] { ++ends; });
    emit lifetime.sessionEvents().sleepStarting();
    emit lifetime.sessionEvents().sessionDeactivated();
    emit lifetime.sessionEvents().sessionLocked();
    EXPECT_EQ(ends, 3);
}
