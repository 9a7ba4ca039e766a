// The recorder in a Wayland session: headless sway with the desktop portals,
// a painter window of known pixels whose lower half changes with every
// repaint, and the portal's screen cast into the recorder's encoder.
#include "recording/capture/recording_session.h"

#include "tests/support/wayland_input.h"
#include "tests/support/wayland_painter.h"
#include "tests/support/wayland_session.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdlib>

using tessaron::CapturePlan;
using tessaron::testing::WaylandSession;

namespace {

constexpr int kStartMs = 30000;

// Runs a program to its end; its standard output.
QByteArray run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {};
    return process.readAllStandardOutput();
}

// The presentation times of the file's video frames.
std::vector<double> frameTimes(const QString &file) {
    std::vector<double> times;
    const QByteArray out = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                           "frame=pts_time", "-of", "csv=p=0", file});
    for (const QByteArray &line : out.split('\n'))
        if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
    return times;
}

// Every decoded frame of the file, RGB, at `size`.
std::vector<QImage> frames(const QString &file, QSize size) {
    const QByteArray raw =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    std::vector<QImage> list;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes)
        list.push_back(QImage(reinterpret_cast<const uchar *>(raw.constData() + at), size.width(), size.height(),
                              size.width() * 3, QImage::Format_RGB888)
                           .copy());
    return list;
}

// Mean difference per channel between the frame's upper part and the
// painter's pattern seen from `origin` (the frame's top-left on the output).
double patternError(const QImage &frame, QPoint origin, int rows) {
    double sum = 0;
    qsizetype n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb want = tessaron::testing::paintedPattern(origin.x() + x, origin.y() + y);
            const QRgb got = frame.pixel(x, y);
            sum += std::abs(qRed(want) - qRed(got)) + std::abs(qGreen(want) - qGreen(got)) +
                   std::abs(qBlue(want) - qBlue(got));
            n += 3;
        }
    return n ? sum / double(n) : 1e9;
}

} // namespace

class PortalRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new WaylandSession(QSize(640, 480));
        if (!session_->start()) return;
        painter_ = new QProcess;
        painter_->setProcessEnvironment(session_->clientEnvironment());
        painter_->start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
        if (!painter_->waitForStarted(5000)) return;
        // The recorder talks to the portal on the session bus: this session's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", session_->busAddress().toUtf8());
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (painter_) {
            painter_->kill();
            painter_->waitForFinished(5000);
        }
        delete painter_;
        painter_ = nullptr;
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "no Wayland session: " << qPrintable(session_->skipReason());
    }

    // Records `plan` until `seconds` are written; the file.
    QString record(const CapturePlan &plan, double seconds) {
        const QString path = dir_.filePath(QStringLiteral("segment-%1.mp4").arg(++segments_));
        auto session = tessaron::makePortalRecordingSession(plan);
        bool started = false, stopped = false;
        std::exception_ptr error;
        session->start(path, [&](std::exception_ptr e) {
            error = e;
            started = true;
        });
        if (!QTest::qWaitFor([&] { return started; }, kStartMs) || error) return {};
        // The painter shows its pattern once it is up: wait for the time asked.
        if (!QTest::qWaitFor([&] { return session->recordedDuration() >= seconds; }, int(seconds * 1000) + 15000))
            return {};
        session->stop([&](std::exception_ptr e) {
            error = e;
            stopped = true;
        });
        if (!QTest::qWaitFor([&] { return stopped; }, kStartMs) || error) return {};
        return path;
    }

    static WaylandSession *session_;
    static QProcess *painter_;
    static bool ready_;
    QTemporaryDir dir_;
    int segments_ = 0;
};
WaylandSession *PortalRecordingTest::session_ = nullptr;
QProcess *PortalRecordingTest::painter_ = nullptr;
bool PortalRecordingTest::ready_ = false;

TEST_F(PortalRecordingTest, AFiveSecondRecordingHoldsItsFramesAtTheRate) {
    CapturePlan plan;
    plan.area = plan.screenArea = QRect(0, 0, 640, 480);
    plan.size = QSize(640, 480);
    plan.fps = 30;
    plan.clicks = false;
    const QString file = record(plan, 5.0);
    ASSERT_FALSE(file.isEmpty()) << "the recording did not start or finish";

    // Thirty frames a second, evenly: none missing, no long gap.
    const std::vector<double> times = frameTimes(file);
    ASSERT_GE(times.size(), 2u);
    const double span = times.back() - times.front();
    EXPECT_GE(span, 4.8);
    EXPECT_GE(double(times.size()), 0.95 * 30 * span) << times.size() << " frames in " << span << " s";
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    EXPECT_LT(longest, 0.1);

    // And they are new frames of the screen, not one picture held: the
    // painter's lower half changes with every repaint.
    const std::vector<QImage> decoded = frames(file, plan.size);
    ASSERT_EQ(decoded.size(), times.size());
    int changed = 0;
    for (size_t i = 1; i < decoded.size(); ++i) {
        const QRgb a = decoded[i - 1].pixel(20, 400), b = decoded[i].pixel(20, 400);
        if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) > 24) ++changed;
    }
    EXPECT_GE(changed, int(0.8 * double(decoded.size() - 1))) << changed << " of " << decoded.size() << " changed";
    // The window's pattern is where the painter drew it.
    EXPECT_LT(patternError(decoded.back(), QPoint(0, 0), 200), 16);
}

TEST_F(PortalRecordingTest, ARegionIsCutFromTheDisplaysFrames) {
    CapturePlan plan;
    plan.screenArea = QRect(0, 0, 640, 480);
    plan.area = QRect(96, 48, 192, 128);
    plan.size = plan.area.size();
    plan.fps = 30;
    plan.clicks = false;
    const QString file = record(plan, 1.0);
    ASSERT_FALSE(file.isEmpty()) << "the recording did not start or finish";
    const std::vector<QImage> decoded = frames(file, plan.size);
    ASSERT_FALSE(decoded.empty());
    const QImage &last = decoded.back();
    // The pattern seen from the region's corner, not from the output's.
    const double right = patternError(last, plan.area.topLeft(), plan.area.height());
    const double unmoved = patternError(last, QPoint(0, 0), plan.area.height());
    EXPECT_LT(right, 16);
    EXPECT_GT(unmoved, 2 * right);
}

namespace {

// The compositor's windows (views of a client), wherever they are in its tree.
void collectViews(const QJsonObject &node, QList<QJsonObject> &views) {
    if (node.contains(QLatin1String("pid"))) views << node;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

// The frame of the first view whose title starts with `title` (or that is
// full screen, for an empty title).
std::optional<QRect> viewFrame(const WaylandSession &session, const QString &title) {
    QList<QJsonObject> views;
    collectViews(session.tree(), views);
    for (const QJsonObject &view : views) {
        const bool match = title.isEmpty() ? view.value(QLatin1String("fullscreen_mode")).toInt() == 1
                                           : view.value(QLatin1String("name")).toString().startsWith(title);
        if (!match) continue;
        const QJsonObject r = view.value(QLatin1String("rect")).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    return std::nullopt;
}

// The recordings the program wrote under `home`, largest first.
QStringList recordedFiles(const QString &home) {
    QStringList files;
    QDirIterator it(home, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return QFileInfo(a).size() > QFileInfo(b).size(); });
    return files;
}

qint64 totalSize(const QStringList &files) {
    qint64 sum = 0;
    for (const QString &f : files) sum += QFileInfo(f).size();
    return sum;
}

} // namespace

// Runs `tessaron --record` as a desktop shortcut would: the first starts
// the program, later ones hand the command to it.
bool runRecordCommand(const WaylandSession &session, const QString &program, QProcess &app, const QString &home) {
    QProcessEnvironment env = session.clientEnvironment();
    // A user of its own: no settings (nor a kept token) from the tests before.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    if (app.state() == QProcess::NotRunning) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, {QStringLiteral("--record")});
        return app.waitForStarted();
    }
    QProcess command;
    command.setProcessEnvironment(env);
    command.start(program, {QStringLiteral("--record")});
    return command.waitForFinished(15000) && command.exitCode() == 0;
}

// A desktop shortcut bound to `tessaron --record`: the chooser (Enter for the
// whole screen, or a dragged area), Start Recording in the controls, the same
// command again to stop; the file plays, at the chosen area's size.
TEST(WaylandRecorder, ACommandLineRecordingOfTheRealProgramGivesAFileThatPlays) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    tessaron::testing::WaylandInput input(session.waylandDisplay());
    ASSERT_TRUE(input.start()) << qPrintable(input.error());
    input.setLayout(session.layout());
    QTemporaryDir user;
    const QString home = user.path();

    struct Case {
        const char *what;
        std::optional<QRect> drag; // none: Enter, the whole screen
        QByteArray size;
    };
    const Case cases[] = {
        {"the whole screen", std::nullopt, "800,600"},
        {"a dragged area", QRect(200, 150, 320, 240), "320,240"},
    };
    QProcess app;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = recordedFiles(home);
        const auto newFiles = [&] {
            QStringList files;
            for (const QString &f : recordedFiles(home))
                if (!before.contains(f)) files << f;
            return files;
        };
        ASSERT_TRUE(runRecordCommand(session, program, app, home));
        // The chooser covers the output.
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewFrame(session, {}).has_value(); }, 30000));
        if (c.drag)
            ASSERT_TRUE(
                input.drag(c.drag->topLeft(), QPointF(c.drag->topLeft()) + QPointF(c.drag->width(), c.drag->height())));
        else
            ASSERT_TRUE(input.tap(QStringLiteral("Return")));
        std::optional<QRect> panel;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !viewFrame(session, {}) &&
                       (panel = viewFrame(session, QStringLiteral("Screen Recording"))).has_value();
            },
            20000));
        // Start Recording at the panel's lower right; the panel changes once it is
        // taken (the first press may only bring the pointer into the panel).
        const QPointF start(panel->right() - 53, panel->bottom() - 21);
        bool begun = false;
        for (int attempt = 0; attempt < 3 && !begun; ++attempt) {
            ASSERT_TRUE(input.click(start));
            begun =
                QTest::qWaitFor([&] { return viewFrame(session, QStringLiteral("Screen Recording")) != panel; }, 3000);
        }
        ASSERT_TRUE(begun) << "Start Recording did not start";

        // The countdown, the portal's cast, then the segment grows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return totalSize(newFiles()) > 20000; }, 30000))
            << "no recording was written";
        const qint64 early = totalSize(newFiles());
        ASSERT_TRUE(QTest::qWaitFor([&] { return totalSize(newFiles()) > early + 20000; }, 20000));
        ASSERT_TRUE(runRecordCommand(session, program, app, home)); // stops it

        // The finished recording plays: a video stream of the chosen size with a duration.
        QString played;
        const bool plays = QTest::qWaitFor(
            [&] {
                for (const QString &file : newFiles()) {
                    const QByteArray out =
                        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                        "stream=width,height:format=duration", "-of", "csv=p=0", file});
                    if (out.startsWith(c.size + ',') || out.startsWith(c.size + '\n')) {
                        played = QString::fromUtf8(out);
                        return true;
                    }
                }
                return false;
            },
            30000);
        ASSERT_TRUE(plays) << "no recorded file of " << c.size.constData() << " plays";
        const QStringList fields = played.simplified().split(QLatin1Char(' '));
        ASSERT_GE(fields.size(), 2);
        EXPECT_GT(fields.last().toDouble(), 0.5) << qPrintable(played);
        // The recorder is done once it shows what it saved.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return viewFrame(session, QStringLiteral("Recording Saved")).has_value(); }, 60000));
    }
    // The portal asked which screen once; the second recording's token answered for the user.
    EXPECT_EQ(session.screenCastQuestions(), 1);
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}
