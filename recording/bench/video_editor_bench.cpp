// Speed of the video editor: frame-exact seeks into a 10-minute 1080p
// recording, scrubbing frames a second, and a 60 s export with five
// overlays burned in, beside the command-line ffmpeg drawing five boxes at
// the same encoder settings.
#include "recording/editor/video_preview_player.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace tessaron;

namespace {

QTemporaryDir *g_dir = nullptr;
RecordingStore *g_store = nullptr;
RecordingProject *g_project = nullptr;

bool run(const QStringList &arguments) {
    QProcess process;
    process.start(arguments.front(), arguments.mid(1));
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// Ten minutes of 1080p at 30 frames a second, a key frame every two seconds
// as the recorder writes them.
bool makeRecording() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return false;
    g_store = new RecordingStore(g_dir->path() + "/Recordings");
    g_project = new RecordingProject(QUuid::createUuid(), "Bench", "Region");
    QDir().mkpath(g_store->folder(g_project->id));
    const QString path = g_store->media(g_project->id, "A.mp4");
    if (!run({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "600",
              "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", path}))
        return false;
    g_project->segments << "A.mp4";
    g_project->duration = 600;
    g_project->phase = RecordingPhase::ready;
    return true;
}

// A seek of the editor's preview player, as the editor asks for it; the
// picture is there once the player reports the seek finished.
QImage seekPlayer(VideoPreviewPlayer &player, double time) {
    bool finished = false;
    player.seek(time, [&](bool) { finished = true; });
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return player.currentFrame();
}

void SeekAnywhere(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    const auto build = buildRecordingComposition(*g_project, *g_store, false, false);
    VideoPreviewPlayer player;
    player.replaceComposition(std::make_shared<RecordingComposition>(build.composition));
    seekPlayer(player, 0); // the file opened, as in an open editor
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, 599);
    double worst = 0, total = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QImage frame = seekPlayer(player, at(random));
        benchmark::DoNotOptimize(frame.constBits());
        const double ms = clock.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        total += ms;
        ++n;
    }
    state.counters["mean_ms"] = total / n;
    state.counters["worst_ms"] = worst;
    std::printf("  seek to any frame of 10 min 1080p: mean %.0f ms, worst %.0f ms (limit 150 ms)\n", total / n, worst);
}

void Scrub(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    const auto build = buildRecordingComposition(*g_project, *g_store, false, false);
    VideoPreviewPlayer player;
    // A scrub shows preview-sized pictures, a step of a third of a second each.
    player.setMaximumSize(QSize(960, 540));
    player.replaceComposition(std::make_shared<RecordingComposition>(build.composition));
    double t = 100;
    seekPlayer(player, t);
    int frames = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        t += 1.0 / 3;
        const QImage frame = seekPlayer(player, t);
        benchmark::DoNotOptimize(frame.constBits());
        ++frames;
    }
    const double fps = frames / (clock.nsecsElapsed() / 1e9);
    state.counters["frames_per_second"] = fps;
    std::printf("  scrubbing: %.1f preview frames a second (at least 20)\n", fps);
}

void ExportWithFiveOverlays(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    RecordingProject project = *g_project;
    project.edit.end = 60;
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 80, std::nullopt);
    const VideoOverlayKind kinds[] = {VideoOverlayKind::text, VideoOverlayKind::arrow, VideoOverlayKind::rectangle,
                                      VideoOverlayKind::number, VideoOverlayKind::redaction};
    for (int i = 0; i < 5; ++i) {
        VideoOverlay o(kinds[i], i * 5.0, 60);
        o.text = i == 0 ? QStringLiteral("Bench text") : QStringLiteral("3");
        o.x = 0.05 + 0.18 * i;
        o.y = 0.1 + 0.15 * i;
        o.width = 0.15;
        o.height = 0.12;
        project.edit.overlays.push_back(o);
    }
    const QString out = g_dir->path() + "/export.mp4";
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        exportRecordingVideo(project, *g_store, out);
        seconds = clock.nsecsElapsed() / 1e9;
    }
    state.counters["times_real_time"] = seconds / 60;
    std::printf("  export 60 s 1080p with five overlays: %.1f s = %.2fx real time (limit 0.7x)\n", seconds,
                seconds / 60);
    // The peer: ffmpeg drawing five boxes with the same encoder and preset.
    QString boxes;
    for (int i = 0; i < 5; ++i)
        boxes += QStringLiteral("%1drawbox=x=iw*%2:y=ih*%3:w=iw*0.15:h=ih*0.12:color=red@0.9:t=fill")
                     .arg(i ? "," : "")
                     .arg(0.05 + 0.18 * i)
                     .arg(0.1 + 0.15 * i);
    QElapsedTimer peer;
    peer.start();
    if (run({"ffmpeg", "-y", "-loglevel", "error", "-i", g_store->media(g_project->id, "A.mp4"), "-t", "60", "-vf",
             boxes, "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-an", g_dir->path() + "/peer.mp4"})) {
        const double peerSeconds = peer.nsecsElapsed() / 1e9;
        state.counters["ffmpeg_ratio"] = seconds / peerSeconds;
        std::printf("  ffmpeg with five boxes, same encoder: %.1f s; ratio %.2f\n", peerSeconds, seconds / peerSeconds);
    }
}

} // namespace

BENCHMARK(SeekAnywhere)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Scrub)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportWithFiveOverlays)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + "/tessaron-video-bench-XXXXXX");
    g_dir = &dir;
    if (!makeRecording()) {
        delete g_project;
        g_project = nullptr;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_project;
    delete g_store;
    return 0;
}
