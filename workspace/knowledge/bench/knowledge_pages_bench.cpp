// The knowledge pages' speed goals with 3,000 notes, each beside a peer with
// the ratio and the budget:
//   the knowledge library page's first frame: built, searched and painted
//       (peer: a plain QListWidget of the 3,000 titles, built and painted)      <= 500 ms
//   one search-as-you-type update after the typing pause: ranked off the main
//       thread, applied and painted (peer: the bare index search)              <= 50 ms
//   the same on the browser page (all items, search page)                      <= 50 ms
// and the two goals as a user meets them, beside ripgrep on the same folder:
//   launch to the library page's first frame: a fresh workspace model started
//       over its saved workspace (a second launch), the page built, the list
//       shown and painted (peer: rg listing the folder's notes)                <= 500 ms
//   a search settled: from the query typed, through the typing pause, to the
//       ranked list painted (peer: rg searching the folder for the query)     <= 140 + 30 ms
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"

#include "platform/user_defaults.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

double median(int runs, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = ours <= budget;
    std::printf("%-44s ours %9.2f ms   peer %9.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0, budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

template <typename F> void waitFor(F condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!condition()) QThread::usleep(200);
    }
}

// ripgrep over the folder, as a user would search it from a terminal.
double ripgrep(const QStringList &arguments) {
    QProcess rg;
    QElapsedTimer clock;
    clock.start();
    rg.start(QStringLiteral("rg"), arguments);
    if (!rg.waitForFinished(60'000)) return -1;
    rg.readAllStandardOutput();
    return double(clock.nsecsElapsed()) / 1e6;
}

QString words(QRandomGenerator &random, int count) {
    static const QStringList vocabulary = {"note",  "tide",  "数据", "research", "kernel",  "café",  "截图",
                                           "graph", "pool",  "研究", "summary",  "orbit",   "memo",  "vector",
                                           "apple", "river", "plan", "budget",   "lecture", "recipe"};
    QStringList out;
    for (int i = 0; i < count; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Knowledge"));
    QRandomGenerator random(27);
    QStringList titles;
    for (int i = 0; i < 3000; ++i) {
        const QString folder =
            root + QStringLiteral("/Tessaron/收件箱/摘录-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(folder);
        const QString title = words(random, 4) + QStringLiteral(" ") + QString::number(i);
        titles << title;
        QFile f(folder + QStringLiteral("/笔记.md"));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("# %1\n\n%2\n").arg(title, words(random, 900)).toUtf8());
    }
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    VaultConnection connection(defaults, root);
    connection.useManagedDirectory();
    KnowledgeWorkspaceModel model(dir.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr(), &connection,
                                  [] { return false; });
    bool refreshed = false;
    model.refresh(false).then([&] { refreshed = true; });
    waitFor([&] { return refreshed; });
    std::printf("workspace: %lld items\n", qint64(model.snapshot().drafts.size()));

    bool ok = true;
    // From launch: the saved workspace is there (written by the refresh above).
    const double peerLaunch = median(5, [&] {
        ripgrep({QStringLiteral("--files"), QStringLiteral("-g"), QStringLiteral("*.md"), root});
    });
    // The clock stops at the first frame; the launch's scan then ends outside it.
    std::vector<double> launches, scanned;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto fresh = std::make_unique<KnowledgeWorkspaceModel>(
            dir.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr(), &connection, [] { return false; });
        fresh->start();
        WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
        navigation.navigate(WorkspacePage::archived);
        KnowledgeLibraryView page(*fresh, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
        page.resize(980, 700);
        page.show();
        waitFor([&] { return page.displayed() && !page.shownItems().isEmpty(); });
        page.grab();
        launches.push_back(double(clock.nsecsElapsed()) / 1e6);
        bool settled = false;
        fresh->refreshUnlessUnderway().then([&] { settled = true; });
        waitFor([&] { return settled; });
        scanned.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(launches.begin(), launches.end());
    std::sort(scanned.begin(), scanned.end());
    const double launch = launches[launches.size() / 2];
    ok &= report("launch to library page first frame", launch, peerLaunch, 500);
    // No goal of its own: when the launch's scan has confirmed or replaced the saved listing.
    std::printf("%-44s ours %9.2f ms   peer %9.2f ms\n", "launch to the scanned list", scanned[scanned.size() / 2],
                peerLaunch);

    // Library page, first frame.
    const double peerFrame = median(5, [&] {
        QListWidget list;
        list.addItems(titles);
        list.resize(1180, 760);
        list.grab();
    });
    const double firstFrame = median(5, [&] {
        WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
        navigation.navigate(WorkspacePage::archived);
        KnowledgeLibraryView page(model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
        page.resize(1180, 760);
        page.show();
        waitFor([&] { return page.displayed() && !page.shownItems().isEmpty() && page.readingView(); });
        page.grab();
    });
    ok &= report("library page first frame (3,000 notes)", firstFrame, peerFrame, 500);

    // One update of search as you type, after the typing pause.
    const QStringList queries = {"apple", "research plan", "lecture", "café", "数据", "kernel orbit"};
    const auto peerSearch = [&] {
        int at = 0;
        return median(6, [&] {
            model.searchIndex().search(queries[at++ % queries.size()], KnowledgeDraft::State::archived, QString(),
                                       KnowledgeSearchIndex::Kind::all, KnowledgeSearchIndex::Order::relevance);
        });
    }();
    {
        WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
        navigation.navigate(WorkspacePage::archived);
        KnowledgeLibraryView page(model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {}, {});
        page.resize(1180, 760);
        page.show();
        waitFor([&] { return page.displayed() && !page.shownItems().isEmpty(); });
        int at = 0;
        const double update = median(6, [&] {
            const QString query = queries[at++ % queries.size()];
            navigation.setQuery(query);
            page.runSearch();
            waitFor([&] { return page.displayed() && page.displayed()->query == query; });
            page.grab();
        });
        ok &= report("library search-as-you-type update", update, peerSearch, 50);

        // The same as typed: the page's own pause, then the update.
        int typed = 0;
        const double settled = median(6, [&] {
            const QString query = queries[typed++ % queries.size()];
            navigation.setQuery(query);
            waitFor([&] { return page.displayed() && page.displayed()->query == query; });
            page.grab();
        });
        int searched = 0;
        const double peerRg = median(6, [&] {
            ripgrep({QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-F"),
                     queries[searched++ % queries.size()], root});
        });
        ok &= report("library search settled after typing", settled, peerRg, KnowledgeLibraryView::searchDelayMs + 30);
    }
    {
        WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
        navigation.navigate(WorkspacePage::search);
        KnowledgeBrowserView page(model, navigation, {}, tessaron::testing::testRenderers(), {}, {}, {});
        page.resize(1180, 760);
        page.show();
        waitFor([&] { return !page.searching() && !page.hits().isEmpty(); });
        int at = 0;
        int applied = 0;
        QObject::connect(&page, &KnowledgeBrowserView::searchApplied, [&] { ++applied; });
        const double update = median(6, [&] {
            const int before = applied;
            navigation.setQuery(queries[at++ % queries.size()]);
            // The pause itself is the typing debounce, not work: start the search at once.
            page.runSearch();
            waitFor([&] { return applied > before; });
            page.grab();
        });
        ok &= report("browser search-as-you-type update", update, peerSearch, 50);
    }
    return ok ? 0 : 1;
}
