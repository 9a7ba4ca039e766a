// From the capture hotkey to the overlay's pixels on screen, and finishing a
// full-screen copy, at 1920 x 1080 on a private Xvfb. The hotkey is a real
// key press sent through XTest by another client, caught by the application's
// global key grab; the end is the first change of a pixel of the root window,
// read back from the server by that client. The peer is Flameshot: from
// starting "flameshot gui" to the same pixel changing. A second
// run of this program measures the overlay over 5120 x 1440, the pixels of two
// 2560 x 1440 screens: Xvfb cannot present two monitors of one X screen to Qt,
// so they are one wide screen here.
#include "capture/session/snip_overlay_window.h"
#include "platform/user_defaults.h"
#include "shortcuts/shortcut_store.h"
#include "capture/session/text_block_detection.h"
#include "capture/snip_session.h"
#include "platform/screen_source.h"
#include "platform/global_hotkeys.h"
#include "tests/support/xvfb.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_countdown.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace tessaron {
namespace {

using tessaron::testing::testCountdown;
using tessaron::testing::testScreen;

// Its shortcut store, as the application has one.
ShortcutStore &benchShortcuts() {
    static ShortcutStore *store = new ShortcutStore(platform::UserDefaults::standard());
    return *store;
}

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
    SnipSession::start({testScreen(), testCountdown(), benchShortcuts()}, SnipMode::screenshot(), false);
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        SnipOverlayWindow *window = overlay();
        // The overlay may be the content of a panel: the panel's window is the one mapped.
        QWindow *mapped = window ? window->window()->windowHandle() : nullptr;
        if (mapped && mapped->isExposed() && counter.paints > 0) break;
    }
    QCoreApplication::processEvents();
    roundTrip(); // the server has the pixels
    return clock.nsecsElapsed() / 1e6;
}

// The pixel the probes watch: left of the middle, away from the hint text.
constexpr int kProbeX = 60, kProbeY = 540;

quint32 rootPixel(xcb_connection_t *c) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, kProbeX, kProbeY, 1, 1, ~0u), nullptr);
    quint32 pixel = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4) std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    std::free(reply);
    return pixel & 0xFFFFFF;
}

constexpr quint32 kLightRoot = 0xD8D8D0;

// A light root window: the overlay's dimming changes every pixel of it.
void paintRoot() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(g_x)).data->root;
    const uint32_t light = kLightRoot;
    xcb_change_window_attributes(g_x, root, XCB_CW_BACK_PIXEL, &light);
    xcb_clear_area(g_x, 0, root, 0, 0, 0, 0);
    roundTrip();
}

// Until the overlay of the last run (or the peer's) is off the screen.
void waitForBareRoot() {
    QElapsedTimer clock;
    clock.start();
    while (rootPixel(g_x) != kLightRoot && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Milliseconds from `start` (given a connection of its own, as another
// client has) until the probed root pixel differs from what it was before;
// -1 after 10 s. The pixel is polled on another thread while the Qt event
// loop of this process keeps running, unless `runEvents` is false.
double untilPixelsChange(const std::function<void(xcb_connection_t *)> &start, bool runEvents = true) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const quint32 before = rootPixel(c);
    std::atomic<bool> done{false};
    double ms = -1;
    QElapsedTimer clock;
    clock.start();
    start(c);
    std::thread prober([&] {
        while (clock.elapsed() < 10000) {
            if (rootPixel(c) != before) {
                ms = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        done = true;
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User)); // wakes the loop
    });
    while (!done) {
        if (runEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::usleep(200);
    }
    prober.join();
    xcb_disconnect(c);
    return ms;
}

// The key code of F1 in the server's keyboard map.
uint8_t f1KeyCode(xcb_connection_t *c) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode, count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    uint8_t code = 0;
    if (map) {
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int k = 0; k < count && !code; ++k)
            for (int j = 0; j < map->keysyms_per_keycode; ++j)
                if (syms[k * map->keysyms_per_keycode + j] == 0xFFBE) code = uint8_t(first + k); // XK_F1
    }
    std::free(map);
    return code;
}

void pressF1(xcb_connection_t *c) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint8_t key = f1KeyCode(c);
    xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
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

// F1 grabbed as the application grabs its capture hotkey, starting a capture as its handler does.
bool grabHotkey() {
    static bool grabbed = [] {
        // Left for the process, as the application's is.
        platform::GlobalHotkeys &hotkeys = *new platform::GlobalHotkeys();
        hotkeys.setHandler([](quint32, quint32) {
            SnipSession::start({testScreen(), testCountdown(), benchShortcuts()}, SnipMode::screenshot(), true);
        });
        quint64 ref = 0;
        return hotkeys.registerHotkey(122, 0, 0x42656e63, 1, &ref) == platform::GlobalHotkeys::Success;
    }();
    return grabbed;
}

void BM_HotkeyToOverlay1080p(benchmark::State &state) {
    if (!grabHotkey()) {
        state.SkipWithError("F1 could not be grabbed");
        return;
    }
    paintRoot();
    for (auto _ : state) {
        state.PauseTiming();
        waitForBareRoot();
        state.ResumeTiming();
        const double ms = untilPixelsChange(pressF1);
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        if (ms >= 0) g_ours.push_back(ms);
        state.PauseTiming();
        close();
        state.ResumeTiming();
    }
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

// The text lines of a 1920 x 1080 screen full of text (two columns of 40 lines
// of 15-pixel text, as an editor beside a terminal shows), found after the
// overlay's first frame while the user has not yet held Ctrl.
std::vector<double> g_lines;
size_t g_linesFound = 0;
void BM_TextLinesOfAScreenOfText(benchmark::State &state) {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
        QPainter p(&screen);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        p.setFont(font);
        p.setPen(QColor(30, 30, 30));
        for (int column = 0; column < 2; ++column)
            for (int line = 0; line < 40; ++line)
                p.drawText(QPointF(40 + column * 960, 60 + line * 24),
                           QStringLiteral("%1 Line %2 of the report, with figures 12.5 and 7,400 beside it")
                               .arg(column ? QStringLiteral("$") : QStringLiteral("§"))
                               .arg(line + 1));
    }
    const QImage grey = screen.convertToFormat(QImage::Format_Grayscale8);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::vector<QRectF> lines = detectTextBlocks(grey, 1920, 1080);
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        g_lines.push_back(ms);
        g_linesFound = lines.size();
    }
}
BENCHMARK(BM_TextLinesOfAScreenOfText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
    paintRoot();
    const std::set<xcb_window_t> before = fullScreenWindows();
    for (auto _ : state) {
        state.PauseTiming();
        waitForBareRoot();
        state.ResumeTiming();
        QProcess process;
        const double ms =
            untilPixelsChange([&](xcb_connection_t *) { process.start(flameshot, {QStringLiteral("gui")}); }, false);
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        if (ms >= 0) g_peer.push_back(ms);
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
        std::printf("F1 (XTest) to overlay pixels on the root window, 5120x1440 (two 2560x1440 screens' pixels), "
                    "median of %zu: %.1f ms (goal 300 ms)\n",
                    g_ours.size(), ours);
        xcb_disconnect(g_x);
        return 0;
    }
    std::printf("F1 (XTest) to overlay pixels on the root window, 1920x1080, median of %zu: %.1f ms (goal 150 ms)\n",
                g_ours.size(), ours);
    std::printf("finishing a 1920x1080 copy, median of %zu: %.1f ms (goal 100 ms)\n", g_copy.size(), copy);
    if (!g_lines.empty())
        std::printf("text lines of a 1920x1080 screen of text, after the first frame, median of %zu: %.1f ms "
                    "(%zu of 80 lines found)\n",
                    g_lines.size(), median(g_lines), g_linesFound);
    if (peer > 0)
        std::printf("\"flameshot gui\" to overlay pixels on the root window, median of %zu: %.1f ms; "
                    "Tessaron/Flameshot ratio %.2f\n",
                    g_peer.size(), peer, ours / peer);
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
