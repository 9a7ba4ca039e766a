// The recorder reached the way a user reaches it on a real X server: an area
// dragged in the capture overlay and its record button, and a recording whose
// disk fills up while it records (a real file system made full at once).
#include "capture/session/snip_overlay_window.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "capture/snip_session.h"
#include "capture/toolbar/snip_toolbar_view.h"
#include "core/files.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/engine/recording_composition.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_target_chooser.h"
#include "recording/workspace/video_workspace_view.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_countdown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessaron::testing {
extern VirtualDisplay *g_recordingDisplay;
}

using namespace tessaron;

namespace {

using tessaron::testing::testCountdown;
using tessaron::testing::testScreen;

// The shortcut store of this test program, as the application has one.
ShortcutStore &testShortcuts() {
    static ShortcutStore *store = new ShortcutStore(platform::UserDefaults::standard());
    return *store;
}

bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    // The overlay answers the pointer on this thread while xdotool runs.
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool waitFor(const std::function<bool()> &condition, int ms = 60000) {
    return QTest::qWaitFor(condition, ms);
}

// A picture that changes all over, so that every frame of a recording differs.
class Changing : public QWidget {
  public:
    explicit Changing(const QRect &at) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        setGeometry(at);
        connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_.start(33);
        clock_.start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const qint64 ms = clock_.elapsed();
        for (int y = 0; y < height(); y += 8)
            p.fillRect(0, y, width(), 8, QColor::fromHsv(int((y + ms / 7) % 360), 200, 220));
        p.fillRect(QRect(int((ms / 5) % std::max(1, width() - 40)), 60, 40, 40), Qt::white);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
};

std::vector<SnipOverlayWindow *> overlayWindows() {
    std::vector<SnipOverlayWindow *> out;
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *window = qobject_cast<SnipOverlayWindow *>(widget); window && window->isVisible())
            out.push_back(window);
    return out;
}

// Width and height of a file's video as ffprobe reads them.
QSize probedSize(const QString &file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0", file});
    if (!probe.waitForFinished(60000)) return {};
    const QList<QByteArray> parts = probe.readAllStandardOutput().trimmed().split(',');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

RecordingCoordinator::Services quickServices() {
    auto services = RecordingCoordinator::defaultServices(testScreen());
    services.sleepForCountdown = [](std::function<void()> done) { QTimer::singleShot(100, done); };
    return services;
}

} // namespace

// An area dragged in the capture overlay and recorded with its record button
// is recorded at the size dragged, to the pixel (sides an odd number long
// lose their last pixel, which the video format cannot hold).
TEST(RecordingCapture, AnAreaDraggedInTheCaptureOverlayRecordsAtItsSize) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    struct Case {
        QRect dragged;
        QSize recorded;
    };
    const Case cases[] = {
        {QRect(200, 150, 640, 360), QSize(640, 360)},
        {QRect(101, 77, 641, 361), QSize(640, 360)},
        {QRect(333, 211, 250, 123), QSize(250, 122)},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    Changing picture(screen.adjusted(0, 40, 0, 0));
    picture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 at %3,%4")
                         .arg(c.dragged.width())
                         .arg(c.dragged.height())
                         .arg(c.dragged.x())
                         .arg(c.dragged.y())
                         .toStdString());
        QTemporaryDir dir;
        std::vector<RecordingProject> finished;
        RecordingCoordinator recorder(
            dir.path() + "/Recordings", [] {},
            [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, quickServices());
        recorder.setClicks(false);
        recorder.setOutputSettings({RecordingOutputFormat::mp4, 60, std::nullopt});
        std::optional<QRect> handed;
        SnipSession::Services services{testScreen(), testCountdown(), testShortcuts()};
        services.recording = [&](const CaptureHandOver &handOver) {
            handed = handOver.globalRect;
            recordCaptureSelection(recorder, handOver);
        };
        SnipSession::start(services, SnipMode::screenshot(), false);
        ASSERT_NE(SnipSession::active(), nullptr);
        ASSERT_FALSE(overlayWindows().empty());
        SnipOverlayWindow *overlay = overlayWindows().front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
        ASSERT_TRUE(waitFor([&] { return overlay->isActiveWindow() || QWidget::keyboardGrabber() == overlay; }));
        const QPoint from = c.dragged.topLeft(),
                     to = c.dragged.topLeft() + QPoint(c.dragged.width(), c.dragged.height());
        ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
                             "mousemove", QString::number((from.x() + to.x()) / 2), QString::number(to.y() - 20),
                             "mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"}));
        ASSERT_TRUE(waitFor([&] { return overlay->toolbar() && overlay->toolbar()->isVisible(); }));
        EXPECT_EQ(overlay->selection().toAlignedRect(), c.dragged);
        QWidget *record = overlay->toolbar()->control(QStringLiteral("snip.recording"));
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(record->isEnabled());
        ASSERT_TRUE(tessaron::testing::placedSoon(record));
        const QPoint at = record->mapToGlobal(record->rect().center());
        ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
        ASSERT_TRUE(waitFor([&] { return handed.has_value() && SnipSession::active() == nullptr; }));
        EXPECT_EQ(*handed, c.dragged);
        ASSERT_TRUE(recorder.target().has_value());
        recorder.beginRecording();
        ASSERT_TRUE(waitFor([&] { return recorder.active() && recorder.active()->phase == RecordingPhase::recording; }))
            << recorder.message().toStdString();
        ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));
        recorder.stopRecording();
        ASSERT_TRUE(waitFor([&] { return !recorder.isRecording() && !recorder.busy(); }));
        ASSERT_EQ(finished.size(), 1u) << recorder.message().toStdString();
        const RecordingProject &project = finished.front();
        ASSERT_FALSE(project.segments.isEmpty());
        EXPECT_EQ(probedSize(recorder.store().media(project.id, project.segments.front())), c.recorded);
        const auto build = buildRecordingComposition(project, recorder.store(), false, false);
        EXPECT_EQ(build.composition.renderSize(), c.recorded);
    }
}

namespace {

// The child of the full-disk test, in a mount namespace of its own: records
// an area into a recordings folder on a small file system of its own, which
// it makes full at once (as another program filling the disk would) once the
// recording runs. Prints what the recorder then says, as JSON. Exit 77: no
// mount namespace could be had here.
int fullDiskChild(const QString &folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the privilege: a user namespace of our own grants it for its mounts.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
        const auto put = [](const char *path, const QByteArray &text) {
            QFile file(QString::fromLatin1(path));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return 77;
    }
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // Room for the recorder to start (it wants half a gigabyte free); only
    // what is written takes memory.
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=600m,mode=0700") != 0) return 77;

    int argc = 1;
    char name[] = "recording-full-disk";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QJsonObject report;
    {
        const QRect area(120, 120, 480, 320);
        Changing picture(area.adjusted(-20, -20, 20, 20));
        picture.show();
        if (!QTest::qWaitForWindowExposed(&picture)) report["failure"] = QStringLiteral("the picture never showed");
        std::vector<RecordingProject> finished;
        // The recorder's own reading of the free space, timed: the disk fills
        // just after one, as a disk filled by another program between two.
        auto services = quickServices();
        QElapsedTimer sinceCheck;
        const auto readCapacity = services.readAvailableCapacity;
        services.readAvailableCapacity = [&](const QString &at) {
            sinceCheck.start();
            return readCapacity(at);
        };
        RecordingCoordinator recorder(
            folder + "/Recordings", [] {},
            [&](const RecordingProject &p, const RecordingStore &) { finished.push_back(p); }, true, services);
        recorder.setClicks(false);
        recorder.setOutputSettings({RecordingOutputFormat::mp4, 100, std::nullopt});
        QScreen *screen = QGuiApplication::primaryScreen();
        recorder.startRecording(RecordingTarget::region(recordingDisplayID(screen), QRectF(area)));
        recorder.beginRecording();
        // What is on disk, not what was captured: under load the encoder runs behind the clock,
        // and a disk that fills before anything is written leaves rightly nothing to recover.
        bool written = false;
        const auto justChecked = [&] {
            if (recorder.elapsed() < 1.5 || !sinceCheck.isValid() || sinceCheck.elapsed() >= 300) return false;
            if (!written && recorder.active()) {
                try {
                    written = buildRecordingComposition(*recorder.active(), recorder.store(), false, false)
                                  .composition.duration() >= 1.3;
                } catch (const std::exception &) {
                    // Nothing readable yet.
                }
            }
            return written && sinceCheck.elapsed() < 300;
        };
        if (!waitFor(justChecked, 30000)) {
            report["failure"] = QStringLiteral("the recording never ran: ") + recorder.message();
        } else {
            // Full at once: the file system shrunk to what it holds.
            struct statvfs s {};
            ::statvfs(path.constData(), &s);
            const unsigned long long used = (s.f_blocks - s.f_bfree) * s.f_frsize;
            const QByteArray size = "size=" + QByteArray::number(used);
            if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT, size.constData()) != 0)
                report["failure"] = QStringLiteral("the file system could not be made full: ") +
                                    QString::fromLocal8Bit(std::strerror(errno));
            ::statvfs(path.constData(), &s);
            report["free"] = double(s.f_bavail) * double(s.f_frsize);
            const bool stopped = waitFor([&] { return !recorder.isRecording() && !recorder.busy(); }, 60000);
            report["stopped"] = stopped;
            report["message"] = recorder.message();
            report["finished"] = int(finished.size());
            if (!recorder.projects().empty()) {
                const RecordingProject &listed = recorder.projects().front();
                report["phase"] = int(listed.phase);
                report["listedMessage"] = listed.message;
                // What was written before the disk filled is there to recover.
                try {
                    const auto build = buildRecordingComposition(listed, recorder.store(), false, false);
                    report["recordedSeconds"] = build.composition.duration();
                } catch (const std::exception &e) {
                    report["recordedSeconds"] = -1;
                }
            }
            // The recordings page as the user then finds it.
            VideoWorkspaceView page(recorder);
            page.resize(1000, 640);
            page.move(40, 40);
            page.show();
            if (QTest::qWaitForWindowExposed(&page)) {
                QTest::qWait(800);
                const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/recording");
                QDir().mkpath(shots);
                page.grab().save(shots + "/full-disk-videos-page.png");
                QJsonArray texts;
                for (const QLabel *label : page.findChildren<QLabel *>())
                    if (label->isVisible()) texts.append(label->text());
                report["pageTexts"] = texts;
            }
            // The application still answers.
            bool answered = false;
            QTimer::singleShot(0, [&] { answered = true; });
            report["alive"] = waitFor([&] { return answered; }, 5000);
        }
    }
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int runFullDiskChild(const char *folder) {
    return fullDiskChild(QString::fromLocal8Bit(folder));
}

// A disk that fills while a recording runs stops it with one sentence that
// says what happened, each part once, and the application goes on.
TEST(RecordingCapture, ADiskThatFillsWhileRecordingStopsItWithOneSentence) {
    if (!tessaron::testing::g_recordingDisplay) GTEST_SKIP() << "no X server";
    QTemporaryDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--full-disk-child", dir.path()});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(180000));
    std::fputs(child.readAllStandardError().constData(), stderr);
    if (child.exitCode() == 77) GTEST_SKIP() << "no mount namespace of our own here (neither privileged nor a user's)";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);
    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    ASSERT_FALSE(report.isEmpty());
    ASSERT_FALSE(report.contains("failure")) << report["failure"].toString().toStdString();
    EXPECT_LT(report["free"].toDouble(), 64 * 1024);
    EXPECT_TRUE(report["stopped"].toBool());
    EXPECT_TRUE(report["alive"].toBool());
    const QString message = report["message"].toString();
    std::fprintf(stderr, "the recorder said: %s\n(%s)\n", message.toUtf8().constData(),
                 QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    const QString lead = L10n::video(VideoUIKey::error_interrupted);
    EXPECT_TRUE(message.startsWith(lead)) << message.toStdString();
    EXPECT_EQ(message.count(lead.trimmed()), 1) << message.toStdString();
    // It names the full disk, and no sentence of it comes twice.
    const QString full = L10n::describe(core::FileError(ENOSPC, QStringLiteral("x")));
    EXPECT_TRUE(message.contains(full) || message.contains(L10n::video(VideoUIKey::error_lowDisk)))
        << message.toStdString();
    EXPECT_GE(report["recordedSeconds"].toDouble(), 1.2);
    // Listed as the next start finds it: interrupted, with what happened.
    EXPECT_EQ(report["phase"].toInt(), int(RecordingPhase::interrupted));
    EXPECT_EQ(report["listedMessage"].toString(), message);
    // The recordings page, reading the list again as it appears, offers the
    // recovery with what happened, though the disk could not keep it.
    bool told = false;
    for (const QJsonValue &text : report["pageTexts"].toArray()) told |= text.toString().startsWith(message);
    EXPECT_TRUE(told) << QJsonDocument(report["pageTexts"].toArray()).toJson().constData();
    QStringList sentences;
    for (QString part : message.split(QRegularExpression(QStringLiteral("(?<=[.!?:])\\s+|\\n")))) {
        part = part.trimmed();
        if (part.isEmpty()) continue;
        EXPECT_FALSE(sentences.contains(part))
            << "\"" << part.toStdString() << "\" twice in: " << message.toStdString();
        sentences << part;
    }
}
