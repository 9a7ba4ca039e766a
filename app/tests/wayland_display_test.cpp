// The application in a Wayland session: a headless sway with the desktop
// portals, the real program started as a desktop shortcut would start it,
// and a pointer and keyboard of the test's own on the compositor's seat.
#include "app/tests/accessible_tree.h"

#include "tests/support/overlay_toolbar.h"
#include "tests/support/processes.h"
#include "tests/support/stand_in_portal.h"
#include "platform/user_defaults.h"
#include "tests/support/wayland_input.h"
#include "tests/support/wayland_session.h"
#include "tests/support/wayland_shim_path.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

using tessaron::testing::allowCoreDumps;
using tessaron::testing::printCoreStacks;
using tessaron::testing::printStacks;
using tessaron::testing::PrivateBus;
using tessaron::testing::StandInShortcutsPortal;
using tessaron::testing::toolbarBelow;
using tessaron::testing::WaylandInput;
using tessaron::testing::WaylandSession;

namespace {

// True as soon as the condition holds: a second look could miss a state
// that was there (and leave what the first look found behind).
template <typename Pred> bool waitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (pred()) return true;
        if (t.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

// The selection toolbar drawn over `before`: the rows where many pixels
// turned dark (a blinking text cursor is one column).
QRect toolbarDrawn(const QImage &before, const QImage &now) {
    QRect toolbar;
    if (now.size() != before.size()) return toolbar;
    for (int y = 0; y < now.height(); ++y) {
        QRect row;
        int dark = 0;
        for (int x = 0; x < now.width(); ++x)
            if (qGray(now.pixel(x, y)) < 70 && qGray(before.pixel(x, y)) >= 70) {
                ++dark;
                row |= QRect(x, y, 1, 1);
            }
        if (dark >= 40) toolbar |= row;
    }
    return toolbar;
}

// The compositor's windows (views of a client), wherever they are in its tree.
void collectViews(const QJsonObject &node, QList<QJsonObject> &views) {
    if (node.contains(QLatin1String("pid"))) views << node;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

QList<QJsonObject> views(const WaylandSession &session) {
    QList<QJsonObject> list;
    collectViews(session.tree(), list);
    return list;
}

bool anyFocused(const QJsonObject &node) {
    if (node.value(QLatin1String("focused")).toBool()) return true;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (anyFocused(child.toObject())) return true;
    return false;
}

// Whether a layer surface holds the keyboard: sway then calls no window or
// workspace of its tree focused.
bool keyboardOnALayer(const WaylandSession &session) {
    const QJsonObject tree = session.tree();
    return !tree.isEmpty() && !anyFocused(tree);
}

// The workspace each view of process `pid` stands on, by the view's title
// ("__i3_scratch" for the scratchpad), and whether it floats there.
struct Standing {
    QString workspace;
    bool floating = false;
    QJsonObject view;
};
void collectStandings(const QJsonObject &node, qint64 pid, const QString &workspace, bool floating,
                      QHash<QString, Standing> &out) {
    const QString here = node.value(QLatin1String("type")).toString() == QLatin1String("workspace")
                             ? node.value(QLatin1String("name")).toString()
                             : workspace;
    if (node.value(QLatin1String("pid")).toInteger() == pid)
        out.insert(node.value(QLatin1String("name")).toString(), {here, floating, node});
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectStandings(child.toObject(), pid, here, std::strcmp(children, "floating_nodes") == 0, out);
}
QHash<QString, Standing> standings(const WaylandSession &session, qint64 pid) {
    QHash<QString, Standing> out;
    collectStandings(session.tree(), pid, QString(), false, out);
    return out;
}

// The workspace the first output shows.
QString shownWorkspace(const WaylandSession &session) {
    for (const QJsonValue &output : session.tree().value(QLatin1String("nodes")).toArray()) {
        const QJsonObject o = output.toObject();
        if (o.value(QLatin1String("name")).toString() != QLatin1String("__i3"))
            return o.value(QLatin1String("current_workspace")).toString();
    }
    return {};
}

QRect rectOf(const QJsonObject &node) {
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

// The compositor's windows as a line each, for a failure's message.
QString describeViews(const WaylandSession &session) {
    QStringList lines;
    for (const QJsonObject &v : views(session)) {
        const QRect r = rectOf(v);
        lines << QStringLiteral("%1 at %2,%3 %4x%5 fullscreen %6%7")
                     .arg(v.value(QLatin1String("name")).toString())
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height())
                     .arg(v.value(QLatin1String("fullscreen_mode")).toInt())
                     .arg(v.value(QLatin1String("focused")).toBool() ? QStringLiteral(" focused") : QString());
    }
    return lines.isEmpty() ? QStringLiteral("no windows") : lines.join(QStringLiteral("; "));
}

// Pixels of `actual` that differ from `expected` by more than a rounding step.
int differingPixels(const QImage &actual, const QImage &expected) {
    if (actual.size() != expected.size()) return actual.width() * actual.height() + 1;
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2)
                ++off;
        }
    return off;
}

// A desktop of its own with the program running in it as a user's would: a
// fresh home, the session's bus and compositor, input through the seat.
class WaylandCapture : public ::testing::Test {
  protected:
    // False (the test skips with the reason) where the session cannot start.
    bool startDesktop(QSize output = QSize(800, 600), bool allowStills = true) {
        steps_.start();
        session_ = std::make_unique<WaylandSession>(output);
        if (!session_->start()) {
            skipReason_ = session_->skipReason();
            return false;
        }
        step("the desktop is up");
        if (!session_->allowStills(allowStills)) {
            skipReason_ = QStringLiteral("the permission store refused");
            return false;
        }
        // Made before any client, so that each finds the seat with its devices.
        input_ = std::make_unique<WaylandInput>(session_->waylandDisplay());
        if (!input_->start()) {
            skipReason_ = QStringLiteral("no input: ") + input_->error();
            return false;
        }
        input_->setLayout(session_->layout());
        return true;
    }

    // Changes the outputs as a user's display settings would, and waits
    // until the compositor lays them out so.
    void arrangeOutputs(const QStringList &commands, int count) {
        for (const QString &command : commands) ASSERT_TRUE(session_->command(command)) << qPrintable(command);
        ASSERT_TRUE(waitFor([&] { return session_->outputs().size() == count; }, 10000));
        input_->setLayout(session_->layout());
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = session_->clientEnvironment();
        // The program's own temporary folder is the suite's, where what it leaves is seen.
        env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
        for (const char *sub : {"config", "data", "cache", "state", "Pictures"})
            QDir(home_.path()).mkpath(QString::fromLatin1(sub));
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_PICTURES_DIR"), home_.filePath(QStringLiteral("Pictures")));
        // The compositor's socket, as sway gives it to the programs of its session.
        env.insert(QStringLiteral("SWAYSOCK"), session_->ipcSocket());
        // A desktop whose portal is a stand-in on a bus of its own (or has
        // none), and no screen copy of the compositor's, so that its stills
        // are that portal's too.
        if (!busOverride_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busOverride_);
        // Globals hidden on the desktop's own portal hide the screen copy too:
        // such a desktop's stills are its portal's.
        if (!busOverride_.isEmpty() || !hiddenGlobals_.isEmpty())
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TESSARON_NO_SCREENCOPY_SHIM));
        if (!libraryPath_.isEmpty()) env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath_);
        if (!hiddenGlobals_.isEmpty()) env.insert(QStringLiteral("TESSARON_HIDDEN_GLOBALS"), hiddenGlobals_);
        return env;
    }

    // The first view whose name starts with `prefix`, once the compositor shows one.
    std::optional<QJsonObject> waitForView(const QString &prefix, int ms = 20000) const {
        std::optional<QJsonObject> found;
        waitFor([&] { return (found = view(prefix)).has_value(); }, ms);
        return found;
    }

    // A step of a long test on the log, with the time it took: under load,
    // the slow one (the desktop's start, the program's, a wait of the
    // program's own) is told without another run.
    void step(const char *what) {
        const qint64 now = steps_.isValid() ? steps_.elapsed() : 0;
        std::fprintf(stderr, "[%7.1f s, step %6.1f s] %s\n", double(now) / 1000, double(now - lastStep_) / 1000, what);
        lastStep_ = now;
    }

    // The program still runs (no crash, no exit) a moment after `what`.
    void expectAlive(const char *what) {
        app_.waitForFinished(300);
        EXPECT_EQ(app_.state(), QProcess::Running)
            << what << ": the program ended (exit code " << app_.exitCode() << ", "
            << (app_.exitStatus() == QProcess::CrashExit ? "crash" : "exit") << ")";
        if (app_.state() != QProcess::Running && app_.exitStatus() == QProcess::CrashExit)
            printCoreStacks(program(), home_.path());
    }

    static QString program() { return QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"); }

    // Starts the program (its first copy) as a user who has seen its welcome:
    // without a tray there, it opens its workspace and nothing else.
    void startProgram(const QStringList &arguments = {}) {
        const QProcessEnvironment env = environment();
        tessaron::platform::UserDefaults defaults(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                                                  QStringLiteral("/Tessaron/defaults.json"));
        defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
        defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
        // Its language chosen already, the system's.
        defaults.setBool(QStringLiteral("tessaron.interfaceLanguage.migrated.v1"), true);
        // Its workspace window goes to a workspace of its own whenever it
        // maps, as a user's rule would keep it off the desktop being captured.
        session_->command(QStringLiteral("for_window [title=\"^Tessaron$\"] move to workspace 9"));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        // A crash leaves its core in the home, for the log.
        app_.setWorkingDirectory(home_.path());
        app_.setChildProcessModifier(allowCoreDumps);
        app_.start(program(), arguments);
        ASSERT_TRUE(app_.waitForStarted());
    }

    // `--record`, and the whole screen chosen in the recorder's overlay
    // (sent away with the workspace by its rule: brought back); `controls`
    // the recording's panel once it shows.
    void recordTheWholeScreen(std::optional<QJsonObject> &controls) {
        runCommand({QStringLiteral("--record")});
        std::optional<QJsonObject> overlay;
        const auto chooser = [&] {
            overlay.reset();
            for (const QJsonObject &v : views(*session_))
                if (v.value(QLatin1String("fullscreen_mode")).toInt() == 1) overlay = v;
            return overlay.has_value();
        };
        ASSERT_TRUE(waitFor(chooser, 20000)) << qPrintable(describeViews(*session_));
        const QString which = QStringLiteral("[con_id=%1] ").arg(overlay->value(QLatin1String("id")).toInteger());
        ASSERT_TRUE(session_->command(which + QStringLiteral("move to workspace 1")));
        ASSERT_TRUE(session_->command(QStringLiteral("workspace 1")));
        ASSERT_TRUE(session_->command(which + QStringLiteral("focus")));
        ASSERT_TRUE(waitFor([&] { return chooser() && overlay->value(QLatin1String("focused")).toBool(); }, 10000))
            << qPrintable(describeViews(*session_));
        ASSERT_TRUE(input_->tap(QStringLiteral("Return")));
        ASSERT_TRUE(waitFor(
            [&] { return !chooser() && (controls = view(QStringLiteral("Screen Recording"))).has_value(); }, 20000))
            << "no controls after the choice: " << qPrintable(viewList());
    }

    // Whether the program, started, shows a window within 30 s; where it
    // does not, its stacks go into the log.
    bool programShows() {
        if (waitFor([&] { return !views(*session_).isEmpty(); }, 30000)) return true;
        printStacks(app_.processId());
        expectAlive("a start that shows nothing");
        return false;
    }

    // A desktop shortcut's command, handed to the running copy.
    void runCommand(const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(program(), arguments);
        if (!second.waitForFinished(15000)) {
            // A hand-over that never ends: both copies' stacks, for the log.
            for (qint64 pid : {app_.processId(), second.processId()}) printStacks(pid);
        }
        ASSERT_TRUE(second.state() == QProcess::NotRunning);
        EXPECT_EQ(second.exitCode(), 0);
    }

    std::optional<QJsonObject> view(const QString &titlePrefix) const {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString().startsWith(titlePrefix)) return v;
        return std::nullopt;
    }

    // Whether an overlay dims the screen: each output's top left corner is
    // darker than on the screen before the last capture (`everywhere`), or
    // some output's is.
    bool overlayDrawn(bool everywhere = false) const {
        if (clear_.isNull()) return false;
        const QImage now = screen();
        const QRect layout = session_->layout();
        if (now.size() != clear_.size() || layout.isEmpty()) return false;
        const qreal k = qreal(now.width()) / layout.width();
        int dimmed = 0, outputs = 0;
        for (const WaylandSession::Output &output : session_->outputs()) {
            const QRect corner((QPointF(output.rect.topLeft() - layout.topLeft()) * k).toPoint(), QSize(16, 16));
            ++outputs;
            bool darker = true;
            for (int y = corner.top(); y <= corner.bottom() && darker; y += 3)
                for (int x = corner.left(); x <= corner.right() && darker; x += 3)
                    darker = qGray(now.pixel(x, y)) + 10 < qGray(clear_.pixel(x, y));
            if (darker) ++dimmed;
        }
        return everywhere ? dimmed == outputs : dimmed > 0;
    }

    // Keeps pictures for a failure's reader, outside the test's folders.
    QString keep(const QList<QImage> &images) const {
        const QString dir = QDir::tempPath() + QStringLiteral("/tessaron-wayland-failures");
        QDir().mkpath(dir);
        QStringList files;
        for (const QImage &image : images) {
            files << dir + QStringLiteral("/%1-%2.png")
                               // A table's row is named after a slash: a file of the folder all the same.
                               .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                        .replace(QLatin1Char('/'), QLatin1Char('-')))
                               .arg(files.size());
            image.save(files.last());
        }
        return QStringLiteral(" (pictures: ") + files.join(QStringLiteral(", ")) + QStringLiteral("; windows: ") +
               viewList() + QLatin1Char(')');
    }

    // What the compositor shows, for a failure's message.
    QString viewList() const {
        QStringList list;
        for (const QJsonObject &v : views(*session_)) {
            const QRect r = rectOf(v);
            list << QStringLiteral("\"%1\" %2,%3 %4x%5")
                        .arg(v.value(QLatin1String("name")).toString())
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height());
        }
        return list.join(QStringLiteral("; "));
    }

    // An overlay full screen on its output with the keyboard.
    bool overlayReady() const {
        const QList<WaylandSession::Output> outputs = session_->outputs();
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString().startsWith(QLatin1String("Tessaron capture")) &&
                v.value(QLatin1String("fullscreen_mode")).toInt() == 1 && v.value(QLatin1String("focused")).toBool())
                for (const WaylandSession::Output &output : outputs)
                    if (rectOf(v) == output.rect) return true;
        return false;
    }

    // The overlays covering an output each, full screen.
    int outputsCovered() const {
        int covered = 0;
        for (const WaylandSession::Output &output : session_->outputs())
            for (const QJsonObject &v : views(*session_))
                if (v.value(QLatin1String("name")).toString().startsWith(QLatin1String("Tessaron capture")) &&
                    rectOf(v) == output.rect && v.value(QLatin1String("fullscreen_mode")).toInt() == 1) {
                    ++covered;
                    break;
                }
        return covered;
    }

    // `tessaron --capture` from a running copy, until its overlay is up.
    void openOverlay() {
        // Up once it shows a window (or has shown an overlay before).
        ASSERT_TRUE(waitFor([&] { return !clear_.isNull() || !views(*session_).isEmpty(); }, 30000))
            << "the program shows nothing";
        // Out of the way: the compositor draws the pointer into every still.
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        // Gone from the screen, not only from the compositor's tree: a
        // closed window is drawn a moment longer, and the still would hold it.
        ASSERT_TRUE(waitFor([&] { return !overlayDrawn(); }, 20000)) << "the last overlay stays on the screen";
        clear_ = screen();
        runCommand({QStringLiteral("--capture")});
        ASSERT_TRUE(waitFor([&] { return overlayReady() && outputsCovered() == session_->outputs().size(); }, 20000))
            << "no focused full-screen overlay on each output: " << describeViews(*session_).toStdString();
        // Drawn on every output: only then does it take the pointer there.
        ASSERT_TRUE(waitFor([&] { return overlayDrawn(true); }, 20000)) << "an output shows no overlay";
    }

    QByteArray clientOutput(const QString &tool, const QStringList &arguments) const {
        QProcess process;
        process.setProcessEnvironment(session_->clientEnvironment());
        process.start(tool, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
        return process.readAllStandardOutput();
    }

    // What the clipboard holds in a format, read as another client reads it.
    QByteArray clipboard(const QString &mimeType) const {
        const QStringList types = QString::fromUtf8(clientOutput(QStringLiteral("wl-paste"), {QStringLiteral("-l")}))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!types.contains(mimeType)) return {};
        return clientOutput(QStringLiteral("wl-paste"), {QStringLiteral("-n"), QStringLiteral("-t"), mimeType});
    }

    // A window of another program showing `text` large on its own light
    // background; its place on the screen once it is painted.
    std::optional<QRect> showText(const QString &text, int points = 32) {
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        text_.setProcessEnvironment(env);
        text_.start(QStringLiteral("zenity"),
                    {QStringLiteral("--info"), QStringLiteral("--no-wrap"), QStringLiteral("--title"),
                     QStringLiteral("Known text"),
                     QStringLiteral("--text=<span font=\"%1\">%2</span>").arg(points).arg(text.toHtmlEscaped())});
        if (!text_.waitForStarted()) return std::nullopt;
        // Placed where it stays: a dialog is mapped first and may be sized
        // and centred again once its text is laid out, later under load.
        std::optional<QRect> place;
        QElapsedTimer held;
        waitFor(
            [&] {
                const auto v = view(QStringLiteral("Known text"));
                const std::optional<QRect> now = v ? std::optional<QRect>(rectOf(*v)) : std::nullopt;
                if (!now || now != place) {
                    place = now;
                    held.start();
                    return false;
                }
                return held.elapsed() >= 400;
            },
            20000);
        return place;
    }

    // The program's windows the compositor shows (not its pins, nor other programs' windows).
    QList<QJsonObject> shownProgramWindows() const {
        QList<QJsonObject> list;
        for (const QJsonObject &v : views(*session_)) {
            const QString name = v.value(QLatin1String("name")).toString();
            if (v.value(QLatin1String("visible")).toBool() &&
                v.value(QLatin1String("pid")).toInteger() == app_.processId() && !name.startsWith(QLatin1String("Pin")))
                list << v;
        }
        return list;
    }

    // Whether the program has mapped a window anywhere: its workspace window
    // maps on a workspace of its own, which the compositor calls not visible.
    bool programMapped() const {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("pid")).toInteger() == app_.processId() &&
                !v.value(QLatin1String("name")).toString().startsWith(QLatin1String("Pin")))
                return true;
        return false;
    }

    // Sends the program's own windows to the scratchpad, as a user clears
    // the desktop before a capture; waits for its workspace first.
    // The desktop's accessibility switched on, as its settings do.
    bool accessibilityOn() const {
        QDBusConnection bus = QDBusConnection::connectToBus(session_->busAddress(), QStringLiteral("a11y-on"));
        QDBusMessage set =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        const bool on = bus.call(set, QDBus::Block, 15000).type() == QDBusMessage::ReplyMessage;
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-on"));
        return on;
    }

    void clearProgramWindows() {
        if (!waitFor([&] { return programMapped(); }, 30000)) {
            std::fprintf(stderr, "the program maps no window within 30 s\n");
            printStacks(app_.processId());
        }
        hideProgramWindows();
    }

    bool hideProgramWindows() {
        const QList<QJsonObject> shown = shownProgramWindows();
        for (const QJsonObject &v : shown)
            session_->command(QStringLiteral("[con_id=%1] move scratchpad").arg(v.value(QLatin1String("id")).toInt()));
        return shown.isEmpty();
    }

    // The screen once two looks in a row agree with none of the program's
    // windows on it (the workspace may come back once more as it opens; a
    // passing message goes by itself).
    QImage settledScreen() {
        QImage last, now;
        waitFor(
            [&] {
                const bool clear = hideProgramWindows();
                now = screen();
                const bool same = clear && !now.isNull() && now == last;
                last = clear ? now : QImage();
                return same;
            },
            20000);
        return now;
    }

    // The words in a part of an image, as Tesseract reads them (bright text
    // on dark made dark on bright, enlarged): lower case, single spaces.
    QString readText(const QImage &image, const QRect &part) const {
        QImage text = image.copy(part).convertToFormat(QImage::Format_Grayscale8);
        if (qGray(text.pixel(0, 0)) < 128) text.invertPixels();
        text = text.scaled(text.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString file = home_.filePath(QStringLiteral("words.png"));
        if (!text.save(file)) return {};
        QProcess ocr;
        // One thread: on a loaded machine its threads only wait for each other.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        ocr.setProcessEnvironment(env);
        ocr.start(QStringLiteral("tesseract"),
                  {file, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("6")});
        if (!ocr.waitForFinished(30000)) return {};
        return QString::fromUtf8(ocr.readAllStandardOutput()).simplified().toLower();
    }

    // The words of the feedback panel low in the middle of the first
    // output (a dark rounded panel 72 px above its bottom edge); empty
    // while none shows there.
    QString feedbackText() const {
        const QImage shot = screen();
        if (shot.isNull()) return {};
        const int x = shot.width() / 2;
        const auto dark = [&](int px, int py) { return qGray(shot.pixel(px, py)) < 80; };
        // Below its words: its width there, then its height beside them.
        const int bottom = shot.height() - 72 - 4;
        if (!dark(x, bottom)) return {};
        int left = x, right = x;
        while (left > 0 && dark(left - 1, bottom)) --left;
        while (right + 1 < shot.width() && dark(right + 1, bottom)) ++right;
        int top = bottom;
        while (top > 0 && dark(left + 12, top - 1)) --top;
        if (right - left < 60 || bottom - top < 20) return {};
        return readText(shot, QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(6, 4, -6, -4));
    }

    // Whether what was read says `sentence`: its words, nearly all, as
    // Tesseract reads them (case and punctuation aside).
    static bool sameWords(const QString &read, const QString &sentence) {
        const auto words = [](const QString &text) {
            QString plain;
            for (const QChar c : text.toLower()) plain += c.isLetterOrNumber() ? c : QLatin1Char(' ');
            return plain.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        };
        const QStringList said = words(read), meant = words(sentence);
        if (meant.isEmpty()) return false;
        int found = 0;
        for (const QString &word : meant) found += said.contains(word) ? 1 : 0;
        return found * 10 >= meant.size() * 8;
    }

    QImage clipboardImage() const { return QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG"); }

    // The screen as another screenshot tool sees it.
    QImage screen() const {
        return QImage::fromData(clientOutput(QStringLiteral("grim"), {QStringLiteral("-")}), "PNG");
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(5000)) app_.kill();
            app_.waitForFinished(2000);
        }
        if (text_.state() != QProcess::NotRunning) {
            text_.kill();
            text_.waitForFinished(2000);
        }
        input_.reset();
        session_.reset();
    }

    std::unique_ptr<WaylandSession> session_;
    std::unique_ptr<WaylandInput> input_;
    QString skipReason_;
    QTemporaryDir home_;
    QProcess app_;
    QImage clear_; // the screen before the last capture
    QProcess text_;
    // A scrolling capture of a region started from the overlay's toolbar;
    // its panel comes to say `words` (as read off the screen, in lower case).
    void expectScrollingPanelSays(const QString &words);
    // A region of the overlay whose toolbar's Scrolling button was pressed:
    // the scrolling panel's place once it is drawn there (a layer surface
    // above the region, the compositor listing no window of it).
    std::optional<QRect> startScrolling();
    // Whether the scrolling panel is drawn at its place.
    bool scrollingPanelShown() const;
    // An automatic scrolling capture of `region` as a user runs one: dragged
    // in the overlay, Scrolling in its toolbar, Automatic in the panel at
    // `panel`, Done once it stopped at the bottom, then Copy in the result
    // window: the clipboard's image, and the region's last view.
    void scrollAutomatically(const QRect &region, const QRect &panel, QImage &stitched, QImage &last);

    // Regions copied from the overlay on outputs laid out by `commands`
    // (each given a fine background), against grim at each region's scale.
    void expectRegionsAtTheirOutputsScales(const QStringList &commands, int outputs,
                                           const QList<QPair<QRect, qreal>> &regions);

    // Whether a recording of the program's runs: its project says so once
    // its first segment has begun.
    bool recordingRuns() const {
        QDirIterator it(home_.path(), {QStringLiteral("project.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QJsonObject project = QJsonDocument::fromJson(file.readAll()).object();
            if (project.value(QLatin1String("phase")).toString() == QLatin1String("recording")) return true;
        }
        return false;
    }

    // A whole-screen recording started while the desktop's chooser is held
    // open for `holdMs` (none: it answers at once), with the keyboard in
    // another window; `layerShell` offered or hidden.
    void recordAfterTheChooser(bool layerShell, int holdMs);

    QString busOverride_;
    QString libraryPath_;   // searched first by the program's loader
    QString hiddenGlobals_; // the compositor's globals the program does not see, nor its screen copy
    QElapsedTimer steps_;   // since the desktop was asked for
    qint64 lastStep_ = 0;
};

// A colour like that of the capture's red frame and annotations.
bool reddish(QRgb c) {
    return qRed(c) > 160 && qGreen(c) < 110 && qBlue(c) < 110;
}

bool light(QRgb c) {
    return qGray(c) > 200;
}

// The Scrolling button of the toolbar found by toolbarBelow(): the first of
// its second row.
QPoint scrollingButton(const QRect &toolbar) {
    return toolbar.topLeft() + QPoint(19, 58);
}

// The region of the scrolling tests: low enough on an 800 x 600 output that
// the 540 x 244 panel fits above it, with the overlay's toolbar below it.
const QRect kScrollRegion(150, 260, 400, 200);
// Above the region, 8 px off it, its left edge at the region's.
const QRect kScrollPanel(150, 8, 540, 244);
// Its Cancel button, from its top left corner.
const QPoint kScrollCancel(330, 190);

bool WaylandCapture::scrollingPanelShown() const {
    const QImage shot = screen();
    if (shot.isNull()) return false;
    // The panel's background at its four corners' insides, over the blue desktop.
    for (const QPoint &inside :
         {kScrollPanel.topLeft() + QPoint(4, 4), kScrollPanel.topRight() + QPoint(-4, 4),
          kScrollPanel.bottomLeft() + QPoint(4, -4), kScrollPanel.bottomRight() + QPoint(-4, -4)})
        if (!light(shot.pixel(inside)) && qGray(shot.pixel(inside)) < 180) return false;
    // Nothing of it outside.
    return qBlue(shot.pixel(kScrollPanel.bottomLeft() + QPoint(0, 4))) > 150;
}

std::optional<QRect> WaylandCapture::startScrolling() {
    openOverlay();
    if (testing::Test::HasFatalFailure()) return std::nullopt;
    EXPECT_TRUE(input_->drag(kScrollRegion.topLeft(), kScrollRegion.bottomRight() + QPoint(1, 1)));
    std::optional<QRect> toolbar;
    waitFor([&] { return (toolbar = toolbarBelow(screen(), kScrollRegion)).has_value(); }, 20000);
    EXPECT_TRUE(toolbar) << "no toolbar under the selection" << qPrintable(keep({screen()}));
    if (!toolbar) return std::nullopt;
    EXPECT_TRUE(input_->click(scrollingButton(*toolbar)));
    if (!waitFor([&] { return !view(QStringLiteral("Tessaron capture")) && scrollingPanelShown(); }, 20000)) {
        ADD_FAILURE() << "no scrolling panel above the region" << qPrintable(keep({screen()}));
        return std::nullopt;
    }
    EXPECT_FALSE(view(QStringLiteral("Scrolling Capture")).has_value()) << qPrintable(viewList());
    return kScrollPanel;
}

void WaylandCapture::expectScrollingPanelSays(const QString &words) {
    const auto panel = startScrolling();
    ASSERT_TRUE(panel);
    QString said;
    EXPECT_TRUE(
        waitFor([&] { return (said = readText(screen(), panel->adjusted(10, 30, -10, -130))).contains(words); }, 60000))
        << qPrintable(said) << qPrintable(keep({screen()}));
}

#define START_DESKTOP(...)                                                                                             \
    if (!startDesktop(__VA_ARGS__)) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_)

} // namespace

TEST_F(WaylandCapture, ACommandLineCaptureCoversTheOutputWithTheOverlay) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    openOverlay();
}

// A region dragged with the pointer and copied with Ctrl+C: another client
// pasting it gets the pixels that were on the screen there.
TEST_F(WaylandCapture, ADraggedRegionIsCopiedWithTheScreensPixels) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    const std::optional<QRect> text = showText(QStringLiteral("Tessaron reads this"));
    ASSERT_TRUE(text) << "zenity showed no window";
    // Out of the way: the compositor draws the pointer into every still.
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    openOverlay();
    ASSERT_TRUE(input_->drag(QPointF(120, 90), QPointF(420, 330))) << qPrintable(input_->error());
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+c"))) << qPrintable(input_->error());
    QImage copied;
    ASSERT_TRUE(waitFor(
        [&] {
            copied = clipboardImage();
            return !copied.isNull();
        },
        20000))
        << "nothing on the clipboard";
    EXPECT_EQ(copied.size(), QSize(300, 240));
    EXPECT_EQ(differingPixels(copied, before.copy(120, 90, 300, 240)), 0) << qPrintable(keep({copied, before}));
}

// The overlay as a user meets it there: the hint names only the drag (no
// window click on Wayland); a tool picked from the toolbar draws; the copy
// holds the drawing over the screen's pixels.
TEST_F(WaylandCapture, TheOverlayAsksForADragAndItsToolsDrawIntoTheCopy) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    ASSERT_TRUE(showText(QStringLiteral("Tessaron reads this")));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    openOverlay();

    QString hint;
    EXPECT_TRUE(waitFor(
        [&] {
            hint = readText(screen(), QRect(0, 60, 800, 60));
            return !hint.isEmpty();
        },
        20000));
    EXPECT_EQ(hint, QStringLiteral("drag to select an area")) << qPrintable(keep({screen()}));

    const QRect selection(120, 90, 300, 240);
    ASSERT_TRUE(input_->drag(selection.topLeft(), selection.topLeft() + QPoint(300, 240)));
    std::optional<QRect> toolbar;
    ASSERT_TRUE(waitFor([&] { return (toolbar = toolbarBelow(screen(), selection)).has_value(); }, 20000))
        << "no toolbar under the selection";
    // The second tool of the first row: the rectangle.
    const QPoint rectangleTool = toolbar->topLeft() + QPoint(51, 19);
    ASSERT_TRUE(input_->click(rectangleTool));
    const QRect drawn(200, 130, 100, 60);
    ASSERT_TRUE(input_->drag(drawn.topLeft(), drawn.topLeft() + QPoint(100, 60)));
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+c")));
    QImage copied;
    ASSERT_TRUE(waitFor(
        [&] {
            copied = clipboardImage();
            return !copied.isNull();
        },
        20000))
        << "nothing on the clipboard";
    ASSERT_EQ(copied.size(), selection.size());
    // Red along the drawn frame, the screen's own pixels inside it and far from it.
    const QRect frame = drawn.translated(-selection.topLeft());
    int red = 0;
    for (int x = frame.left() + 10; x < frame.right() - 10; x += 5)
        if (reddish(copied.pixel(x, frame.top())) || reddish(copied.pixel(x, frame.top() + 1))) ++red;
    EXPECT_GE(red, 14) << "the rectangle's top edge is not in the copy";
    const QRect inside = frame.adjusted(8, 8, -8, -8);
    EXPECT_EQ(differingPixels(copied.copy(inside), before.copy(inside.translated(selection.topLeft()))), 0);
    const QRect away(0, 150, 300, 90);
    EXPECT_EQ(differingPixels(copied.copy(away), before.copy(away.translated(selection.topLeft()))), 0);
}

// The other ways out of the overlay there: Recognize Text reads the words of
// another program's window onto the clipboard; Save writes the region's
// pixels to the file named in the desktop's file chooser; Pin shows them in
// a window of their size.
TEST_F(WaylandCapture, ARegionIsReadSavedAndPinned) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    const std::optional<QRect> window = showText(QStringLiteral("Tessaron reads this"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    // The words, without the dialog's icon and button: from a little left of
    // where the text is drawn (the dialog lays its icon and text out anew
    // for its size), found as the first run of inked columns after the icon's.
    const int rowsTop = window->y() + 30, rowsBottom = window->y() + 100;
    const auto inked = [&](int x) {
        for (int y = rowsTop; y < rowsBottom; ++y)
            if (qGray(before.pixel(x, y)) < 180) return true;
        return false;
    };
    int textLeft = -1, runs = 0, gap = 0;
    for (int x = window->x() + 4; x < window->right() - 4 && textLeft < 0; ++x) {
        if (!inked(x)) {
            ++gap;
            continue;
        }
        // A new run after a gap wider than any between letters.
        if (runs == 0 || gap >= 12) ++runs;
        if (runs == 2) textLeft = x;
        gap = 0;
    }
    ASSERT_GT(textLeft, window->x()) << "no text found beside the icon" << qPrintable(keep({before}));
    const QRect words(textLeft - 6, window->y() + 30, window->right() - 10 - (textLeft - 6), 70);

    openOverlay();
    ASSERT_TRUE(input_->drag(words.topLeft(), words.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("super+r")));
    QString read;
    EXPECT_TRUE(waitFor(
        [&] {
            read = QString::fromUtf8(clipboard(QStringLiteral("text/plain"))).simplified();
            return !read.isEmpty();
        },
        60000))
        << "no recognised text on the clipboard";
    EXPECT_EQ(read, QStringLiteral("Tessaron reads this"));

    // The result window goes where the recognition window was.
    clearProgramWindows();
    const QImage screenNow = settledScreen();
    const QRect region(100, 80, 240, 180);
    openOverlay();
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+s")));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto dialog = view(QStringLiteral("Save"));
            return dialog && dialog->value(QLatin1String("focused")).toBool();
        },
        20000))
        << "no save dialog with the keyboard";
    // The desktop's own file chooser (its portal's), not a dialog of ours.
    EXPECT_EQ(view(QStringLiteral("Save"))->value(QLatin1String("app_id")).toString(),
              QStringLiteral("xdg-desktop-portal-gtk"));
    const QString file = home_.filePath(QStringLiteral("region.png"));
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(input_->type(file));
    ASSERT_TRUE(input_->tap(QStringLiteral("Return")));
    // A completion list the dialog still shows (it fills late under load)
    // takes a Return to close itself; a user presses it again, as often as
    // the dialog stays.
    QImage saved;
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    int returns = 1;
    EXPECT_TRUE(waitFor(
        [&] {
            saved = QImage(file);
            if (saved.isNull() && returns < 4 && sinceReturn.elapsed() > 3000 && view(QStringLiteral("Save"))) {
                ++returns;
                sinceReturn.restart();
                input_->tap(QStringLiteral("Return"));
            }
            return !saved.isNull();
        },
        30000))
        << "nothing saved at " << qPrintable(file) << " after " << returns << " presses of Return"
        << qPrintable(keep({screen()}));
    EXPECT_EQ(differingPixels(saved, screenNow.copy(region)), 0);

    // Partly over the other program's window (below its title, which follows
    // the keyboard), partly over the desktop; the pointer out of the way.
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage beforePin = settledScreen();
    const QRect pinned(window->x() - 40, window->y() + 30, 240, 100);
    openOverlay();
    ASSERT_TRUE(input_->drag(pinned.topLeft(), pinned.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("super+t")));
    ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    // The window it shows goes: what stays there is the pin, over its region.
    text_.kill();
    text_.waitForFinished(5000);
    ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Known text")); }, 20000));
    const QImage pinnedPixels = beforePin.copy(pinned);
    const auto shows = [&](const QRect &place, const QImage &expected) {
        int off = 0;
        QImage shown;
        const bool same = waitFor(
            [&] {
                shown = screen().copy(place);
                off = differingPixels(shown, expected);
                return off == 0;
            },
            20000);
        EXPECT_TRUE(same) << "the screen shows " << off << " pixels other than expected at " << place.x() << ","
                          << place.y() << qPrintable(keep({shown, expected, screen()}));
        return same;
    };
    shows(pinned, pinnedPixels);
    // A layer surface, not a window the compositor places or tiles.
    EXPECT_FALSE(view(QStringLiteral("Pin")).has_value()) << qPrintable(viewList());

    // Dragged, it follows the pointer to where the drag ends.
    const QPoint by(200, 150);
    ASSERT_TRUE(input_->drag(pinned.center(), pinned.center() + by, 20));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    shows(pinned.translated(by), pinnedPixels);
    // Clicked, it has the keyboard: Esc closes it, and the desktop shows there again.
    ASSERT_TRUE(input_->click(pinned.center() + by));
    EXPECT_TRUE(waitFor([&] { return keyboardOnALayer(*session_); }, 10000)) << "the clicked pin took no keyboard";
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    shows(pinned.translated(by), beforePin.copy(QRect(QPoint(0, 0), pinned.size()).translated(4, 4)));
    expectAlive("a pin dragged and closed");
}

// Two outputs side by side: a pin dragged from the first onto the second
// stands there whole, nothing of it left at the first's edge, and back.
TEST_F(WaylandCapture, APinDraggedOntoAnotherOutputShowsThereWhole) {
    START_DESKTOP();
    arrangeOutputs({QStringLiteral("create_output"),
                    QStringLiteral("output HEADLESS-2 resolution 800x600 position 800 0 bg #cc6633 solid_color")},
                   2);
    if (testing::Test::HasFatalFailure()) return;
    startProgram();
    clearProgramWindows();
    const std::optional<QRect> window = showText(QStringLiteral("Tessaron reads this"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    const QRect pinned(window->topLeft() + QPoint(20, 20), QSize(240, 100));
    ASSERT_LT(pinned.right(), 800);
    openOverlay();
    ASSERT_TRUE(input_->drag(pinned.topLeft(), pinned.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("super+t")));
    ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));
    text_.kill();
    text_.waitForFinished(5000);
    ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Known text")); }, 20000));
    const QImage pinnedPixels = before.copy(pinned);
    const auto shows = [&](const QRect &place, const QImage &expected) {
        int off = 0;
        QImage shown;
        const bool same = waitFor(
            [&] {
                shown = screen().copy(place);
                off = differingPixels(shown, expected);
                return off == 0;
            },
            20000);
        EXPECT_TRUE(same) << "the screen shows " << off << " pixels other than expected at " << place.x() << ","
                          << place.y() << qPrintable(keep({shown, expected, screen()}));
    };
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    shows(pinned, pinnedPixels);
    const auto desktop = [](QColor colour) {
        QImage plain(QSize(24, 100), QImage::Format_RGB32);
        plain.fill(colour);
        return plain;
    };
    // Onto the second output, wholly, then half over both and back: each
    // time where the drag ended, the first output's edge bare.
    QRect at = pinned;
    const struct {
        const char *name;
        QPoint by;
    } drags[] = {
        {"onto the second output", QPoint(800 - pinned.left() + 100, 40)},
        {"back onto the first", QPoint(-(800 - pinned.left() + 100) + 60, 20)},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(input_->drag(at.center(), at.center() + d.by, 30));
        at.translate(d.by);
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        shows(at, pinnedPixels);
        // Nothing of it at either side of the outputs' border, unless it is there.
        const QRect edge(800 - 24, at.top(), 24, 100), otherEdge(800, at.top(), 24, 100);
        if (!at.intersects(edge)) shows(edge, desktop(QColor(0x33, 0x66, 0xcc)));
        if (!at.intersects(otherEdge)) shows(otherEdge, desktop(QColor(0xcc, 0x66, 0x33)));
    }
    expectAlive("a pin dragged across outputs");
}

// A pin leaves the keyboard to the window the user types in: dragged (and
// so pressed), it has the keyboard (Ctrl+C copies its image); the pointer
// gone from it, the other window has it again, and every key typed there
// reaches it while the pin shows.
TEST_F(WaylandCapture, APinLeavesTheKeyboardToTheWindowTheUserTypesIn) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    QStringList lines{QStringLiteral("Keep")};
    for (int i = 1; i <= 5; ++i) lines << QStringLiteral("reference words on line %1").arg(i);
    QProcess editor;
    editor.setProcessEnvironment(session_->clientEnvironment());
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT), {lines.join(QLatin1Char('\n')), lines.first()});
    ASSERT_TRUE(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    std::optional<QJsonObject> notes;
    ASSERT_TRUE(waitFor(
        [&] {
            notes = view(QStringLiteral("notes.txt"));
            return notes && notes->value(QLatin1String("focused")).toBool();
        },
        20000))
        << qPrintable(viewList());
    const QRect window = rectOf(*notes);
    QByteArray written;
    // What the editor holds once the last key reached it.
    const auto holds = [&](const QString &expected) {
        const QByteArray line = "text: " + expected.toUtf8() + '\n';
        const bool reached = waitFor(
            [&] {
                written += editor.readAllStandardOutput();
                return written.endsWith(line);
            },
            20000);
        EXPECT_TRUE(reached) << "the editor wrote: " << written.right(200).constData() << qPrintable(keep({screen()}));
        return reached;
    };
    // Ctrl+C, pressed again each second until the clipboard holds what the
    // window with the keyboard copies: the keyboard moves as the compositor
    // hears from the program, a moment after the pointer.
    const auto copiesInto = [&](const QString &mimeType, const QStringList &chords) {
        clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        QElapsedTimer sinceTap;
        return waitFor(
            [&] {
                if (!sinceTap.isValid() || sinceTap.elapsed() > 1000) {
                    for (const QString &chord : chords) input_->tap(chord);
                    sinceTap.restart();
                }
                return !clipboard(mimeType).isEmpty();
            },
            20000);
    };

    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage beforePin = settledScreen();
    // Over the editor's first lines, whose words the pin then shows.
    const QRect pinned(window.x() + 2, window.y() + 2, 220, 70);
    openOverlay();
    ASSERT_TRUE(input_->drag(pinned.topLeft(), pinned.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("super+t")));
    ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));

    // Typing goes on in the editor, under the pin, which shows the line that
    // was there. (Only that line is compared: the still the pin shows may
    // hold the pointer where the region's drag ended.)
    lines[0] = QStringLiteral("typed with a pin shown");
    ASSERT_TRUE(input_->type(lines[0]));
    ASSERT_TRUE(holds(lines.join(QLatin1Char('\n'))));
    const QRect firstLine(0, 0, pinned.width(), 22);
    const QImage pinLine = beforePin.copy(pinned).copy(firstLine);
    const auto pinShownAt = [&](const QRect &place) {
        QImage shown;
        const bool same =
            waitFor([&] { return differingPixels(shown = screen().copy(place).copy(firstLine), pinLine) == 0; }, 20000);
        EXPECT_TRUE(same) << "no pin at " << place.x() << "," << place.y() << qPrintable(keep({shown, pinLine}));
        return same;
    };
    ASSERT_TRUE(pinShownAt(pinned));

    // Dragged to the empty part of the editor, it has the keyboard while the
    // pointer is on it.
    const QPoint by(window.width() / 2 - pinned.width() / 2, window.height() / 2);
    ASSERT_TRUE(input_->drag(pinned.center(), pinned.center() + by, 20));
    ASSERT_TRUE(copiesInto(QStringLiteral("image/png"), {QStringLiteral("ctrl+c")}))
        << "Ctrl+C on the pin copied nothing";
    EXPECT_EQ(differingPixels(clipboardImage().copy(firstLine), pinLine), 0);

    // The pointer gone, the pin shows where it was dragged, and the editor
    // has the keyboard again: it copies its whole text.
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    pinShownAt(pinned.translated(by));
    ASSERT_TRUE(copiesInto(QStringLiteral("text/plain"), {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}))
        << "the editor does not get the keyboard back";
    EXPECT_EQ(QString::fromUtf8(clipboard(QStringLiteral("text/plain"))), lines.join(QLatin1Char('\n')));

    // Clicked past its last line's end, it takes each key typed there.
    ASSERT_TRUE(input_->click(QPointF(window.right() - 10, window.bottom() - 10)));
    ASSERT_TRUE(input_->type(QStringLiteral(", then more")));
    lines.last() += QStringLiteral(", then more");
    holds(lines.join(QLatin1Char('\n')));
    expectAlive("typing beside a pin");
}

// Two outputs side by side: an overlay covers each, and a region dragged on
// the second one is copied with that output's pixels.
TEST_F(WaylandCapture, EachOutputHasItsOverlayAndARegionOnTheSecondItsPixels) {
    START_DESKTOP();
    arrangeOutputs({QStringLiteral("create_output"),
                    QStringLiteral("output HEADLESS-2 resolution 640x480 position 800 0 bg #cc6633 solid_color")},
                   2);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(session_->layout(), QRect(0, 0, 1440, 600));
    startProgram();
    clearProgramWindows();
    ASSERT_TRUE(input_->moveTo(QPointF(10, 590)));
    const QImage before = settledScreen();
    ASSERT_EQ(before.size(), QSize(1440, 600));
    openOverlay();
    EXPECT_TRUE(waitFor([&] { return outputsCovered() == 2; }, 20000)) << "an output without its overlay";

    const QRect region(900, 100, 200, 150);
    // A region begun on the first output first, as a user changing their mind.
    ASSERT_TRUE(input_->drag(QPointF(100, 100), QPointF(300, 250)));
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+c")));
    QImage copied;
    ASSERT_TRUE(waitFor(
        [&] {
            copied = clipboardImage();
            return !copied.isNull();
        },
        20000))
        << "nothing on the clipboard";
    EXPECT_EQ(copied.size(), region.size());
    EXPECT_EQ(differingPixels(copied, before.copy(region)), 0);
    EXPECT_EQ(copied.pixelColor(10, 10), QColor(0xcc, 0x66, 0x33));
}

// An output at scale 2 beside one at scale 1: a region on the first is
// copied at its full resolution with the pixels there, one on the second at
// its own with that output's pixels.
TEST_F(WaylandCapture, ScaledOutputsGiveRegionsAtTheirOwnResolution) {
    START_DESKTOP(QSize(1280, 960));
    arrangeOutputs({QStringLiteral("output HEADLESS-1 scale 2"), QStringLiteral("create_output"),
                    QStringLiteral("output HEADLESS-2 resolution 640x480 position 640 0 bg #cc6633 solid_color")},
                   2);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return session_->layout() == QRect(0, 0, 1280, 480); }, 10000));
    input_->setLayout(session_->layout());
    startProgram();
    clearProgramWindows();
    const std::optional<QRect> window = showText(QStringLiteral("Tessaron reads this"), 20);
    ASSERT_TRUE(window);
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = settledScreen();
    // Every output at the largest scale.
    ASSERT_EQ(before.size(), QSize(2560, 960));

    const auto copyRegion = [&](const QRect &region) {
        clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        openOverlay();
        EXPECT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
        EXPECT_TRUE(input_->tap(QStringLiteral("ctrl+c")));
        QImage copied;
        EXPECT_TRUE(waitFor(
            [&] {
                copied = clipboardImage();
                return !copied.isNull();
            },
            20000))
            << "nothing on the clipboard";
        return copied;
    };
    // Over the window's corner, so that a region one point off shows.
    const QRect onFirst(window->topLeft() - QPoint(40, 30), QSize(160, 120));
    ASSERT_LT(onFirst.right(), 640);
    const QImage first = copyRegion(onFirst);
    const QRect pixels(onFirst.topLeft() * 2, onFirst.size() * 2);
    EXPECT_EQ(first.size(), pixels.size());
    EXPECT_EQ(differingPixels(first, before.copy(pixels)), 0) << qPrintable(keep({first, before, screen()}));

    const QRect onSecond(700, 50, 200, 150);
    const QImage second = copyRegion(onSecond);
    EXPECT_EQ(second.size(), onSecond.size());
    QImage brown(onSecond.size(), QImage::Format_RGB32);
    brown.fill(QColor(0xcc, 0x66, 0x33));
    EXPECT_EQ(differingPixels(second, brown), 0);
}

// Outputs laid out by `commands` over a background that changes at every
// pixel: each region dragged in the overlay and copied is what grim gives
// of it at its output's own scale, pixel for pixel.
void WaylandCapture::expectRegionsAtTheirOutputsScales(const QStringList &commands, int outputs,
                                                       const QList<QPair<QRect, qreal>> &regions) {
    QImage pattern(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            // Never dark, so that the overlay's dimming shows on it.
            pattern.setPixel(
                x, y, qRgb(64 + (x * 37 + y * 11) % 192, 64 + ((x * 13) ^ (y * 7)) % 192, ((x + y) & 1) ? 0xd0 : 0x60));
    const QString background = session_->sharedPath(QStringLiteral("pattern.png"));
    ASSERT_TRUE(pattern.save(background));
    QFile::setPermissions(background, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ReadOther);
    QStringList laid;
    for (int more = 1; more < outputs; ++more) laid << QStringLiteral("create_output");
    for (const QString &command : commands) laid << command + QStringLiteral(" bg %1 tile").arg(background);
    arrangeOutputs(laid, outputs);
    if (testing::Test::HasFatalFailure()) return;
    startProgram();
    clearProgramWindows();
    const auto geometry = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (const auto &[region, scale] : regions) {
        SCOPED_TRACE(qPrintable(geometry(region)));
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        const QStringList grim{QStringLiteral("-g"), geometry(region), QStringLiteral("-s"),
                               QString::number(scale, 'g', 4)};
        QImage theirs;
        // The background drawn and the pointer gone from the region.
        ASSERT_TRUE(waitFor(
            [&] {
                const QImage again = session_->grim(grim);
                const bool settled = !again.isNull() && again == theirs;
                theirs = again;
                return settled;
            },
            10000));
        clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        openOverlay();
        if (testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
        ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+c")));
        QImage copied;
        ASSERT_TRUE(waitFor(
            [&] {
                copied = clipboardImage();
                return !copied.isNull();
            },
            20000))
            << "nothing on the clipboard";
        EXPECT_EQ(copied.size(), theirs.size());
        EXPECT_EQ(differingPixels(copied, theirs), 0) << qPrintable(keep({copied, theirs}));
    }
}

// Three outputs of scales 1, 1.5 and 2, one left of the origin.
TEST_F(WaylandCapture, RegionsOfMixedScalesAreTheScreensPixels) {
    START_DESKTOP();
    expectRegionsAtTheirOutputsScales(
        {QStringLiteral("output HEADLESS-1 resolution 800x600 position 0 0 scale 1"),
         QStringLiteral("output HEADLESS-2 resolution 600x450 position -400 0 scale 1.5"),
         QStringLiteral("output HEADLESS-3 resolution 800x600 position 800 0 scale 2")},
        3, {{QRect(100, 100, 300, 200), 1}, {QRect(-360, 40, 300, 200), 1.5}, {QRect(850, 50, 200, 150), 2}});
}

// A single 3840 x 2160 output at 1.5, which Qt takes for 2.
TEST_F(WaylandCapture, RegionsOfAFractionallyScaledOutputAreTheScreensPixels) {
    START_DESKTOP();
    expectRegionsAtTheirOutputsScales({QStringLiteral("output HEADLESS-1 resolution 3840x2160 position 0 0 scale 1.5")},
                                      1, {{QRect(100, 60, 1000, 700), 1.5}});
}

// A keymap of a keyboard's own, as wtype and on-screen keyboards make one:
// its keys, in order, from the code a US keyboard gives Escape (9) on.
QString ownKeymap(const QStringList &keysyms) {
    QString codes, symbols, modifiers;
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        codes += QStringLiteral("<K%1> = %2; ").arg(i).arg(9 + i);
        symbols += QStringLiteral("key <K%1> { [ %2 ] }; ").arg(i).arg(keysyms[i]);
        if (keysyms[i].startsWith(QLatin1String("Shift")))
            modifiers += QStringLiteral("modifier_map Shift { <K%1> }; ").arg(i);
        if (keysyms[i].startsWith(QLatin1String("Control")))
            modifiers += QStringLiteral("modifier_map Control { <K%1> }; ").arg(i);
    }
    return QStringLiteral("xkb_keymap {\n"
                          "xkb_keycodes \"own\" { minimum = 8; maximum = 255; %1};\n"
                          "xkb_types \"own\" { include \"complete\" };\n"
                          "xkb_compat \"own\" { include \"complete\" };\n"
                          "xkb_symbols \"own\" { %2%3};\n"
                          "};\n")
        .arg(codes, symbols, modifiers);
}

// Keys from a keyboard whose keymap is its own, its first key where Escape
// sits on a US keyboard: the overlay reads what each key means, so that
// none but Escape ends it, wherever Escape is.
TEST_F(WaylandCapture, TheOverlayReadsKeysAsTheirKeyboardsKeymapSaysThem) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    const struct {
        const char *chord;
        QStringList keymap; // its first key at Escape's code, its own Escape last
    } cases[] = {
        {"x", {QStringLiteral("x"), QStringLiteral("Escape")}},
        {"Shift_L", {QStringLiteral("Shift_L"), QStringLiteral("Escape")}},
        {"ctrl+a", {QStringLiteral("Control_L"), QStringLiteral("a"), QStringLiteral("Escape")}},
        {"ctrl+a", {QStringLiteral("a"), QStringLiteral("Control_L"), QStringLiteral("Escape")}},
        {"s", {QStringLiteral("s"), QStringLiteral("Tab"), QStringLiteral("q"), QStringLiteral("Escape")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.keymap.join(QLatin1Char(' '))));
        WaylandInput keyboard(session_->waylandDisplay());
        keyboard.setKeymap(ownKeymap(c.keymap));
        ASSERT_TRUE(keyboard.start()) << qPrintable(keyboard.error());
        openOverlay();
        if (testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(keyboard.tap(QString::fromLatin1(c.chord))) << qPrintable(keyboard.error());
        // Given the time a key takes to reach the program and be handled.
        waitFor([] { return false; }, 800);
        EXPECT_TRUE(view(QStringLiteral("Tessaron capture")).has_value()) << c.chord << " ended the overlay";
        // Its own Escape, at a code no US keyboard gives it, ends it.
        ASSERT_TRUE(keyboard.tap(QStringLiteral("Escape"))) << qPrintable(keyboard.error());
        EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 10000))
            << "Escape of the keyboard's own keymap did not end the overlay";
        expectAlive("a key of a keyboard's own keymap");
    }
}

// A desktop whose portal offers global shortcuts: the program binds its global
// actions there at launch, and the desktop's press of one runs it.
TEST(WaylandDesktop, TheDesktopsShortcutPortalBindsTheGlobalActionsAndItsPressRunsOne) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // The installed portal (1.16) has no global shortcuts: a bus of our own with a portal that has.
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    StandInShortcutsPortal portal(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(portal.publish());
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    QProcessEnvironment environment = session.clientEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return portal.binds() > 0; }, 30000));
    EXPECT_EQ(portal.sessionsCreated(), 1);

    // Every global action this session can run, by its id, with its title;
    // recording is X11-only and is not offered.
    QStringList ids;
    const QRegularExpression form(QStringLiteral("^((SHIFT|CTRL|ALT|LOGO)\\+)*[A-Za-z0-9_]+$"));
    for (const StandInShortcutsPortal::Shortcut &shortcut : portal.lastBind()) {
        ids << shortcut.id;
        EXPECT_FALSE(shortcut.description.isEmpty()) << qPrintable(shortcut.id);
        if (!shortcut.preferredTrigger.isEmpty()) {
            EXPECT_TRUE(form.match(shortcut.preferredTrigger).hasMatch()) << qPrintable(shortcut.preferredTrigger);
        }
    }
    EXPECT_EQ(ids, QStringList({"capture", "ocr", "pasteImage", "restorePin", "gallery", "showPins", "togglePins",
                                "quickSearch", "workspace"}));

    auto quickSearchShown = [&] {
        for (const QJsonObject &view : views(session))
            if (view.value(QLatin1String("name")).toString().startsWith(QLatin1String("Quick Search"))) return true;
        return false;
    };
    ASSERT_FALSE(quickSearchShown());
    portal.press(QStringLiteral("quickSearch"));
    EXPECT_TRUE(waitFor(quickSearchShown, 20000));

    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}

// The selection assistant on a plain Wayland desktop: another client's
// selection (the seat's primary selection) brings up the toolbar without the
// desktop's accessibility switched on, and the toolbar leaves the keyboard
// with that client: what the user types next lands in its window.
TEST_F(WaylandCapture, AnotherClientsSelectionBringsUpTheToolbarAndTheTypingStaysInItsWindow) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    const QString passage = QStringLiteral("words another client selected");
    QProcess editor;
    editor.setProcessEnvironment(session_->clientEnvironment());
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                 {QStringLiteral("Some ") + passage + QStringLiteral(" and more."), passage});
    ASSERT_TRUE(editor.waitForStarted());
    auto focusedPid = [&]() -> qint64 {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("focused")).toBool()) return v.value(QLatin1String("pid")).toInteger();
        return 0;
    };
    ASSERT_TRUE(waitFor([&] { return focusedPid() == editor.processId(); }, 20000)) << qPrintable(viewList());
    // Out of the way: the compositor draws the pointer into every still.
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    QImage before;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage now = screen();
            const bool same = !now.isNull() && now == before;
            before = now;
            return same;
        },
        20000));

    // Its selection becomes the seat's primary selection.
    QProcess copy;
    copy.setProcessEnvironment(session_->clientEnvironment());
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--foreground"), passage});
    ASSERT_TRUE(copy.waitForStarted());
    // Cleared, the wl-copy serving the selection ends and removes the file it
    // kept the passage in (in /tmp, whatever TMPDIR says); killed, it leaves it.
    const auto endCopy = qScopeGuard([&] {
        clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--clear")});
        if (copy.waitForFinished(5000)) return;
        copy.kill();
        copy.waitForFinished(5000);
    });
    // The toolbar: a band of changed pixels at least a toolbar's size.
    auto toolbarShown = [&] {
        const QImage now = screen();
        if (now.size() != before.size()) return false;
        QRect changed;
        for (int y = 0; y < now.height(); y += 2)
            for (int x = 0; x < now.width(); x += 2)
                if (now.pixel(x, y) != before.pixel(x, y)) changed |= QRect(x, y, 1, 1);
        return changed.width() >= 120 && changed.height() >= 24;
    };
    EXPECT_TRUE(waitFor(toolbarShown, 20000)) << "no toolbar drawn" << qPrintable(keep({before, screen()}));
    EXPECT_EQ(focusedPid(), editor.processId()) << qPrintable(viewList());

    // The user types on: the passage is replaced in the editor, not in the toolbar.
    ASSERT_TRUE(input_->type(QStringLiteral("typed")));
    QByteArray written;
    EXPECT_TRUE(waitFor(
        [&] {
            written += editor.readAllStandardOutput();
            return written.contains("text: Some typed and more.");
        },
        20000))
        << written.constData();
    // Without accessibility nothing tells that the selection went while the
    // primary selection stays: the toolbar stays too.
    EXPECT_TRUE(toolbarShown()) << qPrintable(keep({before, screen()}));
    expectAlive("typing after the toolbar showed");
    editor.terminate();
    editor.waitForFinished(5000);
}

// With the desktop's accessibility on, the toolbar stands beside the
// selection: below its line, centred on it, never over it.
TEST_F(WaylandCapture, WithAccessibilityTheToolbarStandsBelowTheSelection) {
    START_DESKTOP();
    if (!accessibilityOn()) GTEST_SKIP() << "no accessibility bus on the session";
    startProgram();
    clearProgramWindows();
    const QString passage = QStringLiteral("words another client selected");
    QProcess editor;
    QProcessEnvironment editorEnvironment = session_->clientEnvironment();
    editorEnvironment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    editor.setProcessEnvironment(editorEnvironment);
    // Far enough into its line for a toolbar centred on it to fit the screen.
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                 {QStringLiteral("Reading notes, the first line, with words before the ") + passage +
                      QStringLiteral(" and more."),
                  passage});
    ASSERT_TRUE(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    ASSERT_TRUE(waitFor(
        [&] {
            const auto notes = view(QStringLiteral("notes.txt"));
            return notes && notes->value(QLatin1String("focused")).toBool();
        },
        20000))
        << qPrintable(viewList());
    // Away from the screen's corner: what the editor tells of its selection is
    // relative to its window, which the compositor alone places.
    ASSERT_TRUE(session_->command(QStringLiteral("[title=\"notes.txt\"] floating enable, resize set 700 300, "
                                                 "move position 60 140")));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto notes = view(QStringLiteral("notes.txt"));
            return notes && rectOf(*notes).topLeft() == QPoint(60, 140);
        },
        20000))
        << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    QImage before;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage now = screen();
            const bool same = !now.isNull() && now == before;
            before = now;
            return same;
        },
        20000));
    // The selection as the editor draws it: its highlight's pixels in its window.
    const QRect editorWindow = rectOf(*view(QStringLiteral("notes.txt"))).adjusted(2, 2, -2, -2);
    QRect selected;
    for (int y = editorWindow.top(); y <= editorWindow.bottom(); ++y)
        for (int x = editorWindow.left(); x <= editorWindow.right(); ++x) {
            const QRgb c = before.pixel(x, y);
            if (qBlue(c) > 150 && qRed(c) < 110 && qBlue(c) - qRed(c) > 90) selected |= QRect(x, y, 1, 1);
        }
    ASSERT_GE(selected.width(), 100) << "no selection drawn" << qPrintable(keep({before}));

    QProcess copy;
    copy.setProcessEnvironment(session_->clientEnvironment());
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--foreground"), passage});
    ASSERT_TRUE(copy.waitForStarted());
    const auto endCopy = qScopeGuard([&] {
        copy.kill();
        copy.waitForFinished(5000);
    });
    const auto toolbarIn = [&](const QImage &now) { return toolbarDrawn(before, now); };
    QRect toolbar;
    ASSERT_TRUE(waitFor(
        [&] {
            toolbar = toolbarIn(screen());
            return toolbar.width() >= 120 && toolbar.height() >= 24;
        },
        20000))
        << "no toolbar drawn" << qPrintable(keep({before, screen()}));
    // Settled where it stays.
    waitFor([&] { return false; }, 500);
    const QImage shown = screen();
    const QRect settled = toolbarIn(shown);
    EXPECT_GE(settled.top(), selected.bottom()) << "over the selection" << qPrintable(keep({before, shown}));
    EXPECT_LE(settled.top() - selected.bottom(), 40) << "far below the selection" << qPrintable(keep({before, shown}));
    EXPECT_LE(std::abs(settled.center().x() - selected.center().x()), 12)
        << "not centred on the selection" << qPrintable(keep({before, shown}));

    // The dark pixels at the toolbar's place: its own, while it shows.
    const auto darkIn = [&](const QRect &place) {
        const QImage now = screen();
        int dark = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x) dark += qGray(now.pixel(x, y)) < 70;
        return dark;
    };
    const auto gone = [&](const QRect &place) { return waitFor([&] { return darkIn(place) < place.width(); }, 20000); };
    // Typed over, the selection is gone, and the toolbar with it.
    ASSERT_TRUE(input_->type(QStringLiteral("typed")));
    EXPECT_TRUE(gone(settled)) << "the toolbar stayed after its selection was typed over"
                               << qPrintable(keep({shown, screen()}));

    // A word double-clicked at the line's start is selected, and its toolbar
    // shows; a click beside the text deselects it, and the toolbar goes.
    const auto quiet = [&] {
        QImage last;
        waitFor(
            [&] {
                const QImage now = screen();
                const bool same = !now.isNull() && now == last;
                last = now;
                return same;
            },
            20000);
        return last;
    };
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    before = quiet();
    const QPoint word(editorWindow.left() + 24, selected.center().y());
    ASSERT_TRUE(input_->click(word) && input_->click(word));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    ASSERT_TRUE(waitFor(
        [&] {
            toolbar = toolbarIn(screen());
            return toolbar.width() >= 120 && toolbar.height() >= 24;
        },
        20000))
        << "no toolbar for the double-clicked word" << qPrintable(keep({before, screen()}));
    waitFor([&] { return false; }, 500);
    const QRect second = toolbarIn(screen());
    ASSERT_TRUE(input_->click(QPointF(editorWindow.center().x(), editorWindow.bottom() - 20)));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    EXPECT_TRUE(gone(second)) << "the toolbar stayed after its selection was deselected"
                              << qPrintable(keep({before, screen()}));
}

// The same with a GTK program's window (zenity's text view): a passage
// dragged over in its first line brings the toolbar beside it, under the
// line and centred on the passage, and typing over the passage takes the
// toolbar away.
TEST_F(WaylandCapture, WithAccessibilityTheToolbarStandsBelowASelectionInAGtkWindow) {
    START_DESKTOP();
    if (!accessibilityOn()) GTEST_SKIP() << "no accessibility bus on the session";
    if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty()) GTEST_SKIP() << "no zenity";
    startProgram();
    clearProgramWindows();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(file);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("Reading notes, the first line with words another program shows\n"
                    "and a second line under it.\n");
    }
    QProcess editor;
    QProcessEnvironment editorEnvironment = session_->clientEnvironment();
    editorEnvironment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    editorEnvironment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    editor.setProcessEnvironment(editorEnvironment);
    editor.start(QStringLiteral("zenity"),
                 {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--title=gtk-notes"),
                  QStringLiteral("--width=700"), QStringLiteral("--height=300"), QStringLiteral("--filename=") + file});
    ASSERT_TRUE(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    ASSERT_TRUE(waitFor(
        [&] {
            const auto notes = view(QStringLiteral("gtk-notes"));
            return notes && notes->value(QLatin1String("focused")).toBool();
        },
        20000))
        << qPrintable(viewList());
    // Away from the screen's corner: the window's own account of the
    // selection is relative to it, and the compositor alone places it.
    // Asked again until it holds: a window still setting itself up may take its own size back.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto notes = view(QStringLiteral("gtk-notes"));
            if (notes && rectOf(*notes) == QRect(60, 140, 700, 300)) return true;
            session_->command(
                QStringLiteral("[title=\"gtk-notes\"] floating enable, resize set 700 300, move position 60 140"));
            return waitFor([&] { return false; }, 300);
        },
        20000))
        << qPrintable(viewList());
    const auto quiet = [&] {
        QImage last;
        waitFor(
            [&] {
                const QImage now = screen();
                const bool same = !now.isNull() && now == last;
                last = now;
                return same;
            },
            20000);
        return last;
    };
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage before = quiet();
    const QRect window = rectOf(*view(QStringLiteral("gtk-notes")))
                             .adjusted(2, 2, -2, -2)
                             .intersected(before.rect().adjusted(0, 0, -1, -1));
    // The first line of text: the first band of rows with dark pixels across
    // much of the window (wide dark rows are the dialog's own frames).
    QRect line, band;
    for (int y = window.top(); y <= window.bottom() && line.isEmpty(); ++y) {
        QRect row;
        for (int x = window.left(); x <= window.right(); ++x)
            if (qGray(before.pixel(x, y)) < 100) row |= QRect(x, y, 1, 1);
        if (!row.isEmpty() && row.width() < window.width() * 3 / 4) {
            band |= row;
        } else {
            if (band.width() >= 200) line = band;
            band = QRect();
        }
    }
    ASSERT_GE(line.width(), 200) << "no text drawn" << qPrintable(keep({before}));
    // Dragged over its middle.
    const int y = line.center().y();
    ASSERT_TRUE(
        input_->drag(QPointF(line.left() + line.width() * 0.35, y), QPointF(line.left() + line.width() * 0.7, y)));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));

    const auto toolbarIn = [&](const QImage &now) { return toolbarDrawn(before, now); };
    QRect toolbar;
    ASSERT_TRUE(waitFor(
        [&] {
            toolbar = toolbarIn(screen());
            return toolbar.width() >= 120 && toolbar.height() >= 24;
        },
        20000))
        << "no toolbar drawn" << qPrintable(keep({before, screen()}));
    const QImage shown = quiet();
    const QRect settled = toolbarIn(shown);
    // The passage as the window draws it: its highlight's pixels.
    QRect selected;
    for (int sy = window.top(); sy <= window.bottom(); ++sy)
        for (int x = window.left(); x <= window.right(); ++x) {
            const QRgb c = shown.pixel(x, sy);
            if (qBlue(c) > 150 && qRed(c) < 110 && qBlue(c) - qRed(c) > 90) selected |= QRect(x, sy, 1, 1);
        }
    ASSERT_GE(selected.width(), 100) << "no selection drawn" << qPrintable(keep({before, shown}));
    EXPECT_GE(settled.top(), selected.bottom()) << "over the selection" << qPrintable(keep({before, shown}));
    EXPECT_LE(settled.top() - selected.bottom(), 40) << "far below the selection" << qPrintable(keep({before, shown}));
    EXPECT_LE(std::abs(settled.center().x() - selected.center().x()), 12)
        << "not centred on the selection" << qPrintable(keep({before, shown}));

    // Typed over, the passage is gone, and the toolbar with it.
    ASSERT_TRUE(input_->type(QStringLiteral("typed")));
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage now = screen();
            int dark = 0;
            for (int ty = settled.top(); ty <= settled.bottom(); ++ty)
                for (int x = settled.left(); x <= settled.right(); ++x) dark += qGray(now.pixel(x, ty)) < 70;
            return dark < settled.width();
        },
        20000))
        << "the toolbar stayed after its passage was typed over" << qPrintable(keep({shown, screen()}));
    expectAlive("typing over a GTK window's passage");
}

// The same with GTK 4 programs (a text view of the test's own, and
// gnome-text-editor), whose accessibility tells each character's place but
// no range's: passages dragged over in one line and across two bring the
// toolbar beside them, below the last line dragged over and never over a
// line of the passage, and a click that deselects takes it away.
TEST_F(WaylandCapture, WithAccessibilityTheToolbarStandsBelowASelectionInAGtk4Window) {
    START_DESKTOP();
    if (!accessibilityOn()) GTEST_SKIP() << "no accessibility bus on the session";
    startProgram();
    clearProgramWindows();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(file);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("Reading notes, the first line with words another program shows\n"
                    "and a second line under it, as long as the first one is\n"
                    "and the third line ends the notes.\n");
    }
    struct Editor {
        const char *what;
        QString program;
        QStringList arguments;
        QString title;    // the start of its window's title
        QString criteria; // its window for the compositor's commands
    };
    const QString python = QStringLiteral("/usr/bin/python3");
    const Editor editors[] = {
        {"a GTK 4 text view",
         python,
         {QStringLiteral(TESSARON_GTK4_NOTES), QStringLiteral("gtk4-notes"), file},
         QStringLiteral("gtk4-notes"),
         QStringLiteral("[title=\"^gtk4-notes\"]")},
        {"gnome-text-editor",
         QStringLiteral("gnome-text-editor"),
         {QStringLiteral("--standalone"), QStringLiteral("--ignore-session"), file},
         QStringLiteral("notes.txt"),
         QStringLiteral("[title=\"^notes\\.txt\"]")},
    };
    const auto available = [&](const Editor &e) {
        if (e.program != python) return !QStandardPaths::findExecutable(e.program).isEmpty();
        QProcess probe;
        probe.start(python,
                    {QStringLiteral("-c"),
                     QStringLiteral("import gi; gi.require_version('Gtk', '4.0'); from gi.repository import Gtk")});
        return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    };
    int tried = 0;
    for (const Editor &e : editors) {
        SCOPED_TRACE(e.what);
        if (!available(e)) {
            std::fprintf(stderr, "%s is not installed: not tried\n", e.what);
            continue;
        }
        ++tried;
        QProcess editor;
        QProcessEnvironment editorEnvironment = session_->clientEnvironment();
        editorEnvironment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        editorEnvironment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        // The renderer every machine has: no GPU in a headless session.
        editorEnvironment.insert(QStringLiteral("GSK_RENDERER"), QStringLiteral("cairo"));
        editor.setProcessEnvironment(editorEnvironment);
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(e.program, e.arguments);
        ASSERT_TRUE(editor.waitForStarted());
        const auto closeEditor = qScopeGuard([&] {
            editor.kill();
            editor.waitForFinished(5000);
        });
        ASSERT_TRUE(waitFor(
            [&] {
                const auto notes = view(e.title);
                return notes && notes->value(QLatin1String("focused")).toBool();
            },
            20000))
            << qPrintable(viewList());
        // Away from the screen's corner: the window tells its characters' places
        // relative to itself, and the compositor alone places it.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto notes = view(e.title);
                if (notes && rectOf(*notes) == QRect(60, 140, 700, 300)) return true;
                session_->command(e.criteria +
                                  QStringLiteral(" floating enable, resize set 700 300, move position 60 140"));
                return waitFor([&] { return false; }, 300);
            },
            20000))
            << qPrintable(viewList());
        const auto quiet = [&] {
            QImage last;
            waitFor(
                [&] {
                    const QImage now = screen();
                    const bool same = !now.isNull() && now == last;
                    last = now;
                    return same;
                },
                20000);
            return last;
        };
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        const QImage clear = quiet();
        const QRect window =
            rectOf(*view(e.title)).adjusted(2, 2, -2, -2).intersected(clear.rect().adjusted(0, 0, -1, -1));
        // The lines of text: bands of rows with dark pixels, each wide.
        QList<QRect> lines;
        QRect band;
        for (int y = window.top(); y <= window.bottom() + 1; ++y) {
            QRect row;
            if (y <= window.bottom())
                for (int x = window.left(); x <= window.right(); ++x)
                    if (qGray(clear.pixel(x, y)) < 100) row |= QRect(x, y, 1, 1);
            if (!row.isEmpty() && row.width() < window.width() * 3 / 4) {
                band |= row;
            } else {
                if (band.width() >= 200) lines << band;
                band = QRect();
            }
        }
        // The text's three lines are the last bands (a title bar's may come first).
        ASSERT_GE(lines.size(), 3) << "no lines drawn" << qPrintable(keep({clear}));
        lines = lines.mid(lines.size() - 3);

        // From and to, as a fraction of the line's width, in lines[line].
        struct End {
            int line;
            double at;
        };
        struct Case {
            const char *what;
            End from, to;
        };
        const Case cases[] = {
            {"a passage in the first line", {0, 0.35}, {0, 0.7}},
            {"a passage dragged back in the first line", {0, 0.8}, {0, 0.4}},
            {"a passage from the first line into the second", {0, 0.55}, {1, 0.3}},
            {"a passage dragged up from the second line", {1, 0.6}, {0, 0.2}},
        };
        // The toolbar: rows with a long run of pixels turned dark (a highlight
        // redraws its text's edges a little darker, never in runs as long).
        const auto toolbarIn = [&](const QImage &now) {
            QRect toolbar;
            if (now.size() != clear.size()) return toolbar;
            for (int y = 0; y < now.height(); ++y) {
                int run = 0;
                for (int x = 0; x < now.width(); ++x) {
                    run = qGray(now.pixel(x, y)) < 70 && qGray(clear.pixel(x, y)) >= 70 ? run + 1 : 0;
                    if (run == 40) toolbar |= QRect(x - 39, y, 40, 1);
                    if (run >= 40) toolbar |= QRect(x, y, 1, 1);
                }
            }
            return toolbar;
        };
        const auto pointOf = [&](End end) {
            const QRect &line = lines[end.line];
            return QPointF(line.left() + line.width() * end.at, line.center().y());
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(input_->drag(pointOf(c.from), pointOf(c.to)));
            ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
            QRect toolbar;
            ASSERT_TRUE(waitFor(
                [&] {
                    toolbar = toolbarIn(screen());
                    return toolbar.width() >= 120 && toolbar.height() >= 24;
                },
                20000))
                << "no toolbar drawn" << qPrintable(keep({clear, screen()}));
            const QImage shown = quiet();
            const QRect settled = toolbarIn(shown);
            // The passage as the window draws it: its highlight's pixels (a
            // blue, light or strong as the theme has it), line by line.
            const auto bluish = [](QRgb px) { return qBlue(px) >= 150 && qBlue(px) - qRed(px) >= 25; };
            QRect selected;
            QList<QRect> selectedLines;
            for (const QRect &line : lines) {
                QRect part;
                for (int y = line.top(); y <= line.bottom(); ++y)
                    for (int x = window.left(); x <= window.right(); ++x)
                        if (bluish(shown.pixel(x, y)) && !bluish(clear.pixel(x, y))) part |= QRect(x, y, 1, 1);
                if (part.width() >= 20) selectedLines << part;
                selected |= part;
            }
            ASSERT_GE(selected.width(), 100) << "no selection drawn" << qPrintable(keep({clear, shown}));
            EXPECT_GE(settled.top(), selected.bottom()) << "over the selection" << qPrintable(keep({clear, shown}));
            EXPECT_LE(settled.top() - selected.bottom(), 40)
                << "far below the selection" << qPrintable(keep({clear, shown}));
            for (const QRect &part : selectedLines) {
                EXPECT_FALSE(settled.intersects(part))
                    << "over a line of the selection" << qPrintable(keep({clear, shown}));
            }
            if (selectedLines.size() == 1) {
                EXPECT_LE(std::abs(settled.center().x() - selected.center().x()), 12)
                    << "not centred on the selection" << qPrintable(keep({clear, shown}));
            }

            // A click in the text's empty end deselects, and the toolbar goes.
            ASSERT_TRUE(input_->click(QPointF(window.center().x(), window.bottom() - 20)));
            ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
            EXPECT_TRUE(waitFor([&] { return toolbarIn(screen()).isEmpty(); }, 20000))
                << "the toolbar stayed after its passage was deselected" << qPrintable(keep({shown, screen()}));
        }
        expectAlive("selecting in a GTK 4 window");
    }
    if (tried == 0) GTEST_SKIP() << "no GTK 4 program (python3-gi with gir1.2-gtk-4.0, gnome-text-editor)";
}

using tessaron::testing::accessibleApplication;
using tessaron::testing::accessibleName;
using tessaron::testing::findAccessible;

// The portal this session installs (1.16) has no global shortcuts: the
// shortcut page of the real program lists the command of each global action.
TEST(WaylandDesktop, OnTheInstalledPortalTheShortcutPageListsTheCommands) {
    WaylandSession session(QSize(1024, 768));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // The page is reached over AT-SPI, as a screen reader's user would: the session has no input devices.
    QString a11yAddress;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("a11y-page"));
        QDBusMessage set =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
        const bool on = bus.call(set, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
        const QDBusMessage address =
            bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-page"));
        if (!on || address.type() != QDBusMessage::ReplyMessage) GTEST_SKIP() << "no accessibility bus";
        a11yAddress = address.arguments().value(0).toString();
    }
    QProcess app;
    app.setProcessEnvironment(session.clientEnvironment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"), {QStringLiteral("--settings")});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !views(session).isEmpty(); }, 30000));
    qputenv("AT_SPI_BUS_ADDRESS", a11yAddress.toUtf8());
    ASSERT_LE(atspi_init(), 1);

    AtspiAccessible *application = nullptr;
    ASSERT_TRUE(waitFor([&] { return (application = accessibleApplication(app.processId())) != nullptr; }, 20000));
    AtspiAccessible *tab = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            tab = findAccessible(application, [](AtspiAccessible *e) {
                return accessibleName(e) == QLatin1String("Shortcuts") &&
                       atspi_accessible_get_role(e, nullptr) == ATSPI_ROLE_PUSH_BUTTON;
            });
            return tab != nullptr;
        },
        20000));
    AtspiAction *press = atspi_accessible_get_action_iface(tab);
    ASSERT_NE(press, nullptr);
    EXPECT_TRUE(atspi_action_do_action(press, 0, nullptr));
    g_object_unref(press);
    g_object_unref(tab);

    // A command for capture, none of what a desktop portal would have bound.
    auto named = [&](const std::function<bool(const QString &)> &match) {
        AtspiAccessible *found =
            findAccessible(application, [&](AtspiAccessible *e) { return match(accessibleName(e)); });
        if (found) g_object_unref(found);
        return found != nullptr;
    };
    EXPECT_TRUE(
        waitFor([&] { return named([](const QString &n) { return n.endsWith(QLatin1String("tessaron --capture")); }); },
                20000));
    EXPECT_TRUE(
        named([](const QString &n) { return n == QLatin1String("Commands for the Desktop's Keyboard Settings"); }));
    EXPECT_FALSE(named([](const QString &n) { return n == QLatin1String("Shortcuts Bound by the Desktop"); }));
    g_object_unref(application);
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
}

namespace {
QString capturePhrase(const char *key) {
    // The English catalogue's sentence, as the program shows it.
    static const QJsonObject catalogue = [] {
        QFile file(
            QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Tessaron_LocalizationCore.bundle/en/CaptureUI.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return catalogue.value(QLatin1String(key)).toString();
}

// While the desktop takes the still, nothing of the overlay is on the
// screen or among the compositor's windows (it is readied unseen), however
// the wait ends: kept and ended with Esc, refused. The overlay that comes
// shows the still the desktop gave, not what was on the screen, and comes
// for each capture of the same program.
TEST_F(WaylandCapture, TheOverlayIsUnseenUntilTheStillAndThenShowsThatStill) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    // Green, where the desktop is blue: the overlay shows the desktop's still, not the screen.
    const QColor still(0x22, 0xaa, 0x44);
    portal.setStill(QSize(800, 600), still);
    const struct {
        const char *name;
        QList<uint> answers;  // one per ask
        const char *sentence; // none: Esc ends the kept wait, or the overlay opens
        bool overlay;
    } cases[] = {
        {"kept, then ended with Esc", {Portal::silent}, nullptr, false},
        {"refused, then refused in its dialog",
         {Portal::refused, Portal::refused},
         "capture.capture.portalRefused",
         false},
        {"given", {Portal::given}, nullptr, true},
        {"given again", {Portal::given}, nullptr, true},
    };
    QList<uint> answers;
    for (const auto &c : cases) answers += c.answers;
    portal.setStillAnswers(answers);
    busOverride_ = bus.address();
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    ASSERT_TRUE(waitFor([&] { return !views(*session_).isEmpty(); }, 10000));
    clear_ = screen();
    const auto unseen = [&] { return !view(QStringLiteral("Tessaron capture")) && !overlayDrawn(); };
    // Unseen for a while, not only at one look.
    const auto staysUnseen = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            if (!unseen()) return false;
        return true;
    };
    qsizetype asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runCommand({QStringLiteral("--capture")});
        if (c.overlay) {
            ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("Tessaron capture")) && overlayDrawn(true); }, 20000))
                << "no overlay" << qPrintable(keep({screen()}));
            // The still, dimmed: the overlay's shade over the portal's green.
            const QRgb corner = screen().pixel(4, 4);
            const auto dimmed = [](int channel) { return channel * (255 - 115) / 255; };
            EXPECT_NEAR(qRed(corner), dimmed(still.red()), 3) << qPrintable(keep({screen()}));
            EXPECT_NEAR(qGreen(corner), dimmed(still.green()), 3);
            EXPECT_NEAR(qBlue(corner), dimmed(still.blue()), 3);
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
            EXPECT_TRUE(waitFor([&] { return unseen(); }, 20000)) << "Esc left the overlay";
        } else if (c.sentence) {
            const QString sentence = capturePhrase(c.sentence);
            QString read;
            EXPECT_TRUE(waitFor([&] { return sameWords(read = feedbackText(), sentence); }, 20000))
                << qPrintable(read) << qPrintable(keep({screen()}));
            EXPECT_TRUE(staysUnseen(1500)) << qPrintable(viewList()) << qPrintable(keep({screen()}));
        } else {
            const QString title = capturePhrase("capture.capture.portalWaitTitle");
            ASSERT_TRUE(waitForView(title, 10000).has_value()) << "no waiting window" << qPrintable(viewList());
            EXPECT_TRUE(staysUnseen(1500)) << "the overlay while the desktop still has the request"
                                           << qPrintable(viewList()) << qPrintable(keep({screen()}));
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
            EXPECT_TRUE(waitFor([&] { return !view(title); }, 10000)) << "Esc did not end the wait";
            EXPECT_TRUE(staysUnseen(1500)) << qPrintable(viewList()) << qPrintable(keep({screen()}));
        }
        asked += c.answers.size();
        EXPECT_TRUE(waitFor([&] { return portal.stillsAsked().size() == asked; }, 5000))
            << portal.stillsAsked().size() << " stills asked";
    }
    expectAlive("stills refused, kept and given");
}
} // namespace

// `tessaron --capture` on desktops whose screenshot portal is missing, says
// no or says nothing: each ends in its own sentence on the screen (the
// feedback panel, listed by its message), the program goes on, and a
// portal that gives the still after its dialog opens the overlay.
TEST_F(WaylandCapture, EachAbsenceAndRefusalOfTheScreenshotPortalEndsInItsSentence) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    const struct {
        const char *name;
        bool portal;
        Portal::Offer offer;
        QList<uint> answers;
        const char *sentence; // none: the overlay opens
        QList<bool> asked;
        bool escape = false; // the user ends the wait with Esc
    } cases[] = {
        {"no portal on the bus", false, {true, true}, {}, "capture.capture.portalMissing", {}},
        {"a portal without screenshots", true, {false, true}, {}, "capture.capture.portalMissing", {}},
        {"denied at the desktop's question",
         true,
         {true, true},
         {Portal::denied},
         "capture.capture.portalRefused",
         {false}},
        {"refused, then refused in its dialog",
         true,
         {true, true},
         {Portal::refused, Portal::refused},
         "capture.capture.portalRefused",
         {false, true}},
        {"failed, then failed with its dialog",
         true,
         {true, true},
         {Portal::failed, Portal::failed},
         "capture.capture.portalFailed",
         {false, true}},
        {"a portal that drops its request unanswered",
         true,
         {true, true},
         {Portal::dropped},
         "capture.capture.portalNoAnswer",
         {false}},
        {"a call that never returns", true, {true, true}, {Portal::stuck}, "capture.capture.portalNoAnswer", {false}},
        {"a wait ended with Esc",
         true,
         {true, true},
         {Portal::silent},
         "capture.capture.portalNoAnswer",
         {false},
         true},
        {"failed, then given with its dialog",
         true,
         {true, true},
         {Portal::failed, Portal::given},
         nullptr,
         {false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        Portal portal(bus.connect(QStringLiteral("portal")), c.offer);
        if (c.portal) {
            ASSERT_TRUE(portal.publish());
        }
        portal.setStillAnswers(c.answers);
        portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
        busOverride_ = bus.address();
        startProgram();
        // Up, with its workspace sent away to a workspace of its own.
        ASSERT_TRUE(programShows()) << "the program shows nothing";
        if (c.sentence) {
            ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
            runCommand({QStringLiteral("--capture")});
            // A portal that keeps the program waiting: the wait is shown meanwhile.
            if (c.answers.value(0) == Portal::silent || c.answers.value(0) == Portal::dropped ||
                c.answers.value(0) == Portal::stuck) {
                // Found by its short title; the sentence stands in the window.
                const QString title = capturePhrase("capture.capture.portalWaitTitle");
                ASSERT_FALSE(title.isEmpty());
                const auto waiting = waitForView(title, 5000);
                EXPECT_TRUE(waiting.has_value()) << "no waiting window" << qPrintable(viewList());
                const QString sentence = capturePhrase("capture.capture.portalWaiting");
                if (waiting) {
                    const QString name = waiting->value(QLatin1String("name")).toString();
                    EXPECT_FALSE(name.contains(sentence)) << qPrintable(name);
                }
                // The sentence in the window, read while it waits (the portal's deadline ends it).
                if (waiting && !c.escape) {
                    QString said;
                    EXPECT_TRUE(
                        waitFor([&] { return sameWords(said = readText(screen(), rectOf(*waiting)), sentence); }, 3000))
                        << "the window says: " << qPrintable(said) << qPrintable(keep({screen()}));
                }
                // Esc ends that wait at once, with nothing more to say.
                // The keyboard the wait's: its window's, or held for it above the windows.
                if (c.escape) {
                    ASSERT_TRUE(waiting);
                    ASSERT_TRUE(waitFor(
                        [&] {
                            const auto shown = view(title);
                            return shown &&
                                   (shown->value(QLatin1String("focused")).toBool() || keyboardOnALayer(*session_));
                        },
                        10000));
                    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
                    EXPECT_TRUE(waitFor([&] { return !view(title); }, 10000)) << "Esc did not end the wait";
                }
            }
            if (c.escape) {
                EXPECT_FALSE(waitFor([&] { return !feedbackText().isEmpty(); }, 7000)) << "a cancelled wait spoke";
                EXPECT_EQ(portal.stillsAsked(), c.asked);
                expectAlive(c.name);
                app_.terminate();
                if (!app_.waitForFinished(10000)) app_.kill();
                app_.waitForFinished(2000);
                continue;
            }
            const QString sentence = capturePhrase(c.sentence);
            ASSERT_FALSE(sentence.isEmpty());
            // Drawn at its place (a dark panel over the desktop, low in the
            // middle of the output), not a window the compositor lists.
            QString read;
            EXPECT_TRUE(waitFor([&] { return sameWords(read = feedbackText(), sentence); }, 20000))
                << qPrintable(sentence) << " is not on the screen (read: " << qPrintable(read) << ")"
                << qPrintable(keep({screen()}));
            EXPECT_FALSE(view(sentence).has_value()) << qPrintable(viewList());
            EXPECT_FALSE(view(QStringLiteral("Tessaron capture")).has_value());
            // Not offered as a permission to grant: the workspace stays away.
            for (const QJsonObject &v : views(*session_))
                EXPECT_FALSE(v.value(QLatin1String("name")).toString() == QLatin1String("Tessaron") &&
                             v.value(QLatin1String("visible")).toBool())
                    << qPrintable(viewList());
        } else {
            openOverlay();
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
            EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));
        }
        EXPECT_EQ(portal.stillsAsked(), c.asked);
        expectAlive(c.name);
        app_.terminate();
        if (!app_.waitForFinished(10000)) app_.kill();
        app_.waitForFinished(2000);
    }
}

// A portal that keeps the request and neither answers nor shows anything,
// as xdg-desktop-portal does once its question's dialog timed out: after a
// few seconds the wait says that the desktop has not answered, with Try
// Again, which closes the kept request and asks anew; a still given then
// opens the overlay. Kept anew, Esc ends the wait with nothing more to say.
TEST_F(WaylandCapture, ARequestThatShowsAndAnswersNothingIsSaidSoWithTryAgain) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    const struct {
        const char *name;
        QList<uint> answers;
        bool overlay; // the second ask gives the still
    } cases[] = {
        {"given when asked again", {Portal::silent, Portal::given}, true},
        {"kept again, then Esc", {Portal::silent, Portal::silent}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        Portal portal(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal.publish());
        portal.setStillAnswers(c.answers);
        portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
        busOverride_ = bus.address();
        startProgram();
        ASSERT_TRUE(programShows()) << "the program shows nothing";
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        runCommand({QStringLiteral("--capture")});
        const QString title = capturePhrase("capture.capture.portalWaitTitle");
        const auto waiting = waitForView(title, 10000);
        ASSERT_TRUE(waiting.has_value()) << "no waiting window" << qPrintable(viewList());
        // Said after a few seconds, while the request is still kept.
        const QString silent = capturePhrase("capture.capture.portalSilent");
        ASSERT_FALSE(silent.isEmpty());
        QString said;
        EXPECT_TRUE(waitFor(
            [&] {
                const auto shown = view(title);
                return shown && sameWords(said = readText(screen(), rectOf(*shown)), silent);
            },
            20000))
            << "the window says: " << qPrintable(said) << qPrintable(keep({screen()}));
        EXPECT_EQ(portal.keptRequests(), 1);
        EXPECT_TRUE(feedbackText().isEmpty()) << qPrintable(feedbackText());
        // Return takes the offered Try Again, wherever the keyboard was: the
        // wait holds it by then, and what is typed there reaches the panel.
        ASSERT_TRUE(input_->tap(QStringLiteral("Return")));
        EXPECT_TRUE(waitFor([&] { return portal.stillsAsked().size() == 2; }, 10000));
        EXPECT_TRUE(waitFor([&] { return portal.requestsClosed() == 1; }, 10000));
        EXPECT_EQ(portal.stillsAsked(), QList<bool>({false, false}));
        if (c.overlay) {
            EXPECT_TRUE(waitFor([&] { return view(QStringLiteral("Tessaron capture")).has_value(); }, 20000))
                << "no overlay after Try Again" << qPrintable(viewList());
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
            EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));
        } else {
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
            EXPECT_TRUE(waitFor([&] { return !view(title); }, 10000)) << "Esc did not end the wait";
            EXPECT_FALSE(waitFor([&] { return !feedbackText().isEmpty(); }, 3000)) << "a cancelled wait spoke";
            EXPECT_TRUE(waitFor([&] { return portal.requestsClosed() == 2; }, 10000));
        }
        expectAlive(c.name);
        app_.terminate();
        if (!app_.waitForFinished(10000)) app_.kill();
        app_.waitForFinished(2000);
    }
}

// A scrolling capture whose screen cast does not start (the desktop's
// chooser never answers): the panel waits visibly and says so, Cancel and
// Esc end the wait at once, and a new `tessaron --capture` during the wait
// ends it too and opens its overlay; the program lives through each.
// The workspace window hidden while a scrolling capture runs comes back as
// it stood after Cancel: parked in the scratchpad, it stays there; floating
// on the desktop, it floats at its place and size again (shown anew, the
// compositor would tile it as a new window).
TEST_F(WaylandCapture, AfterAScrollingCaptureTheWorkspaceStandsAsBefore) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    // The cast never starts: the capture waits, and Cancel ends it.
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    busOverride_ = bus.address();
    startProgram();
    ASSERT_TRUE(
        waitFor([&] { return standings(*session_, app_.processId()).contains(QStringLiteral("Tessaron")); }, 30000))
        << "no workspace window: " << qPrintable(viewList());
    const QString desktop = shownWorkspace(*session_);
    ASSERT_FALSE(desktop.isEmpty());
    // Whenever it maps, on the desktop, as a new window is placed there.
    ASSERT_TRUE(
        session_->command(QStringLiteral("for_window [title=\"^Tessaron$\"] move to workspace %1").arg(desktop)));
    const QString workspace = QStringLiteral("[title=\"^Tessaron$\"] ");
    const auto workspaceStanding = [&] {
        return standings(*session_, app_.processId()).value(QStringLiteral("Tessaron"));
    };
    const auto cancelled = [&](const char *what) {
        const auto panel = startScrolling();
        ASSERT_TRUE(panel) << "no scrolling panel " << what;
        // Out of the frames meanwhile.
        EXPECT_TRUE(waitFor([&] { return workspaceStanding().workspace != desktop; }, 5000))
            << "the workspace stayed on the desktop " << what << ": " << qPrintable(viewList());
        ASSERT_TRUE(input_->click(panel->topLeft() + kScrollCancel));
        EXPECT_TRUE(waitFor([&] { return !scrollingPanelShown(); }, 10000))
            << "Cancel did not end the capture " << what << qPrintable(keep({screen()}));
        // Time to map again and be placed.
        waitFor([] { return false; }, 1500);
    };

    // In the scratchpad: it stays there.
    ASSERT_TRUE(session_->command(workspace + QStringLiteral("move scratchpad")));
    ASSERT_TRUE(waitFor([&] { return workspaceStanding().workspace == QLatin1String("__i3_scratch"); }, 10000));
    cancelled("with the workspace in the scratchpad");
    EXPECT_EQ(workspaceStanding().workspace, QStringLiteral("__i3_scratch")) << qPrintable(viewList());

    // Floating on the desktop: it comes back there.
    const QRect place(100, 30, 660, 540); // no smaller than the workspace lets itself be
    ASSERT_TRUE(session_->command(workspace + QStringLiteral("scratchpad show")));
    ASSERT_TRUE(session_->command(workspace + QStringLiteral("move container to workspace %1").arg(desktop)));
    ASSERT_TRUE(session_->command(QStringLiteral("workspace %1").arg(desktop)));
    ASSERT_TRUE(
        session_->command(workspace + QStringLiteral("floating enable, border none, resize set width %1 px height "
                                                     "%2 px, move absolute position %3 px %4 px")
                                          .arg(place.width())
                                          .arg(place.height())
                                          .arg(place.x())
                                          .arg(place.y())));
    Standing before;
    ASSERT_TRUE(waitFor(
        [&] {
            before = workspaceStanding();
            return before.workspace == desktop && before.floating && rectOf(before.view) == place;
        },
        10000))
        << (before.floating ? "floating" : "tiled") << " on \"" << qPrintable(before.workspace) << "\", not \""
        << qPrintable(desktop) << "\": " << qPrintable(viewList());
    cancelled("with the workspace floating");
    Standing after;
    EXPECT_TRUE(waitFor(
        [&] {
            after = workspaceStanding();
            return after.workspace == desktop && after.floating && rectOf(after.view) == place;
        },
        10000))
        << "the workspace came back " << (after.floating ? "floating" : "tiled") << " on \""
        << qPrintable(after.workspace) << "\": " << qPrintable(viewList());
    expectAlive("the cancelled captures");
}

TEST_F(WaylandCapture, AScrollingCaptureWaitingOnTheDesktopEndsAtCancelOrANewCapture) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    busOverride_ = bus.address();
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";

    // What the panel says, read off the screen.
    const auto panelText = [&](const QRect &panel) { return readText(screen(), panel); };

    // The overlay, a region, and its Scrolling button: the panel comes up waiting.
    auto panel = startScrolling();
    ASSERT_TRUE(panel) << "no scrolling panel";
    // The stand-in answers from this thread: the cast reaches the chooser
    // before the test reads the screen (and answers nothing meanwhile).
    ASSERT_TRUE(waitFor([&] { return portal.castStarts() == 1; }, 20000));
    QString said;
    EXPECT_TRUE(
        waitFor([&] { return (said = panelText(*panel)).contains(QLatin1String("not shared the screen")); }, 60000))
        << qPrintable(said) << qPrintable(keep({screen()}));
    EXPECT_EQ(portal.castStarts(), 1);
    expectAlive("the wait");
    // Cancel, while the cast still waits: left of Pause and Done in the panel's command row.
    ASSERT_TRUE(input_->click(panel->topLeft() + kScrollCancel));
    EXPECT_TRUE(waitFor([&] { return !scrollingPanelShown(); }, 10000))
        << "Cancel did not end the wait" << qPrintable(keep({screen()}));
    EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() >= 1; }, 10000)) << "the portal's session stayed open";
    expectAlive("Cancel during the wait");

    // Again, and Esc ends the wait as Cancel does, the panel clicked (off
    // its buttons) or not: the wait holds the keyboard from its start.
    panel = startScrolling();
    ASSERT_TRUE(panel) << "no scrolling panel the second time";
    ASSERT_TRUE(waitFor([&] { return portal.castStarts() == 2; }, 20000));
    EXPECT_TRUE(waitFor([&] { return keyboardOnALayer(*session_); }, 10000)) << "the wait holds no keyboard";
    ASSERT_TRUE(input_->click(panel->topLeft() + QPoint(100, 80)));
    // As a user's key comes: the keyboard still ours after the click.
    EXPECT_TRUE(waitFor([&] { return keyboardOnALayer(*session_); }, 10000)) << "the clicked panel took no keyboard";
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return !scrollingPanelShown(); }, 10000))
        << "Esc did not end the wait" << qPrintable(keep({screen()}));
    EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() >= 2; }, 10000)) << "the portal's session stayed open";
    expectAlive("Esc during the wait");

    // Again, and this time a new capture arrives during the wait.
    panel = startScrolling();
    ASSERT_TRUE(panel) << "no scrolling panel the third time";
    ASSERT_TRUE(waitFor([&] { return portal.castStarts() == 3; }, 20000));
    openOverlay();
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")); }, 20000));
    EXPECT_TRUE(waitFor([&] { return !scrollingPanelShown(); }, 10000)) << "the waiting capture stayed";
    expectAlive("a new capture during the wait");
    // A crash from a late answer of the first cast would end it in this time.
    app_.waitForFinished(6000);
    expectAlive("the end of the wait");
}

// A recording whose screen cast does not start (the desktop's chooser never
// answers): Esc, pressed in the recorder's controls that were last clicked,
// ends the start at once, as its Cancel does, before the wait would say so.
TEST_F(WaylandCapture, ARecordingsStartWaitingOnTheDesktopEndsAtEsc) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    busOverride_ = bus.address();
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";

    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    std::optional<QJsonObject> controls;
    recordTheWholeScreen(controls);
    if (HasFatalFailure()) return;
    // Start Recording at the panel's lower right, pressed again while the
    // desktop hears of no cast (a first press may only bring the pointer in);
    // then the countdown, and the cast the desktop never starts.
    const QRect panel = rectOf(*controls);
    QElapsedTimer sinceClick;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!sinceClick.isValid() || (sinceClick.elapsed() > 6000 && portal.castStarts() == 0)) {
                input_->click(QPointF(panel.right() - 53, panel.bottom() - 21));
                sinceClick.restart();
            }
            return portal.castStarts() == 1;
        },
        30000))
        << "Start Recording did not start" << qPrintable(keep({screen()}));
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() >= 1; }, 10000))
        << "Esc did not end the start" << qPrintable(keep({screen()}));
    EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Screen Recording")); }, 10000)) << qPrintable(viewList());
    // Ended, not failed: the wait says nothing afterwards.
    EXPECT_FALSE(waitFor([&] { return !feedbackText().isEmpty(); }, 7000)) << "a cancelled start spoke";
    expectAlive("Esc during a recording's start");
}

// Each wait on the desktop ends at Esc typed with the keyboard in another
// program's window, as a user types it without clicking any window of ours:
// a scrolling capture's start, a recording's start and a still's. The
// keyboard is that window's again once the wait has ended.
TEST_F(WaylandCapture, EachWaitOnTheDesktopEndsAtEscTypedInAnotherWindow) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    busOverride_ = bus.address();
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    // The keyboard given to the other program's window, as the compositor
    // gives it, once the wait is long enough to hold it.
    const auto typeThere = [&] {
        ASSERT_TRUE(session_->command(QStringLiteral("[title=\"^Known text$\"] focus")));
        ASSERT_TRUE(waitFor([&] { return keyboardOnALayer(*session_); }, 10000)) << "the wait holds no keyboard";
    };
    const auto keyboardBack = [&] {
        const auto other = view(QStringLiteral("Known text"));
        return other && other->value(QLatin1String("focused")).toBool() && !keyboardOnALayer(*session_);
    };

    {
        SCOPED_TRACE("a recording's start");
        portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
        const int startsBefore = portal.castStarts(), closedBefore = portal.sessionsClosed();
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        // The whole screen, chosen in the recorder's overlay (untitled, it is
        // sent away with the workspace by the rule above: brought back).
        std::optional<QJsonObject> controls;
        recordTheWholeScreen(controls);
        if (HasFatalFailure()) return;
        // Start Recording at the panel's lower right, pressed again while the
        // desktop hears of no cast (a first press may only bring the pointer in).
        const QRect panel = rectOf(*controls);
        QElapsedTimer sinceClick;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!sinceClick.isValid() || (sinceClick.elapsed() > 6000 && portal.castStarts() == startsBefore)) {
                    input_->click(QPointF(panel.right() - 53, panel.bottom() - 21));
                    sinceClick.restart();
                }
                return portal.castStarts() == startsBefore + 1;
            },
            30000))
            << "Start Recording did not start" << qPrintable(keep({screen()}));
        ASSERT_TRUE(showText(QStringLiteral("Another window")));
        typeThere();
        ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
        EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() > closedBefore; }, 10000))
            << "Esc did not end the start" << qPrintable(keep({screen()}));
        EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Screen Recording")); }, 10000))
            << qPrintable(viewList());
        EXPECT_TRUE(waitFor(keyboardBack, 10000)) << "the keyboard stayed with us: " << qPrintable(viewList());
        expectAlive("Esc during a recording's start");
    }
    {
        // Its cast's Start unanswered, as while the desktop's chooser is open.
        SCOPED_TRACE("a scrolling capture's start");
        const auto panel = startScrolling();
        ASSERT_TRUE(panel) << "no scrolling panel";
        ASSERT_TRUE(waitFor([&] { return portal.castStarts() == 1; }, 20000));
        typeThere();
        ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
        EXPECT_TRUE(waitFor([&] { return !scrollingPanelShown(); }, 10000))
            << "Esc did not end the wait" << qPrintable(keep({screen()}));
        EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() >= 1; }, 10000)) << "the portal's session stayed open";
        EXPECT_TRUE(waitFor(keyboardBack, 10000)) << "the keyboard stayed with us: " << qPrintable(viewList());
        expectAlive("Esc during a scrolling capture's start");
    }
    {
        SCOPED_TRACE("a still's");
        portal.setStillAnswers({Portal::silent});
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        runCommand({QStringLiteral("--capture")});
        ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("Waiting for Screenshot")).has_value(); }, 20000))
            << "no wait shown: " << qPrintable(viewList());
        typeThere();
        ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
        EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Waiting for Screenshot")); }, 10000))
            << "Esc did not end the wait: " << qPrintable(viewList());
        EXPECT_TRUE(waitFor(keyboardBack, 10000)) << "the keyboard stayed with us: " << qPrintable(viewList());
        EXPECT_FALSE(view(QStringLiteral("Tessaron capture")).has_value());
        expectAlive("Esc during a still's wait");
    }
}

// A desktop without the layer shell (GNOME's kind), whose compositor focuses
// no window that maps while the user types elsewhere, yet activates one
// asked for: the still's wait is brought forward as it shows, and Esc typed
// without clicking anything of ours ends it.
TEST_F(WaylandCapture, WithoutALayerShellTheStillsWaitComesForwardForEsc) {
    using Portal = tessaron::testing::StandInCapturePortal;
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    portal.setStillAnswers({Portal::silent});
    busOverride_ = bus.address();
    hiddenGlobals_ = QStringLiteral("zwlr_layer_shell_v1");
    ASSERT_TRUE(session_->command(QStringLiteral("focus_on_window_activation focus")));
    ASSERT_TRUE(session_->command(QStringLiteral("no_focus [title=\"^Waiting for Screenshot\"]")));
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    ASSERT_TRUE(showText(QStringLiteral("Another window")));
    ASSERT_TRUE(session_->command(QStringLiteral("[title=\"^Known text$\"] focus")));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto other = view(QStringLiteral("Known text"));
            return other && other->value(QLatin1String("focused")).toBool();
        },
        10000))
        << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    runCommand({QStringLiteral("--capture")});
    ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("Waiting for Screenshot")).has_value(); }, 20000))
        << "no wait shown: " << qPrintable(viewList());
    EXPECT_FALSE(keyboardOnALayer(*session_)) << "a layer surface where the program sees no layer shell";
    EXPECT_TRUE(waitFor(
        [&] {
            const auto wait = view(QStringLiteral("Waiting for Screenshot"));
            return wait && wait->value(QLatin1String("focused")).toBool();
        },
        10000))
        << "the wait was not brought forward: " << qPrintable(viewList());
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return !view(QStringLiteral("Waiting for Screenshot")); }, 10000))
        << "Esc did not end the wait: " << qPrintable(viewList());
    EXPECT_FALSE(view(QStringLiteral("Tessaron capture")).has_value());
    expectAlive("Esc during a still's wait without a layer shell");
}

namespace {

enum class Wait { still, scrollingStart, recordingChoice, recordingStart };

struct WaitCase {
    const char *name;
    Wait wait;
    bool layerShell; // offered to the program; else hidden from it, as GNOME has none
    // The compositor as it comes, with no rule of the user's that keeps our
    // windows from the keyboard as they map; the user's window is then an
    // editor typed in, the keys typed after the wait reaching it.
    bool asItComes = false;
};

// Every wait on the desktop, with the layer shell and without it.
const WaitCase kWaitCases[] = {
    {"still", Wait::still, true},
    {"stillWithoutALayerShell", Wait::still, false},
    {"scrollingStart", Wait::scrollingStart, true},
    {"scrollingStartWithoutALayerShell", Wait::scrollingStart, false},
    // The recorder's chooser of what to record waits for a still before it covers the screen.
    {"recordingChoice", Wait::recordingChoice, true},
    {"recordingChoiceWithoutALayerShell", Wait::recordingChoice, false},
    {"recordingStart", Wait::recordingStart, true},
    {"recordingStartWithoutALayerShell", Wait::recordingStart, false},
    {"stillFromAnEditor", Wait::still, true, true},
    {"scrollingStartFromAnEditor", Wait::scrollingStart, true, true},
    {"recordingChoiceFromAnEditor", Wait::recordingChoice, true, true},
    // Its Start is reached by a click only (the controls take no keyboard,
    // and the record shortcut there ends the start): the pointer goes back
    // into the editor, which has the keyboard again as the start waits.
    {"recordingStartFromAnEditor", Wait::recordingStart, true, true},
};

class WaylandWaits : public WaylandCapture, public ::testing::WithParamInterface<WaitCase> {};

INSTANTIATE_TEST_SUITE_P(, WaylandWaits, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

} // namespace

// The keyboard in another program's window before the wait begins, as it is
// when a user starts a capture from a shortcut or turns to another window
// at once: the wait takes the keyboard (a layer surface's where the
// compositor offers its layer shell, else its own window brought forward
// by activation, on a compositor that focuses no window mapping while the
// user types elsewhere), Esc typed without a click ends it, and the
// keyboard is that window's again.
TEST_P(WaylandWaits, EscTypedWithTheKeyboardElsewhereEndsTheWait) {
    using Portal = tessaron::testing::StandInCapturePortal;
    const WaitCase &wait = GetParam();
    START_DESKTOP();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    Portal portal(bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.publish());
    portal.setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
    // The cast's Start unanswered, as while the desktop's chooser is open.
    portal.setCastAnswers(Portal::given, Portal::given, Portal::silent);
    busOverride_ = bus.address();
    if (!wait.layerShell) hiddenGlobals_ = QStringLiteral("zwlr_layer_shell_v1");
    ASSERT_TRUE(session_->command(QStringLiteral("focus_on_window_activation focus")));
    if (!wait.asItComes) {
        for (const char *title : {"Waiting for Screenshot", "Scrolling Capture", "Screen Recording"})
            ASSERT_TRUE(session_->command(QStringLiteral("no_focus [title=\"^%1\"]").arg(QLatin1String(title))));
    }
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    step("the program shows its window");
    const QString otherTitle = wait.asItComes ? QStringLiteral("notes.txt") : QStringLiteral("Known text");
    const QString toOther = QStringLiteral("[title=\"^%1$\"] ").arg(QRegularExpression::escape(otherTitle));
    const auto focusOther = [&] { return session_->command(toOther + QStringLiteral("focus")); };
    const auto otherHasKeyboard = [&] {
        const auto other = view(otherTitle);
        return other && other->value(QLatin1String("focused")).toBool() && !keyboardOnALayer(*session_);
    };
    // The editor, its one word selected: the first key typed replaces it.
    QProcess editor;
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    // The wait's window (or a layer surface of the program's) has the keyboard.
    const auto oursHasKeyboard = [&] {
        if (keyboardOnALayer(*session_)) return wait.layerShell;
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("focused")).toBool())
                return v.value(QLatin1String("pid")).toInteger() == app_.processId();
        return false;
    };
    // The other program's window, with the keyboard.
    const auto typeInTheOther = [&] {
        std::optional<QRect> shown;
        if (wait.asItComes) {
            editor.setProcessEnvironment(session_->clientEnvironment());
            editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                         {QStringLiteral("Keep"), QStringLiteral("Keep")});
            ASSERT_TRUE(editor.waitForStarted());
            ASSERT_TRUE(waitFor([&] { return view(otherTitle).has_value(); }, 20000)) << qPrintable(viewList());
            ASSERT_TRUE(session_->command(toOther + QStringLiteral("floating enable, resize set 300 px 120 px")));
            shown = QRect(0, 0, 300, 120);
        } else {
            shown = showText(QStringLiteral("Another window"));
        }
        ASSERT_TRUE(shown);
        // Low on the screen, clear of the recorder's controls in its middle.
        const QPoint at(8, 600 - shown->height() - 8);
        ASSERT_TRUE(
            session_->command(toOther + QStringLiteral("move absolute position %1 px %2 px").arg(at.x()).arg(at.y())));
        const auto clear = [&] {
            const auto other = view(otherTitle);
            return other && rectOf(*other).x() < 20 && rectOf(*other).y() > at.y() - 40;
        };
        ASSERT_TRUE(waitFor(clear, 10000)) << qPrintable(viewList());
        ASSERT_TRUE(focusOther());
        ASSERT_TRUE(waitFor(otherHasKeyboard, 10000)) << qPrintable(viewList());
        step("the other window has the keyboard");
    };

    // Each wait's start, and whether it still shows.
    std::function<bool()> waitShown;
    switch (wait.wait) {
    case Wait::still: {
        typeInTheOther();
        if (HasFatalFailure()) return;
        portal.setStillAnswers({Portal::silent});
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        runCommand({QStringLiteral("--capture")});
        waitShown = [&] { return view(QStringLiteral("Waiting for Screenshot")).has_value(); };
        ASSERT_TRUE(waitFor(waitShown, 20000)) << "no wait shown: " << qPrintable(viewList());
        break;
    }
    case Wait::scrollingStart: {
        // The overlay has the keyboard while it shows; once it closes the
        // compositor gives it back to the other window.
        typeInTheOther();
        if (HasFatalFailure()) return;
        openOverlay();
        step("the overlay is drawn");
        ASSERT_TRUE(input_->drag(kScrollRegion.topLeft(), kScrollRegion.bottomRight() + QPoint(1, 1)));
        std::optional<QRect> toolbar;
        ASSERT_TRUE(waitFor([&] { return (toolbar = toolbarBelow(screen(), kScrollRegion)).has_value(); }, 20000))
            << "no toolbar under the selection" << qPrintable(keep({screen()}));
        step("the toolbar is under the region");
        ASSERT_TRUE(input_->click(scrollingButton(*toolbar)));
        // A layer surface above the region, else a window of the compositor's placing.
        waitShown = [&] {
            return wait.layerShell ? scrollingPanelShown() : view(QStringLiteral("Scrolling Capture")).has_value();
        };
        ASSERT_TRUE(waitFor([&] { return !view(QStringLiteral("Tessaron capture")) && waitShown(); }, 20000))
            << "no scrolling panel" << qPrintable(keep({screen()}));
        step("the scrolling panel shows");
        ASSERT_TRUE(waitFor([&] { return portal.castStarts() == 1; }, 20000));
        step("the cast's start is asked");
        break;
    }
    case Wait::recordingChoice: {
        typeInTheOther();
        if (HasFatalFailure()) return;
        portal.setStillAnswers({Portal::silent});
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        runCommand({QStringLiteral("--record")});
        waitShown = [&] { return view(QStringLiteral("Waiting for Screenshot")).has_value(); };
        ASSERT_TRUE(waitFor(waitShown, 20000)) << "no wait shown: " << qPrintable(viewList());
        break;
    }
    case Wait::recordingStart: {
        ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
        // The whole screen, chosen in the recorder's overlay (untitled, it is
        // sent away with the workspace by the rule above: brought back).
        std::optional<QJsonObject> controls;
        recordTheWholeScreen(controls);
        if (HasFatalFailure()) return;
        step("the recorder's controls show");
        typeInTheOther();
        if (HasFatalFailure()) return;
        // Start Recording at the panel's lower right, pressed again while the
        // desktop hears of no cast (a first press may only bring the pointer
        // in); the click gives the controls the keyboard, and the pointer
        // moves on into the other window at once, which takes it back (the
        // compositor's focus follows the pointer). The motion comes after
        // the click on the same device: the compositor's order is theirs.
        const QRect panel = rectOf(*controls);
        QElapsedTimer sinceClick;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!sinceClick.isValid() || (sinceClick.elapsed() > 6000 && portal.castStarts() == 0)) {
                    input_->click(QPointF(panel.right() - 53, panel.bottom() - 21));
                    if (const auto other = view(otherTitle)) input_->moveTo(QPointF(rectOf(*other).center()));
                    sinceClick.restart();
                }
                return portal.castStarts() == 1;
            },
            30000))
            << "Start Recording did not start" << qPrintable(keep({screen()}));
        step("the cast's start is asked");
        waitShown = [&] { return view(QStringLiteral("Screen Recording")).has_value(); };
        break;
    }
    }
    step("the wait shows");
    EXPECT_TRUE(waitFor(oursHasKeyboard, 10000)) << "the wait did not take the keyboard: " << qPrintable(viewList());
    step("the wait has the keyboard");
    if (!wait.layerShell) {
        EXPECT_FALSE(keyboardOnALayer(*session_)) << "a layer surface where none is offered";
    }
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    EXPECT_TRUE(waitFor([&] { return !waitShown(); }, 10000))
        << "Esc did not end the wait" << qPrintable(keep({screen()}));
    step("Esc ended the wait");
    if (wait.wait == Wait::scrollingStart || wait.wait == Wait::recordingStart) {
        EXPECT_TRUE(waitFor([&] { return portal.sessionsClosed() >= 1; }, 10000)) << "the portal's session stayed open";
    } else {
        EXPECT_TRUE(waitFor([&] { return portal.requestsClosed() >= 1; }, 10000)) << "the still's request stayed open";
    }
    EXPECT_TRUE(waitFor(otherHasKeyboard, 10000)) << "the keyboard stayed with us: " << qPrintable(viewList());
    step("the other window has the keyboard again");
    if (wait.asItComes) {
        // What the user types next is the editor's.
        QByteArray written;
        EXPECT_TRUE(input_->type(QStringLiteral("x")));
        EXPECT_TRUE(waitFor(
            [&] {
                written += editor.readAllStandardOutput();
                return written.contains("text: x\n");
            },
            10000))
            << "the key typed after the wait missed the editor: " << written.right(200).constData() << ", "
            << qPrintable(viewList());
    }
    EXPECT_FALSE(view(QStringLiteral("Tessaron capture")).has_value()) << "an overlay after the wait";
    if (wait.wait == Wait::recordingChoice) {
        // Ended for good: the chooser does not come once the still's time is up.
        const auto chooser = [&] {
            for (const QJsonObject &v : views(*session_))
                if (v.value(QLatin1String("fullscreen_mode")).toInt() == 1) return true;
            return false;
        };
        EXPECT_FALSE(waitFor(chooser, 7000)) << "the chooser came after Esc: " << qPrintable(describeViews(*session_));
        EXPECT_FALSE(view(QStringLiteral("Screen Recording")).has_value()) << "a recording prepared after Esc";
    }
    expectAlive("Esc during a wait");
}

namespace {

// The video frames of a file, as ffprobe counts them; -1 where it cannot read it.
int videoFrames(const QString &file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return -1;
    bool ok = false;
    const int frames = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? frames : -1;
}

} // namespace

// A whole-screen recording started through the desktop's own screen-cast
// portal, its chooser answering at once or kept open a while as by a user
// still choosing, with the keyboard in another program's editor: the
// start's wait takes the keyboard, and once the chooser answers the editor
// has it again, without a rule of the user's for our windows. Without a
// layer shell the start's card ("Preparing…", "Get Ready" and its count,
// "Starting…") is a window the compositor focuses as it maps, and the
// editor has the keyboard back through it: every key typed there while the
// card shows reaches the editor. The recording, stopped from a shortcut's
// command, holds frames.
void WaylandCapture::recordAfterTheChooser(bool layerShell, int holdMs) {
    if (!layerShell) hiddenGlobals_ = QStringLiteral("zwlr_layer_shell_v1");
    ASSERT_TRUE(session_->command(QStringLiteral("focus_on_window_activation focus")));
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    step("the program shows its window");
    if (holdMs > 0) {
        ASSERT_TRUE(session_->holdScreenCastChooser(true));
    }
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    std::optional<QJsonObject> controls;
    recordTheWholeScreen(controls);
    if (HasFatalFailure()) return;
    step("the recorder's controls show");

    // The other program's editor, low on the screen and clear of the
    // controls and the card in its middle, with the keyboard; its one word
    // selected, replaced by the first key typed.
    QProcess editor;
    editor.setProcessEnvironment(session_->clientEnvironment());
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT), {QStringLiteral("Keep"), QStringLiteral("Keep")});
    ASSERT_TRUE(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished(5000);
    });
    const QString editorTitle = QStringLiteral("notes.txt");
    const QString toEditor = QStringLiteral("[title=\"^notes\\.txt$\"] ");
    ASSERT_TRUE(waitFor([&] { return view(editorTitle).has_value(); }, 20000)) << qPrintable(viewList());
    const QRect place(8, 600 - 120 - 8, 300, 120);
    ASSERT_TRUE(session_->command(toEditor + QStringLiteral("floating enable, resize set %1 px %2 px, "
                                                            "move absolute position %3 px %4 px")
                                                 .arg(place.width())
                                                 .arg(place.height())
                                                 .arg(place.x())
                                                 .arg(place.y())));
    const auto otherHasKeyboard = [&] {
        const auto other = view(editorTitle);
        return other && other->value(QLatin1String("focused")).toBool() && !keyboardOnALayer(*session_);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto other = view(editorTitle);
            return other && rectOf(*other).x() < 20 && rectOf(*other).y() > place.y() - 40;
        },
        10000))
        << qPrintable(viewList());
    ASSERT_TRUE(session_->command(toEditor + QStringLiteral("focus")));
    ASSERT_TRUE(waitFor(otherHasKeyboard, 10000)) << qPrintable(viewList());
    step("the editor has the keyboard");

    // Start Recording at the panel's lower right, pressed again while the
    // desktop's chooser is not asked (a first press may only bring the
    // pointer in); the click gives the controls the keyboard, and the user
    // turns back to the editor at once (its key binding's command).
    controls = view(QStringLiteral("Screen Recording"));
    ASSERT_TRUE(controls);
    const QRect panel = rectOf(*controls);
    QElapsedTimer sinceClick;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!sinceClick.isValid() || (sinceClick.elapsed() > 6000 && session_->screenCastQuestions() == 0)) {
                input_->click(QPointF(panel.right() - 53, panel.bottom() - 21));
                input_->moveTo(QPointF(place.center()));
                session_->command(toEditor + QStringLiteral("focus"));
                sinceClick.restart();
            }
            return session_->screenCastQuestions() >= 1;
        },
        30000))
        << "Start Recording did not ask the desktop" << qPrintable(keep({screen()}));
    step("the desktop's chooser is asked");
    if (holdMs > 0) {
        // A layer surface of ours, else the controls brought forward.
        const auto oursHasKeyboard = [&] {
            if (keyboardOnALayer(*session_)) return layerShell;
            for (const QJsonObject &v : views(*session_))
                if (v.value(QLatin1String("focused")).toBool())
                    return v.value(QLatin1String("pid")).toInteger() == app_.processId();
            return false;
        };
        EXPECT_TRUE(waitFor(oursHasKeyboard, 10000))
            << "the wait did not take the keyboard: " << qPrintable(viewList());
        step("the wait has the keyboard");
        // A user's moment of choosing, then the choice.
        waitFor([] { return false; }, holdMs);
        ASSERT_TRUE(session_->holdScreenCastChooser(false));
    }
    const auto saved = [&] { return view(QStringLiteral("Recording Saved")).has_value(); };
    // The start's card as a window of its own (a layer surface is in no tree).
    const auto card = [&]() -> QString {
        for (const QJsonObject &v : views(*session_)) {
            const QString name = v.value(QLatin1String("name")).toString();
            if (v.value(QLatin1String("pid")).toInteger() == app_.processId())
                for (const char *title : {"Preparing", "Get Ready", "Starting"})
                    if (name.startsWith(QLatin1String(title))) return QString::fromLatin1(title);
        }
        return {};
    };
    QString typed;
    QStringList typedDuring;
    if (!layerShell) {
        // Mapped (and focused by the compositor as it maps), then given back.
        EXPECT_TRUE(waitFor([&] { return !card().isEmpty() || recordingRuns(); }, 30000))
            << "no card before the recording: " << qPrintable(viewList());
        step("the start's card shows");
    }
    EXPECT_TRUE(waitFor(otherHasKeyboard, 20000)) << "the keyboard stayed with us: " << qPrintable(keep({screen()}))
                                                  << (keyboardOnALayer(*session_) ? " (a layer surface has it)" : "");
    step("the editor has the keyboard again");
    if (!layerShell) {
        EXPECT_FALSE(card().isEmpty()) << "the card kept the keyboard while it showed: " << qPrintable(viewList());
    }
    // Through the countdown (where nothing of ours holds the keyboard, it
    // is back before it), then recorded on with the keyboard there, until
    // the recording's own limit or a shortcut's command ends it ("Recording
    // Saved" then takes it). A command during the countdown would end the
    // start instead. Without a layer shell a key is typed in the editor now
    // and then while the card shows.
    bool lost = false;
    QString lostTo; // the window that had the keyboard then, for the message
    QElapsedTimer sinceKey;
    const auto keptThere = [&](const std::function<bool()> &until, int ms) {
        return waitFor(
            [&] {
                if (!lost && !saved() && !otherHasKeyboard()) {
                    lost = true;
                    lostTo = keyboardOnALayer(*session_) ? QStringLiteral("a layer surface") : QStringLiteral("none");
                    for (const QJsonObject &v : views(*session_))
                        if (v.value(QLatin1String("focused")).toBool())
                            lostTo = v.value(QLatin1String("name")).toString();
                    lostTo += QStringLiteral(", while ") + (card().isEmpty() ? QStringLiteral("no card") : card()) +
                              QStringLiteral(" showed");
                }
                const QString now = layerShell ? QString() : card();
                if (!now.isEmpty() && !lost && (!sinceKey.isValid() || sinceKey.elapsed() > 250)) {
                    const QChar key = QLatin1Char(char('a' + typed.size() % 26));
                    if (input_->type(QString(key))) typed += key;
                    if (!typedDuring.contains(now)) typedDuring << now;
                    sinceKey.restart();
                }
                return until();
            },
            ms);
    };
    EXPECT_TRUE(keptThere([&] { return recordingRuns() || saved(); }, 30000))
        << "the recording did not start: " << qPrintable(keep({screen()}));
    step("the recording runs");
    keptThere(saved, 2000);
    EXPECT_FALSE(lost) << "the keyboard left the editor for " << qPrintable(lostTo) << ": " << qPrintable(viewList());
    if (!layerShell) {
        // Typed during the count at least ("Preparing…" may give way to it
        // at once, "Starting…" to the recording).
        EXPECT_TRUE(typedDuring.contains(QStringLiteral("Get Ready")))
            << "typed during: " << qPrintable(typedDuring.join(QStringLiteral(", ")));
        QByteArray written;
        const QByteArray line = "text: " + typed.toUtf8() + '\n';
        EXPECT_TRUE(waitFor(
            [&] {
                written += editor.readAllStandardOutput();
                return written.endsWith(line);
            },
            20000))
            << "typed \"" << qPrintable(typed) << "\" during " << qPrintable(typedDuring.join(QStringLiteral(", ")))
            << "; the editor wrote: " << written.right(200).constData();
    }
    if (!saved()) runCommand({QStringLiteral("--record")});
    QStringList files;
    ASSERT_TRUE(waitFor(
        [&] {
            files.clear();
            QDirIterator it(home_.path(), {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) files << it.next();
            return !files.isEmpty() && saved();
        },
        30000))
        << "no recording saved: " << qPrintable(files.join(QStringLiteral(", "))) << qPrintable(keep({screen()}));
    step("the recording has ended");
    // The segment is written out once the recorder has stopped.
    int frames = -1;
    waitFor(
        [&] {
            frames = videoFrames(files.first());
            return frames > 0;
        },
        20000);
    EXPECT_GT(frames, 0) << qPrintable(files.join(QStringLiteral(", ")));
    expectAlive("a recording after the desktop's chooser");
}

TEST_F(WaylandCapture, AfterTheDesktopsChooserTheKeyboardGoesBackAndTheRecordingHasFrames) {
    START_DESKTOP();
    recordAfterTheChooser(true, 2000);
}

// The same on a desktop without the layer shell, whose windows of ours are
// windows of the compositor's placing: the chooser held a while (the
// controls brought forward for the wait have the keyboard as the card
// maps) and answered at once (the editor has it).
TEST_F(WaylandCapture, WithoutALayerShellARecordingAfterTheDesktopsChooserHasFrames) {
    START_DESKTOP();
    recordAfterTheChooser(false, 2000);
}

TEST_F(WaylandCapture, WithoutALayerShellTheStartsCardLeavesTheKeyboardInTheUsersWindow) {
    START_DESKTOP();
    recordAfterTheChooser(false, 0);
}

namespace {

enum class Road { recordingStart, stillsWait };

struct FloatCase {
    const char *name;
    const char *title;
    Road road;
    QSize size; // a height of 0: as tall as its content, less than the output
};

// The small windows of ours that stand apart from the user's, each where it
// comes up: the recorder's controls before the start, its countdown card
// (the same window says "Preparing…" and "Starting…"), and the still's wait.
const FloatCase kFloatCases[] = {
    {"recordingControls", "Screen Recording", Road::recordingStart, QSize(360, 0)},
    {"countdownCard", "Get Ready", Road::recordingStart, QSize(272, 310)},
    {"stillsWaitPanel", "Waiting for Screenshot", Road::stillsWait, QSize(420, 0)},
};

class WaylandFloats : public WaylandCapture, public ::testing::WithParamInterface<FloatCase> {};

INSTANTIATE_TEST_SUITE_P(, WaylandFloats, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase> &info) { return std::string(info.param.name); });

// A view's content as the compositor lays it out, without its borders.
QRect contentOf(const QJsonObject &view) {
    const QJsonObject r = view.value(QLatin1String("window_rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

} // namespace

// On a tiling desktop without the layer shell, each small window of ours
// floats at its own size instead of being stretched over the screen, with
// no rule of the user's to float it.
TEST_P(WaylandFloats, WithoutALayerShellASmallWindowFloatsAtItsOwnSize) {
    const FloatCase &window = GetParam();
    START_DESKTOP();
    hiddenGlobals_ = QStringLiteral("zwlr_layer_shell_v1");
    PrivateBus bus;
    std::unique_ptr<tessaron::testing::StandInCapturePortal> portal;
    if (window.road == Road::stillsWait) {
        using Portal = tessaron::testing::StandInCapturePortal;
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        portal = std::make_unique<Portal>(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal->publish());
        portal->setStill(QSize(800, 600), QColor(0x33, 0x66, 0xcc));
        portal->setStillAnswers({Portal::silent});
        busOverride_ = bus.address();
    }
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    if (window.road == Road::stillsWait) {
        runCommand({QStringLiteral("--capture")});
    } else {
        std::optional<QJsonObject> controls;
        recordTheWholeScreen(controls);
        if (HasFatalFailure()) return;
        if (QLatin1String(window.title) != QLatin1String("Screen Recording")) {
            // Start Recording at the panel's lower right, pressed again while
            // the desktop is not asked (a first press may only bring the pointer in).
            const QRect panel = rectOf(*controls);
            QElapsedTimer sinceClick;
            ASSERT_TRUE(waitFor(
                [&] {
                    if (!sinceClick.isValid() ||
                        (sinceClick.elapsed() > 6000 && session_->screenCastQuestions() == 0)) {
                        input_->click(QPointF(panel.right() - 53, panel.bottom() - 21));
                        sinceClick.restart();
                    }
                    return session_->screenCastQuestions() >= 1;
                },
                30000))
                << "Start Recording did not ask the desktop" << qPrintable(keep({screen()}));
        }
    }
    std::optional<QJsonObject> shown;
    ASSERT_TRUE(waitFor([&] { return (shown = view(QLatin1String(window.title))).has_value(); }, 20000))
        << window.title << " never showed: " << qPrintable(viewList());
    // Its first layout may still be on the way.
    const int outputHeight = session_->layout().height();
    const auto atItsSize = [&] {
        if (const auto now = view(QLatin1String(window.title))) shown = now;
        if (shown->value(QLatin1String("type")).toString() != QLatin1String("floating_con")) return false;
        const QRect content = contentOf(*shown);
        return content.width() == window.size.width() &&
               (window.size.height() ? content.height() == window.size.height()
                                     : content.height() > 0 && content.height() < outputHeight);
    };
    EXPECT_TRUE(waitFor(atItsSize, 5000))
        << window.title << " last seen as "
        << qPrintable(shown->value(QLatin1String("type")).toString() + QStringLiteral(" ") +
                      QString::number(contentOf(*shown).width()) + QStringLiteral("x") +
                      QString::number(contentOf(*shown).height()))
        << "; " << qPrintable(viewList());
    expectAlive("a small window of ours on a tiling desktop");
}

// PipeWire gone from the desktop: a scrolling capture says so in its panel
// within moments, instead of waiting on the portal; the program goes on.
TEST_F(WaylandCapture, WithoutPipeWireAScrollingCaptureSaysSo) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    ASSERT_TRUE(session_->stopPipeWire());
    expectScrollingPanelSays(QStringLiteral("pipewire is not running"));
    expectAlive("a capture without PipeWire");
}

// A partial upgrade left PipeWire's client library cut short: the program
// starts as always, and a scrolling capture, the first thing to need the
// library, names it in its panel while the program goes on.
TEST_F(WaylandCapture, WithADamagedPipeWireLibraryAScrollingCaptureNamesIt) {
    START_DESKTOP();
    const QString soname = QStringLiteral("libpipewire-0.3.so.0");
    QString installed;
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu"})
        if (QFileInfo::exists(QLatin1String(folder) + QLatin1Char('/') + soname))
            installed = QLatin1String(folder) + QLatin1Char('/') + soname;
    ASSERT_FALSE(installed.isEmpty());
    QTemporaryDir broken;
    ASSERT_TRUE(broken.isValid());
    {
        QFile real(installed), planted(broken.filePath(soname));
        ASSERT_TRUE(real.open(QIODevice::ReadOnly) && planted.open(QIODevice::WriteOnly));
        ASSERT_EQ(planted.write(real.read(8192)), 8192); // an upgrade cut off while it wrote the file
    }
    libraryPath_ = broken.path();
    startProgram();
    clearProgramWindows();
    expectAlive("a start with a damaged PipeWire library");
    expectScrollingPanelSays(QStringLiteral("libpipewire"));
    expectAlive("a scrolling capture with a damaged PipeWire library");
}

namespace {
// Where Tesseract reads `word` in a part of `image` (bright text on dark made
// dark on bright, enlarged): the middle of its box, in the image's pixels.
std::optional<QPoint> wordCentre(const QImage &image, const QRect &part, const QString &word, const QString &scratch) {
    constexpr int k = 3;
    QImage text = image.copy(part).convertToFormat(QImage::Format_Grayscale8);
    if (qGray(text.pixel(0, 0)) < 128) text.invertPixels();
    text = text.scaled(text.size() * k, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!text.save(scratch)) return std::nullopt;
    QProcess ocr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    ocr.setProcessEnvironment(env);
    ocr.start(QStringLiteral("tesseract"), {scratch, QStringLiteral("stdout"), QStringLiteral("--psm"),
                                            QStringLiteral("11"), QStringLiteral("tsv")});
    if (!ocr.waitForFinished(30000)) return std::nullopt;
    // level page block par line word left top width height conf text
    for (const QString &line : QString::fromUtf8(ocr.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 12 || f[0] != QLatin1String("5")) continue;
        // A button's edge may be read as a mark beside the word.
        QString read;
        for (const QChar c : f[11]) read += c.isLetterOrNumber() ? QString(c) : QString();
        if (read.compare(word, Qt::CaseInsensitive) != 0) continue;
        const QRect box(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt());
        return part.topLeft() + box.center() / k;
    }
    return std::nullopt;
}

// The first row at or below `from` where `part` of `image` stands in `in`,
// column for column at `x`.
std::optional<int> rowOf(const QImage &part, const QImage &in, int x, int from) {
    const QImage p = part.convertToFormat(QImage::Format_RGB32), a = in.convertToFormat(QImage::Format_RGB32);
    for (int y = from; y + p.height() <= a.height(); ++y) {
        bool same = true;
        for (int r = 0; r < p.height() && same; ++r)
            same = std::memcmp(p.constScanLine(r), a.constScanLine(y + r) + 4 * x, size_t(4 * p.width())) == 0;
        if (same) return y;
    }
    return std::nullopt;
}
} // namespace

void WaylandCapture::scrollAutomatically(const QRect &region, const QRect &panel, QImage &stitched, QImage &last) {
    openOverlay();
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
    std::optional<QRect> toolbar;
    ASSERT_TRUE(waitFor([&] { return (toolbar = toolbarBelow(screen(), region)).has_value(); }, 20000))
        << "no toolbar under the selection" << qPrintable(keep({screen()}));
    ASSERT_TRUE(input_->click(scrollingButton(*toolbar)));
    // The panel's Automatic button, read off the screen.
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    std::optional<QPoint> automatic;
    ASSERT_TRUE(waitFor(
        [&] {
            return !view(QStringLiteral("Tessaron capture")) &&
                   (automatic = wordCentre(screen(), panel, QStringLiteral("Automatic"), scratch)).has_value();
        },
        30000))
        << "no Automatic in the scrolling panel" << qPrintable(keep({screen()}));
    ASSERT_TRUE(input_->click(*automatic));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    // Until it stops, at the bottom or short of it.
    const QString bottomReached = capturePhrase("capture.scroll.bottom");
    const QString paused = capturePhrase("capture.scroll.paused");
    QString said;
    ASSERT_TRUE(waitFor([&] { return sameWords(said = readText(screen(), panel), paused); }, 180000))
        << "automatic scrolling did not stop: " << qPrintable(said) << qPrintable(keep({screen()}));
    ASSERT_TRUE(sameWords(said, bottomReached) || sameWords(said = readText(screen(), panel), bottomReached))
        << "automatic scrolling did not reach the bottom: " << qPrintable(said) << qPrintable(keep({screen()}));
    last = screen().copy(region);

    std::optional<QPoint> done;
    ASSERT_TRUE(waitFor(
        [&] { return (done = wordCentre(screen(), panel, QStringLiteral("Done"), scratch)).has_value(); }, 20000))
        << "no Done in the scrolling panel" << qPrintable(keep({screen()}));
    ASSERT_TRUE(input_->click(*done));
    std::optional<QJsonObject> result;
    ASSERT_TRUE(waitFor([&] { return (result = view(QStringLiteral("Scrolling Capture"))).has_value(); }, 60000))
        << "no result window" << qPrintable(viewList());
    std::optional<QPoint> copy;
    ASSERT_TRUE(waitFor(
        [&] {
            const QRect place = rectOf(*view(QStringLiteral("Scrolling Capture")));
            return (copy = wordCentre(screen(), QRect(place.topLeft(), QSize(place.width(), 60)),
                                      QStringLiteral("Copy"), scratch))
                .has_value();
        },
        20000))
        << "no Copy in the result window" << qPrintable(keep({screen()}));
    clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    ASSERT_TRUE(input_->click(*copy));
    ASSERT_TRUE(waitFor(
        [&] {
            stitched = clipboardImage();
            return !stitched.isNull();
        },
        20000))
        << "nothing on the clipboard";
}

// A long GTK text window of another program scrolled by the program itself
// (the compositor's virtual pointer): Automatic runs to the bottom, and the
// copied image is the text as the same window shows it whole on a screen tall
// enough, pixel for pixel, from the first view to the last.
TEST_F(WaylandCapture, AutomaticScrollingOfAGtkTextWindowGivesItsWholeTextToThePixel) {
    START_DESKTOP();
    startProgram();
    clearProgramWindows();
    const QString file = home_.filePath(QStringLiteral("long.txt"));
    {
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 90; ++i)
            text.write(QStringLiteral("L%1 the quick brown fox jumps over the lazy dog\n")
                           .arg(i, 4, 10, QLatin1Char('0'))
                           .toLatin1());
    }
    // Both windows the same width, frameless, at a place of the test's choosing.
    const QSize window(520, 400);
    const auto showLong = [&](QProcess &process, const QString &title, QSize size, QPoint at) {
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("zenity"),
                      {QStringLiteral("--text-info"), QStringLiteral("--title"), title, QStringLiteral("--filename"),
                       file, QStringLiteral("--width"), QString::number(size.width()), QStringLiteral("--height"),
                       QString::number(size.height())});
        if (!waitForView(title)) return std::optional<QRect>();
        // Placed once GTK has laid out its text, which may resize it meanwhile.
        const auto settled = [&](const std::function<bool(const QRect &)> &wanted) {
            // A rectangle and a flag rather than an optional: the optimiser
            // takes the optional's payload for unset in the comparison.
            QRect last;
            bool seen = false;
            int still = 0;
            waitFor(
                [&] {
                    const auto v = view(title);
                    const QRect now = v ? rectOf(*v) : QRect();
                    still = v && seen && now == last && wanted(now) ? still + 1 : 0;
                    last = now;
                    seen = v.has_value();
                    if (still < 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
                    return still >= 10;
                },
                20000);
            return still >= 10 ? std::optional<QRect>(last) : std::nullopt;
        };
        settled([](const QRect &) { return true; });
        const QString which = QStringLiteral("[title=\"^%1$\"] ").arg(title);
        for (const QString &command :
             {QStringLiteral("floating enable"), QStringLiteral("border none"),
              QStringLiteral("resize set width %1 px height %2 px").arg(size.width()).arg(size.height()),
              QStringLiteral("move absolute position %1 px %2 px").arg(at.x()).arg(at.y())})
            EXPECT_TRUE(session_->command(which + command)) << qPrintable(command);
        return settled([&](const QRect &r) { return r == QRect(at, size); });
    };
    const std::optional<QRect> shown = showLong(text_, QStringLiteral("Long text"), window, QPoint(40, 20));
    ASSERT_TRUE(shown && shown->size() == window) << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    const QImage first = settledScreen();
    // Inside the text, clear of its edges (GTK marks a scrolled edge) and of its scroll bar.
    const QRect region(shown->x() + 30, shown->y() + 30, 400, 220);

    // Below the region, 8 px off it.
    const QRect below(region.left(), region.bottom() + 9, 540, 244);
    QImage stitched, last;
    scrollAutomatically(region, below, stitched, last);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(view(QStringLiteral("Long text")) && rectOf(*view(QStringLiteral("Long text"))) == *shown)
        << "the text window moved: " << qPrintable(viewList());

    // The reference: the same text in a window of the same width on an output
    // tall enough for all of it (90 lines of 25 px), after the capture.
    text_.kill();
    text_.waitForFinished(5000);
    arrangeOutputs({QStringLiteral("create_output"),
                    QStringLiteral("output HEADLESS-2 resolution 600x2600 position 800 0 bg #3366cc solid_color")},
                   2);
    if (testing::Test::HasFatalFailure()) return;
    QProcess whole;
    const auto stop = qScopeGuard([&] {
        whole.kill();
        whole.waitForFinished(5000);
    });
    const std::optional<QRect> tall =
        showLong(whole, QStringLiteral("Long text whole"), QSize(window.width(), 2500), QPoint(800, 0));
    ASSERT_TRUE(tall) << qPrintable(viewList());
    QImage reference;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage now = QImage::fromData(
                clientOutput(QStringLiteral("grim"),
                             {QStringLiteral("-o"), QStringLiteral("HEADLESS-2"), QStringLiteral("-")}),
                "PNG");
            const bool same = !now.isNull() && now == reference;
            reference = now;
            return same;
        },
        20000));
    const int x = region.x() - shown->x();
    const int top = region.y() - shown->y();
    // The first view of the region stands there at the same place, the last lower down.
    ASSERT_EQ(rowOf(first.copy(region), reference, x, 0), top) << qPrintable(keep({first, reference}));
    const std::optional<int> end = rowOf(last, reference, x, top);
    ASSERT_TRUE(end) << "the last view is not in the whole text" << qPrintable(keep({last, reference}));
    ASSERT_GT(*end, top + region.height()) << "nothing was scrolled";
    const QImage expected = reference.copy(x, top, region.width(), *end - top + region.height());
    EXPECT_EQ(stitched.size(), expected.size());
    EXPECT_EQ(differingPixels(stitched, expected), 0) << qPrintable(keep({stitched, expected}));
    expectAlive("an automatic scrolling capture");
}

// A window of our own whose one wheel click moves 266 pixels, half its list,
// and whose first click only starts the wheel: the retried step goes so far
// that no overlap is left (its rows, alike but for their number every
// sixteen, fit a false shift there), and is turned back before a smaller
// one. The copied image is the whole list, every row once.
TEST_F(WaylandCapture, AutomaticScrollingStepsBackWhereAStepLeftNoOverlap) {
    START_DESKTOP(QSize(1280, 800));
    startProgram();
    clearProgramWindows();
    const QString referencePath = home_.filePath(QStringLiteral("reference.png"));
    QProcess draw;
    draw.setProcessEnvironment(session_->clientEnvironment());
    draw.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--reference"), referencePath});
    ASSERT_TRUE(draw.waitForFinished(20000) && draw.exitCode() == 0);
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());

    text_.setProcessEnvironment(session_->clientEnvironment());
    text_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--first-click-starts")});
    const QString title = QStringLiteral("Wheel stand-in");
    ASSERT_TRUE(waitForView(title)) << qPrintable(viewList());
    // Its whole list, frameless, with room for the panel beside it.
    const QRect region(QPoint(20, 20), QSize(420, 532));
    const QString which = QStringLiteral("[title=\"^%1$\"] ").arg(title);
    for (const QString &command :
         {QStringLiteral("floating enable"), QStringLiteral("border none"),
          QStringLiteral("move absolute position %1 px %2 px").arg(region.x()).arg(region.y())})
        EXPECT_TRUE(session_->command(which + command)) << qPrintable(command);
    ASSERT_TRUE(waitFor([&] { return view(title) && rectOf(*view(title)) == region; }, 20000))
        << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    ASSERT_TRUE(
        waitFor([&] { return differingPixels(screen().copy(region), reference.copy(0, 0, 420, 532)) == 0; }, 20000))
        << "the list is not drawn where its window is" << qPrintable(keep({screen()}));

    // Right of the region, 8 px off it: no room below.
    const QRect beside(region.right() + 9, region.top(), 540, 244);
    QImage stitched, last;
    scrollAutomatically(region, beside, stitched, last);
    if (HasFatalFailure()) return;
    EXPECT_EQ(
        differingPixels(last, reference.copy(0, reference.height() - region.height(), region.width(), region.height())),
        0)
        << "the list was not scrolled to its end" << qPrintable(keep({last, reference}));
    EXPECT_EQ(stitched.size(), reference.size());
    EXPECT_EQ(differingPixels(stitched, reference), 0) << qPrintable(keep({stitched, reference}));
    expectAlive("an automatic scrolling capture that stepped back");
}

namespace {

struct SmoothWheelCase {
    const char *name;
    QStringList options; // the stand-in's
    int regionHeight;    // of its window's top; 0 for all of it
};

// GTK's smooth deltas as the compositor's wheel gives them to a native
// client: a click of 1.5 units, the units of a burst summed, the move
// glided; the whole window, and a region shorter than one burst moves.
const SmoothWheelCase kSmoothWheelCases[] = {
    {"wholeWindow", {QStringLiteral("--smooth"), QStringLiteral("--height"), QStringLiteral("600")}, 0},
    {"shortRegion", {QStringLiteral("--smooth"), QStringLiteral("--height"), QStringLiteral("600")}, 220},
};

class WaylandSmoothWheel : public WaylandCapture, public ::testing::WithParamInterface<SmoothWheelCase> {};

INSTANTIATE_TEST_SUITE_P(, WaylandSmoothWheel, ::testing::ValuesIn(kSmoothWheelCases),
                         [](const ::testing::TestParamInfo<SmoothWheelCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// A window of our own that scrolls as GTK does on the compositor's wheel,
// scrolled by the program's automatic capture through the virtual pointer:
// it runs to the bottom and the copied image is the list, every row once.
TEST_P(WaylandSmoothWheel, AutomaticScrollingJoinsEveryStep) {
    const SmoothWheelCase &c = GetParam();
    START_DESKTOP(QSize(1280, 800));
    startProgram();
    clearProgramWindows();
    const QString referencePath = home_.filePath(QStringLiteral("reference.png"));
    QProcess draw;
    draw.setProcessEnvironment(session_->clientEnvironment());
    draw.start(QStringLiteral(TESSARON_WHEEL_STAND_IN),
               c.options + QStringList{QStringLiteral("--reference"), referencePath});
    ASSERT_TRUE(draw.waitForFinished(20000) && draw.exitCode() == 0);
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());

    text_.setProcessEnvironment(session_->clientEnvironment());
    text_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), c.options);
    const QString title = QStringLiteral("Wheel stand-in");
    ASSERT_TRUE(waitForView(title)) << qPrintable(viewList());
    const QRect window(QPoint(20, 20), QSize(420, 600));
    const QString which = QStringLiteral("[title=\"^%1$\"] ").arg(title);
    for (const QString &command :
         {QStringLiteral("floating enable"), QStringLiteral("border none"),
          QStringLiteral("move absolute position %1 px %2 px").arg(window.x()).arg(window.y())})
        EXPECT_TRUE(session_->command(which + command)) << qPrintable(command);
    ASSERT_TRUE(waitFor([&] { return view(title) && rectOf(*view(title)) == window; }, 20000))
        << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    ASSERT_TRUE(waitFor(
        [&] { return differingPixels(screen().copy(window), reference.copy(0, 0, 420, window.height())) == 0; }, 20000))
        << "the list is not drawn where its window is" << qPrintable(keep({screen()}));

    const QRect region(window.topLeft(), QSize(window.width(), c.regionHeight ? c.regionHeight : window.height()));
    // Below the region, 8 px off it, where there is room; else right of it.
    const QRect panel = region.bottom() + 9 + 244 <= 800 ? QRect(region.left(), region.bottom() + 9, 540, 244)
                                                         : QRect(region.right() + 9, region.top(), 540, 244);
    QImage stitched, last;
    scrollAutomatically(region, panel, stitched, last);
    if (HasFatalFailure()) return;
    // A region at the window's top never shows the rows below it at the end.
    const QImage expected =
        reference.copy(0, 0, reference.width(), reference.height() - window.height() + region.height());
    EXPECT_EQ(
        differingPixels(last, expected.copy(0, expected.height() - region.height(), region.width(), region.height())),
        0)
        << "the list was not scrolled to its end" << qPrintable(keep({last, expected}));
    EXPECT_EQ(stitched.size(), expected.size());
    EXPECT_EQ(differingPixels(stitched, expected), 0) << qPrintable(keep({stitched, expected}));
    expectAlive("an automatic scrolling capture of smooth steps");
}

namespace {

struct WaitEndCase {
    const char *name;
    bool layerShell; // offered to the program; else hidden from it, as GNOME has none
    int chooserMs;   // how long the desktop's chooser stays open; 0: it answers at once
    // The user's sway keeps the keyboard where it is when the panel maps
    // (a no_focus rule); else the panel takes it as it maps, as sway's own
    // default does.
    bool panelMapsUnfocused = true;
};

// Each wait with the layer shell and without, one too short to notice and
// one a user spends choosing; without a layer shell, on a sway that focuses
// the panel as it maps too.
const WaitEndCase kWaitEndCases[] = {
    {"answeredAtOnce", true, 0},
    {"answeredAtOnceWithoutALayerShell", false, 0},
    {"answeredAfterSixSeconds", true, 6000},
    {"answeredAfterSixSecondsWithoutALayerShell", false, 6000},
    {"answeredAtOnceWhereThePanelTakesTheKeyboardAsItMaps", false, 0, false},
    {"answeredAfterSixSecondsWhereThePanelTakesTheKeyboardAsItMaps", false, 6000, false},
};

class WaylandWaitEnds : public WaylandCapture, public ::testing::WithParamInterface<WaitEndCase> {};

INSTANTIATE_TEST_SUITE_P(, WaylandWaitEnds, ::testing::ValuesIn(kWaitEndCases),
                         [](const ::testing::TestParamInfo<WaitEndCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The desktop's screen-cast chooser kept open a while, as by a user still
// choosing there: the scrolling capture's wait takes the keyboard from the
// window under the region (a layer surface's hold, else its panel brought
// forward), and once the cast has started it is that window's again, so the
// window is drawn active on the screen and in the captured image. A chooser
// that answers at once leaves it there all along.
TEST_P(WaylandWaitEnds, TheCapturedWindowHasTheKeyboardAgainAndIsDrawnActive) {
    const WaitEndCase &wait = GetParam();
    // Tall enough for the panel (and the compositor's title bar) above the
    // region and the overlay's toolbar below it.
    START_DESKTOP(QSize(1024, 768));
    const QRect region(150, 320, 400, 200);
    if (!wait.layerShell) hiddenGlobals_ = QStringLiteral("zwlr_layer_shell_v1");
    ASSERT_TRUE(session_->command(QStringLiteral("focus_on_window_activation focus")));
    if (wait.panelMapsUnfocused) {
        ASSERT_TRUE(session_->command(QStringLiteral("no_focus [title=\"^Scrolling Capture\"]")));
    }
    startProgram();
    ASSERT_TRUE(programShows()) << "the program shows nothing";
    const auto other = showText(QStringLiteral("Another window"));
    ASSERT_TRUE(other);
    // Its title and its text inside the region.
    ASSERT_TRUE(session_->command(QStringLiteral("[title=\"^Known text$\"] move absolute position %1 px %2 px")
                                      .arg(region.x() + 10)
                                      .arg(region.y() + 10)));
    ASSERT_TRUE(session_->command(QStringLiteral("[title=\"^Known text$\"] focus")));
    const auto otherHasKeyboard = [&] {
        const auto v = view(QStringLiteral("Known text"));
        return v && v->value(QLatin1String("focused")).toBool() && !keyboardOnALayer(*session_);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto v = view(QStringLiteral("Known text"));
            // Its frame's corner there: its content a title bar lower.
            return otherHasKeyboard() && rectOf(*v).x() == region.x() + 10 && rectOf(*v).y() > region.y();
        },
        10000))
        << qPrintable(viewList());
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    // How the region looks with the window active, once two looks agree.
    QImage active, look;
    ASSERT_TRUE(waitFor(
        [&] {
            look = screen().copy(region);
            const bool same = !look.isNull() && look == active;
            active = look;
            return same;
        },
        10000));

    ASSERT_TRUE(session_->holdScreenCastChooser(wait.chooserMs > 0));
    openOverlay();
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)));
    std::optional<QRect> toolbar;
    ASSERT_TRUE(waitFor([&] { return (toolbar = toolbarBelow(screen(), region)).has_value(); }, 20000))
        << "no toolbar under the selection" << qPrintable(keep({screen()}));
    ASSERT_TRUE(input_->click(scrollingButton(*toolbar)));
    ASSERT_TRUE(input_->moveTo(QPointF(session_->layout().bottomRight())));
    // Above the region: a layer surface places itself there; a window of the
    // compositor's placing is dragged there, as a user clears the region.
    QRect panel(region.x(), region.y() - 8 - 244, 540, 244);
    if (!wait.layerShell) {
        ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("Scrolling Capture")).has_value(); }, 20000))
            << "no scrolling panel" << qPrintable(keep({screen()}));
        ASSERT_TRUE(
            session_->command(QStringLiteral("[title=\"^Scrolling Capture\"] move absolute position %1 px %2 px")
                                  .arg(region.x())
                                  .arg(20)));
        ASSERT_TRUE(waitFor(
            [&] {
                const auto v = view(QStringLiteral("Scrolling Capture"));
                return v && (panel = rectOf(*v)).bottom() < region.top() && panel.top() > 20;
            },
            10000))
            << qPrintable(viewList());
    }
    ASSERT_TRUE(waitFor([&] { return session_->screenCastQuestions() >= 1; }, 20000))
        << "the desktop's chooser was not asked" << qPrintable(keep({screen()}));
    QElapsedTimer chooserOpen;
    chooserOpen.start();
    step("the desktop's chooser is open");
    if (wait.chooserMs > 0) {
        // The wait has the keyboard, and the window is drawn inactive.
        const auto oursHasKeyboard = [&] {
            if (keyboardOnALayer(*session_)) return wait.layerShell;
            for (const QJsonObject &v : views(*session_))
                if (v.value(QLatin1String("focused")).toBool())
                    return v.value(QLatin1String("pid")).toInteger() == app_.processId();
            return false;
        };
        ASSERT_TRUE(waitFor(oursHasKeyboard, 10000))
            << "the wait did not take the keyboard: " << qPrintable(viewList());
        ASSERT_TRUE(waitFor([&] { return differingPixels(screen().copy(region), active) > 0; }, 10000))
            << "the window looks the same without the keyboard" << qPrintable(keep({screen()}));
        step("the wait has the keyboard");
        // The user's choice made: the cast starts, and the wait is over.
        waitFor([] { return false; }, int(std::max<qint64>(0, wait.chooserMs - chooserOpen.elapsed())));
        ASSERT_TRUE(session_->holdScreenCastChooser(false));
    }
    EXPECT_TRUE(waitFor(otherHasKeyboard, 20000)) << "the keyboard stayed with us: " << qPrintable(viewList());
    EXPECT_TRUE(waitFor([&] { return differingPixels(screen().copy(region), active) == 0; }, 10000))
        << "the window is not drawn active" << qPrintable(keep({screen(), active}));
    step("the window has the keyboard again, drawn active");

    // Done, once a frame is in; then Copy in the result window.
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    std::optional<QPoint> done;
    ASSERT_TRUE(waitFor(
        [&] { return (done = wordCentre(screen(), panel, QStringLiteral("Done"), scratch)).has_value(); }, 30000))
        << "no Done in the scrolling panel" << qPrintable(keep({screen()}));
    const auto resultWindow = [&] {
        for (const QJsonObject &v : views(*session_))
            if (v.value(QLatin1String("name")).toString().startsWith(QLatin1String("Scrolling Capture")) &&
                rectOf(v).height() > panel.height() + 60)
                return std::optional<QJsonObject>(v);
        return std::optional<QJsonObject>();
    };
    QElapsedTimer sinceClick;
    ASSERT_TRUE(waitFor(
        [&] {
            // Pressed again while no frame is in yet (Done does nothing then).
            if (!sinceClick.isValid() || sinceClick.elapsed() > 3000) {
                input_->click(*done);
                input_->moveTo(QPointF(session_->layout().bottomRight()));
                sinceClick.restart();
            }
            return resultWindow().has_value();
        },
        60000))
        << "no result window" << qPrintable(keep({screen()}));
    std::optional<QPoint> copy;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto result = resultWindow();
            if (!result) return false;
            const QRect place = rectOf(*result);
            return (copy = wordCentre(screen(), QRect(place.topLeft(), QSize(place.width(), 60)),
                                      QStringLiteral("Copy"), scratch))
                .has_value();
        },
        20000))
        << "no Copy in the result window" << qPrintable(keep({screen()}));
    clientOutput(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    ASSERT_TRUE(input_->click(*copy));
    QImage captured;
    ASSERT_TRUE(waitFor(
        [&] {
            captured = clipboardImage();
            return !captured.isNull();
        },
        20000))
        << "nothing on the clipboard";
    EXPECT_EQ(differingPixels(captured, active), 0)
        << "the captured window is not drawn active" << qPrintable(keep({captured, active}));
    step("the capture is copied");
    expectAlive("a scrolling capture after its wait");
}
