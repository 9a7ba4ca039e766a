// Speed of the video editor: frame-exact seeks into a 10-minute 1080p
// recording beside ffmpeg's, scrubbing frames a second, a 60 s export with
// five overlays of five kinds (text, arrow, spotlight, redaction, picture)
// and its sound on two cores beside the command-line ffmpeg drawing the same
// five things and encoding the same sound at the same preset and bit rates on
// the same two cores (and the quality each gets for it), and the peak memory of a 10 s
// 4K60 export beside ffmpeg's, on its own and from the Videos page with the
// recording open in the editor. Run the whole bench on two processors
// (taskset -c 0,1) for the figures the limits are for.
#include "recording/video_editor/video_preview_player.h"
#include "platform/screen_source.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "recording/workspace/video_workspace_view.h"
#include "tests/support/test_screen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

QTemporaryDir *g_dir = nullptr;
RecordingStore *g_store = nullptr;
RecordingProject *g_project = nullptr;

bool run(const QStringList &arguments) {
    QProcess process;
    process.start(arguments.front(), arguments.mid(1));
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// The picture of the image overlay, in the project's folder as an imported one is.
const QString kPicture = QStringLiteral("picture.png");
QImage benchPicture() {
    QImage image(480, 320, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 120, 220));
    p.setPen(QPen(Qt::white, 8));
    p.drawRoundedRect(QRectF(8, 8, 464, 304), 30, 30);
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QRectF(150, 70, 180, 180));
    return image;
}
void writePicture(const RecordingStore &store, const QUuid &id) {
    benchPicture().save(store.media(id, kPicture), "PNG");
}

// Ten minutes of 1080p at 30 frames a second, as the recorder writes them:
// a key frame every second, at the recorder's preset and quality.
bool makeRecording() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return false;
    g_store = new RecordingStore(g_dir->path() + "/Recordings");
    g_project = new RecordingProject(QUuid::createUuid(), "Bench", "Region");
    QDir().mkpath(g_store->folder(g_project->id));
    const QString path = g_store->media(g_project->id, "A.mp4");
    if (!run({"ffmpeg",  "-y",        "-loglevel", "error",
              "-f",      "lavfi",     "-i",        "testsrc2=size=1920x1080:rate=30",
              "-f",      "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000",
              "-t",      "600",       "-c:v",      "libx264",
              "-preset", "ultrafast", "-crf",      "18",
              "-g",      "30",        "-pix_fmt",  "yuv420p",
              "-c:a",    "aac",       "-b:a",      "128k",
              "-ac",     "2",         path}))
        return false;
    writePicture(*g_store, g_project->id);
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

// Where the seeks go: every other one at random, the others to the last
// frame before a key frame, which is the most to decode.
std::vector<double> seekTargets(int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, 599);
    std::uniform_int_distribution<int> second(1, 599);
    std::vector<double> targets;
    for (int i = 0; i < count; ++i) targets.push_back(i % 2 ? second(random) - 1.0 / 30 : at(random));
    return targets;
}

// The command-line ffmpeg's frame-exact seek to `time` and first picture,
// less its own start and opening of the file (the same at time 0).
double ffmpegSeekMs(const QString &path, double time) {
    const auto once = [&](double t) {
        QElapsedTimer clock;
        clock.start();
        run({"ffmpeg", "-loglevel", "error", "-ss", QString::number(t, 'f', 4), "-i", path, "-frames:v", "1", "-an",
             "-f", "null", "-"});
        return clock.nsecsElapsed() / 1e6;
    };
    return once(time) - once(0);
}

void SeekAnywhere(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    const auto build = buildRecordingComposition(*g_project, *g_store, false, false);
    VideoPreviewPlayer player;
    player.replaceComposition(std::make_shared<RecordingComposition>(build.composition));
    seekPlayer(player, 0); // the file opened, as in an open editor
    const std::vector<double> targets = seekTargets(int(state.max_iterations));
    double worst = 0, total = 0;
    int n = 0;
    const auto processorSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    };
    const double processorBefore = processorSeconds();
    double worstProcessor = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double processorAt = processorSeconds();
        const QImage frame = seekPlayer(player, targets[size_t(n)]);
        benchmark::DoNotOptimize(frame.constBits());
        const double ms = clock.nsecsElapsed() / 1e6;
        worstProcessor = std::max(worstProcessor, (processorSeconds() - processorAt) * 1000);
        worst = std::max(worst, ms);
        total += ms;
        ++n;
    }
    const double processorMs = (processorSeconds() - processorBefore) * 1000 / n;
    state.counters["mean_ms"] = total / n;
    state.counters["worst_ms"] = worst;
    // Where other work shares the two processors the waits grow; the
    // processor time each seek took tells what two of their own would do.
    std::printf("  seek to any frame of 10 min 1080p: mean %.0f ms, worst %.0f ms (limit: worst 80 ms); processor "
                "time mean %.0f ms, worst %.0f ms\n",
                total / n, worst, processorMs, worstProcessor);
    double peerWorst = 0, peerTotal = 0;
    const QString path = g_store->media(g_project->id, "A.mp4");
    for (double t : targets) {
        const double ms = std::max(0.0, ffmpegSeekMs(path, t));
        peerWorst = std::max(peerWorst, ms);
        peerTotal += ms;
    }
    state.counters["ffmpeg_mean_ms"] = peerTotal / n;
    state.counters["ffmpeg_worst_ms"] = peerWorst;
    std::printf("  ffmpeg's seek to the same frames, less its start: mean %.0f ms, worst %.0f ms\n", peerTotal / n,
                peerWorst);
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

// The five kinds of overlay the editor draws, in drawing order (a spotlight
// dims what is drawn before it).
const VideoOverlayKind kFiveKinds[] = {VideoOverlayKind::text, VideoOverlayKind::arrow, VideoOverlayKind::spotlight,
                                       VideoOverlayKind::redaction, VideoOverlayKind::image};
constexpr double kSpotlightOpacity = 0.6;

// Where the i-th overlay stands, as fractions of the picture, and when it begins.
QRectF overlayBox(int i) {
    return QRectF(0.05 + 0.18 * i, 0.1 + 0.15 * i, 0.15, 0.12);
}
double overlayStart(int i, double seconds) {
    return i * seconds / 12;
}

// Five overlays of the five kinds across the picture, the first from the
// start, each next one a twelfth of the length later, all to the end.
void addFiveOverlays(RecordingProject &project, double seconds) {
    for (int i = 0; i < 5; ++i) {
        VideoOverlay o(kFiveKinds[i], overlayStart(i, seconds), seconds);
        o.text = QStringLiteral("Bench text");
        const QRectF box = overlayBox(i);
        o.x = box.x();
        o.y = box.y();
        o.width = box.width();
        o.height = box.height();
        if (o.kind == VideoOverlayKind::spotlight) o.opacity = kSpotlightOpacity;
        if (o.kind == VideoOverlayKind::redaction) o.color = VideoOverlayColor::ink;
        if (o.kind == VideoOverlayKind::image) o.asset = kPicture;
        project.edit.overlays.push_back(o);
    }
}

struct Run {
    double wall = -1;     // seconds
    double maxRssMB = -1; // peak resident memory
    double cpu = -1;      // processor seconds, user and system
};

// Runs a program to its end, on the given processors when `cpus` is not
// empty; its wall time and peak memory, or -1 when it failed.
Run runMeasured(const QStringList &arguments, const std::vector<int> &cpus = {}) {
    QElapsedTimer wall;
    wall.start();
    std::vector<QByteArray> bytes;
    for (const QString &a : arguments) bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (auto &b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cpus) CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        if (!freopen("/dev/null", "w", stderr)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return {wall.nsecsElapsed() / 1e9, usage.ru_maxrss / 1024.0, cpu};
}

// Two processors this process may use: the export and its peer run on the same two.
std::vector<int> twoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < 2; --c)
        if (CPU_ISSET(c, &set)) cores.insert(cores.begin(), c);
    return cores;
}

QString self() {
    return QCoreApplication::applicationFilePath();
}

// The child of the export benches: exports the segment `A.mp4` of a ready
// project in `root` to `out`, with five overlays when asked.
int exportChild(const QString &root, const QString &id, double seconds, bool overlays, const QString &out) {
    RecordingStore store(root);
    RecordingProject project(QUuid::fromString(id), "Bench", "Region");
    project.segments << "A.mp4";
    project.duration = seconds;
    project.phase = RecordingPhase::ready;
    project.edit.end = seconds;
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 80, std::nullopt);
    if (overlays) addFiveOverlays(project, seconds);
    try {
        exportRecordingVideo(project, store, out);
    } catch (const std::exception &) {
        return 1;
    }
    return 0;
}

long long statusKB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    return -1;
}

// The child standing for the program: the Videos page with the recording of
// `root` open in its editor, as the user has it, then the editor's own
// export of it with five overlays. Prints the page's resident memory before
// the export and the peak while it ran, in MB.
int pageExportChild(const QString &root, const QString &out) {
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
    RecordingCoordinator recorder(
        root, [] {}, nullptr, false, services);
    const auto fail = [](const QString &why) {
        std::fprintf(stderr, "%s\n", why.toUtf8().constData());
        return 1;
    };
    if (recorder.projects().empty()) return fail("no recording listed: " + recorder.message());
    VideoWorkspaceView page(recorder);
    page.resize(1280, 800);
    page.show();
    VideoEditorModel *editor = page.editor();
    QElapsedTimer clock;
    clock.start();
    while (!(editor->player() && !editor->player()->currentFrame().isNull()) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!editor->player() || editor->player()->currentFrame().isNull())
        return fail("the editor did not open the recording: " + editor->status());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long long before = statusKB("VmRSS:");
    // The high-water mark from here on.
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
    reset.close();
    editor->services().chooseExportDestination = [out](const QString &, bool) -> std::optional<QString> { return out; };
    editor->services().revealFile = [](const QString &) {};
    editor->exportEditedVideo(false, recorder.store());
    if (!editor->exporting()) return fail("the export did not start: " + editor->status());
    while (editor->exporting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!QFileInfo::exists(out)) return fail("the export failed: " + editor->status());
    std::printf("%.0f %.0f\n", before / 1024.0, statusKB("VmHWM:") / 1024.0);
    return QFileInfo::exists(out) ? 0 : 1;
}

// What the peer overlays for the arrow and the spotlight, drawn once at the
// picture's size as the editor draws each once: the arrow in its box, and
// the dimmed picture with the spotlight's hole.
struct PeerPictures {
    QString arrow, dim, picture;
};
QRect pixelBox(int i, QSize size) {
    const QRectF f = overlayBox(i);
    return QRect(int(f.x() * size.width()), int(f.y() * size.height()), int(f.width() * size.width()),
                 int(f.height() * size.height()));
}
PeerPictures writePeerPictures(const QString &folder, QSize size) {
    PeerPictures files{folder + "/peer-arrow.png", folder + "/peer-dim.png", folder + "/peer-picture.png"};
    QImage arrow(pixelBox(1, size).size(), QImage::Format_ARGB32);
    arrow.fill(Qt::transparent);
    {
        QPainter p(&arrow);
        p.setRenderHint(QPainter::Antialiasing);
        const double lw = std::max(0.006 * size.height(), 1.0);
        p.setPen(QPen(Qt::white, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double m = 0.12 * std::min(arrow.width(), arrow.height());
        const QPointF tail(m, arrow.height() - m), tip(arrow.width() - m, m);
        p.drawLine(tail, tip);
        p.drawLine(tip, tip + QPointF(-0.3 * arrow.height(), 0));
        p.drawLine(tip, tip + QPointF(0, 0.3 * arrow.height()));
    }
    arrow.save(files.arrow, "PNG");
    QImage dim(size, QImage::Format_ARGB32);
    dim.fill(QColor(0, 0, 0, int(255 * kSpotlightOpacity)));
    {
        QPainter p(&dim);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(pixelBox(2, size), Qt::transparent);
    }
    dim.save(files.dim, "PNG");
    benchPicture().save(files.picture, "PNG");
    return files;
}

// The peer's command for the five overlays over the first `seconds` of
// `source` at `size`: the text on its dark box, the arrow, the dimmed
// picture around the spotlight, the filled redaction and the picture, each
// from its start on over the same place, and the sound kept for encoding.
QStringList fiveOverlaysPeer(const QString &source, const QString &folder, QSize size, double seconds) {
    const PeerPictures pictures = writePeerPictures(folder, size);
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const auto when = [&](int i) { return QStringLiteral("enable='gte(t,%1)'").arg(overlayStart(i, seconds)); };
    const QRect text = pixelBox(0, size), arrow = pixelBox(1, size), redaction = pixelBox(3, size),
                picture = pixelBox(4, size);
    QString graph = QStringLiteral("[0:v]drawbox=x=%1:y=%2:w=%3:h=%4:color=black@0.75:t=fill:%5,")
                        .arg(text.x())
                        .arg(text.y())
                        .arg(text.width())
                        .arg(text.height())
                        .arg(when(0));
    graph += QStringLiteral("drawtext=fontfile=%1:text='Bench text':fontcolor=white:fontsize=%2:x=%3:y=%4:%5[t];")
                 .arg(font)
                 .arg(int(0.055 * size.height()))
                 .arg(text.x() + 10)
                 .arg(text.y() + 10)
                 .arg(when(0));
    graph += QStringLiteral("[t][1:v]overlay=x=%1:y=%2:%3[a];").arg(arrow.x()).arg(arrow.y()).arg(when(1));
    graph += QStringLiteral("[a][2:v]overlay=x=0:y=0:%1[s];").arg(when(2));
    graph += QStringLiteral("[s]drawbox=x=%1:y=%2:w=%3:h=%4:color=0x1c1c1e:t=fill:%5[r];")
                 .arg(redaction.x())
                 .arg(redaction.y())
                 .arg(redaction.width())
                 .arg(redaction.height())
                 .arg(when(3));
    graph += QStringLiteral("[3:v]scale=w=%1:h=%2:force_original_aspect_ratio=decrease[p];")
                 .arg(picture.width())
                 .arg(picture.height());
    graph += QStringLiteral("[r][p]overlay=x=%1:y=%2:%3[v]").arg(picture.x()).arg(picture.y()).arg(when(4));
    return {"ffmpeg",
            "-y",
            "-loglevel",
            "error",
            "-t",
            QString::number(seconds),
            "-i",
            source,
            "-i",
            pictures.arrow,
            "-i",
            pictures.dim,
            "-i",
            pictures.picture,
            "-filter_complex",
            graph,
            "-map",
            "[v]",
            "-map",
            "0:a?"};
}

// The child for the page's memory: the Videos page with the recording of
// `root` selected, shown and hidden again five times as a user goes to the
// page and away; prints the resident memory after each visit, in MB.
int pageVisitsChild(const QString &root) {
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
    RecordingCoordinator recorder(
        root, [] {}, nullptr, false, services);
    if (recorder.projects().empty()) return 1;
    std::vector<QUuid> ids;
    for (const auto &project : recorder.projects()) ids.push_back(project.id);
    VideoWorkspaceView page(recorder);
    page.resize(1280, 800);
    VideoEditorModel *editor = page.editor();
    const auto settle = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    for (int visit = 0; visit < 10; ++visit) {
        page.show();
        // Each recording opened as the user sees it: a picture, and the strip of thumbnails.
        for (const QUuid &id : ids) {
            recorder.select(id);
            QElapsedTimer clock;
            clock.start();
            while (!(editor->project() && editor->project()->id == id && editor->player() &&
                     !editor->player()->currentFrame().isNull() && !editor->frames().empty()) &&
                   clock.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!editor->player() || editor->frames().empty()) return 1;
            settle(1000);
        }
        std::printf("%.0f ", statusKB("VmRSS:") / 1024.0);
        std::fflush(stdout);
        page.hide();
        settle(300);
    }
    std::printf("\n");
    return 0;
}

struct Likeness {
    double ssim = 0, psnr = 0;
};

// How alike the first `seconds` of a video are to the recording, as ffmpeg's
// own measures say (SSIM of all planes, mean PSNR).
Likeness likeness(const QString &video, const QString &source, double seconds) {
    const auto measure = [&](const QString &filter, const QRegularExpression &pattern) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("ffmpeg", {"-nostats", "-t", QString::number(seconds), "-i", video, "-t",
                                 QString::number(seconds), "-i", source, "-lavfi", filter, "-f", "null", "-"});
        process.waitForFinished(-1);
        const auto match = pattern.match(QString::fromUtf8(process.readAll()));
        return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
    };
    return {measure("[0:v][1:v]ssim", QRegularExpression("All:([0-9.]+)")),
            measure("[0:v][1:v]psnr", QRegularExpression("average:([0-9.]+)"))};
}

// The encoder settings of the export at this size: the peer encodes at the
// same preset, bit rate and key frames, its threads as ffmpeg sets them.
QStringList exportEncoder(int width, int height, double fps) {
    const RecordingOutputSettings settings(RecordingOutputFormat::mp4, 80, std::nullopt);
    return {"-c:v", "libx264", "-preset", "veryfast", "-b:v",
            QString::number(settings.videoBitRate(width, height, fps)), "-g", QString::number(keyFrameInterval(fps)),
            "-pix_fmt", "yuv420p",
            // The sound as the export encodes it.
            "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"};
}

void ExportWithFiveOverlaysOnTwoCores(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    const auto cores = twoCores();
    const QStringList ours = {self(),
                              "--export",
                              g_store->root(),
                              g_project->id.toString(QUuid::WithoutBraces),
                              "60",
                              "overlays",
                              g_dir->path() + "/export.mp4"};
    // The peer: ffmpeg drawing the same five overlays and encoding the sound
    // with the same encoders, settings and cores.
    const QStringList peer =
        fiveOverlaysPeer(g_store->media(g_project->id, "A.mp4"), g_dir->path(), QSize(1920, 1080), 60) +
        exportEncoder(1920, 1080, 30) + QStringList{g_dir->path() + "/peer.mp4"};
    // Taken in turns, the fastest of each: other work on the machine slows some runs.
    Run best, bestPeer;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const Run a = runMeasured(ours, cores), b = runMeasured(peer, cores);
            if (a.wall < 0 || b.wall < 0) return state.SkipWithError("an export failed");
            if (best.wall < 0 || a.wall < best.wall) best = a;
            if (bestPeer.wall < 0 || b.wall < bestPeer.wall) bestPeer = b;
        }
    }
    // The same quality at the same bit rate: both encode 20 s without
    // overlays, each read back beside the recording.
    const QStringList oursPlain = {self(),
                                   "--export",
                                   g_store->root(),
                                   g_project->id.toString(QUuid::WithoutBraces),
                                   "20",
                                   "plain",
                                   g_dir->path() + "/plain.mp4"};
    const QStringList peerPlain =
        QStringList{"ffmpeg", "-y", "-loglevel", "error", "-i", g_store->media(g_project->id, "A.mp4"), "-t", "20"} +
        exportEncoder(1920, 1080, 30) + QStringList{g_dir->path() + "/peer-plain.mp4"};
    if (runMeasured(oursPlain, cores).wall > 0 && runMeasured(peerPlain, cores).wall > 0) {
        const QString source = g_store->media(g_project->id, "A.mp4");
        const Likeness a = likeness(g_dir->path() + "/plain.mp4", source, 20);
        const Likeness b = likeness(g_dir->path() + "/peer-plain.mp4", source, 20);
        state.counters["ssim"] = a.ssim;
        state.counters["ffmpeg_ssim"] = b.ssim;
        std::printf("  quality at the same bit rate (%.2f Mbit/s, veryfast), 20 s beside the recording: ours SSIM "
                    "%.5f, PSNR %.2f dB, %.1f MB; ffmpeg SSIM %.5f, PSNR %.2f dB, %.1f MB\n",
                    RecordingOutputSettings(RecordingOutputFormat::mp4, 80, std::nullopt).videoBitRate(1920, 1080, 30) /
                        1e6,
                    a.ssim, a.psnr, QFileInfo(g_dir->path() + "/plain.mp4").size() / 1e6, b.ssim, b.psnr,
                    QFileInfo(g_dir->path() + "/peer-plain.mp4").size() / 1e6);
    }
    state.counters["times_real_time"] = best.wall / 60;
    state.counters["ffmpeg_ratio"] = best.wall / bestPeer.wall;
    state.counters["ffmpeg_cpu_ratio"] = best.cpu / bestPeer.cpu;
    std::printf("  export 60 s 1080p with five overlays on two cores: %.1f s = %.2fx real time, %.1f processor "
                "seconds\n",
                best.wall, best.wall / 60, best.cpu);
    std::printf(
        "  ffmpeg with the same five overlays and sound, encoders and cores: %.1f s, %.1f processor seconds; ratio "
        "%.2f (limit 0.9), of processor time %.2f\n",
        bestPeer.wall, bestPeer.cpu, best.wall / bestPeer.wall, best.cpu / bestPeer.cpu);
}

// Peak memory of a 10 s 4K60 export beside ffmpeg re-encoding the same file
// at the same preset; both on all processors, each in a process of its own.
// A 10 s 4K60 export with the five overlays on two cores beside ffmpeg
// drawing the same five and encoding the same sound on the same two, taken
// in turns, the fastest of each.
void Export4K60WithFiveOverlaysOnTwoCores(benchmark::State &state) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return state.SkipWithError("no ffmpeg");
    RecordingStore store(g_dir->path() + "/Recordings4KTime");
    const QUuid id = QUuid::createUuid();
    QDir().mkpath(store.folder(id));
    const QString source = store.media(id, "A.mp4");
    if (!run({"ffmpeg",  "-y",        "-loglevel", "error",
              "-f",      "lavfi",     "-i",        "testsrc2=size=3840x2160:rate=60",
              "-f",      "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000",
              "-t",      "10",        "-c:v",      "libx264",
              "-preset", "ultrafast", "-crf",      "18",
              "-g",      "60",        "-pix_fmt",  "yuv420p",
              "-c:a",    "aac",       "-b:a",      "128k",
              "-ac",     "2",         source}))
        return state.SkipWithError("no 4K recording");
    writePicture(store, id);
    const auto cores = twoCores();
    const QStringList ours = {self(),
                              "--export",
                              store.root(),
                              id.toString(QUuid::WithoutBraces),
                              "10",
                              "overlays",
                              g_dir->path() + "/4k-time.mp4"};
    const QStringList peer = fiveOverlaysPeer(source, g_dir->path(), QSize(3840, 2160), 10) +
                             exportEncoder(3840, 2160, 60) + QStringList{g_dir->path() + "/peer4k-time.mp4"};
    Run best, bestPeer;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const Run a = runMeasured(ours, cores), b = runMeasured(peer, cores);
            if (a.wall < 0 || b.wall < 0) return state.SkipWithError("an export failed");
            if (best.wall < 0 || a.wall < best.wall) best = a;
            if (bestPeer.wall < 0 || b.wall < bestPeer.wall) bestPeer = b;
        }
    }
    state.counters["ffmpeg_ratio"] = best.wall / bestPeer.wall;
    state.counters["ffmpeg_cpu_ratio"] = best.cpu / bestPeer.cpu;
    std::printf(
        "  export 10 s 4K60 with five overlays on two cores: %.1f s, %.1f processor seconds (%.2f cores busy)\n",
        best.wall, best.cpu, best.cpu / best.wall);
    std::printf("  ffmpeg with the same five overlays and sound, encoders and cores: %.1f s, %.1f processor seconds "
                "(%.2f cores busy); ratio %.2f (limit 1.0), of processor time %.2f\n",
                bestPeer.wall, bestPeer.cpu, bestPeer.cpu / bestPeer.wall, best.wall / bestPeer.wall,
                best.cpu / bestPeer.cpu);
}

void Export4K60Memory(benchmark::State &state) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return state.SkipWithError("no ffmpeg");
    RecordingStore store(g_dir->path() + "/Recordings4K");
    const QUuid id = QUuid::createUuid();
    QDir().mkpath(store.folder(id));
    const QString source = store.media(id, "A.mp4");
    if (!run({"ffmpeg",  "-y",        "-loglevel", "error",
              "-f",      "lavfi",     "-i",        "testsrc2=size=3840x2160:rate=60",
              "-f",      "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000",
              "-t",      "10",        "-c:v",      "libx264",
              "-preset", "ultrafast", "-crf",      "18",
              "-g",      "60",        "-pix_fmt",  "yuv420p",
              "-c:a",    "aac",       "-b:a",      "128k",
              "-ac",     "2",         source}))
        return state.SkipWithError("no 4K recording");
    writePicture(store, id);
    const QString key = id.toString(QUuid::WithoutBraces);
    const QStringList boxesPeer = fiveOverlaysPeer(source, g_dir->path(), QSize(3840, 2160), 10) +
                                  exportEncoder(3840, 2160, 60) + QStringList{g_dir->path() + "/peer4k.mp4"};
    const QStringList overlays = {self(), "--export", store.root(), key, "10", "overlays", g_dir->path() + "/4k.mp4"};
    const QStringList plain = {self(), "--export", store.root(), key, "10", "plain", g_dir->path() + "/4k.mp4"};
    Run ours, bare, peer, oursTwo, peerTwo;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (auto _ : state) {
        ours = runMeasured(overlays);
        bare = runMeasured(plain);
        peer = runMeasured(boxesPeer);
        // Already on two processors (taskset): the same runs.
        oursTwo = CPU_COUNT(&allowed) > 2 ? runMeasured(overlays, twoCores()) : ours;
        peerTwo = CPU_COUNT(&allowed) > 2 ? runMeasured(boxesPeer, twoCores()) : peer;
    }
    if (ours.wall < 0 || bare.wall < 0 || peer.wall < 0 || oursTwo.wall < 0 || peerTwo.wall < 0)
        return state.SkipWithError("an export failed");
    // The same export from the Videos page, the recording open in its editor.
    RecordingStore pageStore(g_dir->path() + "/Page4K");
    RecordingProject project(QUuid::createUuid(), "Bench", "Region");
    QDir().mkpath(pageStore.folder(project.id));
    // The store reads no symbolic links: the same file under a second name.
    if (::link(QFile::encodeName(source).constData(),
               QFile::encodeName(pageStore.media(project.id, "A.mp4")).constData()) != 0)
        QFile::copy(source, pageStore.media(project.id, "A.mp4"));
    writePicture(pageStore, project.id);
    project.segments << "A.mp4";
    project.duration = 10;
    project.phase = RecordingPhase::ready;
    project.edit.end = 10;
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 80, std::nullopt);
    addFiveOverlays(project, 10);
    pageStore.save(project);
    QProcess page;
    page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    page.start(self(), {"--page-export", pageStore.root(), g_dir->path() + "/page4k.mp4"});
    page.waitForFinished(-1);
    const QList<QByteArray> pageFigures = page.readAllStandardOutput().trimmed().split(' ');
    const double pageBefore = pageFigures.size() == 2 ? pageFigures[0].toDouble() : -1;
    const double pagePeak = pageFigures.size() == 2 ? pageFigures[1].toDouble() : -1;
    state.counters["peak_MB"] = ours.maxRssMB;
    state.counters["ffmpeg_peak_MB"] = peer.maxRssMB;
    state.counters["memory_ratio"] = ours.maxRssMB / peer.maxRssMB;
    state.counters["memory_ratio_two_cores"] = oursTwo.maxRssMB / peerTwo.maxRssMB;
    std::printf("  export 10 s 4K60 with five overlays, the whole process: peak %.0f MB (without overlays %.0f MB), "
                "ffmpeg with the same five overlays and sound %.0f MB; ratio %.2f (limit 1.2)\n",
                ours.maxRssMB, bare.maxRssMB, peer.maxRssMB, ours.maxRssMB / peer.maxRssMB);
    std::printf("  the same on two of this process's cores: peak %.0f MB, ffmpeg %.0f MB; ratio %.2f (limit 1.2)\n",
                oursTwo.maxRssMB, peerTwo.maxRssMB, oursTwo.maxRssMB / peerTwo.maxRssMB);
    if (pagePeak > 0) {
        state.counters["page_peak_MB"] = pagePeak;
        state.counters["page_memory_ratio"] = pagePeak / peer.maxRssMB;
        std::printf("  from the Videos page with the recording open (%.0f MB before): peak %.0f MB; ratio to ffmpeg "
                    "%.2f (limit 1.2; the application's other parts add what they hold)\n",
                    pageBefore, pagePeak, pagePeak / peer.maxRssMB);
    } else {
        std::printf("  from the Videos page: the export did not run\n");
    }
}

// Memory of the Videos page shown ten times, a 4K60 and a 1080p recording
// opened at each visit: after the tenth at most 5 % above the first.
void VideosPageVisitsMemory(benchmark::State &state) {
    if (!g_project) return state.SkipWithError("no ffmpeg to make the recording");
    RecordingStore store(g_dir->path() + "/Visits");
    RecordingProject project(QUuid::createUuid(), "Bench", "Region");
    QDir().mkpath(store.folder(project.id));
    const QString source = g_store->media(g_project->id, "A.mp4");
    if (::link(QFile::encodeName(source).constData(),
               QFile::encodeName(store.media(project.id, "A.mp4")).constData()) != 0)
        QFile::copy(source, store.media(project.id, "A.mp4"));
    project.segments << "A.mp4";
    project.duration = 600;
    project.phase = RecordingPhase::ready;
    store.save(project);
    RecordingProject large(QUuid::createUuid(), "Bench 4K", "Region");
    QDir().mkpath(store.folder(large.id));
    if (!run({"ffmpeg",
              "-y",
              "-loglevel",
              "error",
              "-f",
              "lavfi",
              "-i",
              "testsrc2=size=3840x2160:rate=60",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              "20",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-crf",
              "23",
              "-g",
              "60",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              "-ac",
              "2",
              store.media(large.id, "A.mp4")}))
        return state.SkipWithError("ffmpeg could not make the 4K recording");
    large.segments << "A.mp4";
    large.duration = 20;
    large.phase = RecordingPhase::ready;
    store.save(large);
    QList<double> visits;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self(), {"--page-visits", store.root()});
        child.waitForFinished(-1);
        for (const QByteArray &figure : child.readAllStandardOutput().trimmed().split(' '))
            if (!figure.isEmpty()) visits << figure.toDouble();
    }
    if (visits.size() != 10) return state.SkipWithError("the page did not open the recordings");
    QStringList shown;
    for (double mb : visits) shown << QString::number(mb, 'f', 0);
    state.counters["first_MB"] = visits.front();
    state.counters["tenth_MB"] = visits.back();
    state.counters["growth"] = visits.back() / visits.front();
    std::printf("  Videos page shown ten times, a 4K60 and a 1080p recording opened each time: %s MB; the tenth "
                "%.3f of the first (limit 1.05)\n",
                shown.join(QStringLiteral(" → ")).toUtf8().constData(), visits.back() / visits.front());
}

} // namespace

// A minute of a segment as the recorder writes it (in fragments), with 44
// flashes and clicks at uneven times, rendered as it is, with cuts, and
// faster and slower with cuts: how far each render moves each click from its
// picture, against where the segment has it; the worst pair of all.
void SoundStaysOnItsPictures(benchmark::State &state) {
    RecordingStore store(g_dir->path() + "/Sync");
    RecordingProject project(QUuid::createUuid(), "Sync", "Region");
    QDir().mkpath(store.folder(project.id));
    std::vector<double> events;
    for (int i = 0; i < 44; ++i) events.push_back(1.0 + i * 1.3 + 0.011 * (i % 7));
    const QString segment = store.media(project.id, "A.mp4");
    // Three pictures a flash, so that the faster render still shows each.
    tessaron::testing::makeFlashClip(segment, media::Mp4Writer::Layout::fragmented, 60, events, QSize(640, 360), 3);
    project.segments << "A.mp4";
    project.duration = 60;
    project.phase = RecordingPhase::ready;
    const auto before = tessaron::testing::flashesAndClicks(segment);
    if (before.flashes.size() != events.size() || before.clicks.size() != events.size())
        return state.SkipWithError("the segment lost an event");
    struct Edit {
        const char *name;
        std::vector<RecordingSpan> removed;
        double speed;
    };
    const std::vector<Edit> edits = {
        {"no edit", {}, 1},
        {"four cuts", {{7.013, 9.4}, {20.31, 21.0}, {33.905, 35.2}, {47.7, 48.33}}, 1},
        {"four cuts at 1.5x", {{7.013, 9.4}, {20.31, 21.0}, {33.905, 35.2}, {47.7, 48.33}}, 1.5},
        {"two cuts at 2x", {{12.2, 13.013}, {40.4, 42.9}}, 2},
        {"two cuts at 0.5x", {{12.2, 13.013}, {40.4, 42.9}}, 0.5},
    };
    const QString out = g_dir->path() + "/sync.mp4";
    double worstOfAll = 0;
    int beyondOfAll = 0, pairs = 0;
    for (auto _ : state) {
        for (const Edit &edit : edits) {
            project.edit = RecordingEdit();
            project.edit.removedRanges = edit.removed;
            project.edit.speed = edit.speed;
            const RecordingTimeMap map(project.edit, project.duration);
            exportRecordingVideo(project, store, out);
            const auto after = tessaron::testing::flashesAndClicks(out);
            const auto nearest = [](const std::vector<double> &list, double t) {
                double best = std::numeric_limits<double>::infinity();
                for (double v : list)
                    if (std::abs(v - t) < std::abs(best - t)) best = v;
                return best;
            };
            std::vector<double> moved;
            for (size_t i = 0; i < events.size(); ++i) {
                const double at = before.flashes[i];
                const bool inside = std::any_of(map.spans.begin(), map.spans.end(), [&](const RecordingSpan &span) {
                    return at > span.start + 0.15 && at + 0.15 < span.end;
                });
                if (!inside) continue;
                const double expected = map.outputTime(at);
                const double flash = nearest(after.flashes, expected), click = nearest(after.clicks, expected);
                if (std::abs(flash - expected) > 0.1 || std::abs(click - expected) > 0.1)
                    return state.SkipWithError("the render lost an event");
                moved.push_back(1000 * ((click - flash) - (before.clicks[i] - before.flashes[i])));
            }
            std::vector<double> sorted = moved;
            std::sort(sorted.begin(), sorted.end());
            const double worst = std::max(std::abs(sorted.front()), std::abs(sorted.back()));
            const auto beyond = std::count_if(moved.begin(), moved.end(), [](double ms) { return std::abs(ms) > 50; });
            worstOfAll = std::max(worstOfAll, worst);
            beyondOfAll += int(beyond);
            pairs += int(moved.size());
            std::printf("  %-18s render less segment: median %+.0f ms, worst %.0f ms, %d of %zu beyond 50 ms\n",
                        edit.name, sorted[sorted.size() / 2], worst, int(beyond), moved.size());
        }
    }
    state.counters["worst_ms"] = worstOfAll;
    std::printf(
        "  sound against pictures, worst pair of all: %.0f ms, %d of %d beyond 50 ms (limit: each within 50 ms)\n",
        worstOfAll, beyondOfAll, pairs);
}

BENCHMARK(SeekAnywhere)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(Scrub)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportWithFiveOverlaysOnTwoCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Export4K60WithFiveOverlaysOnTwoCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Export4K60Memory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(VideosPageVisitsMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(SoundStaysOnItsPictures)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv) {
    // Two heaps for all threads, as the program sets at its start: the
    // children below stand for it. MALLOC_ARENA_MAX set by hand measures
    // another number.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 7 && qstrcmp(argv[1], "--export") == 0) {
        QGuiApplication app(argc, argv); // overlays draw text
        return exportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atof(argv[4]),
                           qstrcmp(argv[5], "overlays") == 0, QString::fromLocal8Bit(argv[6]));
    }
    if (argc == 3 && qstrcmp(argv[1], "--page-visits") == 0) {
        QApplication app(argc, argv);
        return pageVisitsChild(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && qstrcmp(argv[1], "--page-export") == 0) {
        QApplication app(argc, argv);
        return pageExportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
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
