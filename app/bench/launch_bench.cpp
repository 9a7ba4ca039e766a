// Launch as a user meets it: the real program (build/bundle/bin/tessaron)
// started as a user starts it, timed from exec to the first painted frame of
// its first window, grabbed from the X server; beside it a bare Qt Widgets
// window with one label (bare_window), started the same way with the same
// environment on the same private display, the two in alternating turns.
// Four cases: an empty library and one of 10,000 screenshots and 20,000 notes
// (written for the run, deleted after), each cold (a fresh home, or the
// program's caches removed) and warm (the home of the run before).
//   first frame                               <= 2 x the bare window's
// Also printed: nsxiv -t over the same 10,000 screenshots, and when the
// window's picture stopped changing (no goal).
#include "library/store/library_entry.h"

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
#include <numeric>
#include <optional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron;

namespace {

constexpr int kPictures = 10'000;
constexpr int kNotes = 20'000;
constexpr int kRuns = 7;

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString words(QRandomGenerator &random, int count) {
    static const QStringList vocabulary = {"invoice", "meeting", "error",   "release", "截图",  "报告",   "terminal",
                                           "design",  "budget",  "harbour", "ledger",  "orbit", "kernel", "café"};
    QStringList out;
    for (int i = 0; i < count; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

// A screenshot-like picture: a window with bars, blocks and its number.
QImage picture(int n, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(n) * 7919u + 1);
    image.fill(QColor::fromHsv(int(random.bounded(360)), 40, 245));
    QPainter p(&image);
    p.fillRect(0, 0, width, height / 12, QColor::fromHsv(int(random.bounded(360)), 160, 120));
    for (int i = 0; i < 9; ++i)
        p.fillRect(
            QRect(int(random.bounded(width)), int(random.bounded(height)), 20 + int(random.bounded(width / 3)),
                  6 + int(random.bounded(height / 5))),
            QColor::fromHsv(int(random.bounded(360)), 90 + int(random.bounded(120)), 90 + int(random.bounded(150))));
    QFont font;
    font.setPixelSize(height / 6);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, QString::number(n));
    return image;
}

// A user who has been through the set-up: the workspace opens at launch.
void setUp(const QString &home) {
    QDir().mkpath(home + QStringLiteral("/config/Tessaron"));
    QFile defaults(home + QStringLiteral("/config/Tessaron/defaults.json"));
    defaults.open(QIODevice::WriteOnly);
    defaults.write(R"({"corvane.welcomeShown":true,"tessaron.onboarding.version":1})");
    defaults.close();
}

// The library in its index format, with originals and thumbnails, and the notes.
QStringList seed(const QString &home) {
    const QString library = home + QStringLiteral("/data/Corvane/library");
    const QString notes = home + QStringLiteral("/data/Corvane/Knowledge/Notes");
    QDir().mkpath(library);
    QDir().mkpath(notes);
    QRandomGenerator random(41);
    LibraryEntries entries(kPictures);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < kPictures; ++i) {
        LibraryEntry &e = entries[size_t(i)];
        e.id = QUuid::createUuid();
        const QString name = e.id.toString(QUuid::WithoutBraces).toUpper();
        e.file = name + QStringLiteral(".png");
        e.thumb = name + QStringLiteral("@240.png");
        e.createdAt = start.addSecs(-qint64(i) * 1900);
        e.width = 640;
        e.height = 400;
        e.ocr = words(random, 40);
        e.hash = QStringLiteral("0");
        e.processing = QStringLiteral("已完成");
        if (i % 3) e.title = words(random, 3);
    }
    std::vector<int> order(kPictures);
    std::iota(order.begin(), order.end(), 0);
    QtConcurrent::blockingMap(order, [&](int i) {
        const LibraryEntry &e = entries[size_t(i)];
        const QImage image = picture(i, 640, 400);
        image.save(library + QLatin1Char('/') + e.file, "PNG", 90);
        image.scaled(240, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(library + QLatin1Char('/') + e.thumb, "PNG", 90);
    });
    QFile index(library + QStringLiteral("/index.json"));
    index.open(QIODevice::WriteOnly);
    index.write(LibraryIndex::encode(entries));
    index.close();
    for (int i = 0; i < kNotes; ++i) {
        QFile f(QStringLiteral("%1/note %2.md").arg(notes).arg(i, 5, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("# %1 %2\n\n%3\n").arg(words(random, 4)).arg(i).arg(words(random, 300)).toUtf8());
    }
    setUp(home);
    QStringList files;
    for (const LibraryEntry &e : entries) files << library + QLatin1Char('/') + e.file;
    return files;
}

class Screen {
  public:
    explicit Screen(const QString &display) {
        connection_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        clientList_ = atom("_NET_CLIENT_LIST");
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~Screen() { xcb_disconnect(connection_); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    std::vector<xcb_window_t> clients() {
        std::vector<xcb_window_t> list;
        auto *reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, clientList_, XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (!reply) return list;
        const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        list.assign(w, w + xcb_get_property_value_length(reply) / 4);
        free(reply);
        return list;
    }
    std::optional<uint32_t> pid(xcb_window_t window) {
        auto *reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> value;
        if (reply && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return value;
    }
    // The window's size when it is mapped and viewable.
    std::optional<QSize> viewable(xcb_window_t window) {
        auto *attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!shown) return std::nullopt;
        auto *geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return std::nullopt;
        const QSize size(geometry->width, geometry->height);
        free(geometry);
        return size;
    }
    // The window's picture as the server shows it, sampled on a grid: how
    // many colours it holds and a fingerprint of it.
    struct Sample {
        int colours = 0;
        quint64 print = 0;
    };
    std::optional<Sample> sample(xcb_window_t window, QSize size) {
        auto *image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                        uint16_t(size.width()), uint16_t(size.height()), ~0u),
                                          nullptr);
        if (!image) return std::nullopt;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        const int length = xcb_get_image_data_length(image) / 4;
        const int stride = length / std::max(1, size.height());
        QSet<uint32_t> colours;
        quint64 print = 1469598103934665603ull;
        for (int y = 0; y < size.height(); y += 3)
            for (int x = 0; x < size.width() && x < stride; x += 3) {
                const uint32_t pixel = pixels[y * stride + x] & 0xFFFFFF;
                if (colours.size() < 64) colours.insert(pixel);
                print = (print ^ pixel) * 1099511628211ull;
            }
        free(image);
        return Sample{int(colours.size()), print};
    }

  private:
    xcb_atom_t atom(const char *name) {
        auto *reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t clientList_ = 0, pidAtom_ = 0;
};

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

QStringList userEnvironment(const QString &home, const QString &display) {
    QStringList env;
    for (const QString &entry : QProcess::systemEnvironment())
        if (!entry.startsWith(QStringLiteral("XDG_")) && !entry.startsWith(QStringLiteral("HOME=")) &&
            !entry.startsWith(QStringLiteral("DISPLAY=")) && !entry.startsWith(QStringLiteral("QT_QPA_PLATFORM=")) &&
            !entry.startsWith(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=")) && !entry.startsWith(QStringLiteral("OMP_")))
            env << entry;
    for (const char *sub : {"config", "data", "cache", "state", "runtime"}) QDir(home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env << QStringLiteral("HOME=") + home << QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config")
        << QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data")
        << QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/cache")
        << QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state")
        << QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/runtime")
        << QStringLiteral("DISPLAY=") + display;
    return env;
}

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
             const std::function<QStringList()> &prepare) {
    Figures ours, peer;
    for (int run = 0; run < kRuns; ++run) {
        // Who goes first changes every run, so neither always meets a warmer machine.
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = (run + turn) % 2 == 0;
            const QStringList env = prepare();
            (mine ? ours : peer).add(measure(screen, mine ? program : bare, {}, env));
        }
    }
    const double o = median(ours.first), p = median(peer.first);
    const bool ok = o >= 0 && p > 0 && o <= 2 * p;
    std::printf("%-34s ours %7.1f ms   bare Qt window %7.1f ms   ratio %5.2f   goal <= 2.0   %s\n", name, o, p,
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

    // An empty library: cold is a fresh home every run, warm the same home again.
    {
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

    // The big library.
    QTemporaryDir home;
    QElapsedTimer clock;
    clock.start();
    const QStringList pictures = seed(home.path());
    std::printf("launch: library of %d screenshots and %d notes written in %.1f s\n", kPictures, kNotes,
                double(clock.elapsed()) / 1000);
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
