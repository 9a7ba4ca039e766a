// A capture started from the workspace's own Capture button, as a user runs
// it: the window goes out of the way of the capture and comes back when the
// capture ends, whichever way: Collect, which files the capture into the
// workspace, brings it back with the capture listed; Copy, Esc and a newer
// capture that replaced it, once that one ends. Quit while the capture is
// open is refused with the reason.
#include "app/app_delegate.h"
#include "app/workspace_window.h"
#include "app/page_content.h"
#include "app/tests/display_environment.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/snip_session.h"
#include "controls/feedback_hud.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "platform/settings_schema.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"
#include "workspace/workspace_window_controller.h"
#include "tests/support/wait.h"
#include "app/knowledge_pages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

bool xdotool(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool click(const QWidget *w) {
    if (!tessaron::testing::placedSoon(w)) return false;
    const QPoint at = w->mapToGlobal(w->rect().center());
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

QWidget *visibleControl(const char *name) {
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

} // namespace

TEST(Desktop, CollectFromTheWorkspacesCaptureBringsTheWorkspaceBack) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    // The selection assistant's notice would lie over the Capture button.
    platform::Settings::selectionAccessibilityTold.write(true);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    app->openWorkspace();
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->isActiveWindow(); }));
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    const auto before = knowledge.snapshot().drafts.size();

    for (const char *ending : {"snip.collect", "snip.copy", "Escape", "replaced"}) {
        SCOPED_TRACE(ending);
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        auto *capture = window->findChild<QPushButton *>(QStringLiteral("workspace.capture"));
        ASSERT_NE(capture, nullptr);
        ASSERT_TRUE(click(capture));
        ASSERT_TRUE(waitFor([&] { return !window->isVisible() && SnipSession::active(); }))
            << "the window stayed in the capture's way: shown " << window->isVisible() << ", capturing "
            << (SnipSession::active() != nullptr);
        const bool byKey = QLatin1String(ending) == QLatin1String("Escape");
        const bool replaced = QLatin1String(ending) == QLatin1String("replaced");
        if (byKey || replaced) {
            SnipSession *first = SnipSession::active();
            // A capture from the status menu or a shortcut takes its place.
            if (replaced) {
                app->startSnip();
                ASSERT_TRUE(waitFor([&] { return SnipSession::active() && SnipSession::active() != first; }));
                QElapsedTimer still;
                still.start();
                while (still.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                EXPECT_FALSE(window->isVisible()) << "the workspace came into the newer capture";
            }
            ASSERT_TRUE(xdotool({"key", "Escape"}));
            ASSERT_TRUE(waitFor([] { return !SnipSession::active(); }));
            EXPECT_TRUE(waitFor([&] { return window->isVisible(); })) << "after " << ending << " it stays hidden";
            continue;
        }
        ASSERT_TRUE(xdotool({"mousemove", "160", "160", "mousedown", "1", "mousemove", "400", "300", "mousemove", "600",
                             "440", "mouseup", "1"}));
        ASSERT_TRUE(waitFor([&] { return visibleControl(ending) != nullptr; })) << "no toolbar after the selection";
        // Quit from the menu does not drop the open capture without a word
        // (asked before anything else runs: later, the collected capture's
        // recognition holds the quit back first).
        if (QLatin1String(ending) == QLatin1String("snip.collect")) {
            int terminated = 0;
            const QMetaObject::Connection counted =
                QObject::connect(app.get(), &AppDelegate::terminated, [&terminated] { ++terminated; });
            app->requestTermination();
            QObject::disconnect(counted);
            EXPECT_EQ(terminated, 0);
            EXPECT_NE(SnipSession::active(), nullptr);
            const QString refusal = L10n::shell(ShellUIKey::quit_capturing);
            EXPECT_TRUE(waitFor([&] { return FeedbackHUD::currentMessage() == refusal; }))
                << FeedbackHUD::currentMessage().toStdString();
            const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
            QDir().mkpath(shots);
            tessaron::testing::display()->screenshot(shots + QStringLiteral("/quit-during-capture.png"));
        }
        ASSERT_TRUE(click(visibleControl(ending)));
        ASSERT_TRUE(waitFor([] { return !SnipSession::active(); }));
        if (QLatin1String(ending) == QLatin1String("snip.collect")) {
            EXPECT_TRUE(waitFor([&] { return window->isVisible(); })) << "after Collect the workspace stays hidden";
            EXPECT_TRUE(
                waitFor([&] { return knowledge.snapshot().drafts.size() == before + 1 && !knowledge.collecting; }));
            const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
            QDir().mkpath(shots);
            tessaron::testing::display()->screenshot(shots + QStringLiteral("/workspace-after-collect.png"));
        } else {
            // Copy files nothing into the workspace: the window comes back as it stood.
            EXPECT_TRUE(waitFor([&] { return window->isVisible(); })) << "after Copy the workspace stays hidden";
        }
    }
}

namespace {
// A window of one colour, as another program's window lies under the workspace.
class Backdrop : public QWidget {
  public:
    explicit Backdrop(QColor colour) : colour_(colour) { setWindowTitle(QStringLiteral("Backdrop")); }

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour_); }

  private:
    QColor colour_;
};
} // namespace

// The Capture button freezes the screen as it is with the workspace gone:
// what lay under the workspace, not an empty rectangle where it was. Esc, or
// a capture that cannot start, brings the workspace back.
TEST(Desktop, TheWorkspacesCaptureFreezesWhatLayUnderItAndEscBringsItBack) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    platform::Settings::selectionAccessibilityTold.write(true);
    // No onboarding window in the middle of the screen.
    platform::Settings::welcomeShown.write(true);
    platform::Settings::onboardingVersion.write(1);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    const QColor green(0x2a, 0x9d, 0x3a);
    Backdrop backdrop(green);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 60, -20, -20));
    backdrop.show();
    ASSERT_TRUE(waitFor([&] { return backdrop.isVisible() && tessaron::testing::placedSoon(&backdrop); }));
    app->openWorkspace();
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->isActiveWindow(); }));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QPoint middle = window->geometry().center();
        auto *capture = window->findChild<QPushButton *>(QStringLiteral("workspace.capture"));
        ASSERT_NE(capture, nullptr);
        ASSERT_TRUE(click(capture));
        ASSERT_TRUE(waitFor([&] { return !window->isVisible() && SnipSession::active(); }));
        SnipSession *session = SnipSession::active();
        const auto overlays = session->overlays();
        ASSERT_FALSE(overlays.empty());
        auto *overlay = qobject_cast<SnipOverlayWindow *>(overlays.front());
        ASSERT_NE(overlay, nullptr);
        const FrozenScreen &frozen = overlay->frozen();
        const QPoint at = ((middle - frozen.geometry.topLeft()) * frozen.scale);
        const QColor seen = frozen.image.pixelColor(at);
        EXPECT_LT(std::abs(seen.green() - green.green()) + std::abs(seen.red() - green.red()), 24)
            << "the frozen screen shows " << seen.name().toStdString() << " where the workspace was";
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(waitFor([] { return !SnipSession::active(); }));
        EXPECT_TRUE(waitFor([&] { return window->isVisible(); })) << "after Esc the workspace stays hidden";
    }
    window->hide();
}
