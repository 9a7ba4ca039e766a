// The editor's keys as a user presses them in the running application: the
// program started as a user starts it (its workspace open, so the Edit menu
// of the application is live), a capture pinned and opened in the editor
// from the pin's menu, then Ctrl+Z, Ctrl+Shift+Z, Ctrl+S, Ctrl+C, Ctrl+V and
// the zoom keys typed through XTest with the keyboard focus in each place a
// user leaves it: on the picture, beside it, in the title field. What each
// key did is read back as the user would find it: the saved project, the
// clipboard, the picture on the screen.

#include "platform/user_defaults.h"
#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tessaron::testing {
extern VirtualDisplay *g_imageDisplay;
} // namespace tessaron::testing

namespace {

using tessaron::testing::settleScreen;

bool eventually(const std::function<bool()> &done, int ms = 20000) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

QString runTool(const QString &program, const QStringList &args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(5000)) return {};
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(10);
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList pointerAt(QPoint at) {
    return {"mousemove", QString::number(at.x()), QString::number(at.y())};
}

bool clickAt(QPoint at, int button = 1) {
    return xdotool(pointerAt(at) + QStringList{"click", QString::number(button)});
}

bool key(const QString &keys) {
    return xdotool({"key", "--clearmodifiers", keys});
}

// The first visible window whose name matches, and where it is on the screen.
struct Window {
    QString id;
    QRect rect;
};

std::optional<Window> findWindow(const QString &namePattern) {
    const QStringList ids = runTool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", namePattern})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (ids.isEmpty()) return std::nullopt;
    Window w{ids.last(), {}};
    // The server's answer (xdotool's geometry counts the frame in twice).
    QHash<QString, int> values;
    for (const QString &line : runTool(QStringLiteral("xwininfo"), {"-id", w.id}).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    w.rect = QRect(values.value("Absolute upper-left X"), values.value("Absolute upper-left Y"), values.value("Width"),
                   values.value("Height"));
    if (w.rect.isEmpty()) return std::nullopt;
    return w;
}

const QColor kTeal(28, 132, 126);

// A full-screen picture to capture: light grey with one teal block.
class Backdrop : public QWidget {
  public:
    Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    static QRect block() { return {300, 200, 400, 300}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(226, 229, 233));
        p.fillRect(block(), kTeal);
    }
};

// For a look at what the screen showed (TESSARON_SCREENSHOT_DIR).
void shot(const QString &name) {
    const QString dir = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (dir.isEmpty() || !tessaron::testing::g_imageDisplay) return;
    settleScreen();
    QDir().mkpath(dir);
    tessaron::testing::g_imageDisplay->screenshot(dir + "/" + name + ".png");
}

QImage screen() {
    const QString path = QDir::tempPath() + QStringLiteral("/editor-keys-screen.png");
    if (!tessaron::testing::g_imageDisplay || !tessaron::testing::g_imageDisplay->screenshot(path)) return {};
    QImage image(path);
    QFile::remove(path);
    return image.convertToFormat(QImage::Format_RGB32);
}

bool nearTeal(QRgb c) {
    return std::abs(qRed(c) - kTeal.red()) < 12 && std::abs(qGreen(c) - kTeal.green()) < 12 &&
           std::abs(qBlue(c) - kTeal.blue()) < 12;
}

// Where the captured block is shown inside `within` on the screen.
QRect tealBox(const QRect &within) {
    const QImage shot = screen();
    QRect box;
    const QRect area = within.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = area.left(); x <= area.right(); x += 2)
            if (nearTeal(line[x])) box |= QRect(x, y, 2, 2);
    }
    return box;
}

struct SavedProject {
    QString title;
    int pieces = 0;
    int annotations = 0; // of the first piece
};

// The one project saved under `data`, as its file says.
std::optional<SavedProject> savedProject(const QString &data) {
    QDirIterator it(data, {QStringLiteral("project.json")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext()) return std::nullopt;
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    SavedProject p;
    p.title = o.value("title").toString();
    const QJsonArray pieces = o.value("pieces").toArray();
    p.pieces = int(pieces.size());
    if (!pieces.isEmpty()) p.annotations = int(pieces.first().toObject().value("annotations").toArray().size());
    return p;
}

// Ctrl+S until the saved project holds `expected` (a save asked for while
// the one before it still runs does nothing, as the editor's rule is).
bool savedAs(const QString &data, const std::function<bool(const SavedProject &)> &expected) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!key("ctrl+s")) return false;
        if (eventually(
                [&] {
                    const std::optional<SavedProject> saved = savedProject(data);
                    return saved && expected(*saved);
                },
                4000))
            return true;
    }
    return false;
}

class RunningApplication {
  public:
    explicit RunningApplication(const QString &home) : home_(home) {
        for (const char *sub : {"config/Tessaron", "data", "cache", "state", "runtime"})
            QDir(home).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(home + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Set up before (no first-run windows), in English.
        tessaron::platform::UserDefaults defaults(home + "/config/Tessaron/defaults.json");
        defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
        defaults.setString(QStringLiteral("tessaron.interfaceLanguage"), QStringLiteral("en"));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home);
        env_.insert("XDG_CONFIG_HOME", home + "/config");
        env_.insert("XDG_DATA_HOME", home + "/data");
        env_.insert("XDG_CACHE_HOME", home + "/cache");
        env_.insert("XDG_STATE_HOME", home + "/state");
        env_.insert("XDG_RUNTIME_DIR", home + "/runtime");
        env_.insert("QT_QPA_PLATFORM", "xcb");
        env_.remove("DBUS_SESSION_BUS_ADDRESS");
        env_.remove("TESSARON_TEST_RUNNER");
        env_.remove("TESSARON_RESOURCES");
        env_.remove("TESSARON_TEST_LANGUAGE");
        env_.insert("LANG", "en_US.UTF-8");
        env_.insert("LANGUAGE", "en");
    }
    ~RunningApplication() {
        if (main_.state() == QProcess::NotRunning) return;
        main_.terminate();
        if (!main_.waitForFinished(5000)) main_.kill();
        main_.waitForFinished(2000);
    }
    static QString program() { return QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"); }
    bool start(const QStringList &arguments) {
        main_.setProgram(program());
        main_.setArguments(arguments);
        main_.setProcessEnvironment(env_);
        main_.setProcessChannelMode(QProcess::ForwardedChannels);
        main_.start();
        return main_.waitForStarted(10000);
    }
    // A second start, as a desktop shortcut runs it: it hands over and ends.
    bool handOver(const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(env_);
        second.start(program(), arguments);
        return second.waitForFinished(20000) && second.exitCode() == 0;
    }
    bool running() const { return main_.state() == QProcess::Running; }
    QString data() const { return home_ + "/data"; }

  private:
    QString home_;
    QProcessEnvironment env_;
    QProcess main_;
};

} // namespace

TEST(ImageEditorKeys, EveryEditingKeyActsInTheRunningEditorWhereverTheFocusIs) {
    if (!tessaron::testing::g_imageDisplay) GTEST_SKIP() << "Xvfb not available";
    ASSERT_TRUE(QFileInfo(RunningApplication::program()).isExecutable());
    auto backdrop = std::make_unique<Backdrop>();
    backdrop->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/editor-keys-XXXXXX"));
    RunningApplication app(home.path());
    ASSERT_TRUE(app.start({QStringLiteral("--workspace")}));
    ASSERT_TRUE(eventually([] { return findWindow(QStringLiteral("^Tessaron$")).has_value(); }, 30000))
        << "the workspace window did not show";

    // A capture of the teal block, pinned (Super+T), opened from the pin's menu.
    ASSERT_TRUE(app.handOver({QStringLiteral("--capture")}));
    ASSERT_TRUE(eventually([] { return findWindow(QStringLiteral("^Tessaron capture")).has_value(); }))
        << "the capture overlay did not show";
    // The overlay dims the screen; the selected block shows in its own colours.
    const QRect block = Backdrop::block();
    bool selected = false;
    for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
        settleScreen();
        ASSERT_TRUE(xdotool(pointerAt(block.topLeft()) + QStringList{"mousedown", "1"} +
                            pointerAt(block.topLeft() + QPoint(40, 30)) + pointerAt(block.center()) +
                            pointerAt(block.topLeft() + QPoint(block.width(), block.height())) +
                            QStringList{"mouseup", "1"}));
        selected = eventually([&] { return tealBox(block).width() >= block.width() - 8; }, 3000);
    }
    ASSERT_TRUE(selected) << "no selection in the overlay";
    backdrop->hide(); // the capture holds its pixels; the pin and editor come above the screen
    shot("editor-keys-selection");
    ASSERT_TRUE(key("super+t"));
    std::optional<Window> pin;
    ASSERT_TRUE(eventually([&] { return (pin = findWindow(QStringLiteral("^Pin"))).has_value(); }))
        << "the pin did not show";
    settleScreen();
    ASSERT_TRUE(clickAt(pin->rect.center(), 3));
    settleScreen();
    shot("editor-keys-pin-menu");
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    std::optional<Window> editor;
    ASSERT_TRUE(eventually([&] { return (editor = findWindow(QStringLiteral("^Image Editor"))).has_value(); }))
        << "the editor did not open from the pin";
    // The pin goes (the last entry of its menu), so nothing but the editor shows the block.
    bool pinClosed = false;
    for (int attempt = 0; attempt < 3 && !pinClosed; ++attempt) {
        xdotool({"windowactivate", "--sync", pin->id});
        settleScreen();
        ASSERT_TRUE(clickAt(pin->rect.center(), 3));
        settleScreen();
        ASSERT_TRUE(key("Up"));
        ASSERT_TRUE(key("Return"));
        pinClosed = eventually([] { return !findWindow(QStringLiteral("^Pin")).has_value(); }, 4000);
        if (!pinClosed) key("Escape");
    }
    ASSERT_TRUE(pinClosed) << "the pin did not close from its menu";
    xdotool({"windowactivate", "--sync", editor->id});
    settleScreen();
    editor = findWindow(QStringLiteral("^Image Editor"));
    ASSERT_TRUE(editor);
    QRect picture;
    ASSERT_TRUE(eventually([&] { return (picture = tealBox(editor->rect)).width() > 100; }))
        << "the captured picture is not on the editor's canvas";

    // A text annotation typed on the picture (T for the text tool), committed by a click beside it.
    ASSERT_TRUE(clickAt(picture.center()));
    ASSERT_TRUE(key("t"));
    ASSERT_TRUE(clickAt(picture.topLeft() + QPoint(40, 40)));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "Step one"}));
    shot("editor-keys-typed");
    ASSERT_TRUE(clickAt(QPoint(picture.left() - 40, picture.bottom() + 40)));
    ASSERT_TRUE(key("Escape")); // the tool put down
    shot("editor-keys-annotated");

    // Each key from each place the focus is left in, read back from what it
    // leaves: Ctrl+S the saved project, so undo and redo through it.
    struct Place {
        const char *name;
        QPoint click;
    };
    const Place places[] = {
        {"on the picture", picture.center()},
        {"beside the picture", QPoint(picture.left() - 30, picture.center().y())},
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_TRUE(clickAt(place.click));
        settleScreen();
        ASSERT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.annotations == 1; }))
            << "Ctrl+S saved no project with the annotation: "
            << (savedProject(app.data()) ? savedProject(app.data())->annotations : -1);
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.annotations == 0; }))
            << "Ctrl+Z did not take the annotation back";
        ASSERT_TRUE(key("ctrl+shift+z"));
        EXPECT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.annotations == 1; }))
            << "Ctrl+Shift+Z did not bring the annotation back";

        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(eventually([] { return QGuiApplication::clipboard()->image().isNull(); }));
        ASSERT_TRUE(key("ctrl+c"));
        EXPECT_TRUE(eventually([] { return QGuiApplication::clipboard()->image().size() == QSize(400, 300); }))
            << "Ctrl+C did not copy the picture";
    }

    // The zoom keys on the canvas: Ctrl+= shows the picture larger, Ctrl+0 fits it again.
    ASSERT_TRUE(clickAt(picture.center()));
    // Fitted as when it was first shown; a look during a repaint would see less of it.
    QRect fitted;
    EXPECT_TRUE(eventually([&] { return std::abs((fitted = tealBox(editor->rect)).width() - picture.width()) <= 4; }))
        << "the fitted picture is " << fitted.width() << " wide, first " << picture.width();
    ASSERT_TRUE(key("ctrl+equal"));
    EXPECT_TRUE(eventually([&] { return tealBox(editor->rect).width() > fitted.width() + 20; }))
        << "Ctrl+= did not zoom in";
    ASSERT_TRUE(key("ctrl+0"));
    EXPECT_TRUE(eventually([&] { return std::abs(tealBox(editor->rect).width() - fitted.width()) <= 4; }))
        << "Ctrl+0 did not fit the picture again";

    // The title field: typed, Ctrl+S saves from there; Ctrl+Z takes the
    // typing (one undo step) back from the document, not only from the field.
    const std::optional<SavedProject> before = savedProject(app.data());
    ASSERT_TRUE(before);
    const QPoint titleField = editor->rect.topLeft() + QPoint(150, 26);
    ASSERT_TRUE(clickAt(titleField));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(xdotool({"type", "--delay", "60", "Plan"}));
    shot("editor-keys-title");
    ASSERT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.title == "Plan"; }))
        << "the typed title was not saved by Ctrl+S in the field: "
        << (savedProject(app.data()) ? savedProject(app.data())->title.toStdString() : std::string());
    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_TRUE(savedAs(app.data(), [&](const SavedProject &p) { return p.title == before->title; }))
        << "Ctrl+Z in the title did not undo the document's title";
    ASSERT_TRUE(key("ctrl+shift+z"));
    EXPECT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.title == "Plan"; }));

    // Ctrl+V on the canvas adds the image on the clipboard as a second piece.
    QImage pasted(160, 90, QImage::Format_RGB32);
    pasted.fill(QColor(200, 60, 60));
    QGuiApplication::clipboard()->setImage(pasted);
    ASSERT_TRUE(clickAt(picture.center()));
    ASSERT_TRUE(key("ctrl+v"));
    EXPECT_TRUE(savedAs(app.data(), [](const SavedProject &p) { return p.pieces == 2; }))
        << "Ctrl+V did not add the clipboard's image";
    EXPECT_TRUE(app.running()) << "the application ended";
}
