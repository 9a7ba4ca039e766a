// Launch as a user meets it: the real program (build/bundle/bin/tessaron)
// started as a user starts it, timed from exec to the first painted frame of
// its first window, grabbed from the X server; beside it a bare Qt Widgets
// window with one label (bare_window), started the same way with the same
// environment on the same private display, the two in alternating turns.
// Four cases: an empty library and one of 10,000 screenshots and 20,000 notes
// (written for the run, deleted after), each cold (a fresh home, or the
// program's caches removed) and warm (the home of the run before). A fifth is
// a true first run: a fresh home that has never been set up, whose first
// window is the onboarding.
//   first frame                               <= 1.5 x the bare window's
// Another case gives both programs a session bus of the run's own, as a
// desktop has: its services start when first asked, the settings portal
// (xdg-desktop-portal with its GTK backend) among them, as after a login.
// Another has the Chinese interface, beside a bare window whose label is
// Chinese. Also printed: nsxiv -t over the same 10,000 screenshots, and when the
// window's picture stopped changing (no goal).
#include "app/bench/bench_home.h"

#include "tests/support/xvfb.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron;
using namespace tessaron::bench;

namespace {

constexpr int kRuns = 7;

struct Launch {
    double firstFrame = -1; // ms from exec
    double settled = -1;    // ms from exec to the last change before a quiet second
};

// Starts the program, waits for a large window of its process to show a
// picture of many colours, then for the picture to hold still; ends it.
Launch measure(Screen &screen, const QString &program, const QStringList &arguments, const QStringList &environment) {
    Launch result;
    const double start = nowMs();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10'000)) return result;
    const auto pid = uint32_t(process.processId());
    std::optional<xcb_window_t> window;
    QSize size;
    quint64 lastPrint = 0;
    double lastChange = 0;
    while (nowMs() - start < 20'000 && process.state() == QProcess::Running) {
        if (!window) {
            for (xcb_window_t w : screen.clients()) {
                if (screen.pid(w) != pid) continue;
                const auto shown = screen.viewable(w);
                if (shown && shown->width() >= 400 && shown->height() >= 300) {
                    window = w;
                    size = *shown;
                }
            }
            if (!window) {
                QThread::usleep(500);
                continue;
            }
        }
        const auto sample = screen.sample(*window, size);
        const double at = nowMs() - start;
        if (sample && sample->colours >= 16) {
            if (result.firstFrame < 0) {
                result.firstFrame = at;
                lastChange = at;
                lastPrint = sample->print;
            } else if (sample->print != lastPrint) {
                lastPrint = sample->print;
                lastChange = at;
            } else if (at - lastChange >= 1000) {
                break;
            }
            // Something that keeps moving (a progress bar) never holds still.
            if (at - result.firstFrame > 8000) break;
        }
        QThread::usleep(result.firstFrame < 0 ? 500 : 5000);
    }
    if (result.firstFrame >= 0) result.settled = lastChange;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return result;
}

// A dbus-daemon of one run, in a process group of its own: the services it
// starts on demand go with it.
class SessionBus {
  public:
    explicit SessionBus(const QStringList &environment) {
        daemon_.setEnvironment(environment);
        daemon_.setChildProcessModifier([] { ::setpgid(0, 0); });
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted(5000)) return;
        const double start = nowMs();
        while (!daemon_.canReadLine() && nowMs() - start < 5000) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~SessionBus() {
        if (daemon_.state() == QProcess::NotRunning) return;
        const auto group = pid_t(daemon_.processId());
        ::kill(-group, SIGTERM);
        if (!daemon_.waitForFinished(5000)) ::kill(-group, SIGKILL);
        daemon_.waitForFinished(5000);
        // The portal and its backends leave once their bus is gone.
        QThread::msleep(300);
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;
    const QString &address() const { return address_; }

  private:
    QProcess daemon_;
    QString address_;
};

struct Figures {
    std::vector<double> first, settled;
    void add(const Launch &l) {
        if (l.firstFrame < 0) return;
        first.push_back(l.firstFrame);
        settled.push_back(l.settled);
    }
};

void printRuns(const char *name, const std::vector<double> &runs) {
    std::printf("  %s", name);
    for (double v : runs) std::printf(" %.0f", v);
}

// One case: the program and the bare window in alternating turns, each run
// prepared by `prepare` (a fresh home, or the caches removed, or nothing).
bool runCase(Screen &screen, const char *name, const QString &program, const QString &bare,
             const std::function<QStringList()> &prepare, const QStringList &bareArguments = {}) {
    Figures ours, peer;
    for (int run = 0; run < kRuns; ++run) {
        // Who goes first changes every run, so neither always meets a warmer machine.
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = (run + turn) % 2 == 0;
            const QStringList env = prepare();
            (mine ? ours : peer).add(measure(screen, mine ? program : bare, mine ? QStringList() : bareArguments, env));
        }
    }
    const double o = median(ours.first), p = median(peer.first);
    const bool ok = o >= 0 && p > 0 && o <= 1.5 * p;
    std::printf("%-34s ours %7.1f ms   bare Qt window %7.1f ms   ratio %5.2f   goal <= 1.5   %s\n", name, o, p,
                p > 0 ? o / p : 0.0, ok ? "ok" : "OVER BUDGET");
    std::printf("%-34s ours %7.1f ms   bare Qt window %7.1f ms   (still picture, no goal)\n", "", median(ours.settled),
                median(peer.settled));
    printRuns("runs: ours", ours.first);
    printRuns("  bare", peer.first);
    std::printf("\n");
    if (ours.first.size() < size_t(kRuns)) std::printf("  the program's window did not show in every run\n");
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    const QString bare = QStringLiteral(TESSARON_BARE_WINDOW);
    const QString nsxiv = QStandardPaths::findExecutable(QStringLiteral("nsxiv"));
    testing::VirtualDisplay display(true, QStringLiteral("1600x1000x24"));
    if (!display.available()) {
        std::printf("launch: no Xvfb, no figures\n");
        return 0;
    }
    Screen screen(display.name());
    if (!screen.ok()) {
        std::printf("launch: cannot reach the display\n");
        return 0;
    }

    // For runs compared by hand: `--only empty|first|chinese|bus|library` runs one group of
    // cases, `--library-home DIR` keeps the big library in DIR and reuses it.
    const QStringList options = QCoreApplication::arguments();
    const qsizetype only = options.indexOf(QStringLiteral("--only"));
    const QString group = only > 0 && only + 1 < options.size() ? options.at(only + 1) : QString();
    auto runs = [&](const char *name) { return group.isEmpty() || group == QLatin1String(name); };
    const qsizetype kept = options.indexOf(QStringLiteral("--library-home"));
    const QString keptHome = kept > 0 && kept + 1 < options.size() ? options.at(kept + 1) : QString();

    // An empty library: cold is a fresh home every run, warm the same home again.
    if (runs("empty")) {
        QTemporaryDir homes;
        int fresh = 0;
        runCase(screen, "empty library, cold", program, bare, [&] {
            const QString home = homes.filePath(QString::number(++fresh));
            QDir().mkpath(home);
            setUp(home);
            return userEnvironment(home, display.name());
        });
        const QString home = homes.filePath(QStringLiteral("warm"));
        QDir().mkpath(home);
        setUp(home);
        const QStringList env = userEnvironment(home, display.name());
        measure(screen, program, {}, env);
        runCase(screen, "empty library, warm", program, bare, [&] { return env; });
    }

    // A true first run: nothing set up, so the onboarding is the first window
    // (the workspace opens with it only where no tray host is).
    if (runs("first")) {
        QTemporaryDir homes;
        int fresh = 0;
        runCase(screen, "first run, onboarding", program, bare, [&] {
            const QString home = homes.filePath(QString::number(++fresh));
            QDir().mkpath(home);
            return userEnvironment(home, display.name());
        });
    }

    // A user who chose the Chinese interface (or kept it from an older
    // installation): the first screen's texts need a Chinese face, so the
    // bare window's label is Chinese too. Warm, empty library.
    if (runs("chinese")) {
        QTemporaryDir homes;
        const QString home = homes.filePath(QStringLiteral("chinese"));
        QDir().mkpath(home);
        setUp(home, QStringLiteral("zh-Hans"));
        const QStringList env = userEnvironment(home, display.name());
        measure(screen, program, {}, env);
        runCase(screen, "empty library, warm, Chinese", program, bare, [&] { return env; },
                {QStringLiteral("只有一个标签的 Qt Widgets 窗口")});
    }

    // A desktop's session bus, a fresh one every run, on the warm empty home.
    if (!runs("bus")) {
    } else if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
               !QFile::exists(QStringLiteral("/usr/libexec/xdg-desktop-portal")) ||
               !QFile::exists(QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk"))) {
        std::printf("launch: no dbus-daemon or xdg-desktop-portal with its GTK backend: no session-bus figure\n");
    } else {
        QTemporaryDir homes;
        const QString home = homes.filePath(QStringLiteral("bus"));
        QDir().mkpath(home);
        setUp(home);
        // The GTK backend serves the settings only on a desktop it is made for.
        const QStringList env = userEnvironment(home, display.name()) << QStringLiteral("XDG_CURRENT_DESKTOP=GNOME");
        std::unique_ptr<SessionBus> bus;
        auto withBus = [&] {
            bus.reset();
            bus = std::make_unique<SessionBus>(env);
            return QStringList(env) << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus->address();
        };
        measure(screen, program, {}, withBus());
        runCase(screen, "empty library, warm, session bus", program, bare, withBus);
        bus.reset();
    }

    if (!runs("library")) return 0;
    // The big library.
    QTemporaryDir made;
    QDir home(keptHome.isEmpty() ? made.path() : keptHome);
    QStringList pictures;
    const QString library = home.filePath(QStringLiteral("data/Corvane/library"));
    if (!keptHome.isEmpty() && QFile::exists(library + QStringLiteral("/index.json"))) {
        for (const QString &name : QDir(library).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            if (!name.contains(QLatin1Char('@'))) pictures << library + QLatin1Char('/') + name;
        std::printf("launch: the library in %s again\n", qPrintable(home.path()));
    } else {
        QDir().mkpath(home.path());
        QElapsedTimer clock;
        clock.start();
        pictures = seed(home.path());
        std::printf("launch: library of %d screenshots and %d notes written in %.1f s\n", kPictures, kNotes,
                    double(clock.elapsed()) / 1000);
    }
    std::fflush(stdout);
    const QStringList env = userEnvironment(home.path(), display.name());
    runCase(screen, "10,000 screenshots, 20,000 notes, cold", program, bare, [&] {
        // The program's caches go: what it keeps between launches is built again.
        QDir(home.filePath(QStringLiteral("cache"))).removeRecursively();
        return userEnvironment(home.path(), display.name());
    });
    // First runs fill the caches a user's machine holds after the first day.
    measure(screen, program, {}, env);
    runCase(screen, "10,000 screenshots, 20,000 notes, warm", program, bare, [&] { return env; });

    if (!nsxiv.isEmpty()) {
        QProcess warm;
        warm.setEnvironment(env);
        warm.setStandardOutputFile(QProcess::nullDevice());
        warm.setStandardErrorFile(QProcess::nullDevice());
        warm.start(nsxiv, QStringList{QStringLiteral("-t")} + pictures);
        warm.waitForStarted();
        QThread::sleep(20);
        warm.terminate();
        warm.waitForFinished(5000);
        Figures peer;
        for (int run = 0; run < kRuns; ++run)
            peer.add(measure(screen, nsxiv, QStringList{QStringLiteral("-t")} + pictures, env));
        std::printf("%-34s nsxiv -t %7.1f ms   (a thumbnail browser over the same screenshots, no goal)\n",
                    "10,000 screenshots, warm", median(peer.first));
    } else {
        std::printf("nsxiv not found: no thumbnail-browser figure\n");
    }
    return 0;
}
