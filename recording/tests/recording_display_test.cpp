// The recorder on a real X server: a moving window recorded through the
// selection, the controls and the dock, a finished MP4 probed and a GIF
// decoded frame by frame; a recorder killed mid-recording leaves a project
// that recovery finishes.
#include "platform/screen_source.h"
#include "recording/capture/recording_session.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "recording/window/recording_control_windows.h"
#include "recording/window/recording_target_chooser.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"
#include "tests/support/test_screen.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <set>
#include <thread>
#include <sys/wait.h>

namespace tessaron::testing {
extern VirtualDisplay *g_recordingDisplay;
}

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

// A window whose whole picture changes with time: red counts up, a square moves.
class MovingWindow : public QWidget {
  public:
    MovingWindow() {
        setWindowTitle("Moving");
        setGeometry(200, 150, 320, 240);
        connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_.start(33);
        clock_.start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const qint64 ms = clock_.elapsed();
        p.fillRect(rect(), QColor(int((ms / 33 * 4) % 256), 40, 40));
        p.fillRect(QRect(int((ms / 10) % 280), 40, 40, 40), Qt::white);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
};

bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

bool waitFor(const std::function<bool()> &condition, int ms = 60000) {
    return QTest::qWaitFor(condition, ms);
}

QString shot(const QString &name) {
    // Beside the build, with the other display tests' pictures: the temporary folder must stay empty.
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/recording");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    tessaron::testing::g_recordingDisplay->screenshot(path);
    return path;
}

QPoint centreOf(QWidget *widget) {
    return widget->mapToGlobal(widget->rect().center());
}

} // namespace

TEST(RecordingDisplay, RecordsAnAreaOfAMovingWindowIntoMp4AndGif) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    std::vector<RecordingProject> finished;
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {},
        [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, services);
    recorder.chooseTarget = [&recorder] {
        chooseRecordingTarget(testScreen(), [&recorder](const RecordingTarget &target, std::optional<QRectF> hint) {
            recorder.startRecording(target, hint);
        });
    };
    MovingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area(window.mapToGlobal(QPoint(20, 20)), QSize(240, 180));

    // The menu's record action opens the selection; a drag chooses the area.
    recorder.toggleRecording();
    QWidget *chooser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "Tessaron.RecordingTargetChooser" && w->isVisible()) chooser = w;
        return chooser != nullptr;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser)); // the window manager maps it
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(area.left()), QString::number(area.top()), "mousedown", "1", "mousemove",
                 QString::number(area.center().x()), QString::number(area.center().y()), "mousemove",
                 QString::number(area.right() + 1), QString::number(area.bottom() + 1), "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); }));
    ASSERT_EQ(recorder.target()->kind, RecordingTarget::Kind::region);
    EXPECT_EQ(recorder.captureFrame()->toRect(), area);

    // The controls sit outside the area; the start button starts the countdown.
    QWidget *panel = recorder.windows()->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
    EXPECT_FALSE(panel->geometry().intersects(area));
    recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, std::nullopt});
    auto *start = panel->findChild<QPushButton *>("recording.start");
    ASSERT_NE(start, nullptr);
    // Laid out for the settings it shows, and where Qt places it on the server: where the click goes.
    ASSERT_TRUE(waitFor([&] {
        return panel->height() == int(std::ceil(panel->sizeHint().height())) &&
               tessaron::testing::placedOnServer(start);
    }));
    shot("controls");
    ASSERT_TRUE(xdotool(
        {"mousemove", QString::number(centreOf(start).x()), QString::number(centreOf(start).y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return recorder.countdown() == 2; }));
    shot("countdown");
    // The digit in the ring: the card's accent colour fills part of its middle.
    {
        QWidget *card = recorder.windows()->countdownPanel();
        ASSERT_NE(card, nullptr);
        const QImage picture = card->grab().toImage();
        const QRect middle(card->width() / 2 - 30, 155 - 80 + 40, 60, 80);
        int ink = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                ink += c.blue() > 120 && c.red() < 80;
            }
        EXPECT_GT(ink, 300) << "no digit in the countdown card";
    }
    ASSERT_TRUE(waitFor([&] { return recorder.active() && recorder.active()->phase == RecordingPhase::recording; }));
    ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));
    shot("dock");
    // Pause and resume make a second segment.
    recorder.togglePause();
    ASSERT_TRUE(waitFor([&] { return recorder.isPaused() && !recorder.busy(); }));
    recorder.togglePause();
    ASSERT_TRUE(waitFor([&] { return !recorder.isPaused() && !recorder.busy(); }));
    ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 3.0; }));
    recorder.toggleRecording(); // the shortcut stops
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording(); }));
    ASSERT_EQ(finished.size(), 1u);
    const RecordingProject project = finished.front();
    EXPECT_EQ(project.phase, RecordingPhase::ready);
    EXPECT_EQ(project.segments.size(), 2);
    EXPECT_GE(project.duration, 2.8);
    EXPECT_LE(project.duration, 5.0);

    // A picture of the recording, to look at.
    {
        const auto build = buildRecordingComposition(project, recorder.store(), false, false);
        CompositionVideoReader reader(build.composition);
        QImage frame;
        double time = 0;
        for (int i = 0; i < 40 && reader.next(frame, time); ++i) {
        }
        ASSERT_FALSE(frame.isNull());
        frame.save(QFileInfo(shot("after")).path() + "/recorded-frame.png");
    }

    // The finished MP4.
    const QString mp4 = renderedRecordingFile(project, recorder.store());
    const tessaron::testing::Probe p = tessaron::testing::probe(mp4);
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_EQ(QSize(p.width, p.height), area.size());
    EXPECT_NEAR(p.duration, project.duration, 0.2);
    EXPECT_EQ(p.audioStreams, 0);
    ASSERT_GE(p.redByTime.size(), 60u);
    // The picture moved: its red level changed along the recording.
    std::set<int> reds;
    for (const auto &[t, red] : p.redByTime) reds.insert(red / 16);
    EXPECT_GE(reds.size(), 4u);

    // A GIF of the same recording, frame by frame.
    RecordingProject asGif = project;
    asGif.output = RecordingOutputSettings(RecordingOutputFormat::gif, 50, 5);
    const QString gif = renderedRecordingFile(asGif, recorder.store());
    int error = 0;
    GifFileType *file = DGifOpenFileName(QFile::encodeName(gif).constData(), &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(file->ImageCount, int(std::ceil(12 * project.duration)));
    EXPECT_EQ(QSize(file->SWidth, file->SHeight), area.size());
    DGifCloseFile(file, &error);
}

// A screen area is recorded from the server's shared memory, the pointer
// drawn into the frames when asked for and only then.
TEST(RecordingDisplay, AnAreaRecordingDrawsThePointerOnlyWhenAsked) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    MovingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Placed by the window manager and drawn there on the server: its corners
    // show its background (the moving square stays in its upper band).
    const auto shownAt = [&](QPoint local) {
        const QImage pixel = testScreen().grab(QRect(window.mapToGlobal(local), QSize(1, 1)));
        return !pixel.isNull() && qGreen(pixel.pixel(0, 0)) == 40 && qBlue(pixel.pixel(0, 0)) == 40;
    };
    ASSERT_TRUE(waitFor([&] { return shownAt({2, 2}) && shownAt({window.width() - 3, window.height() - 3}); }));
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QPoint pointer = area.topLeft() + QPoint(160, 150);
    ASSERT_TRUE(xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())}));
    ASSERT_TRUE(waitFor([&] { return QCursor::pos() == pointer; }));
    // Pixels near the pointer's tip that no picture of the window has: its light outline.
    const auto pointerPixels = [&](bool cursor) {
        RecordingStore store(dir.path() + (cursor ? "/with" : "/without"));
        RecordingProject project(QUuid::createUuid(), "Pointer", "Region");
        QDir().mkpath(store.folder(project.id));
        project.segments << "S.mp4";
        CapturePlan plan;
        plan.area = area;
        plan.size = area.size();
        plan.cursor = cursor;
        auto session = makeX11RecordingSession(plan);
        bool started = false, stopped = false;
        session->start(store.media(project.id, "S.mp4"), [&](std::exception_ptr e) { started = !e; });
        EXPECT_TRUE(waitFor([&] { return started; }, 20000));
        EXPECT_TRUE(waitFor([&] { return session->recordedDuration() >= 1.0; }, 20000)); // thirty frames or so
        session->stop([&](std::exception_ptr e) { stopped = !e; });
        EXPECT_TRUE(waitFor([&] { return stopped; }, 20000));
        const auto build = buildRecordingComposition(project, store, false, false);
        CompositionVideoReader reader(build.composition);
        QImage frame, last;
        double time = 0;
        int frames = 0;
        while (reader.next(frame, time)) {
            last = frame;
            ++frames;
        }
        EXPECT_GE(frames, 20);
        EXPECT_EQ(last.size(), area.size());
        if (cursor) last.save(QFileInfo(shot("after")).path() + "/recorded-pointer.png");
        int light = 0;
        for (int y = 145; y < 175; ++y)
            for (int x = 155; x < 185; ++x) light += qGreen(last.pixel(x, y)) > 150;
        return light;
    };
    EXPECT_GT(pointerPixels(true), 5);
    EXPECT_EQ(pointerPixels(false), 0);
}

// Without the sound server's library the sound boxes are off and disabled,
// the panel says why, and the recording is made without sound.
TEST(RecordingDisplay, WithoutTheSoundLibraryTheRecordingIsMadeWithoutSound) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    std::vector<RecordingProject> finished;
    const QString why = QStringLiteral("The sound library libpulse-simple.so.0 could not be loaded.");
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
    services.soundUnavailable = [why]() -> std::optional<QString> { return why; };
    services.sleepForCountdown = [](std::function<void()> done) { QTimer::singleShot(0, done); };
    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {},
        [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, services);
    recorder.setMicrophone(true);
    recorder.setSystemAudio(true);
    recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, std::nullopt});
    recorder.startRecording(
        RecordingTarget::region(recordingDisplayID(QGuiApplication::primaryScreen()), QRectF(100, 100, 320, 240)));
    QWidget *panel = recorder.windows()->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
    int boxes = 0;
    for (QCheckBox *box : panel->findChildren<QCheckBox *>()) {
        if (box->text() != L10n::video(VideoUIKey::recording_systemAudio) &&
            box->text() != L10n::video(VideoUIKey::recording_microphone))
            continue;
        ++boxes;
        SCOPED_TRACE(box->text().toStdString());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(box->toolTip(), why);
    }
    EXPECT_EQ(boxes, 2);
    auto *note = panel->findChild<QLabel *>("recording.soundUnavailable");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), why);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::qWait(300);
    panel->grab().save(QFileInfo(shot("without-sound-library")).path() + "/without-sound-library-panel.png");

    recorder.beginRecording();
    ASSERT_TRUE(waitFor([&] { return recorder.active() && recorder.active()->phase == RecordingPhase::recording; }))
        << recorder.message().toStdString();
    EXPECT_FALSE(recorder.microphoneIssue().has_value());
    ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));
    recorder.stopRecording();
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording(); }));
    ASSERT_EQ(finished.size(), 1u);
    const auto build = buildRecordingComposition(finished.front(), recorder.store(), false, false);
    EXPECT_GE(build.composition.duration(), 0.8);
    EXPECT_EQ(build.composition.audioTrackCount, 0);
}

TEST(RecordingDisplay, AKilledRecorderLeavesAProjectThatRecoveryFinishes) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    MovingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RecordingStore store(dir.path() + "/Recordings");
    RecordingProject project(QUuid::createUuid(), "Killed", "Region");
    project.phase = RecordingPhase::recording;
    project.segments = {"S.mp4"};
    store.save(project);
    const QString segment = store.media(project.id, "S.mp4");

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--record-child", segment});
    ASSERT_TRUE(child.waitForStarted());
    // Fragments of a tenth of a second each: wait for a second and a half of them on disk.
    const auto fragments = [&] {
        QFile file(segment);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("moof") : 0;
    };
    ASSERT_TRUE(waitFor([&] { return fragments() >= 15; }));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());

    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {}, nullptr, false, RecordingCoordinator::defaultServices(testScreen()));
    ASSERT_EQ(recorder.projects().size(), 1u);
    EXPECT_EQ(recorder.projects().front().phase, RecordingPhase::interrupted);
    recorder.recoverProject(recorder.projects().front());
    ASSERT_TRUE(waitFor([&] { return recorder.recovering().isEmpty(); }));
    const RecordingProject recovered = recorder.projects().front();
    EXPECT_EQ(recovered.phase, RecordingPhase::ready) << recorder.message().toStdString();
    EXPECT_GE(recovered.duration, 1.0);
    EXPECT_EQ(recovered.segments, QStringList{"S.mp4"});
    EXPECT_TRUE(QFileInfo::exists(store.folder(project.id) + "/poster.png"));
}

namespace {

// A plain colour over the whole screen: whatever else a recorded frame shows
// was drawn by a window over it.
class Backdrop : public QWidget {
  public:
    explicit Backdrop(const QColor &colour) : colour_(colour) {
        // Below everything, as a desktop is, and a pixel short of the
        // screen's size, which the window manager would put in full screen.
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
    }

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour_); }

  private:
    QColor colour_;
};

// Frames of a finished project that differ from `colour` somewhere, with the
// number of such pixels in the worst one.
std::pair<int, int> framesNotOf(const RecordingProject &project, const RecordingStore &store, const QColor &colour,
                                int *frames, const QString &keep) {
    const auto build = buildRecordingComposition(project, store, false, false);
    CompositionVideoReader reader(build.composition);
    QImage frame;
    double time = 0;
    int foreign = 0, worst = 0;
    *frames = 0;
    while (reader.next(frame, time)) {
        ++*frames;
        int off = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                off += std::abs(qRed(line[x]) - colour.red()) > 40 || std::abs(qGreen(line[x]) - colour.green()) > 40 ||
                       std::abs(qBlue(line[x]) - colour.blue()) > 40;
        }
        if (off > 0) {
            if (off > worst) frame.save(keep);
            if (foreign == 0) std::fprintf(stderr, "first frame with other pixels: %d at %.3f s\n", *frames, time);
            ++foreign;
            worst = std::max(worst, off);
        }
    }
    return {foreign, worst};
}

// Whether the screen shows something other than `colour` inside `rect`:
// a window of ours is really there, over the backdrop.
bool showsOtherThan(const QRect &rect, const QColor &colour) {
    const QImage image = testScreen().grab(rect);
    int other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) other += QColor(image.pixel(x, y)) != colour;
    return other > rect.width() * rect.height() / 4;
}

} // namespace

// A region at the right edge of the screen: the dock, collapsed and grown,
// and the low-disk countdown card show beside it, and no recorded frame
// holds any of them.
TEST(RecordingDisplay, NoWindowOfTheRecorderIsInTheRecordedFrames) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    const QColor green(20, 190, 60);
    Backdrop backdrop(green);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Near the right edge, where the dock used to be pushed back over the area.
    const QRect area(screen.right() - 420, 120, 416, 300);
    ASSERT_TRUE(xdotool({"mousemove", "20", QString::number(screen.bottom() - 20)}));
    // Exposed is not yet drawn: the first frames come right after the start.
    ASSERT_TRUE(waitFor([&] { return !showsOtherThan(area, green); })) << "the backdrop was never drawn";

    std::atomic<long long> capacity{-1};
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.readAvailableCapacity = [&capacity](const QString &) -> std::optional<long long> {
        if (capacity.load() < 0) return std::nullopt;
        return capacity.load();
    };
    services.sleepForCountdown = [](std::function<void()> done) { QTimer::singleShot(100, done); };
    std::vector<RecordingProject> finished;
    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {},
        [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, services);
    recorder.setClicks(false);
    recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, 600});
    recorder.startRecording(RecordingTarget::region(recordingDisplayID(QGuiApplication::primaryScreen()), area));
    recorder.beginRecording();
    ASSERT_TRUE(waitFor([&] { return recorder.active() && recorder.active()->phase == RecordingPhase::recording; }));
    ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));

    QWidget *dock = recorder.windows()->panel();
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_FALSE(dock->geometry().intersects(area));
    // With the desktop's animations on it grows in steps, ending with one edge where it was.
    struct Steps : QObject {
        std::vector<QRect> seen;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
                seen.push_back(static_cast<QWidget *>(watched)->geometry());
            return false;
        }
    } steps;
    const QRect collapsed = dock->geometry();
    const bool animations = QApplication::isEffectEnabled(Qt::UI_General);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    dock->installEventFilter(&steps);
    recorder.setControlsExpanded(true);
    ASSERT_TRUE(waitFor([&] { return dock->width() == 300; }));
    dock->removeEventFilter(&steps);
    QApplication::setEffectEnabled(Qt::UI_General, animations);
    std::set<int> widths;
    for (const QRect &r : steps.seen) widths.insert(r.width());
    EXPECT_GT(widths.size(), 3u) << "the dock jumped to its new size";
    const bool keepsLeft = dock->geometry().left() == collapsed.left();
    const bool keepsRight = dock->geometry().right() == collapsed.right();
    EXPECT_TRUE(keepsLeft || keepsRight);
    EXPECT_FALSE(dock->geometry().intersects(area));
    EXPECT_TRUE(waitFor([&] { return showsOtherThan(dock->geometry(), green); }, 5000));
    shot("own-windows-dock");
    // Every line of the grown dock fits, the time with its limit too.
    for (QLabel *label : dock->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString();
    }

    // Low on space: a five-second countdown, then the recording stops itself.
    capacity = 400000000;
    ASSERT_TRUE(waitFor([&] { return recorder.stopCountdown() > 0; }));
    QWidget *card = recorder.windows()->countdownPanel();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitFor([&] { return card->isVisible(); }));
    EXPECT_FALSE(card->geometry().intersects(area));
    EXPECT_FALSE(card->geometry().intersects(dock->geometry()));
    EXPECT_TRUE(waitFor([&] { return showsOtherThan(card->geometry(), green); }, 5000));
    shot("own-windows-low-disk");
    ASSERT_TRUE(waitFor([&] { return !recorder.isRecording(); }, 30000));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_GE(finished.front().duration, 5.0);

    int frames = 0;
    const QString keep = QFileInfo(shot("own-windows-after")).path() + "/own-windows-frame.png";
    const auto [foreign, worst] = framesNotOf(finished.front(), recorder.store(), green, &frames, keep);
    EXPECT_GE(frames, 120);
    EXPECT_EQ(foreign, 0) << "worst frame: " << worst << " pixels, kept as " << keep.toStdString();
}

// Before the capture the control strip's panel follows the strip's height:
// the GIF note comes and goes with the format and the panel grows and
// shrinks with it, placed again beside the area.
TEST(RecordingDisplay, TheControlsPanelFollowsTheStripsHeight) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    RecordingCoordinator recorder(
        dir.path() + "/Recordings", [] {}, nullptr, true, RecordingCoordinator::defaultServices(testScreen()));
    recorder.setOutputSettings({RecordingOutputFormat::gif, 60, 10});
    const QRect area(200, 150, 400, 300);
    recorder.startRecording(RecordingTarget::region(recordingDisplayID(QGuiApplication::primaryScreen()), area));
    QWidget *panel = recorder.windows()->panel();
    ASSERT_NE(panel, nullptr);
    // At each height its least and greatest sizes are the one it has, which
    // a tiling compositor takes as a window to float, not to stretch.
    const auto heldAtItsSize = [&] {
        return panel->minimumSize() == panel->size() && panel->maximumSize() == panel->size();
    };
    ASSERT_TRUE(waitFor([&] { return panel->isVisible() && panel->height() == panel->sizeHint().height(); }));
    EXPECT_TRUE(heldAtItsSize());
    const int withNote = panel->height();
    recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, 10});
    ASSERT_TRUE(waitFor([&] { return panel->height() != withNote; }));
    EXPECT_EQ(panel->height(), panel->sizeHint().height());
    EXPECT_LT(panel->height(), withNote);
    EXPECT_TRUE(heldAtItsSize());
    EXPECT_FALSE(panel->geometry().intersects(area));
    recorder.setOutputSettings({RecordingOutputFormat::gif, 60, 10});
    ASSERT_TRUE(waitFor([&] { return panel->height() == withNote; }));
    EXPECT_TRUE(heldAtItsSize());
    EXPECT_FALSE(panel->geometry().intersects(area));
    recorder.stopRecording();
}

namespace {

// Pixels of `frame` inside `rect` that are not `colour`.
int pixelsNotOf(const QImage &frame, const QRect &rect, const QColor &colour) {
    int off = 0;
    const QRect inside = rect.intersected(frame.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            off += std::abs(qRed(line[x]) - colour.red()) > 40 || std::abs(qGreen(line[x]) - colour.green()) > 40 ||
                   std::abs(qBlue(line[x]) - colour.blue()) > 40;
    }
    return off;
}

// A window of one colour whose pointer is blank: a recording of it holds
// that colour alone unless something else is drawn over it.
class PlainWindow : public QWidget {
  public:
    PlainWindow(const QColor &colour, const QRect &geometry) : colour_(colour) {
        // No frame of the window manager's, which a recording of the window would hold.
        setWindowFlags(Qt::FramelessWindowHint);
        setWindowTitle("Plain");
        setCursor(Qt::BlankCursor);
        setGeometry(geometry);
    }

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour_); }

  private:
    QColor colour_;
};

} // namespace

// Whatever is recorded, the recorder's controls and countdown card were on
// the screen over it right up to the start, and no frame of the video, the
// first one above all, nor its poster shows them.
TEST(RecordingDisplay, NoFrameOfAnyTargetShowsTheControlsOrTheCountdown) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    const QColor green(20, 190, 60);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect full = screen->geometry();
    Backdrop backdrop(green);
    backdrop.setCursor(Qt::BlankCursor);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // The pointer over the backdrop, where it shows nothing.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(full.center().x()), QString::number(full.bottom() - 60)}));
    ASSERT_TRUE(waitFor([&] { return !showsOtherThan(full.adjusted(0, 0, 0, -2), green); }))
        << "the backdrop was never drawn";

    struct Case {
        const char *what;
        RecordingTarget::Kind kind;
        QRect rect; // the region, or the recorded window's place
    };
    // Each leaves the controls no room beside what is recorded: they are over it until the start.
    const Case cases[] = {
        {"the whole screen", RecordingTarget::Kind::display, full},
        {"an area of nearly all of it", RecordingTarget::Kind::region, full.adjusted(12, 12, -12, -12)},
        {"a window of nearly all of it", RecordingTarget::Kind::window, full.adjusted(40, 40, -40, -40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        std::unique_ptr<PlainWindow> window;
        RecordingTarget target = RecordingTarget::wholeDisplay(recordingDisplayID(screen));
        if (c.kind == RecordingTarget::Kind::region) target = RecordingTarget::region(target.display, c.rect);
        if (c.kind == RecordingTarget::Kind::window) {
            window = std::make_unique<PlainWindow>(green, c.rect);
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            ASSERT_TRUE(waitFor([&] {
                return tessaron::testing::placedOnServer(window.get()) &&
                       !showsOtherThan(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()), green);
            })) << "the window was never drawn";
            target = RecordingTarget::ofWindow(quint32(window->winId()));
        }
        auto services = RecordingCoordinator::defaultServices(testScreen());
        services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
        // A short countdown: the card is on the screen over the target when it ends.
        services.sleepForCountdown = [](std::function<void()> done) { QTimer::singleShot(300, done); };
        std::vector<RecordingProject> finished;
        RecordingCoordinator recorder(
            dir.path() + "/Recordings", [] {},
            [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, services);
        recorder.setClicks(false);
        recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, std::nullopt});
        recorder.startRecording(target,
                                c.kind == RecordingTarget::Kind::window ? std::optional<QRectF>(c.rect) : std::nullopt);
        QWidget *panel = recorder.windows()->panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return panel->isVisible() && showsOtherThan(panel->geometry(), green); }, 10000))
            << "the controls never showed";
        const QRect panelAt = panel->geometry();
        recorder.beginRecording();
        QRect cardAt;
        ASSERT_TRUE(waitFor([&] {
            QWidget *card = recorder.windows()->countdownPanel();
            if (card && card->isVisible() && recorder.countdown() == 1 && showsOtherThan(card->geometry(), green))
                cardAt = card->geometry();
            return !cardAt.isEmpty();
        })) << "the countdown card never showed";
        ASSERT_TRUE(
            waitFor([&] { return recorder.active() && recorder.active()->phase == RecordingPhase::recording; }));
        ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));
        recorder.stopRecording();
        ASSERT_TRUE(waitFor([&] { return !recorder.isRecording(); }));
        ASSERT_EQ(finished.size(), 1u) << recorder.message().toStdString();

        // Where the controls and the card stood, in the video's pixels.
        const QRect origin = c.kind == RecordingTarget::Kind::display ? full : c.rect;
        // The backdrop is a pixel short of the screen.
        const QRect plain = QRect(QPoint(0, 0), origin.size()).adjusted(0, 0, 0, -2);
        const auto build = buildRecordingComposition(finished.front(), recorder.store(), false, false);
        CompositionVideoReader reader(build.composition);
        QImage frame;
        double time = 0;
        int index = 0, foreign = 0;
        while (reader.next(frame, time)) {
            const int off = pixelsNotOf(frame, plain, green);
            if (off > 0) {
                if (foreign == 0) {
                    const QString keep = QFileInfo(shot("own-windows-target")).path() +
                                         QStringLiteral("/own-windows-%1-frame.png").arg(int(c.kind));
                    frame.save(keep);
                    ADD_FAILURE() << "frame " << index << " at " << time << " s shows " << off
                                  << " pixels of something else (controls at " << panelAt.x() << "," << panelAt.y()
                                  << ", card at " << cardAt.x() << "," << cardAt.y() << "), kept as "
                                  << keep.toStdString();
                }
                ++foreign;
            }
            ++index;
        }
        EXPECT_GE(index, 20);
        EXPECT_EQ(foreign, 0);
        const QImage poster(recorder.store().folder(finished.front().id) + "/poster.png");
        ASSERT_FALSE(poster.isNull());
        EXPECT_EQ(pixelsNotOf(poster.convertToFormat(QImage::Format_RGB32), poster.rect().adjusted(0, 0, 0, -2), green),
                  0)
            << "the poster shows something else";
    }
}

namespace {

// The presentation times of a file's video frames, as ffprobe reads them.
std::vector<double> probedFrameTimes(const QString &file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
    EXPECT_TRUE(probe.waitForStarted()) << "ffprobe did not start: is it installed?";
    probe.waitForFinished(60000);
    std::vector<double> times;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
    return times;
}

} // namespace

// On a machine busy with other work the capture turns late, yet every frame
// keeps the plan's beat (a late turn leaves its slot out instead of
// crowding the frames after it): read from the server's shared memory at
// the area's size, and scaled down.
TEST(RecordingDisplay, FramesKeepThePlansBeatOnABusyMachine) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    MovingWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&busy] {
            volatile double x = 1;
            while (busy.load()) x = x * 1.0000001 + 1e-9;
        });
    struct Case {
        const char *what;
        QSize size;
    };
    for (const Case &c : {Case{"at its own size", area.size()}, Case{"scaled down", area.size() / 2}}) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("beat-%1.mp4").arg(c.size.width()));
        CapturePlan plan;
        plan.area = area;
        plan.size = QSize(c.size.width() & ~1, c.size.height() & ~1);
        plan.clicks = false;
        auto session = makeX11RecordingSession(plan);
        bool started = false, stopped = false;
        session->start(file, [&](std::exception_ptr e) { started = !e; });
        ASSERT_TRUE(waitFor([&] { return started; }, 20000));
        ASSERT_TRUE(waitFor([&] { return session->recordedDuration() >= 2.0; }, 30000));
        session->stop([&](std::exception_ptr e) { stopped = !e; });
        ASSERT_TRUE(waitFor([&] { return stopped; }, 30000));
        const std::vector<double> times = probedFrameTimes(file);
        ASSERT_GE(times.size(), 10u);
        double offBeat = 0, shortest = 1;
        for (size_t i = 0; i < times.size(); ++i) {
            offBeat = std::max(offBeat, std::abs(times[i] - std::round(times[i] * plan.fps) / plan.fps));
            if (i > 0) shortest = std::min(shortest, times[i] - times[i - 1]);
        }
        EXPECT_LE(offBeat, 0.010) << "a frame " << offBeat * 1000 << " ms off the plan's beat";
        EXPECT_GE(shortest, 1.0 / plan.fps - 0.010) << "frames crowded " << shortest * 1000 << " ms apart";
    }
    busy = false;
    for (auto &t : load) t.join();
}
