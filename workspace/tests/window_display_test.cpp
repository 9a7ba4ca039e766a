// The workspace window as a user meets it, on a real X server: walking the
// sidebar, Ctrl+K, folding the sidebar, a truncated title's preview, and
// screenshots in the light and the dark appearance (saved beside the test).
#include "platform/web_engine_process.h"
#include "workspace/compact_document_row.h"
#include "controls/document_title_preview.h"
#include "workspace/window/navigation_button.h"
#include "workspace/window/workspace_sidebar.h"
#include "workspace/window/workspace_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include "tests/support/xvfb.h"
#include "appearance/app_appearance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/screen_settle.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;
using P = WorkspacePage;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

template <typename F> bool eventually(F condition, int ms = 10000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

// Until the screen as the server holds it stops changing: what was asked
// for is painted.
void settle() {
    tessaron::testing::settleScreen();
}

// A page with a list of compact rows, one with a title too long for it.
QWidget *listPage(DocumentTitlePreview &titlePreview) {
    auto *page = new QWidget();
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(14, 8, 14, 8);
    const QString titles[] = {
        QStringLiteral("Quarterly roadmap review with the design and research teams, including every open question"),
        QStringLiteral("Receipt from the hardware store"), QStringLiteral("Meeting notes")};
    int i = 0;
    for (const QString &t : titles) {
        ++i;
        auto *row =
            new CompactDocumentRow(t, QStringLiteral("doc.text"), QStringLiteral("Notes · 12 March"),
                                   QString::number(i), QStringLiteral("receipt"), 1, i == 2, false, titlePreview, page);
        row->setObjectName(QStringLiteral("row%1").arg(i));
        row->setMaximumWidth(260);
        v->addWidget(row);
    }
    v->addStretch();
    return page;
}

TEST(WorkspaceWindow, WalkTheSidebarFoldItAndPreviewATitle) {
    if (!g_display) GTEST_SKIP() << "no X server";
    DocumentTitlePreview titlePreview;
    WorkspacePageSet pages;
    WorkspacePageProvider library;
    library.make = [&titlePreview](WorkspaceNavigation &) { return listPage(titlePreview); };
    pages.add(P::library, library);
    for (int raw : {0, 3, 6})
        pages.addSettingsPane(SettingsPage(raw), [raw] { return new QLabel(QStringLiteral("pane %1").arg(raw)); });

    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    WorkspaceWindowController controller(knowledge, {}, {}, pages, {}, {});
    controller.show(P::library);
    QMainWindow *window = controller.window();
    ASSERT_TRUE(eventually([&] { return window->isVisible() && window->isActiveWindow(); }));
    EXPECT_EQ(controller.currentPage(), P::library);
    // The frame lies inside the screen's available area, at least the minimum size.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->geometry()));
    EXPECT_GE(window->width(), window->minimumWidth());

    WorkspaceSidebar *sidebar = controller.view()->sidebar();
    for (P page : {P::settings, P::about, P::library}) {
        NavigationButton *entry = sidebar->entry(page);
        ASSERT_TRUE(entry) << int(page);
        QTest::mouseClick(entry, Qt::LeftButton);
        EXPECT_TRUE(eventually([&] { return controller.currentPage() == page; })) << int(page);
        EXPECT_EQ(controller.view()->currentPageView()->objectName(),
                  QStringLiteral("workspace.page.") + WorkspacePages::caseName(page));
        EXPECT_TRUE(sidebar->entry(page)->selected());
    }

    // Resting on the long title shows the preview; a click anywhere takes it away.
    auto *row = controller.view()->currentPageView()->findChild<CompactDocumentRow *>(QStringLiteral("row1"));
    ASSERT_TRUE(row);
    QWidget *title = row->titleLabel();
    window->activateWindow();
    QTest::mouseMove(title, QPoint(20, title->height() / 2));
    // The pointer warp reaches the server on its own time: hover again until it has.
    ASSERT_TRUE(eventually(
        [&] {
            if (titlePreview.panel()) return true;
            if (!row->titleTracker()->pending()) {
                QTest::mouseMove(title, QPoint(20, title->height() / 2));
                QEvent enter(QEvent::Enter);
                QCoreApplication::sendEvent(title, &enter);
            }
            return false;
        },
        5000));
    settle();
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/workspace-window-light.png")));
    QTest::mouseClick(sidebar->entry(P::library), Qt::LeftButton);
    EXPECT_FALSE(titlePreview.panel());

    // Ctrl+K on a page with the compact search opens the results with the field focused.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(eventually([&] { return controller.currentPage() == P::search; }));

    // Super+Ctrl+S folds the sidebar; the choice is kept for the next launch.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_TRUE(eventually([&] { return sidebar->collapsed(); }));
    EXPECT_EQ(sidebar->width(), WorkspaceSidebar::collapsedWidth);
    QTest::mouseClick(sidebar->toggle(), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !sidebar->collapsed(); }));

    // The same window in the dark appearance, on the settings page, while a capture is collected.
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    controller.navigation().requestNavigation(P::settings);
    ++knowledge.collecting;
    emit knowledge.busyChanged();
    settle();
    EXPECT_TRUE(controller.view()->collectingIndicator()->isVisible());
    ASSERT_TRUE(g_display->screenshot(QDir::currentPath() + QStringLiteral("/workspace-window-dark.png")));
    applyApplicationAppearance(std::nullopt);
    --knowledge.collecting;
    emit knowledge.busyChanged();

    // Closing orders the window out; showing it again finds the same page.
    window->close();
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); }));
    controller.show();
    EXPECT_TRUE(eventually([&] { return window->isVisible(); }));
    EXPECT_EQ(controller.currentPage(), P::settings);
    window->hide();
}

QString xOutput(const QStringList &arguments, const QString &program = QStringLiteral("xprop")) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString windowId(const QWidget *window) {
    return QStringLiteral("0x%1").arg(quint64(window->winId()), 0, 16);
}

// As the window manager sees it: WM_STATE, and its own active window.
bool iconic(const QWidget *window) {
    return xOutput({QStringLiteral("-id"), windowId(window), QStringLiteral("WM_STATE")})
        .contains(QStringLiteral("Iconic"));
}
bool activeInWindowManager(const QWidget *window) {
    const QString active = xOutput({QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    return active.trimmed().endsWith(windowId(window));
}

// Minimised from its title bar, the window comes back, in front and active,
// whenever a command shows it.
TEST(WorkspaceWindow, AMinimisedWindowIsRestoredWhenShown) {
    if (!g_display) GTEST_SKIP() << "no X server";
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge(folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    WorkspaceWindowController controller(knowledge, {}, {}, {}, {}, {});
    controller.show(P::about);
    QMainWindow *window = controller.window();
    ASSERT_TRUE(eventually([&] { return window->isVisible() && activeInWindowManager(window); }));
    for (int round = 0; round < 2; ++round) {
        // A request the window manager takes before it has finished showing
        // the window is dropped: asked again until the window is iconic.
        QElapsedTimer asked;
        ASSERT_TRUE(eventually([&] {
            if (!iconic(window) && (!asked.isValid() || asked.elapsed() > 500)) {
                xOutput({QStringLiteral("windowminimize"), windowId(window)}, QStringLiteral("xdotool"));
                asked.start();
            }
            return iconic(window) && window->isMinimized();
        })) << round;
        controller.show(round == 0 ? std::nullopt : std::optional(P::settings));
        EXPECT_TRUE(eventually([&] { return !iconic(window) && activeInWindowManager(window); })) << round;
        EXPECT_FALSE(window->isMinimized());
    }
    EXPECT_EQ(controller.currentPage(), P::settings);
    window->hide();
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-workspace-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    tessaron::platform::decideWebEngineSandbox();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
