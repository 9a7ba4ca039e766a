// Speed of the recorder and the exports, each beside ffmpeg at the same settings.
#include "recording/capture/recording_session.h"
#include "recording/engine/media_support.h"
#include "recording/engine/recording_export.h"
#include "recording/tests/test_clips.h"
#include "tests/support/wayland_session.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;
QTemporaryDir *g_dir = nullptr;

double processSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Runs a program to its end; its wall time and processor seconds.
std::pair<double, double> runPeer(const QStringList &arguments) {
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<QByteArray> bytes;
        for (const QString &a : arguments) bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (auto &b : bytes) argv.push_back(b.data());
        argv.push_back(nullptr);
        // The peer's own messages would fill the bench's table.
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
            close(quiet);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    return {wall.elapsed() / 1000.0, cpu};
}

bool hasFfmpeg() {
    return !QStandardPaths::findExecutable("ffmpeg").isEmpty();
}

class Animation : public QWidget {
  public:
    Animation() {
        connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_.start(16);
        clock_.start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const qint64 ms = clock_.elapsed();
        p.fillRect(rect(), QColor(int(ms / 20 % 256), 60, 120));
        for (int i = 0; i < 12; ++i)
            p.fillRect(QRect(int((ms / 3 + i * 150) % width()), 80 * i, 200, 60), QColor::fromHsv(i * 30, 200, 240));
        p.drawText(40, 40, QString::number(ms));
    }
    QTimer timer_;
    QElapsedTimer clock_;
};

// The moving picture runs in a child process of its own, so that its
// drawing counts neither for us nor for ffmpeg, and it keeps moving while
// ffmpeg records too.
class AnimationProcess {
  public:
    AnimationProcess() {
        pid_ = fork();
        if (pid_ == 0) {
            execl(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(), "recording_bench",
                  "--animate", nullptr);
            _exit(127);
        }
    }
    ~AnimationProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

int animate(int argc, char **argv) {
    QApplication app(argc, argv);
    Animation animation;
    animation.setGeometry(0, 0, 1920, 1080);
    animation.show();
    return app.exec();
}

void BM_Capture1080p30(benchmark::State &state) {
    if (!g_display) {
        state.SkipWithError("no X server");
        return;
    }
    AnimationProcess animation;
    QTest::qWait(2000);
    if (!animation.running()) {
        state.SkipWithError("the moving test window was never shown");
        return;
    }
    for (auto _ : state) {
        const QString path = g_dir->path() + "/capture.mp4";
        CapturePlan plan;
        plan.area = QRect(0, 0, 1920, 1080);
        plan.size = QSize(1920, 1080);
        plan.clicks = true;
        auto session = makeX11RecordingSession(plan);
        bool started = false, stopped = false;
        const double cpuBefore = processSeconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        session->start(path, [&](std::exception_ptr) { started = true; });
        if (!QTest::qWaitFor([&] { return started; }, 30000)) {
            state.SkipWithError("the recording did not start");
            return;
        }
        QTest::qWait(10000);
        session->stop([&](std::exception_ptr) { stopped = true; });
        if (!QTest::qWaitFor([&] { return stopped; }, 60000)) {
            state.SkipWithError("the recording did not stop");
            return;
        }
        const double seconds = wall.elapsed() / 1000.0;
        const double cores = (processSeconds(RUSAGE_SELF) - cpuBefore) / seconds;
        const auto probe = tessaron::testing::probe(path);
        const double written = double(probe.redByTime.size());
        const double expected = std::round(probe.duration * 30);
        state.counters["cores"] = cores;
        state.counters["frames"] = written;
        state.counters["dropped"] = std::max(0.0, expected - written);
        std::printf("capture 1920x1080@30 for %.1f s: %.0f frames, %.0f dropped, %.2f cores\n", probe.duration, written,
                    std::max(0.0, expected - written), cores);
        if (hasFfmpeg()) {
            const auto [peerWall, peerCpu] = runPeer({"ffmpeg",
                                                      "-y",
                                                      "-f",
                                                      "x11grab",
                                                      "-framerate",
                                                      "30",
                                                      "-video_size",
                                                      "1920x1080",
                                                      "-t",
                                                      "10",
                                                      "-i",
                                                      g_display->name(),
                                                      "-c:v",
                                                      "libx264",
                                                      "-preset",
                                                      "ultrafast",
                                                      "-crf",
                                                      "18",
                                                      "-pix_fmt",
                                                      "yuv420p",
                                                      "-g",
                                                      "30",
                                                      g_dir->path() + "/peer.mp4"});
            if (peerWall > 0) {
                state.counters["ffmpeg_cores"] = peerCpu / peerWall;
                std::printf("  ffmpeg x11grab same settings: %.2f cores; ratio %.2f\n", peerCpu / peerWall,
                            cores / (peerCpu / peerWall));
            }
        }
    }
}

void BM_Reencode60s1080p(benchmark::State &state) {
    RecordingStore store(g_dir->path() + "/Recordings");
    RecordingProject project(QUuid::createUuid(), "Bench", "Region");
    project.phase = RecordingPhase::ready;
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 80, std::nullopt);
    project.segments = {"S.mp4"};
    QDir().mkpath(store.folder(project.id));
    const QString source = store.media(project.id, "S.mp4");
    tessaron::testing::makeClip(source, 60, 1, QSize(1920, 1080));
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        reencodeRecording(project, store, g_dir->path() + "/out.mp4");
        const double seconds = wall.elapsed() / 1000.0;
        state.counters["realtime_ratio"] = seconds / 60;
        std::printf("re-encode 60 s 1080p: %.1f s (%.2f x real time)\n", seconds, seconds / 60);
        if (hasFfmpeg()) {
            const long long rate = project.output->videoBitRate(1920, 1080, 30);
            const auto [peerWall, peerCpu] = runPeer({"ffmpeg",
                                                      "-y",
                                                      "-i",
                                                      source,
                                                      "-c:v",
                                                      "libx264",
                                                      "-preset",
                                                      "veryfast",
                                                      "-b:v",
                                                      QString::number(rate),
                                                      "-g",
                                                      "60",
                                                      "-c:a",
                                                      "aac",
                                                      "-b:a",
                                                      "192k",
                                                      "-ar",
                                                      "44100",
                                                      "-movflags",
                                                      "+faststart",
                                                      g_dir->path() + "/peer.mp4"});
            (void)peerCpu;
            if (peerWall > 0) std::printf("  ffmpeg same settings: %.1f s; ratio %.2f\n", peerWall, seconds / peerWall);
        }
    }
}

void BM_Gif10s720(benchmark::State &state) {
    RecordingStore store(g_dir->path() + "/Recordings");
    RecordingProject project(QUuid::createUuid(), "Bench", "Region");
    project.phase = RecordingPhase::ready;
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 80, 10);
    project.segments = {"S.mp4"};
    QDir().mkpath(store.folder(project.id));
    const QString source = store.media(project.id, "S.mp4");
    tessaron::testing::makeClip(source, 10, 0, QSize(1280, 720));
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        exportRecordingGIF(project, store, g_dir->path() + "/out.gif");
        const double seconds = wall.elapsed() / 1000.0;
        state.counters["seconds"] = seconds;
        std::printf("GIF of 10 s at 720 px: %.2f s\n", seconds);
        if (hasFfmpeg()) {
            const auto [peerWall, peerCpu] =
                runPeer({"ffmpeg", "-y", "-i", source, "-vf",
                         "fps=12,scale=720:-2,split[a][b];[a]palettegen=max_colors=206[p];[b][p]paletteuse", "-loop",
                         "0", g_dir->path() + "/peer.gif"});
            (void)peerCpu;
            if (peerWall > 0)
                std::printf("  ffmpeg palettegen/paletteuse: %.2f s; ratio %.2f\n", peerWall, seconds / peerWall);
        }
    }
}

// The same 10 s at 1080p and 30 frames a second through a Wayland desktop's
// portal: headless sway, its screen cast over PipeWire, a window repainting
// sixty times a second. The compositor's and the portal's own copying are
// other processes and not counted.
void BM_PortalCapture1080p30(benchmark::State &state) {
    tessaron::testing::WaylandSession session(QSize(1920, 1080));
    if (!session.start()) {
        state.SkipWithError(qPrintable(session.skipReason()));
        return;
    }
    QProcess painter;
    painter.setProcessEnvironment(session.clientEnvironment());
    painter.start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
    if (!painter.waitForStarted(5000)) {
        state.SkipWithError("the painter did not start");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
    QTest::qWait(2000);
    for (auto _ : state) {
        const QString path = g_dir->path() + "/portal-capture.mp4";
        CapturePlan plan;
        plan.area = plan.screenArea = QRect(0, 0, 1920, 1080);
        plan.size = QSize(1920, 1080);
        plan.clicks = false;
        auto recording = makePortalRecordingSession(plan);
        bool started = false, stopped = false;
        std::exception_ptr error;
        recording->start(path, [&](std::exception_ptr e) {
            error = e;
            started = true;
        });
        if (!QTest::qWaitFor([&] { return started; }, 30000) || error) {
            state.SkipWithError("the recording did not start");
            return;
        }
        const double cpuBefore = processSeconds(RUSAGE_SELF);
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(10000);
        const double cores = (processSeconds(RUSAGE_SELF) - cpuBefore) / (wall.elapsed() / 1000.0);
        recording->stop([&](std::exception_ptr) { stopped = true; });
        if (!QTest::qWaitFor([&] { return stopped; }, 60000)) {
            state.SkipWithError("the recording did not stop");
            return;
        }
        const auto probe = tessaron::testing::probe(path);
        const double written = double(probe.redByTime.size());
        const double expected = std::round(probe.duration * 30);
        state.counters["cores"] = cores;
        state.counters["frames"] = written;
        state.counters["dropped"] = std::max(0.0, expected - written);
        std::printf("portal capture 1920x1080@30 for %.1f s: %.0f frames, %.0f dropped, %.2f cores\n", probe.duration,
                    written, std::max(0.0, expected - written), cores);
    }
    painter.kill();
    painter.waitForFinished(5000);
}

BENCHMARK(BM_Capture1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PortalCapture1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Reencode60s1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Gif10s720)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && qstrcmp(argv[1], "--animate") == 0) return animate(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    auto display = std::make_unique<tessaron::testing::VirtualDisplay>(false, QStringLiteral("1920x1080x24"));
    if (display->available()) {
        g_display = display.get();
        qputenv("DISPLAY", display->name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
