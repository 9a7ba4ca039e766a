// The quick search panel reached through its global shortcut over a library
// of 1,000 screenshots and a workspace of 3,000 notes, keys typed through the
// X server; and the knowledge graph sheet opened from the home page's menu.
#include "app/app_delegate.h"
#include "app/workspace_window.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "graph_views/workspace_graph_galaxy.h"
#include "graph_views/workspace_graph_sheet.h"
#include "graph_views/workspace_knowledge_graph.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "library/store/library_store.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "quicksearch/quick_search_controller.h"
#include "quicksearch/quick_search_view.h"
#include "tests/support/xvfb.h"
#include "workspace/home/workspace_recent_view.h"
#include "workspace/workspace_window_controller.h"
#include "tests/support/wait.h"
#include "app/knowledge_pages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString screenshotPath(const char *name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

bool screenshot(const char *name) {
    return tessaron::testing::display()->screenshot(screenshotPath(name));
}

void pressChord(std::vector<uint8_t> codes) {
    xcb_connection_t *c = xcb_connect(tessaron::testing::display()->name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (uint8_t k : codes) xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, root, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// Keys typed into the focused window through the X server.
void xdotool(const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), tessaron::testing::display()->name());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // The event loop may see the end first, and waitForFinished is then false for good.
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(20))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

const char *const kWords[] = {"ledger",  "orchard", "compass", "meridian", "granite", "ember",
                              "saffron", "vellum",  "budget",  "meeting",  "kernel",  "release"};

// 3,000 captured notes and 1,000 library screenshots, written where the application reads them.
void seed() {
    // Set up before: no first-run window takes the focus from the panel.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    WorkspaceSnapshot snapshot;
    for (int i = 0; i < 3000; ++i) {
        KnowledgeDraft d(QUuid::createUuid(), referenceNow() - 60.0 * i,
                         QStringLiteral("Note %1 about %2").arg(i).arg(QString::fromLatin1(kWords[i % 12])),
                         QStringLiteral("Browser"));
        d.text = QStringLiteral("Notes on %1 and %2, item %3.")
                     .arg(QString::fromLatin1(kWords[i % 12]), QString::fromLatin1(kWords[(i * 7) % 12]))
                     .arg(i);
        if (i == 1234) {
            d.title = QStringLiteral("Lighthouse keeper's log");
            d.text = QStringLiteral("The lighthouse lamp was trimmed at dusk.");
        }
        d.recognition = KnowledgeDraft::Recognition::ready;
        d.textOnly = true;
        d.project = QStringLiteral("Project %1").arg(i % 9);
        snapshot.drafts << d;
    }
    const QString workspace = platform::applicationSupportPath(QStringLiteral("Corvane/workspace"));
    QDir().mkpath(workspace);
    QFile::setPermissions(workspace, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile w(workspace + QStringLiteral("/workspace.json"));
    ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    w.write(encodeSnapshot(snapshot));
    w.close();

    LibraryEntries entries;
    for (int i = 0; i < 1000; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        e.file = QStringLiteral("shot-%1.png").arg(i);
        e.thumb = QStringLiteral("shot-%1-thumb.png").arg(i);
        e.createdAt = QDateTime::currentDateTimeUtc().addSecs(-120 * i);
        e.width = 800;
        e.height = 600;
        e.hash = QString::number(i);
        e.ocr = QStringLiteral("Screen text %1 %2").arg(QString::fromLatin1(kWords[(i * 5) % 12])).arg(i);
        if (i == 777) e.ocr = QStringLiteral("Zeppelin timetable for Friedrichshafen");
        e.title = QStringLiteral("Screenshot %1").arg(i);
        entries.push_back(e);
    }
    const QString library = LibraryStore::libraryDirectory();
    QDir().mkpath(library);
    QFile::setPermissions(library, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile l(library + QLatin1Char('/') + LibraryStore::indexName());
    ASSERT_TRUE(l.open(QIODevice::WriteOnly));
    l.write(LibraryIndex::encode(entries));
}

std::unique_ptr<AppDelegate> launch() {
    auto delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices(); // as the application's own launch does
    EXPECT_TRUE(delegate->applicationDidFinishLaunching());
    return delegate;
}

bool panelShown() {
    QuickSearchController &c = quickSearchPanel();
    return c.panel()->isVisible() && c.view() && c.panel()->isActiveWindow();
}

QStringList hitTitles() {
    QStringList titles;
    if (QuickSearchView *view = quickSearchPanel().view())
        for (const QuickSearchHit &h : view->model().hits()) titles << h.title();
    return titles;
}

#define REQUIRE_DISPLAY()                                                                                              \
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available"

} // namespace

TEST(Desktop, QuickSearchFromItsShortcutFindsNotesAndScreenshots) {
    REQUIRE_DISPLAY();
    seed();
    auto app = launch();

    // The panel's notes loader starts and refreshes the knowledge workspace itself.
    if (workspaceWindow().hasWindow()) workspaceWindow().window()->hide();
    pressChord({133, 64, 45}); // Super+Alt+K
    ASSERT_TRUE(waitFor(panelShown)) << "the shortcut shows the panel with the focus";
    ASSERT_TRUE(waitFor([] { return quickSearchPanel().view()->searchField()->hasFocus(); }));
    // A screenshot is found by its recognised text.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("zeppelin")});
    ASSERT_TRUE(waitFor([] { return hitTitles() == QStringList{QStringLiteral("Screenshot 777")}; }, 60000))
        << hitTitles().join(QLatin1Char('|')).toStdString();
    pause(500);
    EXPECT_TRUE(screenshot("quick-search-screenshot.png"));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([] { return !quickSearchPanel().panel()->isVisible(); }));

    // Every showing is a new search; a note is found by a word of its text.
    pressChord({133, 64, 45});
    ASSERT_TRUE(waitFor(panelShown));
    EXPECT_TRUE(quickSearchPanel().view()->searchField()->text().isEmpty());
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("lighthouse")});
    ASSERT_TRUE(waitFor([] { return hitTitles().contains(QStringLiteral("Lighthouse keeper's log")); }, 60000))
        << hitTitles().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(knowledgeWorkspace().snapshot().drafts.size(), 3000);
    pause(500);
    EXPECT_TRUE(screenshot("quick-search-note.png"));

    // Return opens the selected hit in the workspace and hides the panel.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([] { return workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible(); }));
    EXPECT_TRUE(waitFor([] { return !quickSearchPanel().panel()->isVisible(); }));
}

TEST(Desktop, KnowledgeGraphSheetFromTheHomePage) {
    REQUIRE_DISPLAY();
    seed();
    auto app = launch();
    ASSERT_TRUE(waitFor([] { return knowledgeWorkspace().snapshot().drafts.size() == 3000; }, 60000));
    workspaceWindow().show(WorkspacePage::home);
    QMainWindow *window = workspaceWindow().window();
    ASSERT_TRUE(waitFor([window] { return window->isVisible(); }));
    // The service the home page's menu calls, as the application builds the page.
    WorkspaceHomeView *home = nullptr;
    ASSERT_TRUE(waitFor([&] { return (home = window->findChild<WorkspaceHomeView *>()) != nullptr; }));
    ASSERT_TRUE(bool(home->services().graph));
    QUuid opened;
    home->services().graph(window, [&opened](const QUuid &id) { opened = id; });
    WorkspaceGraphSheet *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = window->findChild<WorkspaceGraphSheet *>();
        return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(waitFor([&] { return !sheet->page()->loading(); }, 30000));
    EXPECT_EQ(sheet->page()->graph().nodes.size(), 80);
    EXPECT_EQ(sheet->page()->graph().total, 3000);
    pause(600);
    EXPECT_TRUE(screenshot("knowledge-graph-sheet.png"));
    EXPECT_GT(sheet->page()->galaxy()->framesDrawn(), 0);

    // Picking a node fills the inspector.
    sheet->page()->galaxy()->toggleSelection(sheet->page()->graph().nodes.first().id());
    ASSERT_TRUE(waitFor([&] { return sheet->page()->selected().has_value(); }));
    pause(400);
    EXPECT_TRUE(screenshot("knowledge-graph-picked.png"));
    // The inspector's button opens the note behind the pick and leaves the sheet.
    QPointer<WorkspaceGraphSheet> guard(sheet);
    const QUuid picked = sheet->page()->selected().value_or(QUuid());
    sheet->findChild<QPushButton *>(QStringLiteral("knowledge.graph.open"))->click();
    EXPECT_EQ(opened, picked);
    EXPECT_TRUE(waitFor([&] { return !guard || !guard->isVisible(); }));
}
