// Recognize Text as a user meets it: the real program (build/bundle/bin/tessaron)
// held to two processors, a terminal page of 990x760 on the screen, the
// program's Recognize Text shortcut pressed through XTest, the page dragged
// over with xdotool, and the result window's pixels read back from the X
// server until they show the recognised text:
//   the drag's end -> the text in the result window              <= 500 ms
// (the median of the runs after the first; the first since the program
// started is printed apart)
// Beside it the OCR program alone on the same picture, held to the same two
// processors: the floor the application's path stands on.
//   recognize_text_path_bench [--processors A,B] [--runs N] [--keep DIR]
//     --keep DIR   writes each run's last picture of the result window to DIR
#include "app/bench/bench_home.h"
#include "app/bench/bench_keys.h"

#include "tests/support/xvfb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <sched.h>

#include <cstdio>

using namespace tessaron;
using namespace tessaron::bench;

namespace {

constexpr double kGoalMs = 500;
constexpr QSize kScreen(1600, 1000);

// The picture of the page is the screen's own background at its top left,
// below every window of the program, as a terminal the user has in front
// once the program's window is closed.
class PageBackground {
  public:
    PageBackground(xcb_connection_t *c, xcb_window_t root, const QImage &page) : c_(c), root_(root) {
        const QImage image = page.convertToFormat(QImage::Format_RGB32);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap_, root, uint16_t(kScreen.width()), uint16_t(kScreen.height()));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t grey = 0x303030;
        xcb_create_gc(c, gc, pixmap_, XCB_GC_FOREGROUND, &grey);
        const xcb_rectangle_t all{0, 0, uint16_t(kScreen.width()), uint16_t(kScreen.height())};
        xcb_poly_fill_rectangle(c, pixmap_, gc, 1, &all);
        // In strips a request of the core protocol can carry.
        constexpr int strip = 48;
        for (int y = 0; y < image.height(); y += strip) {
            const int rows = std::min(strip, image.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc, uint16_t(image.width()), uint16_t(rows), 0,
                          int16_t(y), 0, screen->root_depth, uint32_t(rows * image.bytesPerLine()),
                          image.constScanLine(y));
        }
        xcb_free_gc(c, gc);
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap_);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        xcb_flush(c);
    }
    ~PageBackground() {
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXMAP, &none);
        xcb_free_pixmap(c_, pixmap_);
        xcb_flush(c_);
    }
    PageBackground(const PageBackground &) = delete;
    PageBackground &operator=(const PageBackground &) = delete;

  private:
    xcb_connection_t *c_;
    xcb_window_t root_;
    xcb_pixmap_t pixmap_ = 0;
};

// Asks a window to close as its title bar's button does.
void closeWindow(xcb_connection_t *c, xcb_window_t window) {
    auto atom = [c](const char *name) {
        auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

bool xdotool(const QString &display, const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A viewable window of `pid` not among `known`, at least `minimum` in size
// and, with `notScreen`, not the size of the whole screen (the capture's
// overlay). Windows the window manager keeps and those it does not (an
// overlay may pass it by) both count.
std::optional<std::pair<xcb_window_t, QSize>> newWindow(Screen &screen, uint32_t pid, QSize minimum,
                                                        const std::vector<xcb_window_t> &known, bool notScreen,
                                                        double timeoutMs) {
    const double start = nowMs();
    while (nowMs() - start < timeoutMs) {
        std::vector<xcb_window_t> candidates = screen.clients();
        for (xcb_window_t w : screen.topLevels()) candidates.push_back(w);
        for (xcb_window_t w : candidates) {
            if (screen.pid(w) != pid || std::find(known.begin(), known.end(), w) != known.end()) continue;
            const auto shown = screen.viewable(w);
            if (!shown || shown->width() < minimum.width() || shown->height() < minimum.height()) continue;
            if (notScreen && *shown == kScreen) continue;
            return std::make_pair(w, *shown);
        }
        QThread::usleep(300);
    }
    return std::nullopt;
}

// The share of pixels two pictures of one size differ in.
double differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size() || a.empty()) return 1;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return double(n) / double(a.size());
}

// Rows of a picture that hold a run of dark pixels on a light ground (or the
// reverse): the lines of text it shows.
int textRows(const std::vector<uint32_t> &pixels, int width) {
    if (pixels.empty() || width <= 0) return 0;
    int rows = 0;
    const int height = int(pixels.size()) / width;
    for (int y = 0; y < height; ++y) {
        int dark = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y * width + x)];
            const int grey = (int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF)) / 3;
            if (grey < 110) ++dark;
        }
        if (dark >= 6 && dark < width / 2) ++rows;
    }
    return rows;
}

struct Frame {
    double at = 0;
    std::vector<uint32_t> pixels;
};

struct Run {
    double shown = -1;   // ms from the drag's end to the text drawn
    double window = -1;  // ms from the drag's end to the result window mapped
    int rows = 0;        // text rows of the last picture
    bool steady = false; // the last picture held for a second
};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList options = QCoreApplication::arguments();
    auto option = [&](const char *name) {
        const qsizetype i = options.indexOf(QString::fromLatin1(name));
        return i > 0 && i + 1 < options.size() ? options.at(i + 1) : QString();
    };
    const int runs = option("--runs").isEmpty() ? 9 : std::max(1, option("--runs").toInt());
    const QString keep = option("--keep");
    QString processors = option("--processors");
    if (processors.isEmpty()) {
        // The first two processors this process may use.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QStringList two;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) two << QString::number(cpu);
        processors = two.join(QLatin1Char(','));
    }
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    const QString neural = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    const QString ocr = neural + QStringLiteral("/x86_64/bin/tessaron-ocr"),
                  models = neural + QStringLiteral("/models");
    const QImage page(QStringLiteral(TESSARON_TERMINAL_PAGE));
    if (page.isNull() || !QFileInfo(ocr).isExecutable() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        QStandardPaths::findExecutable("taskset").isEmpty()) {
        std::printf("recognize text path: needs the page picture, the OCR program with its models, xdotool and "
                    "taskset; no figures\n");
        return 0;
    }
    testing::VirtualDisplay display(true, QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()));
    if (!display.available()) {
        std::printf("recognize text path: no Xvfb, no figures\n");
        return 0;
    }
    Screen screen(display.name());
    if (!screen.ok()) {
        std::printf("recognize text path: cannot reach the display\n");
        return 0;
    }
    xcb_connection_t *c = screen.connection();
    Keys keys(c);

    // The OCR program alone on the page, as the path hands it over (a file),
    // in turns with the application's runs.
    QTemporaryDir scratch;
    const QString still = scratch.filePath(QStringLiteral("page.png"));
    page.save(still);
    // Its own account of its stages (the clock's, then the processor's), of its fastest run.
    QString stages;
    double fastest = -1;
    auto alone = [&] {
        QProcess p;
        QProcessEnvironment phases = QProcessEnvironment::systemEnvironment();
        phases.insert(QStringLiteral("TESSARON_OCR_PHASES"), QStringLiteral("1"));
        p.setProcessEnvironment(phases);
        p.setStandardOutputFile(QProcess::nullDevice());
        const double start = nowMs();
        p.start(QStringLiteral("taskset"), {QStringLiteral("-c"), processors, ocr, still, models});
        if (!p.waitForFinished(30'000) || p.exitCode() != 0) return -1.0;
        const double took = nowMs() - start;
        if (fastest < 0 || took < fastest) {
            fastest = took;
            stages = QString::fromUtf8(p.readAllStandardError()).trimmed();
        }
        return took;
    };

    QTemporaryDir home;
    setUp(home.path());
    const QStringList env = userEnvironment(home.path(), display.name());
    QProcess tessaron;
    tessaron.setProgram(QStringLiteral("taskset"));
    tessaron.setArguments({QStringLiteral("-c"), processors, program});
    tessaron.setEnvironment(env);
    tessaron.setStandardOutputFile(QProcess::nullDevice());
    tessaron.setStandardErrorFile(QProcess::nullDevice());
    tessaron.start();
    if (!tessaron.waitForStarted(10'000)) {
        std::printf("recognize text path: the program did not start\n");
        return 0;
    }
    const auto pid = uint32_t(tessaron.processId());
    const auto workspace = newWindow(screen, pid, QSize(400, 300), {}, true, 30'000);
    if (!workspace) {
        std::printf("recognize text path: the program's window never showed\n");
        return 0;
    }
    QThread::msleep(3000);
    const PageBackground background(c, screen.root(), page);
    closeWindow(c, workspace->first);
    for (const double closing = nowMs(); nowMs() - closing < 3000 && screen.viewable(workspace->first);)
        QThread::usleep(500);

    std::vector<double> times, windows, programAlone;
    double first = -1;
    std::optional<std::pair<xcb_window_t, QSize>> result;
    for (int run = 0; run < runs && tessaron.state() == QProcess::Running; ++run) {
        programAlone.push_back(alone());
        QThread::msleep(300);
        std::vector<xcb_window_t> known = screen.clients();
        // Shift+F1, or the chord of the other set of shortcuts.
        keys.chord({XK_Shift_L, XK_F1});
        auto overlay = newWindow(screen, pid, kScreen, {}, false, 3000);
        if (!overlay) {
            keys.chord({XK_Super_L, XK_Alt_L, XK_4});
            overlay = newWindow(screen, pid, kScreen, {}, false, 5000);
        }
        if (!overlay) {
            std::printf("  run %d: the capture overlay did not show\n", run + 1);
            continue;
        }
        QThread::msleep(500);
        if (!xdotool(display.name(),
                     {"mousemove", "0", "0", "mousedown", "1", "mousemove", "300", "250", "mousemove", "700", "560",
                      "mousemove", QString::number(page.width()), QString::number(page.height()), "mouseup", "1"})) {
            std::printf("  run %d: xdotool failed\n", run + 1);
            continue;
        }
        const double released = nowMs();
        Run r;
        // The result window: new in the first run, shown again in the others.
        std::vector<xcb_window_t> others = known;
        if (result) others.erase(std::remove(others.begin(), others.end(), result->first), others.end());
        others.push_back(overlay->first);
        const auto window = newWindow(screen, pid, QSize(300, 200), others, true, 10'000);
        if (!window) {
            std::printf("  run %d: no result window\n", run + 1);
            continue;
        }
        result = window;
        r.window = nowMs() - released;
        const QRect area(QPoint(0, 0), window->second);
        std::vector<Frame> frames;
        double lastChange = nowMs();
        while (nowMs() - released < 10'000) {
            Frame f{nowMs() - released, screen.grab(window->first, area)};
            if (f.pixels.empty()) break;
            if (!frames.empty() && differing(f.pixels, frames.back().pixels) > 0.002) lastChange = nowMs();
            frames.push_back(std::move(f));
            if (nowMs() - lastChange >= 1000 && frames.back().at > 1500) {
                r.steady = true;
                break;
            }
            QThread::usleep(2000);
        }
        if (frames.empty()) continue;
        // The text is on the screen at the first picture that is the last
        // one but for a blinking cursor.
        const std::vector<uint32_t> &last = frames.back().pixels;
        r.rows = textRows(last, area.width());
        for (const Frame &f : frames)
            if (differing(f.pixels, last) <= 0.002) {
                r.shown = f.at;
                break;
            }
        if (!keep.isEmpty()) {
            QImage picture(area.size(), QImage::Format_RGB32);
            for (int y = 0; y < area.height(); ++y)
                std::memcpy(picture.scanLine(y), last.data() + size_t(y * area.width()), size_t(area.width()) * 4);
            picture.save(QDir(keep).filePath(QStringLiteral("recognize-text-%1.png").arg(run + 1)));
        }
        std::printf("  run %d: result window %.0f ms, text %.0f ms (%d text rows%s); the OCR program alone %.0f ms\n",
                    run + 1, r.window, r.shown, r.rows, r.steady ? "" : ", never held still", programAlone.back());
        std::fflush(stdout);
        // The first since the program started also loads what recognition
        // needs; it is told apart.
        if (r.shown >= 0 && r.rows > 0) {
            if (run == 0)
                first = r.shown;
            else
                times.push_back(r.shown), windows.push_back(r.window);
        }
        closeWindow(c, window->first);
        const double closing = nowMs();
        while (nowMs() - closing < 3000 && screen.viewable(window->first)) QThread::usleep(500);
        QThread::msleep(300);
    }
    tessaron.terminate();
    if (!tessaron.waitForFinished(5000)) tessaron.kill();

    const double o = median(times);
    std::printf("%-52s %6.0f ms   goal <= %.0f   %s\n", "Recognize Text, 990x760 terminal: drag's end -> text", o,
                kGoalMs, o >= 0 && o <= kGoalMs ? "ok" : "OVER BUDGET");
    std::printf("%-52s %6.0f ms\n", "  the result window mapped", median(windows));
    std::printf("%-52s %6.0f ms\n", "  the first one since the program started", first);
    std::printf("%-52s %6.0f ms   (processors %s)\n", "  the OCR program alone on the page", median(programAlone),
                qPrintable(processors));
    for (const QString &line : stages.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        std::printf("    %s\n", qPrintable(line));
    if (int(times.size()) + (first >= 0) < runs)
        std::printf("  the text showed in %zu of %d runs\n", times.size() + (first >= 0), runs);
    return 0;
}
