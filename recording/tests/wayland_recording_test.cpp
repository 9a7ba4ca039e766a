// The recorder in a Wayland session: headless sway with the desktop portals,
// a painter window of known pixels whose lower half changes with every
// repaint, and the portal's screen cast into the recorder's encoder.
#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/portal_screencast.h"
#include "platform/user_defaults.h"
#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_input.h"
#include "tests/support/wayland_painter.h"
#include "tests/support/painted_wayland_session.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <cstdlib>

#include <unistd.h>

using tessaron::CapturePlan;
using tessaron::testing::PaintedWaylandSession;
using tessaron::testing::WaylandSession;

namespace {

constexpr int kStartMs = 30000;

// Runs a program to its end; its standard output.
QByteArray run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    // A missing reader would look like an empty recording.
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString() << " did not start: is it installed?";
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

// Every decoded frame of the file, RGB, at `size`: each frame once, as the
// file holds it. (Raw output would otherwise be brought to the stream's
// nominal rate, repeating a frame wherever the next one came late.)
std::vector<QImage> frames(const QString &file, QSize size) {
    const QByteArray raw = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f",
                                                          "rawvideo", "-pix_fmt", "rgb24", "-"});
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

// The recorder keeps the first session bus and PipeWire it met for the
// whole process: a run of many tests meets one desktop only (ctest runs each
// test in a process of its own). False, with the reason, for another one.
bool firstDesktopOfTheProcess(tessaron::testing::Desktop desktop, std::string *reason) {
    static std::optional<tessaron::testing::Desktop> first;
    if (!first) first = desktop;
    if (*first == desktop) return true;
    *reason = "this process's recorder met " + tessaron::testing::desktopName(*first).toStdString() +
              " first; each desktop's recordings run in a process of their own";
    return false;
}

} // namespace

class PortalRecordingTest : public ::testing::TestWithParam<tessaron::testing::Desktop> {
  protected:
    static void TearDownTestSuite() {
        delete painted_;
        painted_ = nullptr;
        ready_ = false;
    }
    void SetUp() override {
        std::string other;
        if (!firstDesktopOfTheProcess(GetParam(), &other)) GTEST_SKIP() << other;
        if (!painted_) {
            painted_ = new PaintedWaylandSession(QSize(640, 480), GetParam());
            // The recorder talks to the portal on the session bus: this session's.
            if (painted_->ready()) qputenv("DBUS_SESSION_BUS_ADDRESS", painted_->session().busAddress().toUtf8());
            ready_ = painted_->ready();
        }
        if (!ready_) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted_->skipReason());
    }

    // Records `plan` until `seconds` are written; the file.
    QString record(const CapturePlan &plan, double seconds) {
        const QString path = dir_.filePath(QStringLiteral("segment-%1.mp4").arg(++segments_));
        auto session = tessaron::makePortalRecordingSession(plan);
        bool started = false, stopped = false;
        std::exception_ptr error;
        const QImage before = painted_->session().still();
        session->start(path, [&](std::exception_ptr e) {
            error = e;
            started = true;
        });
        // The desktop's chooser answered as a user would (sway's answers itself).
        (void)painted_->session().answer(before, WaylandSession::Answer::share, [&] { return started; });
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

    static PaintedWaylandSession *painted_;
    static bool ready_;
    QTemporaryDir dir_;
    int segments_ = 0;
};
PaintedWaylandSession *PortalRecordingTest::painted_ = nullptr;
bool PortalRecordingTest::ready_ = false;

TEST_P(PortalRecordingTest, AFiveSecondRecordingHoldsItsFramesAtTheRate) {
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
    // Each on the plan's beat, within 10 ms.
    double offBeat = 0;
    for (double t : times) offBeat = std::max(offBeat, std::abs(t - std::round(t * plan.fps) / plan.fps));
    EXPECT_LE(offBeat, 0.010);

    // And they are new frames of the screen, not one picture held: the
    // painter's lower half changes with every repaint.
    const std::vector<QImage> decoded = frames(file, plan.size);
    ASSERT_EQ(decoded.size(), times.size());
    int changed = 0;
    for (size_t i = 1; i < decoded.size(); ++i) {
        const QRgb a = decoded[i - 1].pixel(20, 400), b = decoded[i].pixel(20, 400);
        if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) > 24) ++changed;
    }
    // GNOME's compositor casts on its own frame clock, limited to the
    // recorder's rate: about one slot in four holds the picture before.
    const double fresh = GetParam() == tessaron::testing::Desktop::gnome ? 0.6 : 0.8;
    EXPECT_GE(changed, int(fresh * double(decoded.size() - 1))) << changed << " of " << decoded.size() << " changed";
    // The window's pattern is where the painter drew it.
    EXPECT_LT(patternError(decoded.back(), QPoint(0, 0), 200), 16);
}

TEST_P(PortalRecordingTest, ARegionIsCutFromTheDisplaysFrames) {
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

INSTANTIATE_TEST_SUITE_P(, PortalRecordingTest,
                         ::testing::Values(tessaron::testing::Desktop::sway, tessaron::testing::Desktop::gnome),
                         [](const ::testing::TestParamInfo<tessaron::testing::Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });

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

// The program's views, by the compositor's id.
QMap<qint64, QJsonObject> programViews(const WaylandSession &session, qint64 pid) {
    QList<QJsonObject> views;
    collectViews(session.tree(), views);
    QMap<qint64, QJsonObject> found;
    for (const QJsonObject &view : views)
        if (pid && view.value(QLatin1String("pid")).toInteger() == pid)
            found.insert(view.value(QLatin1String("id")).toInteger(), view);
    return found;
}

QRect viewRect(const QJsonObject &view) {
    const QJsonObject r = view.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

qint64 totalSize(const QStringList &files) {
    qint64 sum = 0;
    for (const QString &f : files) sum += QFileInfo(f).size();
    return sum;
}

} // namespace

// The session's screen as another screenshot tool sees it, kept beside the
// other display tests' pictures to look at.
void keepScreen(const WaylandSession &session, const QString &name) {
    QProcess grim;
    grim.setProcessEnvironment(session.clientEnvironment());
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/recording");
    QDir().mkpath(dir);
    grim.start(QStringLiteral("grim"), {dir + QLatin1Char('/') + name + QStringLiteral(".png")});
    grim.waitForFinished(15000);
}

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
    // A user past the welcome and the selection assistant's notice on the
    // desktop's accessibility, whose windows would be in the recording of the screen.
    QDir().mkpath(home + QStringLiteral("/config/Tessaron"));
    {
        QFile defaults(home + QStringLiteral("/config/Tessaron/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("{\"corvane.welcomeShown\": true, \"tessaron.selection.accessibilityTold\": true, "
                       "\"tessaron.interfaceLanguage\": \"en\"}\n");
    }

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
        // What the program showed before this recording (the first run's window, the last result).
        const QMap<qint64, QJsonObject> earlierViews = programViews(session, app.processId());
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
        const bool controls = QTest::qWaitFor(
            [&] {
                return !viewFrame(session, {}) &&
                       (panel = viewFrame(session, QStringLiteral("Screen Recording"))).has_value();
            },
            20000);
        if (!controls) keepScreen(session, QStringLiteral("wayland-no-controls"));
        ASSERT_TRUE(controls) << "no controls after the choice";
        // Start Recording at the panel's lower right; the panel changes once it is
        // taken (the first press may only bring the pointer into the panel).
        // The program's other windows (a first run's welcome) are not the recorder's.
        QMap<qint64, QJsonObject> beforeStart = programViews(session, app.processId());
        for (auto it = beforeStart.begin(); it != beforeStart.end();)
            it = it->value(QLatin1String("name")).toString().startsWith(QLatin1String("Screen Recording"))
                     ? beforeStart.erase(it)
                     : std::next(it);
        const QPointF start(panel->right() - 53, panel->bottom() - 21);
        bool begun = false;
        for (int attempt = 0; attempt < 3 && !begun; ++attempt) {
            ASSERT_TRUE(input.click(start));
            begun =
                QTest::qWaitFor([&] { return viewFrame(session, QStringLiteral("Screen Recording")) != panel; }, 3000);
        }
        ASSERT_TRUE(begun) << "Start Recording did not start";
        // Out of the way, in a corner no window of the recorder takes.
        ASSERT_TRUE(input.moveTo(QPointF(4, 596)));

        // The countdown, the portal's cast, then the segment grows. Every
        // window of the recorder shown meanwhile (the controls, the
        // countdown card, the card that waits for the cast) is looked for
        // in the frames.
        QList<QRect> ownPlaces{*panel};
        bool countdownKept = false, startingKept = false;
        const bool written = QTest::qWaitFor(
            [&] {
                for (const QJsonObject &view : programViews(session, app.processId())) {
                    const QString name = view.value(QLatin1String("name")).toString();
                    if (!countdownKept && name.startsWith(QLatin1String("Get Ready")))
                        keepScreen(session, QStringLiteral("wayland-countdown-%1").arg(c.drag ? 1 : 0)),
                            countdownKept = true;
                    if (!startingKept && name.startsWith(QLatin1String("Starting")))
                        keepScreen(session, QStringLiteral("wayland-starting-%1").arg(c.drag ? 1 : 0)),
                            startingKept = true;
                    if (beforeStart.contains(view.value(QLatin1String("id")).toInteger())) continue;
                    const QRect at = viewRect(view);
                    if (!at.isEmpty() && !ownPlaces.contains(at)) ownPlaces << at;
                }
                return totalSize(newFiles()) > 1000; // a still screen makes small fragments
            },
            30000);
        if (!written) keepScreen(session, QStringLiteral("wayland-nothing-written"));
        ASSERT_TRUE(written) << "no recording was written";
        const qint64 early = totalSize(newFiles());
        QElapsedTimer sinceWritten;
        sinceWritten.start();
        // The compositor places every window there: none of the recorder's may
        // be over the area, or it is in the video.
        if (c.drag) {
            for (const QJsonObject &view : programViews(session, app.processId())) {
                if (earlierViews.contains(view.value(QLatin1String("id")).toInteger())) continue;
                const QRect at = viewRect(view);
                EXPECT_FALSE(at.intersects(*c.drag))
                    << "a window of the recorder over the area: "
                    << qPrintable(view.value(QLatin1String("name")).toString()) << " at "
                    << qPrintable(
                           QStringLiteral("%1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()));
            }
        }
        // More than the half second the file must play, however soon it began.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return totalSize(newFiles()) > early && sinceWritten.elapsed() > 1500; }, 20000));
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

        // No frame, from the first on, shows a window of the recorder: the
        // places they stood hold the output's own colour.
        const QPoint origin = c.drag ? c.drag->topLeft() : QPoint(0, 0);
        const QList<QByteArray> wh = c.size.split(',');
        const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
        QString file;
        for (const QString &f : newFiles())
            if (run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=width,height", "-of", "csv=p=0", f})
                    .startsWith(c.size))
                file = f;
        const std::vector<QImage> decoded = frames(file, size);
        EXPECT_GE(decoded.size(), 10u);
        const QColor background(0x33, 0x66, 0xcc);
        for (size_t i = 0; i < decoded.size(); ++i) {
            int worst = 0;
            QRect where;
            for (const QRect &place : ownPlaces) {
                const QRect inside = place.translated(-origin).intersected(decoded[i].rect());
                int off = 0;
                for (int y = inside.top(); y <= inside.bottom(); ++y)
                    for (int x = inside.left(); x <= inside.right(); ++x) {
                        // The pointer, drawn by the compositor.
                        if (QRect(0, 556, 44, 44).contains(QPoint(x, y) + origin)) continue;
                        const QColor got = decoded[i].pixelColor(x, y);
                        off += std::abs(got.red() - background.red()) > 40 ||
                               std::abs(got.green() - background.green()) > 40 ||
                               std::abs(got.blue() - background.blue()) > 40;
                    }
                if (off > worst) {
                    worst = off;
                    where = inside;
                }
            }
            if (worst > 0) {
                const QString keep = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/recording");
                QDir().mkpath(keep);
                decoded[i].save(keep + QStringLiteral("/wayland-own-window-frame-%1.png").arg(c.drag ? 1 : 0));
                ADD_FAILURE() << "frame " << i << " shows " << worst << " pixels of a window of the recorder at "
                              << where.x() << "," << where.y() << " " << where.width() << "x" << where.height()
                              << ", kept in " << keep.toStdString();
                break;
            }
        }
        // The recorder is done once it shows what it saved.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return viewFrame(session, QStringLiteral("Recording Saved")).has_value(); }, 60000));
    }
    // The portal asked which screen once; the second recording's token answered for the user.
    EXPECT_EQ(session.screenCastQuestions(), 1);
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}

namespace {

struct CastStreamEntry {
    uint node = 0;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const CastStreamEntry &entry) {
    argument.beginStructure();
    argument << entry.node << entry.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, CastStreamEntry &entry) {
    argument.beginStructure();
    argument >> entry.node >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(CastStreamEntry)

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A desktop portal that casts windows, as GNOME's and KDE's do, on a bus of
// its own: asked for a window, it has the real (wlroots) portal cast the
// output and hands that stream on as the window's, so real frames flow. It
// answers from a thread of its own, as a portal in another process would
// (the recorder waits for some answers without running its event loop).
// Asked for a screen, it hands the stream on as the screen's; its chooser can
// be left open a while, as GNOME's is while the user picks.
class StandInWindowCastPortal : public QDBusVirtualObject {
  public:
    StandInWindowCastPortal(QDBusConnection bus, QDBusConnection realBus) : bus_(bus), real_(realBus) {
        qDBusRegisterMetaType<CastStreamEntry>();
        qDBusRegisterMetaType<QList<CastStreamEntry>>();
    }
    ~StandInWindowCastPortal() override {
        thread_.quit();
        thread_.wait();
        cast_.reset();
        bus_.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
        bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    bool publish() {
        const bool published = bus_.registerVirtualObject(kPortalPath, this, QDBusConnection::SubPath) &&
                               bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        moveToThread(&thread_);
        context_.moveToThread(&thread_);
        thread_.start();
        return published;
    }

    // What SelectSources asked (types, restore token), and the tokens Start gave.
    QList<uint> askedTypes() const {
        QMutexLocker lock(&mutex_);
        return askedTypes_;
    }
    QStringList offeredTokens() const {
        QMutexLocker lock(&mutex_);
        return offeredTokens_;
    }
    QStringList givenTokens() const {
        QMutexLocker lock(&mutex_);
        return givenTokens_;
    }
    // How long its chooser stays open before the user's choice (Start's answer).
    void setChooserOpen(int ms) { chooserMs_ = ms; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        QMetaObject::invokeMethod(
            &context_, [this, message] { process(message); }, Qt::QueuedConnection);
        return true;
    }

  private:
    static QString senderPart(QString service) { return service.mid(1).replace(QLatin1Char('.'), QLatin1Char('_')); }
    void respond(const QString &request, uint response, const QVariantMap &results) {
        QMetaObject::invokeMethod(
            &context_,
            [this, request, response, results] {
                QDBusMessage signal = QDBusMessage::createSignal(
                    request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
                signal << response << results;
                bus_.send(signal);
            },
            Qt::QueuedConnection);
    }
    void process(const QDBusMessage &message) {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QString name = args.value(1).toString();
            uint value = 0;
            if (name == QLatin1String("AvailableSourceTypes"))
                value = tessaron::platform::PortalScreenCast::monitor | tessaron::platform::PortalScreenCast::window;
            else if (name == QLatin1String("AvailableCursorModes"))
                value = realCaps_ ? realCaps_->cursorModes : 0;
            else if (name == QLatin1String("version"))
                value = realCaps_ ? realCaps_->version : 4;
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")) {
            cast_.reset();
            bus_.send(message.createReply());
            return;
        }
        if (member == QLatin1String("OpenPipeWireRemote")) {
            const int fd = cast_ ? cast_->openPipeWireRemote() : -1;
            QDBusUnixFileDescriptor descriptor(fd);
            if (fd >= 0) ::close(fd);
            bus_.send(message.createReply(QVariant::fromValue(descriptor)));
            return;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
        const QString request = kPortalPath + QStringLiteral("/request/") + senderPart(message.service()) +
                                QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (member == QLatin1String("CreateSession")) {
            realCaps_ = tessaron::platform::PortalScreenCast::capabilities(real_);
            const QString session = kPortalPath + QStringLiteral("/session/") + senderPart(message.service()) +
                                    QLatin1Char('/') + options.value(QStringLiteral("session_handle_token")).toString();
            respond(request, 0, {{QStringLiteral("session_handle"), session}});
        } else if (member == QLatin1String("SelectSources")) {
            QMutexLocker lock(&mutex_);
            askedTypes_ << options.value(QStringLiteral("types")).toUInt();
            offeredTokens_ << options.value(QStringLiteral("restore_token")).toString();
            respond(request, 0, {});
        } else if (member == QLatin1String("Start")) {
            if (const int open = chooserMs_.load(); open > 0) {
                QTimer::singleShot(open, &context_, [this, request] { startCast(request); });
                return;
            }
            startCast(request);
        } else {
            respond(request, 2, {});
        }
    }

    void startCast(const QString &request) {
        // The window the user picked in the portal's list (the output, here), or the output itself.
        uint type = tessaron::platform::PortalScreenCast::window;
        {
            QMutexLocker lock(&mutex_);
            if (!askedTypes_.isEmpty()) type = askedTypes_.back();
        }
        cast_ = std::make_unique<tessaron::platform::PortalScreenCast>(real_);
        auto *cast = cast_.get();
        QObject::connect(cast, &tessaron::platform::PortalScreenCast::failed, &context_,
                         [this, request] { respond(request, 2, {}); });
        QObject::connect(cast, &tessaron::platform::PortalScreenCast::started, &context_, [this, request, cast, type] {
            QVariantMap properties;
            properties.insert(QStringLiteral("source_type"), type);
            const QList<CastStreamEntry> streams{{cast->streams().front().node, properties}};
            const QString token = QStringLiteral("window-") + QUuid::createUuid().toString(QUuid::Id128);
            {
                QMutexLocker lock(&mutex_);
                givenTokens_ << token;
            }
            respond(
                request, 0,
                {{QStringLiteral("streams"), QVariant::fromValue(streams)}, {QStringLiteral("restore_token"), token}});
        });
        cast->start(tessaron::platform::PortalScreenCast::monitor, false);
    }

    QDBusConnection bus_;
    QDBusConnection real_;
    QThread thread_;
    QObject context_;
    mutable QMutex mutex_;
    QList<uint> askedTypes_;
    QStringList offeredTokens_;
    QStringList givenTokens_;
    std::optional<tessaron::platform::PortalScreenCast::Capabilities> realCaps_;
    std::unique_ptr<tessaron::platform::PortalScreenCast> cast_;
    std::atomic<int> chooserMs_{0};
};

} // namespace

// A window recording where the portal casts windows: the portal is asked for
// a window (never a screen), the window's token is kept apart from the
// screen's, and the video is the stream's picture at the stream's size.
// The workspace, hidden as the recording chooser opens, is not in the
// chooser's still of the screen: where it stood the output's own colour
// shows, darkened as the chooser darkens everything.
TEST(WaylandRecorder, TheChoosersStillNoLongerHoldsTheWorkspaceItHid) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    tessaron::testing::WaylandInput input(session.waylandDisplay());
    ASSERT_TRUE(input.start()) << qPrintable(input.error());
    QTemporaryDir user;
    const QString home = user.path();
    QDir().mkpath(home + QStringLiteral("/config/Tessaron"));
    {
        QFile defaults(home + QStringLiteral("/config/Tessaron/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("{\"corvane.welcomeShown\": true, \"tessaron.selection.accessibilityTold\": true, "
                       "\"tessaron.interfaceLanguage\": \"en\"}\n");
    }
    QProcessEnvironment env = session.clientEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {QStringLiteral("--videos")});
    ASSERT_TRUE(app.waitForStarted());
    // The workspace: the program's largest window, painted.
    QRect workspace;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QJsonObject &view : programViews(session, app.processId()))
                if (const QRect r = viewRect(view); r.width() >= 400 && r.height() >= 300) workspace = r;
            return !workspace.isEmpty();
        },
        30000))
        << "the workspace never showed";
    QTest::qWait(2000);
    // Light where the workspace is: its pixels, not the output's blue.
    const auto lightShare = [&](const QImage &shot) {
        // Below the chooser's hint, inside the window's frame.
        const QRect inside = workspace.adjusted(20, 20, -20, -20).intersected(QRect(0, 140, 800, 460));
        qint64 light = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) light += qGray(shot.pixel(x, y)) > 100;
        return inside.isEmpty() ? 0.0 : double(light) / double(inside.width() * inside.height());
    };
    const QString path = home + QStringLiteral("/screen.png");
    const auto screen = [&] {
        QProcess grim;
        grim.setProcessEnvironment(session.clientEnvironment());
        grim.start(QStringLiteral("grim"), {path});
        grim.waitForFinished(15000);
        return QImage(path);
    };
    const QImage before = screen();
    ASSERT_FALSE(before.isNull());
    ASSERT_GT(lightShare(before), 0.5) << "the workspace is not light where it stands";

    QProcess command;
    command.setProcessEnvironment(env);
    command.start(program, {QStringLiteral("--record")});
    ASSERT_TRUE(command.waitForFinished(15000) && command.exitCode() == 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewFrame(session, {}).has_value(); }, 30000)) << "no chooser";
    QTest::qWait(1500);
    const QImage chooser = screen();
    ASSERT_FALSE(chooser.isNull());
    keepScreen(session, QStringLiteral("wayland-chooser-after-workspace"));
    EXPECT_LT(lightShare(chooser), 0.05) << "the chooser's still holds the hidden workspace";
    ASSERT_TRUE(input.tap(QStringLiteral("Escape")));
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
    app.waitForFinished(5000);
}

TEST(WaylandWindowRecording, AWindowIsAskedOfThePortalAndRecordedAtItsStreamsSize) {
    PaintedWaylandSession painted(QSize(640, 480));
    if (!painted.ready()) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted.skipReason());
    tessaron::testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // The recorder's session bus is the stand-in's (each test runs in a process of its own).
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    const QDBusConnection real =
        QDBusConnection::connectToBus(painted.session().busAddress(), QStringLiteral("real-portal"));
    StandInWindowCastPortal portal(bus.connect(QStringLiteral("stand-in-portal")), real);
    ASSERT_TRUE(portal.publish());
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    tessaron::platform::UserDefaults &defaults = tessaron::platform::UserDefaults::standard();
    tessaron::platform::storeScreenCastToken(tessaron::platform::PortalScreenCast::monitor,
                                             QStringLiteral("the-screens-token"), defaults);

    QTemporaryDir dir;
    const auto recordOnce = [&](const QString &name) -> QString {
        CapturePlan plan;
        plan.source = CapturePlan::Source::window;
        plan.fps = 30;
        plan.clicks = false;
        plan.cursor = false;
        const QString path = dir.filePath(name);
        auto session = tessaron::makePortalRecordingSession(plan);
        bool started = false, stopped = false;
        std::exception_ptr error;
        session->start(path, [&](std::exception_ptr e) {
            error = e;
            started = true;
        });
        if (!QTest::qWaitFor([&] { return started; }, kStartMs)) {
            ADD_FAILURE() << "no start; asked " << portal.askedTypes().size() << " times";
            return {};
        }
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "the start failed: " << e.what();
            }
            return {};
        }
        if (!QTest::qWaitFor([&] { return session->recordedDuration() >= 1.0; }, 20000)) return {};
        session->stop([&](std::exception_ptr e) {
            error = e;
            stopped = true;
        });
        if (!QTest::qWaitFor([&] { return stopped; }, kStartMs) || error) return {};
        return path;
    };

    const QString first = recordOnce(QStringLiteral("window-1.mp4"));
    ASSERT_FALSE(first.isEmpty()) << "the window recording did not start or finish";
    ASSERT_EQ(portal.askedTypes(), QList<uint>{tessaron::platform::PortalScreenCast::window});
    // No screen's token is offered for a window.
    EXPECT_EQ(portal.offeredTokens().value(0), QString());
    ASSERT_EQ(portal.givenTokens().size(), 1);
    EXPECT_EQ(tessaron::platform::storedScreenCastToken(tessaron::platform::PortalScreenCast::window, defaults),
              portal.givenTokens().value(0));
    EXPECT_EQ(tessaron::platform::storedScreenCastToken(tessaron::platform::PortalScreenCast::monitor, defaults),
              QStringLiteral("the-screens-token"));

    // The stream's own size (the output, here), uncut: the painter's pattern from the corner.
    const QByteArray size = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "stream=width,height", "-of", "csv=p=0", first})
                                .trimmed();
    EXPECT_EQ(size, QByteArray("640,480"));
    const std::vector<QImage> decoded = frames(first, QSize(640, 480));
    ASSERT_FALSE(decoded.empty());
    EXPECT_LT(patternError(decoded.back(), QPoint(0, 0), 200), 16);

    // The next window recording offers the window's token, not the screen's.
    ASSERT_FALSE(recordOnce(QStringLiteral("window-2.mp4")).isEmpty());
    ASSERT_EQ(portal.offeredTokens().size(), 2);
    EXPECT_EQ(portal.offeredTokens().value(1), portal.givenTokens().value(0));
}

// The time the desktop's chooser is open, asked before the countdown, is no
// part of the recording: a display recording stopped two seconds after its
// first frame lasts two seconds, though the chooser was open for three and
// the countdown took one more.
TEST(WaylandRecordingLength, ARecordingLastsFromItsFirstFrameNotFromTheChooser) {
    PaintedWaylandSession painted(QSize(640, 480));
    if (!painted.ready()) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted.skipReason());
    tessaron::testing::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    const QDBusConnection real =
        QDBusConnection::connectToBus(painted.session().busAddress(), QStringLiteral("real-portal"));
    StandInWindowCastPortal portal(bus.connect(QStringLiteral("stand-in-portal")), real);
    portal.setChooserOpen(3000);
    ASSERT_TRUE(portal.publish());
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());

    // As the recorder starts: the desktop's question, then the countdown, then the segment.
    bool prepared = false;
    std::exception_ptr error;
    tessaron::preparePortalCapture(false, false, [&](std::exception_ptr e) {
        error = e;
        prepared = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared; }, kStartMs)) << "the desktop never answered";
    ASSERT_FALSE(error) << "the desktop's answer was a refusal or failure";
    QTest::qWait(1000);

    CapturePlan plan;
    plan.area = plan.screenArea = QRect(0, 0, 640, 480);
    plan.size = QSize(640, 480);
    plan.clicks = false;
    plan.cursor = false;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("length.mp4"));
    auto session = tessaron::makePortalRecordingSession(plan);
    bool started = false, stopped = false;
    session->start(path, [&](std::exception_ptr e) {
        error = e;
        started = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kStartMs));
    ASSERT_FALSE(error) << "the segment did not start";
    EXPECT_EQ(portal.askedTypes(), QList<uint>{tessaron::platform::PortalScreenCast::monitor}) << "asked twice";
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);
    const double held = clock.nsecsElapsed() / 1e9;
    session->stop([&](std::exception_ptr e) {
        error = e;
        stopped = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, kStartMs));
    ASSERT_FALSE(error);
    const std::vector<double> times = frameTimes(path);
    ASSERT_GE(times.size(), 2u);
    EXPECT_LT(times.front(), 0.1);
    // The stop's own halt may add a frame or two; the chooser's three seconds would show.
    EXPECT_NEAR(times.back(), held, 0.4) << "held " << held << " s";
    EXPECT_NEAR(session->recordedDuration(), times.back() + 1.0 / plan.fps, 0.05);
}

// PipeWire ends in the middle of a recording, as when it crashes: the
// recorder hears a sentence that names what ended, and the file keeps every
// frame that reached it until then.
class WaylandRecordingEnds : public ::testing::TestWithParam<tessaron::testing::Desktop> {};

INSTANTIATE_TEST_SUITE_P(, WaylandRecordingEnds,
                         ::testing::Values(tessaron::testing::Desktop::sway, tessaron::testing::Desktop::gnome),
                         [](const ::testing::TestParamInfo<tessaron::testing::Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });

TEST_P(WaylandRecordingEnds, WhenPipeWireEndsWhatCameBeforeIsKept) {
    std::string other;
    if (!firstDesktopOfTheProcess(GetParam(), &other)) GTEST_SKIP() << other;
    PaintedWaylandSession painted(QSize(640, 480), GetParam());
    if (!painted.ready()) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted.skipReason());
    qputenv("DBUS_SESSION_BUS_ADDRESS", painted.session().busAddress().toUtf8());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ended.mp4"));
    CapturePlan plan;
    plan.area = QRect(0, 0, 640, 480);
    plan.screenArea = plan.area;
    plan.size = QSize(640, 480);
    plan.cursor = false;
    plan.clicks = false;
    auto session = tessaron::makePortalRecordingSession(plan);
    QString reason;
    session->unexpectedStop = [&](const QString &r) { reason = r; };
    bool started = false, stopped = false;
    std::exception_ptr error;
    const QImage before = painted.session().still();
    session->start(path, [&](std::exception_ptr e) {
        error = e;
        started = true;
    });
    (void)painted.session().answer(before, WaylandSession::Answer::share, [&] { return started; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kStartMs));
    ASSERT_FALSE(error) << "the recording did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->recordedDuration() >= 2.0; }, 20000));
    ASSERT_TRUE(painted.session().crash(QStringLiteral("pipewire")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reason.isEmpty(); }, 15000)) << "the recorder did not hear of it";
    const double received = session->recordedDuration();
    // GNOME's compositor ends its cast with its PipeWire: the desktop ended
    // the sharing, and says so first.
    if (GetParam() == tessaron::testing::Desktop::gnome &&
        reason != tessaron::L10n::video(tessaron::VideoUIKey::error_streamEnded))
        EXPECT_EQ(reason, tessaron::L10n::video(tessaron::VideoUIKey::error_castClosed));
    else
        EXPECT_EQ(reason, tessaron::L10n::video(tessaron::VideoUIKey::error_streamEnded));
    session->stop([&](std::exception_ptr e) {
        error = e;
        stopped = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, kStartMs));
    EXPECT_FALSE(error) << "what was recorded could not be finished";
    const std::vector<double> times = frameTimes(path);
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.back() + 1.0 / 30, received - 0.05)
        << "the file ends at " << times.back() << " s of the " << received << " s received";
}

// On GNOME a window is picked in the desktop's own chooser, at the keyboard
// as a user picks it: the recording is the window's, at the window's size
// and from its corner, not the screen with the window in a corner of it.
TEST(WaylandWindowRecording, OnGnomeAWindowPickedInTheChooserIsRecordedAtItsSize) {
    const QSize screen(1024, 768), window(500, 360);
    WaylandSession session(screen, QColor(0x33, 0x66, 0xcc), tessaron::testing::Desktop::gnome);
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    QProcess painter;
    QProcessEnvironment env = session.clientEnvironment();
    // Its edges are its pattern's: no decoration of its own.
    env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    painter.setProcessEnvironment(env);
    painter.start(QStringLiteral(TESSARON_WAYLAND_PAINTER),
                  {QStringLiteral("--window"), QStringLiteral("%1x%2").arg(window.width()).arg(window.height())});
    ASSERT_TRUE(painter.waitForStarted(5000));
    const auto kill = qScopeGuard([&] {
        painter.kill();
        painter.waitForFinished(5000);
    });
    // Where the desktop put it: the pattern's first rows found on the screen.
    std::optional<QPoint> corner;
    QImage before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            before = session.still();
            for (int y = 0; !before.isNull() && y + 8 < before.height() && !corner; ++y)
                for (int x = 0; x + 8 < before.width() && !corner; ++x) {
                    bool same = true;
                    for (int dy = 0; dy < 8 && same; dy += 7)
                        for (int dx = 0; dx < 8 && same; dx += 7)
                            same = (before.pixel(x + dx, y + dy) & 0xffffff) ==
                                   (tessaron::testing::paintedPattern(dx, dy) & 0xffffff);
                    if (same) corner = QPoint(x, y);
                }
            return corner.has_value();
        },
        20000))
        << "the painter's window is not on the screen";
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());

    CapturePlan plan;
    plan.source = CapturePlan::Source::window;
    plan.fps = 30;
    plan.clicks = false;
    plan.cursor = false;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.mp4"));
    auto recording = tessaron::makePortalRecordingSession(plan);
    bool started = false, stopped = false;
    std::exception_ptr error;
    recording->start(path, [&](std::exception_ptr e) {
        error = e;
        started = true;
    });
    // The chooser lists the one window: picked and shared by keys.
    ASSERT_TRUE(session.answer(before, WaylandSession::Answer::share, [&] { return started; })) << "no chooser came";
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kStartMs)) << "no start after the choice";
    ASSERT_FALSE(error) << "the window recording did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording->recordedDuration() >= 1.0; }, 20000));
    recording->stop([&](std::exception_ptr e) {
        error = e;
        stopped = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, kStartMs));
    ASSERT_FALSE(error);
    const QByteArray size = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "stream=width,height", "-of", "csv=p=0", path})
                                .trimmed();
    EXPECT_EQ(size, QByteArray::number(window.width()) + ',' + QByteArray::number(window.height()));
    const std::vector<QImage> decoded = frames(path, window);
    ASSERT_FALSE(decoded.empty());
    // The window's own pixels from its corner.
    EXPECT_LT(patternError(decoded.back(), QPoint(0, 0), window.height() / 2 - 20), 16);
}
