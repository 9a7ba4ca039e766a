// Quick search as a user meets it: the real program (build/bundle/bin/tessaron)
// started over a library of 10,000 screenshots and 20,000 notes, its global
// shortcut (Super+Alt+K) pressed through XTest, keys typed through XTest, and
// the panel's pixels read back from the X server until they show:
//   hotkey -> first hits drawn                                   <= 50 ms
//   one letter -> its result drawn, after the 180 ms typing pause <= 30 ms
// Beside it dmenu over the same items (a line per note and picture: its title
// and the start of its text), started as a hotkey daemon starts it, and the
// same character typed into it.
#include "app/bench/bench_home.h"
#include "app/bench/bench_keys.h"

#include "tests/support/xvfb.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <functional>

using namespace tessaron;
using namespace tessaron::bench;

namespace {

constexpr int kShowings = 15;
constexpr QSize kPanel(722, 462);
// The typing pause after which the panel searches.
constexpr double kPauseMs = 180;

// A look at a list: how many pixel rows hold something besides the
// background (text, pictures, rules), and a fingerprint of the pixels.
struct Look {
    int inkRows = 0;
    quint64 print = 0;
};

Look look(const std::vector<uint32_t> &pixels, int width) {
    Look l;
    if (pixels.empty() || width <= 0) return l;
    const uint32_t background = pixels.front();
    quint64 print = 1469598103934665603ull;
    const int rows = int(pixels.size()) / width;
    for (int y = 0; y < rows; ++y) {
        int ink = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y * width + x)];
            if (p != background) ++ink;
            if (x % 2 == 0) print = (print ^ p) * 1099511628211ull;
        }
        if (ink >= 3) ++l.inkRows;
    }
    l.print = print;
    return l;
}

// Waits for a window of `pid` (or, for pid 0, any new top-level window that
// is not in `before`) of at least `minimum` size to be viewable.
std::optional<std::pair<xcb_window_t, QSize>> waitForWindow(Screen &screen, uint32_t pid, QSize minimum,
                                                            const std::vector<xcb_window_t> &before, double start,
                                                            double timeoutMs, bool exact = false) {
    while (nowMs() - start < timeoutMs) {
        const std::vector<xcb_window_t> candidates = pid ? screen.clients() : screen.topLevels();
        for (xcb_window_t w : candidates) {
            if (pid && screen.pid(w) != pid) continue;
            if (!pid && std::find(before.begin(), before.end(), w) != before.end()) continue;
            const auto shown = screen.viewable(w);
            if (!shown) continue;
            if (exact ? *shown == minimum : shown->width() >= minimum.width() && shown->height() >= minimum.height())
                return std::make_pair(w, *shown);
        }
        QThread::usleep(300);
    }
    return std::nullopt;
}

struct Trace {
    int firstRows = -1;      // rows of the first frame read
    double firstInk = -1;    // ms to the first frame whose list holds rows
    double firstChange = -1; // ms to the first frame that differs from the one before the key
    double settled = -1;     // ms to the last change before a quiet 600 ms
};

// Reads `area` of `window` from `start` on until it has held still for 600
// ms (or `limitMs` passed), noting when it first held rows and first changed.
Trace follow(Screen &screen, xcb_window_t window, QRect area, double start, std::optional<quint64> before, int inkRows,
             double limitMs = 5000) {
    Trace t;
    quint64 last = before.value_or(0);
    double lastChange = 0;
    while (nowMs() - start < limitMs) {
        const std::vector<uint32_t> pixels = screen.grab(window, area);
        const double at = nowMs() - start;
        if (pixels.empty()) break;
        const Look l = look(pixels, area.width());
        if (t.firstRows < 0) t.firstRows = l.inkRows;
        if (t.firstInk < 0 && l.inkRows >= inkRows) t.firstInk = at;
        if (before && t.firstChange < 0 && l.print != *before) t.firstChange = at;
        if (l.print != last) {
            last = l.print;
            lastChange = at;
        } else if (at - lastChange >= 600 && (t.firstInk >= 0 || t.firstChange >= 0)) {
            break;
        }
    }
    t.settled = lastChange;
    return t;
}

void report(const char *what, const std::vector<double> &ours, const std::vector<double> &peer, double goal) {
    const double o = median(ours), p = median(peer);
    std::printf("%-44s ours %6.1f ms   dmenu %6.1f ms   goal <= %.0f   %s\n", what, o, p, goal,
                o >= 0 && o <= goal ? "ok" : "OVER BUDGET");
    std::printf("  runs:");
    for (double v : ours) std::printf(" %.0f", v);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    const QString dmenu = QStandardPaths::findExecutable(QStringLiteral("dmenu"));
    testing::VirtualDisplay display(true, QStringLiteral("1600x1000x24"));
    if (!display.available()) {
        std::printf("quick search path: no Xvfb, no figures\n");
        return 0;
    }
    Screen screen(display.name());
    if (!screen.ok()) {
        std::printf("quick search path: cannot reach the display\n");
        return 0;
    }
    Keys keys(screen.connection());

    QTemporaryDir home;
    QStringList items;
    QElapsedTimer clock;
    clock.start();
    seed(home.path(), &items);
    std::printf("quick search path: library of %d screenshots and %d notes written in %.1f s\n", kPictures, kNotes,
                double(clock.elapsed()) / 1000);
    std::fflush(stdout);
    const QStringList env = userEnvironment(home.path(), display.name());

    // The program, up and done with its launch: its workspace drawn and still.
    QProcess tessaron;
    tessaron.setProgram(program);
    tessaron.setEnvironment(env);
    tessaron.setStandardOutputFile(QProcess::nullDevice());
    tessaron.setStandardErrorFile(QProcess::nullDevice());
    tessaron.start();
    if (!tessaron.waitForStarted(10'000)) {
        std::printf("quick search path: the program did not start\n");
        return 0;
    }
    const auto pid = uint32_t(tessaron.processId());
    const double launched = nowMs();
    const auto workspace = waitForWindow(screen, pid, QSize(400, 300), {}, launched, 30'000);
    if (!workspace) {
        std::printf("quick search path: the workspace window never showed\n");
        return 0;
    }
    follow(screen, workspace->first, QRect(QPoint(0, 0), workspace->second), nowMs(), std::nullopt, 1, 20'000);
    QThread::msleep(3000);

    // The list below the field and the scopes, with the footer and its count
    // (a letter found in most items may leave the first rows as they were).
    const QRect list(8, 110, kPanel.width() - 16, kPanel.height() - 118);
    std::vector<double> shown, letter;
    int emptyFirst = 0;
    for (int i = 0; i < kShowings && tessaron.state() == QProcess::Running; ++i) {
        const double start = nowMs();
        keys.chord({XK_Super_L, XK_Alt_L, XK_k});
        const auto panel = waitForWindow(screen, pid, kPanel, {}, start, 5000, true);
        if (!panel) {
            std::printf("  showing %d: the panel did not show\n", i + 1);
            continue;
        }
        const Trace opened = follow(screen, panel->first, list, start, std::nullopt, 60);
        if (opened.firstInk >= 0) shown.push_back(opened.firstInk);
        // The index is in memory long before: a panel whose first picture
        // holds no list mapped before drawing the hits it had.
        if (opened.firstRows < 60) ++emptyFirst;
        // One character into the field, after the first hits are in: a digit,
        // which only some notes' titles hold (every letter is in nearly every
        // item of this library, which would leave the list as it was).
        // Typed once the panel has the keyboard, as a user sees it come up.
        for (const double asked = nowMs(); nowMs() - asked < 2000; QThread::usleep(300)) {
            auto *focus =
                xcb_get_input_focus_reply(screen.connection(), xcb_get_input_focus(screen.connection()), nullptr);
            const bool ours = focus && focus->focus == panel->first;
            free(focus);
            if (ours) break;
        }
        const quint64 before = look(screen.grab(panel->first, list), list.width()).print;
        const double typed = nowMs();
        keys.chord({XK_7});
        const Trace answered = follow(screen, panel->first, list, typed, before, 60, 20'000);
        // The list shows its result when it reaches the picture it keeps: the
        // first change may be the panel starting to search (Show More off).
        std::printf("  showing %d: first hits %.0f ms, typed character: first change %.0f ms, result %.0f ms\n", i + 1,
                    opened.firstInk, answered.firstChange, answered.firstChange >= 0 ? answered.settled : -1.0);
        if (answered.firstChange >= 0) letter.push_back(std::max(0.0, answered.settled - kPauseMs));
        keys.chord({XK_Escape});
        const double closing = nowMs();
        while (nowMs() - closing < 3000 && screen.viewable(panel->first)) QThread::usleep(500);
        QThread::msleep(300);
    }
    tessaron.terminate();
    if (!tessaron.waitForFinished(5000)) tessaron.kill();

    // dmenu over the same items: exec to its list drawn, then the same letter.
    std::vector<double> dmenuShown, dmenuLetter;
    QTemporaryDir scratch;
    const QString itemsFile = scratch.filePath(QStringLiteral("items"));
    {
        QFile f(itemsFile);
        f.open(QIODevice::WriteOnly);
        f.write(items.join(QLatin1Char('\n')).toUtf8());
    }
    for (int i = 0; !dmenu.isEmpty() && i < kShowings; ++i) {
        const std::vector<xcb_window_t> before = screen.topLevels();
        QProcess menu;
        menu.setEnvironment(env);
        menu.setStandardInputFile(itemsFile);
        menu.setStandardOutputFile(QProcess::nullDevice());
        menu.setStandardErrorFile(QProcess::nullDevice());
        const double start = nowMs();
        menu.start(dmenu, {QStringLiteral("-l"), QStringLiteral("12")});
        if (!menu.waitForStarted(5000)) break;
        const auto window = waitForWindow(screen, 0, QSize(400, 100), before, start, 10'000);
        if (!window) break;
        const QRect rows(0, 0, window->second.width(), window->second.height());
        const Trace opened = follow(screen, window->first, rows, start, std::nullopt, 60);
        if (opened.firstInk >= 0) dmenuShown.push_back(opened.firstInk);
        const quint64 was = look(screen.grab(window->first, rows), rows.width()).print;
        const double typed = nowMs();
        keys.chord({XK_7});
        const Trace answered = follow(screen, window->first, rows, typed, was, 1);
        if (answered.firstChange >= 0) dmenuLetter.push_back(answered.firstChange);
        keys.chord({XK_Escape});
        if (!menu.waitForFinished(3000)) menu.kill();
    }
    if (dmenu.isEmpty()) std::printf("dmenu not found: no peer figures\n");

    report("hotkey -> first hits drawn", shown, dmenuShown, 50);
    report("one letter -> its result (after the pause)", letter, dmenuLetter, 30);
    if (int(shown.size()) < kShowings)
        std::printf("  the panel showed hits in %zu of %d showings\n", shown.size(), kShowings);
    std::printf("  showings whose first picture held no list: %d of %d\n", emptyFirst, kShowings);
    // A typed key that never changed the list (it went to another window,
    // or found the same items) has no time: say how many did.
    if (letter.size() < shown.size())
        std::printf("  the typed character changed the list in %zu of %zu showings\n", letter.size(), shown.size());
    return 0;
}
