// From the capture hotkey to the overlay drawn on screen, and finishing a
// full-screen copy, at 1920 x 1080 on a private Xvfb; the peer is Flameshot
// ("flameshot gui" started until its full-screen window is mapped). A second
// run of this program measures the overlay over 5120 x 1440, the pixels of two
// 2560 x 1440 screens: Xvfb cannot present two monitors of one X screen to Qt,
// so they are one wide screen here.
#include "capture/session/snip_overlay_window.h"
#include "capture/snip_session.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace tessaron {
namespace {

xcb_connection_t *g_x = nullptr;

void roundTrip() {
    std::free(xcb_get_input_focus_reply(g_x, xcb_get_input_focus(g_x), nullptr));
}

SnipOverlayWindow *overlay() {
    SnipSession *session = SnipSession::active();
    if (!session || session->overlays().empty()) return nullptr;
    return qobject_cast<SnipOverlayWindow *>(session->overlays().front());
}

// Counts paints of the overlay: a paint seen here has ended when control
// comes back to the polling loop.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && qobject_cast<SnipOverlayWindow *>(watched)) ++paints;
        return false;
    }
};

double openOverlayMs(PaintCounter &counter) {
    counter.paints = 0;
    QElapsedTimer clock;
    clock.start();
    SnipSession::start(SnipMode::screenshot(), false);
    if (qEnvironmentVariableIsSet("TESSARON_BENCH_TRACE"))
        std::fprintf(stderr, "started after %.1f ms\n", clock.nsecsElapsed() / 1e6);
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        SnipOverlayWindow *window = overlay();
        // The overlay may be the content of a panel: the panel's window is the one mapped.
        QWindow *mapped = window ? window->window()->windowHandle() : nullptr;
        if (mapped && mapped->isExposed() && counter.paints > 0) break;
    }
    if (qEnvironmentVariableIsSet("TESSARON_BENCH_TRACE"))
        std::fprintf(stderr, "drawn after %.1f ms (%d paints, window %d)\n", clock.nsecsElapsed() / 1e6, counter.paints,
                     overlay() != nullptr);
    QCoreApplication::processEvents();
    roundTrip(); // the server has the pixels
    return clock.nsecsElapsed() / 1e6;
}

void close() {
    if (SnipSession *session = SnipSession::active()) session->dismiss();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // No event loop runs here, so the closed overlays' deferred deletes must be asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> g_ours, g_copy, g_peer;

void BM_HotkeyToOverlay1080p(benchmark::State &state) {
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        const double ms = openOverlayMs(counter);
        state.SetIterationTime(ms / 1000);
        g_ours.push_back(ms);
        state.PauseTiming();
        close();
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&counter);
}
BENCHMARK(BM_HotkeyToOverlay1080p)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_FinishCopy1080p(benchmark::State &state) {
    PaintCounter counter;
    for (auto _ : state) {
        state.PauseTiming();
        openOverlayMs(counter);
        SnipOverlayWindow *window = overlay();
        window->applySelection(QRectF(QPointF(0, 0), QSizeF(window->size())));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        window->finishSelection(SnipFinishAction::copy);
        while (SnipSession::active()) QCoreApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        g_copy.push_back(ms);
        state.PauseTiming();
        close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinishCopy1080p)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Top-level windows of the root that are mapped and cover the whole screen.
std::set<xcb_window_t> fullScreenWindows() {
    std::set<xcb_window_t> found;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(g_x)).data;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(g_x, xcb_query_tree(g_x, screen->root), nullptr);
    if (!tree) return found;
    xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(g_x, xcb_get_window_attributes(g_x, children[i]), nullptr);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(g_x, xcb_get_geometry(g_x, children[i]), nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width >= screen->width_in_pixels &&
            g->height >= screen->height_in_pixels)
            found.insert(children[i]);
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    return found;
}

void BM_FlameshotGuiToOverlay1080p(benchmark::State &state) {
    const QString flameshot = QStandardPaths::findExecutable(QStringLiteral("flameshot"));
    if (flameshot.isEmpty()) {
        state.SkipWithError("flameshot is not installed");
        return;
    }
    const std::set<xcb_window_t> before = fullScreenWindows();
    for (auto _ : state) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(flameshot, {QStringLiteral("gui")});
        bool shown = false;
        while (!shown && clock.elapsed() < 15000) {
            for (xcb_window_t w : fullScreenWindows())
                if (!before.count(w)) shown = true;
            if (!shown) QThread::usleep(500);
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        if (shown) g_peer.push_back(ms);
        state.PauseTiming();
        process.kill();
        process.waitForFinished(5000);
        for (int i = 0; i < 50 && fullScreenWindows() != before; ++i) QThread::msleep(20);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FlameshotGuiToOverlay1080p)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaron

int main(int argc, char **argv) {
    using namespace tessaron;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-overlay-bench-XXXXXX"));
    testing::useTestHome(home.path());
    const bool wide = qEnvironmentVariableIsSet("TESSARON_OVERLAY_BENCH_WIDE");
    testing::VirtualDisplay display(true, wide ? QStringLiteral("5120x1440x24") : QStringLiteral("1920x1080x24"));
    if (!display.available()) {
        std::fprintf(stderr, "overlay_bench: Xvfb is not available\n");
        return 0;
    }
    ::setenv("DISPLAY", display.name().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XDG_SESSION_TYPE");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    g_x = xcb_connect(nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = median(g_ours), copy = median(g_copy), peer = median(g_peer);
    if (wide) {
        std::printf("hotkey to overlay drawn, 5120x1440 (two 2560x1440 screens' pixels), median of %zu: %.1f ms (goal "
                    "300 ms)\n",
                    g_ours.size(), ours);
        xcb_disconnect(g_x);
        return 0;
    }
    std::printf("hotkey to overlay drawn, 1920x1080, median of %zu: %.1f ms (goal 150 ms)\n", g_ours.size(), ours);
    std::printf("finishing a 1920x1080 copy, median of %zu: %.1f ms (goal 100 ms)\n", g_copy.size(), copy);
    if (peer > 0)
        std::printf("flameshot gui to overlay, median of %zu: %.1f ms; Tessaron/Flameshot ratio %.2f\n", g_peer.size(),
                    peer, ours / peer);
    else
        std::printf("flameshot: no measurement (not installed or no overlay seen)\n");
    xcb_disconnect(g_x);
    std::fflush(stdout);
    if (!g_ours.empty()) {
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARON_OVERLAY_BENCH_WIDE"), QStringLiteral("1"));
        second.setProcessEnvironment(environment);
        second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=HotkeyToOverlay")});
        second.waitForFinished(-1);
    }
    return 0;
}
