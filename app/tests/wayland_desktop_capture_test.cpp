// The program's first captures on the desktops most users run, headless:
// GNOME Shell, whose portal asks once whether applications may take
// screenshots. The user answers through the desktop's own input, as at the
// keyboard; what the screen shows is read back through the desktop's own
// screenshot interface.
#include "platform/user_defaults.h"
#include "tests/support/desktop_input.h"
#include "tests/support/overlay_toolbar.h"
#include "tests/support/wayland_painter.h"
#include "tests/support/wait.h"
#include "tests/support/wayland_session.h"

#include "library/pins/pin_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <optional>
#include <vector>
#include <functional>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

using tessaron::testing::Desktop;
using tessaron::testing::WaylandSession;

namespace {

bool waitFor(const std::function<bool()> &done, int ms) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
}

// The desktop's window of exactly that title, as it lists it now.
std::optional<WaylandSession::Window> windowTitled(const WaylandSession &session, const QString &title) {
    for (const WaylandSession::Window &window : session.windows())
        if (window.title == title) return window;
    return std::nullopt;
}

// The English catalogue's sentence, as the program shows it.
QString capturePhrase(const char *key) {
    static const QJsonObject catalogue = [] {
        QFile file(
            QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Tessaron_LocalizationCore.bundle/en/CaptureUI.json"));
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return catalogue.value(QLatin1String(key)).toString();
}

// Whether what was read says `sentence`: nearly all of its words, as
// Tesseract reads them (case and punctuation aside).
bool sameWords(const QString &read, const QString &sentence) {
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

// Files of the portal's stills (by `pattern`) anywhere under `root`.
QStringList portalStills(const QString &root, const QString &pattern) {
    QStringList found;
    QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

class WaylandDesktopCapture : public ::testing::TestWithParam<Desktop> {
  protected:
    void TearDown() override {
        for (QProcess *process : {&app_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill();
            process->waitForFinished(5000);
        }
    }

    bool startDesktop(QSize size = QSize(800, 600)) {
        session_ = std::make_unique<WaylandSession>(size, QColor(0x33, 0x66, 0xcc), GetParam());
        if (session_->start()) return true;
        skipReason_ = session_->skipReason();
        return false;
    }

    // On GNOME the program runs as the desktop's user, as on a user's
    // desktop: the files the portal writes for it are its own to remove.
    // (sway's portals run as the test's user, who runs it there.)
    bool asDesktopUser() const { return GetParam() != Desktop::sway; }
    QStringList command(const QStringList &arguments) const {
        return asDesktopUser() ? session_->asDesktopUser(program(), arguments) : QStringList{program()} + arguments;
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = asDesktopUser() ? session_->desktopUserEnvironment() : session_->clientEnvironment();
        for (const char *sub : {"config", "data", "cache", "state", "Pictures"})
            QDir(home_.path()).mkpath(QString::fromLatin1(sub));
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral("state")));
        for (const QString &name : programExtra_.keys()) env.insert(name, programExtra_.value(name));
        return env;
    }

    static QString program() { return QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"); }

    // The program as a user who has seen its welcome starts it.
    void startProgram() {
        const QProcessEnvironment env = environment();
        tessaron::platform::UserDefaults defaults(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                                                  QStringLiteral("/Tessaron/defaults.json"));
        defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
        defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
        defaults.setBool(QStringLiteral("tessaron.interfaceLanguage.migrated.v1"), true);
        ASSERT_TRUE(handOver(home_.path()));
        // On sway its workspace goes to a workspace of its own whenever it
        // maps, as a user's rule would keep it off the screen being captured.
        session_->command(QStringLiteral("for_window [title=\"^Tessaron$\"] move to workspace 9"));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList line = command({});
        app_.start(line.takeFirst(), line);
        ASSERT_TRUE(app_.waitForStarted());
    }

    // A desktop shortcut's command, handed to the running copy.
    void runCommand(const QStringList &arguments, const QProcessEnvironment &extra = {}) {
        QProcess second;
        QProcessEnvironment env = environment();
        for (const QString &name : extra.keys()) env.insert(name, extra.value(name));
        second.setProcessEnvironment(env);
        QStringList line = command(arguments);
        second.start(line.takeFirst(), line);
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitCode(), 0);
    }

    // Hands the folder and all in it to the desktop's user.
    bool handOver(const QString &path) const {
        if (::getuid() != 0 || !asDesktopUser()) return true;
        const unsigned user = session_->desktopUser();
        bool ok = ::chown(QFile::encodeName(path).constData(), user, user) == 0;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) ok = ::lchown(QFile::encodeName(it.next()).constData(), user, user) == 0 && ok;
        return ok;
    }

    // The program up, as a user starts it, and its first capture asked for,
    // which the desktop meets with its question: the screen just before the
    // question, or a null picture (the failure said) where that went wrong.
    QImage askForTheFirstCapture() {
        const QImage empty = settledScreen();
        if (empty.isNull()) {
            ADD_FAILURE() << "the desktop gives no stills";
            return {};
        }
        startProgram();
        if (HasFatalFailure()) return {};
        // Up once its workspace shows (no tray there), and the screen has settled.
        if (!waitFor([&] { return session_->still() != empty; }, 30000)) {
            ADD_FAILURE() << "the program shows nothing";
            return {};
        }
        const QImage clear = settledScreen();
        runCommand({QStringLiteral("--capture")});
        if (HasFatalFailure()) return {};
        if (!session_->waitForQuestion(clear)) {
            ADD_FAILURE() << "the desktop asked nothing";
            return {};
        }
        return clear;
    }

    // The screen once it stops changing.
    QImage settledScreen() {
        QImage last, now;
        waitFor(
            [&] {
                now = session_->still();
                const bool same = !now.isNull() && now == last;
                last = now;
                return same;
            },
            20000);
        return now;
    }

    // Whether the overlay dims the screen: nearly every point of a grid
    // that was not dark on `clear` is darker now. Only rows above `rows`
    // count where the screen below them changes on its own.
    bool dimmed(const QImage &clear, int rows = INT_MAX) const { return differs(session_->still(), clear, rows); }
    static bool differs(const QImage &now, const QImage &clear, int rows = INT_MAX) {
        if (now.isNull() || now.size() != clear.size()) return false;
        int lit = 0, darker = 0;
        for (int y = 40; y < std::min(now.height(), rows); y += 37)
            for (int x = 5; x < now.width(); x += 41) {
                const int was = qGray(clear.pixel(x, y));
                if (was < 60) continue;
                ++lit;
                if (qGray(now.pixel(x, y)) + 10 < was) ++darker;
            }
        return lit > 20 && darker * 10 >= lit * 9;
    }

    // Whether the screen shows something new since `clear`: a window came.
    // Whether `now` shows more than a caret's blink over `before`: a notice
    // came or went.
    static bool visiblyNew(const QImage &now, const QImage &before) {
        if (now.size() != before.size()) return true;
        int moved = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (std::abs(qGray(now.pixel(x, y)) - qGray(before.pixel(x, y))) > 24 && ++moved > 400) return true;
        return false;
    }
    bool changed(const QImage &clear) const { return changedFrom(session_->still(), clear); }
    static bool changedFrom(const QImage &now, const QImage &clear) {
        if (now.isNull() || now.size() != clear.size()) return false;
        int moved = 0, all = 0;
        for (int y = 40; y < now.height(); y += 23)
            for (int x = 5; x < now.width(); x += 29, ++all)
                if (std::abs(qGray(now.pixel(x, y)) - qGray(clear.pixel(x, y))) > 24) ++moved;
        return moved * 20 > all;
    }

    // The screens the desktop showed while a test looked, each kept once it
    // shows more than a caret's blink over the one before: a message shown
    // for a moment is among them however slowly they were read.
    class ScreensSeen {
      public:
        explicit ScreensSeen(WaylandSession &session) : session_(session) {}
        // The screen now, kept when new.
        QImage look() {
            const QImage now = session_.still();
            if (!now.isNull() && (screens_.isEmpty() || visiblyNew(now, screens_.last()))) screens_ << now;
            return now;
        }
        const QList<QImage> &screens() const { return screens_; }

      private:
        WaylandSession &session_;
        QList<QImage> screens_;
    };

    // The words on the whole screen, as Tesseract reads them, dark on light
    // and light on dark. `meanwhile` runs again and again while Tesseract reads.
    QString screenText() const { return textOf(session_->still()); }
    QString textOf(const QImage &image, const std::function<void()> &meanwhile = {}) const {
        QImage text = image.convertToFormat(QImage::Format_Grayscale8);
        if (text.isNull()) return {};
        text = text.scaled(text.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QString words;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) text.invertPixels();
            const QString file = home_.filePath(QStringLiteral("words.png"));
            if (!text.save(file)) return {};
            QProcess ocr;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
            ocr.setProcessEnvironment(env);
            ocr.start(QStringLiteral("tesseract"),
                      {file, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("3")});
            if (!ocr.waitForStarted(30000)) return {};
            const bool read = waitFor(
                [&] {
                    if (meanwhile) meanwhile();
                    return ocr.state() == QProcess::NotRunning;
                },
                30000);
            if (!read) return {};
            QFile::remove(file);
            words += QString::fromUtf8(ocr.readAllStandardOutput()) + QLatin1Char(' ');
        }
        return words.simplified();
    }

    std::unique_ptr<WaylandSession> session_;
    QString skipReason_;
    QTemporaryDir home_;
    QProcess app_;
    // More of the program's environment, for each of its processes.
    QProcessEnvironment programExtra_;
};

INSTANTIATE_TEST_SUITE_P(, WaylandDesktopCapture, ::testing::Values(Desktop::gnome),
                         [](const ::testing::TestParamInfo<Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });

} // namespace

// The first capture meets the desktop's question whether applications may
// take screenshots: the wait says that the desktop asks and outlasts the
// portal's usual deadline; Allow, given late, opens the overlay; none of the
// portal's files is left; the next capture is not asked.
TEST_P(WaylandDesktopCapture, TheFirstCaptureWaitsForTheDesktopsQuestionAndTakesItsLateAnswer) {
    if (!startDesktop()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    // The portal's stills by their names (its home holds the shell's own pictures too).
    const QString stills = QStringLiteral("Screenshot*.png");
    const QImage clear = askForTheFirstCapture();
    ASSERT_FALSE(clear.isNull());
    // Past the portal's usual deadline, the wait says that the desktop asks.
    const QString asking = capturePhrase("capture.capture.portalAsking");
    ASSERT_FALSE(asking.isEmpty());
    QString read;
    EXPECT_TRUE(waitFor([&] { return sameWords(read = screenText(), asking); }, 30000))
        << qPrintable(asking) << " is not on the screen (read: " << qPrintable(read) << ")";
    EXPECT_FALSE(sameWords(read, capturePhrase("capture.capture.portalNoAnswer"))) << qPrintable(read);
    EXPECT_EQ(app_.state(), QProcess::Running);

    ASSERT_TRUE(session_->respond(WaylandSession::Answer::allow));
    EXPECT_TRUE(waitFor([&] { return dimmed(clear); }, 20000)) << "no overlay after Allow";
    ASSERT_TRUE(session_->pressKey(0xff1b)); // Esc
    EXPECT_TRUE(waitFor([&] { return !dimmed(clear); }, 20000)) << "Esc left the overlay";
    // The portal's own file of the still is gone, wherever it wrote it.
    EXPECT_TRUE(waitFor([&] { return portalStills(session_->portalHome(), stills).isEmpty(); }, 10000))
        << qPrintable(portalStills(session_->portalHome(), stills).join(QStringLiteral(", ")));
    EXPECT_TRUE(portalStills(home_.path(), stills).isEmpty());

    // The desktop keeps the answer: the next capture opens at once.
    runCommand({QStringLiteral("--capture")});
    EXPECT_TRUE(waitFor([&] { return dimmed(clear); }, 20000)) << "no overlay on the second capture";
    ASSERT_TRUE(session_->pressKey(0xff1b));
    EXPECT_TRUE(waitFor([&] { return !dimmed(clear); }, 20000));
    EXPECT_TRUE(waitFor([&] { return portalStills(session_->portalHome(), stills).isEmpty(); }, 10000));
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// Deny at the desktop's question: the program asks once more with the
// portal's own screenshot dialog, and the user leaves that with Esc too.
// It says the desktop did not allow it, without a wait of its own over the
// dialog, and leaves no file.
TEST_P(WaylandDesktopCapture, DenyAndACancelledScreenshotToolAreSaidAsARefusal) {
    if (!startDesktop()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    const QString stills = QStringLiteral("Screenshot*.png");
    const QImage clear = askForTheFirstCapture();
    ASSERT_FALSE(clear.isNull());
    // The refusal is said as the Deny comes back, for a few seconds, while
    // the desktop's dialog may still be up; a busy machine takes longer than
    // that over the steps below. Every screen from the Deny on is kept, and
    // read at the end.
    ScreensSeen seen(*session_);
    ASSERT_TRUE(session_->pressKey(0xff0d)); // Return on Deny, which has the focus
    // The portal's screenshot dialog comes up in its place (at the top left,
    // over the program's window): Esc leaves it.
    ASSERT_TRUE(waitFor([&] { return changedFrom(seen.look(), clear); }, 20000)) << "no screenshot dialog after Deny";
    waitFor([&] { return seen.look(), false; }, 500); // drawn, then focused
    const QString waiting = capturePhrase("capture.capture.portalAsking");
    EXPECT_FALSE(sameWords(textOf(seen.look(), [&] { seen.look(); }), waiting))
        << "the program's wait stands over the desktop's dialog";
    ASSERT_TRUE(session_->respond(WaylandSession::Answer::cancel));
    const QString refused = capturePhrase("capture.capture.portalRefused");
    ASSERT_FALSE(refused.isEmpty());
    // And the screens for a few seconds after the dialog went.
    const qsizetype before = seen.screens().size();
    waitFor([&] { return seen.look(), seen.screens().size() >= before + 8; }, 6000);
    QString read;
    EXPECT_TRUE(std::any_of(seen.screens().cbegin(), seen.screens().cend(),
                            [&](const QImage &screen) { return sameWords(read = textOf(screen), refused); }))
        << qPrintable(refused) << " is not on the screen (read: " << qPrintable(read) << ")";
    EXPECT_FALSE(dimmed(clear)) << "an overlay opened after a refusal";
    EXPECT_TRUE(portalStills(session_->portalHome(), stills).isEmpty());
    EXPECT_TRUE(portalStills(home_.path(), stills).isEmpty());
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// The desktop's question answered as slowly as people answer it: Allow past
// the 25 s after which xdg-desktop-portal stops listening to its own dialog
// (the program has asked again by then) ends in the overlay; Deny after 8 s
// is said as a refusal, whatever dialog follows it being left with Esc.
TEST_P(WaylandDesktopCapture, TheQuestionIsAnsweredAsLateAsPeopleAnswerIt) {
    const struct {
        const char *name;
        int afterMs;
        bool allow;
    } cases[] = {
        {"Allow after 30 s", 30000, true},
        {"Deny after 8 s", 8000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!startDesktop()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
        const QImage clear = askForTheFirstCapture();
        ASSERT_FALSE(clear.isNull());
        QElapsedTimer asked;
        asked.start();
        // The user reads the question a while (the desktop's dialog shows all along).
        waitFor([&] { return asked.elapsed() >= c.afterMs; }, c.afterMs + 1000);
        EXPECT_EQ(app_.state(), QProcess::Running);
        EXPECT_FALSE(sameWords(screenText(), capturePhrase("capture.capture.portalNoAnswer")));
        if (c.allow) {
            ASSERT_TRUE(session_->respond(WaylandSession::Answer::allow));
            EXPECT_TRUE(waitFor([&] { return dimmed(clear); }, 20000)) << "no overlay after a late Allow";
            ASSERT_TRUE(session_->pressKey(0xff1b)); // Esc
            EXPECT_TRUE(waitFor([&] { return !dimmed(clear); }, 20000));
        } else {
            ASSERT_TRUE(session_->pressKey(0xff0d)); // Return on Deny, which has the focus
            const QString refused = capturePhrase("capture.capture.portalRefused");
            ASSERT_FALSE(refused.isEmpty());
            // A dialog of the portal's own may follow: the user leaves it with Esc.
            // The refusal is said for a few seconds, less than a busy machine
            // may take to read the screen once: the screens that came while
            // one was read are kept, and read at the end.
            QString read;
            ScreensSeen seen(*session_);
            bool left = false;
            bool said = waitFor(
                [&] {
                    const QImage now = seen.look();
                    if (sameWords(read = textOf(now, [&] { seen.look(); }), refused)) return true;
                    if (!left && differs(now, clear) && !sameWords(read, capturePhrase("capture.capture.portalAsking")))
                        left = session_->respond(WaylandSession::Answer::cancel);
                    return false;
                },
                30000);
            for (qsizetype i = 0; !said && i < seen.screens().size(); ++i)
                said = sameWords(read = textOf(seen.screens()[i]), refused);
            EXPECT_TRUE(said) << qPrintable(refused) << " is not on the screen (read: " << qPrintable(read) << ")";
            EXPECT_FALSE(dimmed(clear)) << "an overlay opened after Deny";
        }
        EXPECT_EQ(app_.state(), QProcess::Running);
        TearDown();
        session_.reset();
    }
}

namespace {

// A capture's ways out (a pin, Save, Copy, Recognize Text) on each desktop,
// over windows of known pixels: the test painter's pattern (whose every
// pixel is known by its place) or an editor of our own. Where the desktop
// places a pin itself (GNOME) the pin is found on the screen by its pixels.
class WaylandEachDesktop : public WaylandDesktopCapture {
  protected:
    void TearDown() override {
        for (QProcess *process : {&painter_, &editor_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(5000);
        }
        WaylandDesktopCapture::TearDown();
    }

    // The desktop with stills allowed and the test's input; the program up.
    bool startWithInput(QSize size = QSize(800, 600)) {
        if (!startDesktop(size)) return false;
        if (!session_->allowStills()) {
            skipReason_ = QStringLiteral("the permission store refused");
            return false;
        }
        input_ = std::make_unique<tessaron::testing::DesktopInput>(*session_);
        if (!input_->start()) {
            skipReason_ = QStringLiteral("no input: ") + input_->error();
            return false;
        }
        return true;
    }

    // Out of the way: sway draws the pointer into its stills, low on the
    // screen where the tests look at nothing.
    void pointerAway() { ASSERT_TRUE(input_->moveTo(QPointF(790, 590))) << qPrintable(input_->error()); }

    // The program's workspace shown (GNOME, no tray) or sent away (sway).
    void startProgramAndWait() {
        const QImage empty = settledScreen();
        ASSERT_FALSE(empty.isNull()) << "the desktop gives no stills";
        startProgram();
        if (HasFatalFailure()) return;
        if (GetParam() == Desktop::sway) {
            // Mapped on its own workspace: the screen shows nothing of it.
            ASSERT_TRUE(waitFor([&] { return !session_->tree().isEmpty() && programMapped(); }, 30000))
                << "the program shows nothing";
        } else {
            ASSERT_TRUE(waitFor([&] { return session_->still() != empty; }, 30000)) << "the program shows nothing";
        }
        settledScreen();
    }

    bool programMapped() const {
        std::function<bool(const QJsonObject &)> has = [&](const QJsonObject &node) {
            if (node.value(QLatin1String("pid")).toInteger() == app_.processId()) return true;
            for (const char *children : {"nodes", "floating_nodes"})
                for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                    if (has(child.toObject())) return true;
            return false;
        };
        return has(session_->tree());
    }

    // Whether the upper half of `image` shows the painter's pattern wherever
    // `except` does not cover it.
    static bool patternShown(const QImage &image, const QRect &except = {}) {
        if (image.isNull()) return false;
        for (int y = 3; y < image.height() / 2 - 4; y += 7)
            for (int x = 3; x < image.width(); x += 11) {
                if (except.contains(x, y)) continue;
                if (!near(image.pixel(x, y), tessaron::testing::paintedPattern(x, y))) return false;
            }
        return true;
    }

    static bool near(QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2;
    }

    // Pixels of `actual` other than `expected` by more than a rounding step.
    static int differing(const QImage &actual, const QImage &expected) {
        if (actual.size() != expected.size()) return actual.width() * actual.height() + 1;
        int off = 0;
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x)
                if (!near(actual.pixel(x, y), expected.pixel(x, y))) ++off;
        return off;
    }

    // The painter full screen over everything, its pattern on the screen.
    void showPainter() {
        painter_.setProcessEnvironment(session_->clientEnvironment());
        painter_.setProcessChannelMode(QProcess::ForwardedChannels);
        painter_.start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
        ASSERT_TRUE(painter_.waitForStarted(5000));
        pointerAway();
        ASSERT_TRUE(waitFor([&] { return patternShown(session_->still()); }, 20000))
            << "the painter's pattern is not on the screen";
    }

    // Whether the overlay dims the painter's pattern: nearly every point of
    // its upper half that is not dark is darker now.
    bool patternDimmed() const {
        const QImage now = session_->still();
        if (now.isNull()) return false;
        int lit = 0, darker = 0;
        for (int y = 40; y < now.height() / 2 - 4; y += 13)
            for (int x = 5; x < now.width(); x += 17) {
                const int was = qGray(tessaron::testing::paintedPattern(x, y));
                if (was < 60) continue;
                ++lit;
                if (qGray(now.pixel(x, y)) + 10 < was) ++darker;
            }
        return lit > 20 && darker * 10 >= lit * 9;
    }

    // The painter's pattern at `place`.
    static QImage pattern(const QRect &place) {
        QImage image(place.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, tessaron::testing::paintedPattern(place.x() + x, place.y() + y));
        return image;
    }

    // Where the screen shows `image` in its upper half, other than where
    // `under` (the screen without it) shows the same.
    static std::optional<QRect> find(const QImage &screen, const QImage &image, const QImage &under) {
        // First a few of its pixels most unlike its first one, so that a
        // plain part of the screen rules a place out at once.
        QList<QPoint> probes{{0, 0}};
        const int plain = qGray(image.pixel(0, 0));
        for (int y = 0; y < image.height() && probes.size() < 12; y += 3)
            for (int x = (y * 7) % 5; x < image.width() && probes.size() < 12; x += 5)
                if (std::abs(qGray(image.pixel(x, y)) - plain) > 60) probes << QPoint(x, y);
        const auto sameAt = [&](const QImage &on, const QPoint &at) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (!near(on.pixel(at.x() + x, at.y() + y), image.pixel(x, y))) return false;
            return true;
        };
        for (int y = 0; y + image.height() <= screen.height() / 2; ++y)
            for (int x = 0; x + image.width() <= screen.width(); ++x) {
                const QPoint at(x, y);
                if (std::any_of(probes.cbegin(), probes.cend(),
                                [&](const QPoint &p) { return !near(screen.pixel(at + p), image.pixel(p)); }))
                    continue;
                if (sameAt(screen, at) && !sameAt(under, at)) return QRect(at, image.size());
            }
        return std::nullopt;
    }

    // Captures `region` of the screen and pins it (the overlay's Pin key);
    // `dimmedNow` tells whether the overlay is on the screen.
    void pin(const QRect &region, const std::function<bool()> &dimmedNow) {
        runCommand({QStringLiteral("--capture")});
        ASSERT_TRUE(waitFor(dimmedNow, 20000)) << "no overlay";
        // Drawn is not yet holding the pointer and the keyboard.
        waitFor([] { return false; }, 300);
        ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1))) << qPrintable(input_->error());
        ASSERT_TRUE(input_->tap(QStringLiteral("super+t"))) << qPrintable(input_->error());
        pointerAway();
        ASSERT_TRUE(waitFor([&] { return !dimmedNow(); }, 20000)) << "the overlay stays";
    }

    // Where the pin of `pixels` stands, once the screen shows it: found by
    // its pixels, or where its region was when it stands there (the layer
    // shell's pins do on sway) and so shows what is there anyway.
    QRect pinPlace(const QImage &pixels, const QRect &region, const QImage &under) {
        if (GetParam() == Desktop::sway) {
            // Mapped a moment after the overlay goes.
            waitFor([] { return false; }, 500);
            return region;
        }
        std::optional<QRect> place;
        waitFor([&] { return (place = find(session_->still(), pixels, under)).has_value(); }, 20000);
        EXPECT_TRUE(place) << "no pin on the screen";
        return place.value_or(region);
    }

    // An editor of another program filling the work area, holding `lines`
    // (the last one selected); true once it shows them.
    bool showEditor(const QStringList &lines, const QStringList &options = {}) {
        QProcessEnvironment env = session_->clientEnvironment();
        // Its edges are the work area's: no decoration of its own.
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        editor_.setProcessEnvironment(env);
        editor_.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                      QStringList{lines.join(QLatin1Char('\n')), lines.last(), QStringLiteral("--maximized")} +
                          options);
        if (!editor_.waitForStarted() || !editorWrote("painted\n")) return false;
        // Painted first at its own size, then at the work area's.
        pointerAway();
        settledScreen();
        return true;
    }

    // Whether what the editor wrote last is `line`, once it comes.
    bool editorWrote(const QByteArray &line) {
        return waitFor(
            [&] {
                written_ += editor_.readAllStandardOutput();
                return written_.endsWith(line);
            },
            20000);
    }

    // What the editor pastes of `region` copied with Ctrl+C in the overlay,
    // once `inOverlay` has run there with the region selected; a null
    // picture (the failure said) where a step went wrong.
    QImage copiedRegion(const QImage &before, const QRect &region, const QString &file,
                        const std::function<void()> &inOverlay = {}) {
        runCommand({QStringLiteral("--capture")});
        if (HasFatalFailure()) return {};
        if (!waitFor([&] { return dimmed(before); }, 20000)) {
            ADD_FAILURE() << "no overlay";
            return {};
        }
        waitFor([] { return false; }, 300);
        if (!input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1))) {
            ADD_FAILURE() << qPrintable(input_->error());
            return {};
        }
        if (inOverlay) inOverlay();
        if (HasFatalFailure()) return {};
        if (!input_->tap(QStringLiteral("ctrl+c"))) {
            ADD_FAILURE() << qPrintable(input_->error());
            return {};
        }
        pointerAway();
        if (!waitFor([&] { return !dimmed(before); }, 20000)) {
            ADD_FAILURE() << "the overlay stays";
            return {};
        }
        // The editor with the keyboard reads the clipboard (low in it, away from its text).
        if (!input_->click(QPointF(700, 560))) {
            ADD_FAILURE() << qPrintable(input_->error());
            return {};
        }
        pointerAway();
        if (!editorWrote("clipboard image\n")) {
            ADD_FAILURE() << "the editor wrote: " << written_.constData();
            return {};
        }
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<tessaron::testing::DesktopInput> input_;
    QProcess painter_;
    QProcess editor_;
    QByteArray written_; // what the editor wrote
};

INSTANTIATE_TEST_SUITE_P(, WaylandEachDesktop, ::testing::Values(Desktop::sway, Desktop::gnome),
                         [](const ::testing::TestParamInfo<Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });

} // namespace

// A region pinned over a window of known pixels shows them at its size;
// dragged, the pin goes where the drag ends; clicked, Esc closes it and the
// window shows there again.
TEST_P(WaylandEachDesktop, APinIsDraggedAndEscClosesIt) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    showPainter();
    if (HasFatalFailure()) return;
    const QRect region(100, 80, 240, 100);
    const QImage pixels = pattern(region);
    pin(region, [&] { return patternDimmed(); });
    if (HasFatalFailure()) return;
    const QRect shown = pinPlace(pixels, region, pattern(QRect(QPoint(0, 0), session_->still().size())));

    // Dragged by a way no repeat of the pattern has: only the pin shows it there.
    const QPoint target(430, 50);
    const QPoint by = target - shown.topLeft();
    ASSERT_TRUE(input_->drag(shown.center(), shown.center() + by, 20));
    pointerAway();
    const QRect moved = shown.translated(by);
    QImage now;
    EXPECT_TRUE(waitFor([&] { return differing((now = session_->still()).copy(moved), pixels) == 0; }, 20000))
        << "the dragged pin is not at " << moved.x() << "," << moved.y() << " (it was at " << shown.x() << ","
        << shown.y() << ")";
    // Nothing is left at its first place; around the picture lies its shadow,
    // darker than what is under it.
    const int reach = tessaron::PinWindow::shadowReach;
    EXPECT_TRUE(patternShown(now, moved.adjusted(-reach, -reach, reach, reach)))
        << "the pin left something at its first place";
    int shaded = 0, beside = 0;
    for (int y = moved.top(); y <= moved.bottom(); y += 4, ++beside) {
        const QPoint at(moved.left() - 2, y);
        const QRgb under = tessaron::testing::paintedPattern(at.x(), at.y());
        if (qGray(now.pixel(at)) + 4 < qGray(under) || !near(now.pixel(at), under)) ++shaded;
    }
    EXPECT_GT(shaded, beside / 2) << "no edge around the pin";

    // Clicked, it has the keyboard: Esc closes it, and the painter shows there.
    ASSERT_TRUE(input_->click(moved.center()));
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape")));
    pointerAway();
    EXPECT_TRUE(waitFor([&] { return patternShown(session_->still()); }, 20000)) << "Esc left the pin";
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// While a pin shows over an editor of another program, what the user types
// in the editor reaches it: on sway the pin leaves the keyboard where it
// was; on GNOME, whose pin is a window of its own that takes the keyboard
// as it comes, a click in the editor gives it back. The layer shell keeps
// the pin above the clicked editor (GNOME lets no program keep a window above).
TEST_P(WaylandEachDesktop, TypingInAnotherWindowReachesItWhileAPinShows) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    QStringList lines{QStringLiteral("Keep")};
    for (int i = 1; i <= 5; ++i) lines << QStringLiteral("reference words on line %1").arg(i);
    ASSERT_TRUE(showEditor(lines)) << "the editor shows nothing";
    // Past its last line's end, low in the editor, where no pin comes.
    const QPointF end(700, 560);
    const auto typeAtTheEnd = [&](const QString &text) {
        ASSERT_TRUE(input_->click(end));
        pointerAway();
        ASSERT_TRUE(input_->type(text)) << qPrintable(input_->error());
        lines.last() += text;
        EXPECT_TRUE(editorWrote("text: " + lines.join(QLatin1Char('\n')).toUtf8() + '\n'))
            << "the editor wrote: " << written_.constData();
    };
    typeAtTheEnd(QStringLiteral(" one"));
    if (HasFatalFailure()) return;

    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    // Over the editor's first lines, below GNOME's top bar.
    const QRect region(20, 60, 220, 70);
    const QImage pixels = before.copy(region);
    pin(region, [&] { return dimmed(before); });
    if (HasFatalFailure()) return;
    const QRect shown = pinPlace(pixels, region, before);

    typeAtTheEnd(QStringLiteral(" two"));
    if (HasFatalFailure()) return;
    if (GetParam() == Desktop::sway) {
        EXPECT_EQ(differing(session_->still().copy(shown), pixels), 0) << "the pin is not kept above the editor";
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// Save in the overlay asks the desktop's own file chooser (its portal's),
// which has the keyboard at once: the path typed there and Return write the
// region's pixels to that file.
TEST_P(WaylandEachDesktop, SaveWritesTheRegionWhereTheDesktopsFileChooserSays) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    showPainter();
    if (HasFatalFailure()) return;
    const QRect region(60, 40, 200, 120);
    runCommand({QStringLiteral("--capture")});
    ASSERT_TRUE(waitFor([&] { return patternDimmed(); }, 20000)) << "no overlay";
    waitFor([] { return false; }, 300);
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1))) << qPrintable(input_->error());
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+s")));
    pointerAway();
    // The chooser on the screen, standing still (neither the pattern nor the overlay).
    QImage last;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage now = session_->still();
            const bool dialog = !now.isNull() && !patternShown(now) && !patternDimmed() &&
                                differing(now.copy(0, 0, now.width(), now.height() / 2),
                                          last.copy(0, 0, now.width(), now.height() / 2)) == 0;
            last = now;
            return dialog;
        },
        20000))
        << "no file chooser";
    // Drawn is not yet focused: the keyboard reaches it a moment later.
    waitFor([] { return false; }, 700);
    const QString file = home_.filePath(QStringLiteral("region.png"));
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(input_->type(file)) << qPrintable(input_->error());
    ASSERT_TRUE(input_->tap(QStringLiteral("Return")));
    // A completion list the chooser shows takes a Return of its own; a user
    // presses it again while the chooser stays.
    QImage saved;
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    int returns = 1;
    EXPECT_TRUE(waitFor(
        [&] {
            saved = QImage(file);
            if (saved.isNull() && returns < 4 && sinceReturn.elapsed() > 3000) {
                ++returns;
                sinceReturn.restart();
                input_->tap(QStringLiteral("Return"));
            }
            return !saved.isNull();
        },
        30000))
        << "nothing saved at " << qPrintable(file) << " after " << returns << " presses of Return";
    EXPECT_EQ(differing(saved.convertToFormat(QImage::Format_RGB32), pattern(region)), 0);
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A region dragged in the overlay and copied with Ctrl+C: another program
// pasting it gets the pixels that were on the screen there.
TEST_P(WaylandEachDesktop, ACopiedRegionHoldsTheScreensPixels) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    QStringList lines{QStringLiteral("Keep")};
    for (int i = 1; i <= 5; ++i) lines << QStringLiteral("reference words on line %1").arg(i);
    const QString file = home_.filePath(QStringLiteral("pasted.png"));
    ASSERT_TRUE(showEditor(lines, {QStringLiteral("--clipboard-image=") + file})) << "the editor shows nothing";
    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    // Over lines of the editor's text, above its selected last line.
    const QRect region(20, 40, 300, 40);
    const QImage pasted = copiedRegion(before, region, file);
    if (HasFailure()) return;
    EXPECT_EQ(pasted.size(), region.size());
    EXPECT_EQ(differing(pasted, before.copy(region)), 0);
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// Recognize Text in the overlay reads the words of another program's window
// onto the clipboard: a program started afterwards finds them there.
TEST_P(WaylandEachDesktop, RecognizedWordsOfARegionAreOnTheClipboard) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const QString words = QStringLiteral("Tessaron reads this");
    ASSERT_TRUE(showEditor({words, QString(), QStringLiteral("end")}, {QStringLiteral("--large")}))
        << "the editor shows nothing";
    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    // The first line's band: rows with a few dark points on white (not
    // GNOME's dark top bar).
    const auto textRow = [&](int y) {
        int dark = 0, white = 0;
        for (int x = 0; x < 600; ++x) {
            const int gray = qGray(before.pixel(x, y));
            dark += gray < 100 ? 1 : 0;
            white += gray > 200 ? 1 : 0;
        }
        return dark > 3 && white > 400;
    };
    int top = 0;
    while (top < before.height() / 2 && !textRow(top)) ++top;
    int bottom = top;
    while (bottom < before.height() / 2 && textRow(bottom)) ++bottom;
    ASSERT_GT(bottom - top, 10) << "no line of text at the editor's top";
    const QRect region(0, top - 8, 600, bottom - top + 16);

    runCommand({QStringLiteral("--capture")});
    ASSERT_TRUE(waitFor([&] { return dimmed(before); }, 20000)) << "no overlay";
    waitFor([] { return false; }, 300);
    ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1))) << qPrintable(input_->error());
    ASSERT_TRUE(input_->tap(QStringLiteral("super+r")));
    pointerAway();
    ASSERT_TRUE(waitFor([&] { return !dimmed(before); }, 20000)) << "the overlay stays";
    // On GNOME the result window maps at the screen's middle, with the
    // keyboard or at times without it; a click on it gives it the keyboard
    // in any case, and with it the words to the clipboard. Sway gives a new
    // window the keyboard.
    if (GetParam() != Desktop::sway) {
        const QPoint middle(before.width() / 2, before.height() / 2 + 20);
        const QRect window(middle - QPoint(280, 180), QSize(560, 360));
        ASSERT_TRUE(waitFor([&] { return differing(settledScreen().copy(window), before.copy(window)) > 2000; }, 20000))
            << "no result window";
        waitFor([] { return false; }, 1500);
        ASSERT_TRUE(input_->click(middle)) << qPrintable(input_->error());
    }

    // Another program, started once the words may be read: it has the
    // keyboard as it shows, and with it the clipboard.
    QProcessEnvironment env = session_->clientEnvironment();
    env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    QByteArray read;
    bool found = false;
    for (int attempt = 0; attempt < 4 && !found; ++attempt) {
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                     {QStringLiteral("reader"), QStringLiteral("reader"),
                      QStringLiteral("--clipboard-image=") + home_.filePath(QStringLiteral("unused.png"))});
        ASSERT_TRUE(reader.waitForStarted());
        found = waitFor(
            [&] {
                read += reader.readAllStandardOutput();
                return read.contains("clipboard: " + words.toUtf8());
            },
            5000);
        reader.kill();
        reader.waitForFinished(5000);
    }
    EXPECT_TRUE(found) << "the clipboard held: " << read.constData();
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// The overlay's drawing tools draw into the copy: a rectangle drawn over the
// region with its toolbar's rectangle tool is in the pixels another program
// pastes, with the screen's own pixels inside it and away from it.
TEST_P(WaylandEachDesktop, TheOverlaysRectangleIsDrawnIntoTheCopy) {
    if (!startWithInput()) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    QStringList lines{QStringLiteral("Keep")};
    for (int i = 1; i <= 12; ++i) lines << QStringLiteral("reference words on line %1").arg(i);
    const QString file = home_.filePath(QStringLiteral("pasted.png"));
    ASSERT_TRUE(showEditor(lines, {QStringLiteral("--clipboard-image=") + file})) << "the editor shows nothing";
    const QImage before = settledScreen();
    ASSERT_FALSE(before.isNull());
    const QRect selection(120, 90, 300, 240);
    const QRect drawn(200, 130, 100, 60);
    const QImage pasted = copiedRegion(before, selection, file, [&] {
        std::optional<QRect> toolbar;
        ASSERT_TRUE(waitFor(
            [&] { return (toolbar = tessaron::testing::toolbarBelow(session_->still(), selection)).has_value(); },
            20000))
            << "no toolbar under the selection";
        // The second tool of its first row: the rectangle.
        ASSERT_TRUE(input_->click(QPointF(toolbar->topLeft() + QPoint(51, 19)))) << qPrintable(input_->error());
        ASSERT_TRUE(input_->drag(drawn.topLeft(), drawn.topLeft() + QPoint(100, 60))) << qPrintable(input_->error());
    });
    if (HasFailure()) return;
    ASSERT_EQ(pasted.size(), selection.size());
    // Red along the drawn frame's top edge.
    const QRect frame = drawn.translated(-selection.topLeft());
    const auto reddish = [](QRgb c) { return qRed(c) > 160 && qGreen(c) < 110 && qBlue(c) < 110; };
    int red = 0;
    for (int x = frame.left() + 10; x < frame.right() - 10; x += 5)
        if (reddish(pasted.pixel(x, frame.top())) || reddish(pasted.pixel(x, frame.top() + 1))) ++red;
    EXPECT_GE(red, 14) << "the rectangle's top edge is not in the copy";
    const QRect inside = frame.adjusted(8, 8, -8, -8);
    EXPECT_EQ(differing(pasted.copy(inside), before.copy(inside.translated(selection.topLeft()))), 0);
    const QRect away(0, 150, 300, 90);
    EXPECT_EQ(differing(pasted.copy(away), before.copy(away.translated(selection.topLeft()))), 0);
    EXPECT_EQ(app_.state(), QProcess::Running);
}

namespace {
// Where Tesseract reads `word` in `image` (dark on light, light on dark made
// dark on light, enlarged), outside `except`: the middle of each box, in
// reading order, of the first way of reading that finds it.
QList<QPoint> wordsOnScreen(const QImage &image, const QString &word, const QString &scratch,
                            const QRect &except = {}) {
    constexpr int k = 2;
    QImage text = image.convertToFormat(QImage::Format_Grayscale8);
    if (text.isNull()) return {};
    if (!except.isEmpty()) {
        QPainter painter(&text);
        painter.fillRect(except, Qt::white);
    }
    text = text.scaled(text.size() * k, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) text.invertPixels();
        if (!text.save(scratch)) return {};
        QProcess ocr;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        ocr.setProcessEnvironment(env);
        ocr.start(QStringLiteral("tesseract"), {scratch, QStringLiteral("stdout"), QStringLiteral("--psm"),
                                                QStringLiteral("11"), QStringLiteral("tsv")});
        if (!ocr.waitForFinished(60000)) return {};
        QFile::remove(scratch);
        QList<QPoint> found;
        for (const QString &line : QString::fromUtf8(ocr.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() < 12 || f[0] != QLatin1String("5")) continue;
            QString read;
            for (const QChar c : f[11]) read += c.isLetterOrNumber() ? QString(c) : QString();
            if (read.compare(word, Qt::CaseInsensitive) != 0) continue;
            const QRect box(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt());
            found.append(box.center() / k);
        }
        if (!found.isEmpty()) return found;
    }
    return {};
}

// The first place of `word` (see above).
std::optional<QPoint> wordOnScreen(const QImage &image, const QString &word, const QString &scratch,
                                   const QRect &except = {}) {
    const QList<QPoint> found = wordsOnScreen(image, word, scratch, except);
    return found.isEmpty() ? std::nullopt : std::optional<QPoint>(found.front());
}

// Where `second` follows `first` on a line of `image`, within `gap` pixels:
// the middle of `second`. Tells a button's or an item's words from the
// same words elsewhere.
std::optional<QPoint> wordAfter(const QImage &image, const QString &first, const QString &second,
                                const QString &scratch, int gap = 200) {
    const QList<QPoint> firsts = wordsOnScreen(image, first, scratch);
    if (firsts.isEmpty()) return std::nullopt;
    for (const QPoint after : wordsOnScreen(image, second, scratch))
        for (const QPoint before : firsts)
            if (std::abs(after.y() - before.y()) < 8 && after.x() > before.x() && after.x() - before.x() < gap)
                return after;
    return std::nullopt;
}

// Where `part` stands in `image`, row for row; the first place found.
std::optional<QPoint> placeOf(const QImage &image, const QImage &part) {
    const QImage a = image.convertToFormat(QImage::Format_RGB32), p = part.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + p.height() <= a.height(); ++y)
        for (int x = 0; x + p.width() <= a.width(); ++x) {
            bool same = true;
            for (int r = 0; r < p.height() && same; ++r)
                same = std::memcmp(p.constScanLine(r), a.constScanLine(y + r) + 4 * x, size_t(4 * p.width())) == 0;
            if (same) return QPoint(x, y);
        }
    return std::nullopt;
}

// GNOME Shell only: the desktop places windows itself and says what it
// shows through its own window list.
// The desktop's windows by title, the one with the keyboard marked "*",
// minimised ones said so, with their sizes where asked.
QString windowTitles(const WaylandSession &session, bool withSizes = false) {
    QStringList all;
    for (const WaylandSession::Window &w : session.windows())
        all << (w.focused ? QStringLiteral("*") : QString()) + w.title +
                   (w.hidden ? QStringLiteral(" (minimised)") : QString()) +
                   (withSizes ? QStringLiteral(" %1x%2").arg(w.size.width()).arg(w.size.height()) : QString());
    return all.join(QStringLiteral(", "));
}

// The title of the window with the keyboard; empty where none has it.
QString focusedTitle(const WaylandSession &session) {
    for (const WaylandSession::Window &w : session.windows())
        if (w.focused) return w.title;
    return QString();
}

class WaylandGnome : public WaylandEachDesktop {
  protected:
    void TearDown() override {
        if (list_.state() != QProcess::NotRunning) {
            list_.kill();
            list_.waitForFinished(5000);
        }
        WaylandEachDesktop::TearDown();
    }

    // Minimised as a user does it, with the desktop's key, where `minimised`
    // tells when. On a busy machine mutter now and then lets the key go by
    // with the window still focused: it is pressed again.
    bool minimiseWithTheDesktopsKey(const std::function<bool()> &minimised) {
        for (int press = 0; press < 3; ++press) {
            if (press > 0 && minimised()) return true;
            if (!input_->tap(QStringLiteral("super+h"))) {
                ADD_FAILURE() << qPrintable(input_->error());
                return false;
            }
            if (waitFor(minimised, 5000)) return true;
        }
        return false;
    }

    // How one Automatic run finds the desktop: the region the list's upper
    // part (in the screen's top left quarter) or its lower part; the
    // workspace minimised before the run (the region the upper part); a
    // window under the list that fills the screen, so that GNOME has no
    // room for the panel but over the region, its upper part.
    enum class Run { upper, lower, minimised, crowded };
    // Runs them in one run of the program; `covered`: the panel stood over
    // the region in some run, said so, and was dragged aside.
    void scrollToTheEnd(const std::vector<Run> &runs, bool &covered);

    // The overlay's toolbar under `region`, once the overlay has drawn the
    // whole drag: the same place in two stills running. A still taken while
    // the overlay still draws the drag shows its loupe below the region.
    std::optional<QRect> settledToolbar(const QRect &region) {
        std::optional<QRect> seen, last;
        waitFor(
            [&] {
                const std::optional<QRect> now = tessaron::testing::toolbarBelow(session_->still(), region);
                const bool same = now && last && *now == *last;
                last = now;
                if (same) seen = now;
                return same;
            },
            20000);
        return seen;
    }

    // Tools of the overlay's toolbar, from its top left: the first of its
    // second row (Scrolling), the first of that row's sharing group (Card),
    // the last of its first groups (Ask AI).
    static constexpr QPoint kScrollingTool{19, 58}, kCardTool{104, 58}, kAskAITool{192, 58};

    // A new overlay, `region` dragged in it and the toolbar's `tool` clicked.
    // Where the screen's lower half takes a new colour with every frame, the
    // still the overlay dims differs from the one before only above it.
    // `beforeTheClick` runs once the toolbar shows.
    void clickOverlayTool(const QRect &region, QPoint tool, bool lowerHalfMoves = false,
                          const std::function<void()> &beforeTheClick = {}) {
        const QImage before = settledScreen();
        runCommand({QStringLiteral("--capture")});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return dimmed(before, lowerHalfMoves ? before.height() / 2 - 4 : INT_MAX); }, 20000))
            << "no overlay: " << qPrintable(windowTitles(*session_));
        waitFor([] { return false; }, 300);
        ASSERT_TRUE(input_->drag(region.topLeft(), region.bottomRight() + QPoint(1, 1))) << qPrintable(input_->error());
        const std::optional<QRect> toolbar = settledToolbar(region);
        ASSERT_TRUE(toolbar) << "no toolbar under the selection";
        if (beforeTheClick) beforeTheClick();
        ASSERT_TRUE(input_->click(QPointF(toolbar->topLeft() + tool))) << qPrintable(input_->error());
        pointerAway();
    }

    void chooseScrolling(const QRect &region, bool lowerHalfMoves = false,
                         const std::function<void()> &beforeTheClick = {}) {
        clickOverlayTool(region, kScrollingTool, lowerHalfMoves, beforeTheClick);
    }

    // A scrolling capture of `region` that the user stops at the desktop's
    // "Remote desktop" question.
    void scrollingCancelledAtTheDesktopsQuestion(const QRect &region) {
        chooseScrolling(region);
        if (HasFatalFailure()) return;
        const QString scratch = home_.filePath(QStringLiteral("words.png"));
        ASSERT_TRUE(waitFor(
            [&] { return wordOnScreen(session_->still(), QStringLiteral("Remote"), scratch).has_value(); }, 30000))
            << "the desktop did not ask whether the wheel may be turned: " << qPrintable(windowTitles(*session_));
        ASSERT_TRUE(session_->respond(WaylandSession::Answer::cancel));
    }

    // Another program's window, mapped afresh (the wheel stand-in, without a
    // frame of its own): it takes the keyboard.
    static constexpr const char *kOtherWindow = "Wheel stand-in";
    void anotherProgramTakesTheKeyboard() {
        if (list_.state() != QProcess::NotRunning) {
            list_.kill();
            list_.waitForFinished(5000);
        }
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        list_.setProcessEnvironment(env);
        list_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--click"), QStringLiteral("57")});
        ASSERT_TRUE(list_.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return focusedTitle(*session_) == QLatin1String(kOtherWindow); }, 20000))
            << "the other window has no keyboard: " << qPrintable(windowTitles(*session_));
        pointerAway();
    }

    // The workspace out of the way (for a tool's region over it to be clear):
    // another program's window takes the keyboard, and a scrolling capture of
    // `region` stopped at the desktop's question gives the workspace back
    // minimised, the keyboard left in that window.
    void workspaceGivenBackMinimised(const QRect &region) {
        anotherProgramTakesTheKeyboard();
        if (HasFatalFailure()) return;
        scrollingCancelledAtTheDesktopsQuestion(region);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor(
            [&] {
                const auto workspace = windowTitled(*session_, QStringLiteral("Tessaron"));
                return workspace && workspace->hidden && focusedTitle(*session_) == QLatin1String(kOtherWindow);
            },
            20000))
            << qPrintable(windowTitles(*session_));
    }

    // A window dragged by its title bar as a user drags it: held a moment
    // before it moves, moved in steps, let go once it stands still. A drag
    // sent at once ends before the window has asked the desktop to move it.
    bool dragByTitle(QPointF from, QPointF to) {
        if (!input_->moveTo(from) || !input_->press()) return false;
        waitFor([] { return false; }, 400);
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            if (!input_->moveTo(from + (to - from) * (qreal(i) / steps))) return false;
            waitFor([] { return false; }, 30);
        }
        waitFor([] { return false; }, 300);
        return input_->release();
    }

    // The Videos page's New Recording menu, its Window item chosen: `start`
    // the Start Recording of the controls that come.
    void chooseAWindowToRecord(const QString &scratch, std::optional<QPoint> &start) {
        runCommand({QStringLiteral("--videos")});
        if (HasFatalFailure()) return;
        settledScreen();
        // The menu of the page's New Recording button, on the workspace the
        // desktop centres on its screen.
        ASSERT_TRUE(input_->moveTo(QPointF(795, 187))) << qPrintable(input_->error());
        waitFor([] { return false; }, 500);
        ASSERT_TRUE(input_->press() && input_->release()) << qPrintable(input_->error());
        std::optional<QPoint> item;
        ASSERT_TRUE(waitFor(
            [&] { return (item = wordOnScreen(session_->still(), QStringLiteral("Window"), scratch)).has_value(); },
            20000))
            << "no Window item in the New Recording menu";
        ASSERT_TRUE(input_->click(QPointF(*item))) << qPrintable(input_->error());
        ASSERT_TRUE(waitFor(
            [&] { return (start = wordOnScreen(session_->still(), QStringLiteral("Start"), scratch)).has_value(); },
            20000))
            << "no Start Recording in the controls";
    }

    // How a user ends a scrolling capture over another program's window:
    // Esc in the desktop's "Remote desktop" dialog; Select Again on the
    // panel, then Esc in the overlay it opens; Cancel on the panel once it
    // has frames; Done once it has frames.
    enum class ScrollEnd { escInRemoteDesktop, selectAgainThenEsc, cancelAfterFrames, done };
    struct ScrollEndRow {
        const char *name;
        ScrollEnd end;
        bool fromWorkspace; // the workspace, not the other window, had the keyboard as the capture began
    };
    // Each row in a program started afresh, its workspace shown, and
    // another program's window that has the keyboard; checks where the
    // keyboard and the workspace are once the capture has ended.
    void endScrollingCaptures(const std::vector<ScrollEndRow> &rows);

    QProcess list_;
};

INSTANTIATE_TEST_SUITE_P(, WaylandGnome, ::testing::Values(Desktop::gnome),
                         [](const ::testing::TestParamInfo<Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });
} // namespace

void WaylandGnome::scrollToTheEnd(const std::vector<Run> &runs, bool &covered) {
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const QString referencePath = home_.filePath(QStringLiteral("reference.png"));
    {
        QProcess draw;
        draw.setProcessEnvironment(session_->clientEnvironment());
        draw.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--reference"), referencePath});
        ASSERT_TRUE(draw.waitForFinished(20000) && draw.exitCode() == 0);
    }
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    // The workspace as the desktop lists it: none, shown, or minimised.
    const auto workspace = [&] { return windowTitled(*session_, QStringLiteral("Tessaron")); };
    ASSERT_TRUE(workspace() && !workspace()->hidden) << "the workspace is not on the screen";
    const QString bottomReached = capturePhrase("capture.scroll.bottom");
    const QString notJoined = capturePhrase("capture.scroll.noJoin");
    for (int run = 0; run < int(runs.size()); ++run) {
        SCOPED_TRACE(run);
        const bool minimised = runs[std::size_t(run)] == Run::minimised;
        const bool crowded = runs[std::size_t(run)] == Run::crowded;
        if (minimised) {
            // Its title bar clicked, then minimised with the desktop's key.
            ASSERT_TRUE(input_->click(QPointF(640, 84))) << qPrintable(input_->error());
            ASSERT_TRUE(waitFor([&] { return workspace() && workspace()->focused; }, 10000));
            ASSERT_TRUE(minimiseWithTheDesktopsKey([&] { return workspace() && workspace()->hidden; }));
            // Drawn nowhere: what it asked the compositor for goes unanswered.
            waitFor([] { return false; }, 1000);
        }
        if (crowded) {
            showPainter();
            if (HasFatalFailure()) return;
        }
        // The list afresh at its top, without a frame of its own.
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        list_.setProcessEnvironment(env);
        list_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--click"), QStringLiteral("57")});
        ASSERT_TRUE(list_.waitForStarted(5000));
        pointerAway();
        std::optional<QPoint> at;
        const QImage top = reference.copy(0, 0, reference.width(), 60);
        ASSERT_TRUE(waitFor([&] { return (at = placeOf(session_->still(), top)).has_value(); }, 20000))
            << "the list is not on the screen";
        // Its upper part, then its lower part: GNOME places the scrolling
        // panel itself, and would put it at the screen's top left, where the
        // list stands while the workspace holds the middle.
        const QRect list(*at, QSize(reference.width(), 532));
        const QRect region(at->x(), at->y() + (runs[std::size_t(run)] == Run::lower ? 532 - 228 : 0), reference.width(),
                           228);
        // The capture begins from the list, which has the keyboard.
        const auto listFocused = [&] {
            const QList<WaylandSession::Window> shown = session_->windows();
            return std::any_of(shown.cbegin(), shown.cend(), [](const WaylandSession::Window &w) {
                return w.focused && w.title == QLatin1String("Wheel stand-in");
            });
        };
        ASSERT_TRUE(waitFor(listFocused, 20000)) << "the list has no keyboard";
        // The painter below the list takes a new colour with every frame.
        chooseScrolling(region, crowded);
        if (HasFatalFailure()) return;
        if (run == 0) {
            ASSERT_TRUE(waitFor(
                [&] { return wordOnScreen(session_->still(), QStringLiteral("Remote"), scratch).has_value(); }, 30000))
                << "the desktop did not ask whether the wheel may be turned";
            ASSERT_TRUE(session_->respond(WaylandSession::Answer::remote));
        }
        std::optional<QPoint> automatic;
        ASSERT_TRUE(waitFor(
            [&] {
                return (automatic = wordOnScreen(session_->still(), QStringLiteral("Automatic"), scratch)).has_value();
            },
            30000))
            << "no Automatic in the scrolling panel";
        EXPECT_FALSE(wordOnScreen(session_->still(), QStringLiteral("Remote"), scratch).has_value())
            << "the desktop asked again";
        if (!placeOf(reference, session_->still().copy(region))) {
            // Over the region: the panel says so, takes no frame, and is
            // dragged aside by its title bar as a user would.
            covered = true;
            const QString covers = capturePhrase("capture.scroll.panelOverArea");
            QString read;
            ASSERT_TRUE(waitFor([&] { return sameWords(read = textOf(session_->still()), covers); }, 20000))
                << qPrintable(read);
            ASSERT_TRUE(dragByTitle(*automatic + QPoint(-150, -42), QPoint(1000, 560))) << qPrintable(input_->error());
            pointerAway();
            ASSERT_TRUE(waitFor(
                [&] {
                    return (automatic = wordOnScreen(session_->still(), QStringLiteral("Automatic"), scratch, region))
                        .has_value();
                },
                20000));
        }
        // The region shows the list, and nothing of ours.
        EXPECT_TRUE(placeOf(reference, session_->still().copy(region)).has_value()) << "the region is covered";
        ASSERT_TRUE(input_->click(QPointF(*automatic))) << qPrintable(input_->error());
        pointerAway();
        QString said;
        ASSERT_TRUE(waitFor(
            [&] {
                said = textOf(session_->still());
                return sameWords(said, bottomReached) || sameWords(said, notJoined);
            },
            180000))
            << "automatic scrolling did not stop: " << qPrintable(said);
        EXPECT_TRUE(sameWords(said, bottomReached)) << qPrintable(said);
        // And the bottom is what the list shows: its last rows at its foot.
        const QImage last = reference.copy(0, reference.height() - 60, reference.width(), 60);
        EXPECT_EQ(placeOf(session_->still().copy(list), last), QPoint(0, 532 - 60))
            << "stopped short of the list's end";
        std::optional<QPoint> cancel;
        ASSERT_TRUE(waitFor(
            [&] {
                return (cancel = wordOnScreen(session_->still(), QStringLiteral("Cancel"), scratch, region))
                    .has_value();
            },
            20000));
        ASSERT_TRUE(input_->click(QPointF(*cancel))) << qPrintable(input_->error());
        pointerAway();
        list_.kill();
        list_.waitForFinished(5000);
        if (crowded) {
            painter_.kill();
            painter_.waitForFinished(5000);
        }
        // Given back behind the list, which had the keyboard as the
        // capture began: listed, minimised (a minimised one stays so).
        // Under a window that fills the screen it may be drawn nowhere
        // (GNOME then asks it for no frame), and is left as it stood.
        EXPECT_TRUE(waitFor([&] { return workspace().has_value(); }, 10000)) << "the workspace did not come back";
        waitFor([] { return false; }, 2000);
        if (!crowded) {
            EXPECT_TRUE(workspace() && workspace()->hidden)
                << (minimised ? "the minimised workspace was shown" : "the workspace came back over the list");
        }
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// Automatic scrolling three times in one run of the program, each through
// the overlay as a user starts it, over a list of another program: each run
// joins every step until the program says it reached the bottom, and the
// list then shows its last rows; the first after the desktop's one question
// (its remote desktop dialog, which shares the screen too), the later ones
// asking nothing. The region is the list's upper part, in the screen's top
// left quarter, then its lower part: GNOME places the scrolling panel
// itself, clear of the region where there is room. The workspace,
// minimised by the user before the first run, stays minimised through
// every run.
TEST_P(WaylandGnome, AutomaticScrollingReachesTheEndOnEveryRunOfOneProgram) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    bool covered = false;
    scrollToTheEnd({Run::minimised, Run::upper, Run::lower}, covered);
}

// Where GNOME has no room for the scrolling panel (a window under the list
// fills the screen) it puts it at the screen's top left, over the region:
// the panel says so and takes no frame, and once dragged aside by its title
// bar, as a user would, the capture goes on to the list's end.
TEST_P(WaylandGnome, APanelTheDesktopPutsOverTheRegionTakesNoFrameUntilDraggedAside) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    bool covered = false;
    scrollToTheEnd({Run::crowded}, covered);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(covered) << "the crowded desktop did not put the panel over the region";
}

// Launched again from the desktop, as from its launcher or a desktop
// shortcut's command, while the workspace is minimised: with the activation
// token the compositor gave the launch (a click on a window of the test's
// own, which asks for it as a launcher does) the workspace comes back and
// takes the keyboard. Without a token, the desktop keeps it where it is:
// the token is what brings it.
TEST_P(WaylandGnome, ARelaunchWithTheLaunchersTokenRaisesTheMinimisedWorkspace) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const auto window = [&](const QString &title) { return windowTitled(*session_, title); };
    const QString tessaron = QStringLiteral("Tessaron");
    const struct {
        const char *name;
        QStringList arguments;
        bool withToken;
    } launches[] = {
        {"the program with the token", {}, true},
        {"--workspace with the token", {QStringLiteral("--workspace")}, true},
        // Last: it leaves the workspace minimised.
        {"the program without a token", {}, false},
    };
    for (const auto &[name, arguments, withToken] : launches) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window(tessaron) && !window(tessaron)->hidden);
        ASSERT_TRUE(input_->click(QPointF(640, 84))) << qPrintable(input_->error());
        ASSERT_TRUE(waitFor([&] { return window(tessaron) && window(tessaron)->focused; }, 10000));
        ASSERT_TRUE(minimiseWithTheDesktopsKey([&] { return window(tessaron) && window(tessaron)->hidden; }));

        QProcessEnvironment extra;
        QProcess launcher;
        if (withToken) {
            launcher.setProcessEnvironment(session_->clientEnvironment());
            launcher.start(QStringLiteral(TESSARON_ACTIVATION_TOKEN_CLIENT), {});
            ASSERT_TRUE(launcher.waitForStarted(5000));
            // Its grey face, wherever the desktop put it, clicked. A click
            // while the desktop still maps it (its opening animation, under
            // load) may reach nothing: it is looked for and clicked again
            // until the press reached it. It asks for one token only.
            QByteArray token;
            for (int attempt = 0; attempt < 4 && !token.endsWith('\n'); ++attempt) {
                std::optional<QPoint> grey;
                ASSERT_TRUE(waitFor(
                    [&] {
                        const QImage shot = session_->still();
                        for (int y = 40; y + 20 < shot.height() && !grey; y += 10)
                            for (int x = 0; x + 20 < shot.width() && !grey; x += 10)
                                if ((shot.pixel(x, y) & 0xffffff) == 0x808080 &&
                                    (shot.pixel(x + 20, y + 20) & 0xffffff) == 0x808080)
                                    grey = QPoint(x + 10, y + 10);
                        return grey.has_value();
                    },
                    20000))
                    << "the launcher's window is not on the screen";
                ASSERT_TRUE(input_->click(QPointF(*grey))) << qPrintable(input_->error());
                waitFor(
                    [&] {
                        token += launcher.readAllStandardOutput();
                        return token.endsWith('\n');
                    },
                    5000);
            }
            ASSERT_TRUE(token.endsWith('\n'))
                << "the desktop gave no activation token: " << launcher.readAllStandardError().constData();
            extra.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromUtf8(token.trimmed()));
        }
        runCommand(arguments, extra);
        if (withToken) {
            EXPECT_TRUE(waitFor([&] { return window(tessaron) && !window(tessaron)->hidden; }, 10000))
                << "the workspace stayed minimised";
            EXPECT_TRUE(waitFor([&] { return window(tessaron) && window(tessaron)->focused; }, 10000))
                << "the workspace did not take the keyboard";
        } else {
            waitFor([] { return false; }, 3000);
            EXPECT_TRUE(window(tessaron) && window(tessaron)->hidden) << "the desktop raised it without a token";
        }
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

namespace {

// Whether the desktop lists a window of that title (Qt adds the program's
// name to ours).
bool windowListed(const WaylandSession &session, const QString &title) {
    const QList<WaylandSession::Window> shown = session.windows();
    return std::any_of(shown.cbegin(), shown.cend(), [&](const WaylandSession::Window &w) {
        return w.title == title || w.title.startsWith(title + QStringLiteral(" \u2014 "));
    });
}

} // namespace

// GNOME, which offers no layer shell and names no other program's window:
// the desktop's own chooser, open while a recording's start waits on it,
// keeps the keyboard for as long as it is open, and Esc there ends the
// start. With a portal that hangs (a scrolling capture's once its overlay
// has the still), each wait's window takes the keyboard from another
// program's window as it maps, though nothing of ours was clicked; Esc ends
// the wait, the keyboard goes back to that window, and the answers that
// come once the portal goes on open nothing.
TEST_P(WaylandGnome, EscEndsEachWaitWithTheKeyboardInAnotherProgramsWindow) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_); };
    const auto listed = [&](const QString &title) { return windowListed(*session_, title); };
    const QString chooser = QStringLiteral("Screen Share");
    {
        SCOPED_TRACE("the desktop's chooser during a recording's start");
        // Start Recording in the controls of a window's recording.
        std::optional<QPoint> start;
        chooseAWindowToRecord(scratch, start);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(input_->click(QPointF(*start))) << qPrintable(input_->error());
        ASSERT_TRUE(waitFor([&] { return focused() == chooser; }, 20000))
            << "the desktop's chooser has no keyboard: " << qPrintable(titles());
        // Well past the moment a wait would take the keyboard for itself.
        EXPECT_FALSE(waitFor([&] { return focused() != chooser; }, 3000))
            << "the chooser lost the keyboard: " << qPrintable(titles());
        ASSERT_TRUE(input_->tap(QStringLiteral("Escape"))) << qPrintable(input_->error());
        EXPECT_TRUE(waitFor([&] { return !listed(chooser) && !listed(QStringLiteral("Screen Recording")); }, 20000))
            << "the start did not end: " << qPrintable(titles());
    }
    {
        SCOPED_TRACE("waits on a portal that hangs");
        // The other program's window, which takes the keyboard as it maps.
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        list_.setProcessEnvironment(env);
        list_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--click"), QStringLiteral("57")});
        ASSERT_TRUE(list_.waitForStarted(5000));
        const QString other = QStringLiteral("Wheel stand-in");
        ASSERT_TRUE(waitFor([&] { return focused() == other; }, 20000))
            << "the other window has no keyboard: " << qPrintable(titles());
        const QString portal = QStringLiteral("/usr/libexec/xdg-desktop-portal");
        struct GoesOn {
            WaylandSession &session;
            const QString &portal;
            ~GoesOn() { session.hang(portal, false); }
        } goesOn{*session_, portal};
        const auto workspaceListed = [&] { return listed(QStringLiteral("Tessaron")); };
        const struct {
            const char *name;
            const char *argument; // none: a scrolling capture, the portal hung once its overlay has the still
            const char *wait;     // the title of the wait's window
            bool hidesWorkspace;  // the recorder's chooser hides it, and shows it again once cancelled
        } waits[] = {{"a scrolling capture's start", nullptr, "capture.scroll.title", false},
                     {"a still's", "--capture", nullptr, false},
                     {"the recorder's chooser's", "--record", nullptr, true}};
        for (const auto &w : waits) {
            SCOPED_TRACE(w.name);
            const QString wait = w.wait ? capturePhrase(w.wait) : QStringLiteral("Waiting for Screenshot");
            ASSERT_TRUE(workspaceListed()) << qPrintable(titles());
            if (w.argument) {
                ASSERT_TRUE(session_->hang(portal, true));
                runCommand({QString::fromLatin1(w.argument)});
            } else {
                chooseScrolling(QRect(40, 120, 400, 228), false, [&] { ASSERT_TRUE(session_->hang(portal, true)); });
            }
            if (HasFatalFailure()) return;
            ASSERT_TRUE(waitFor([&] { return focused().startsWith(wait); }, 20000))
                << "the wait did not take the keyboard: " << qPrintable(titles());
            if (w.hidesWorkspace) {
                EXPECT_FALSE(workspaceListed()) << "the workspace stayed for the recording: " << qPrintable(titles());
            }
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape"))) << qPrintable(input_->error());
            EXPECT_TRUE(waitFor([&] { return !listed(wait); }, 10000))
                << "Esc did not end the wait: " << qPrintable(titles());
            EXPECT_TRUE(waitFor([&] { return focused() == other; }, 10000))
                << "the keyboard stayed with us: " << qPrintable(titles());
            // The workspace is back in the desktop's list of windows, and
            // the other window keeps the keyboard once it has come.
            EXPECT_TRUE(waitFor(workspaceListed, 10000)) << "the workspace was lost: " << qPrintable(titles());
            EXPECT_FALSE(waitFor([&] { return focused() != other; }, 2000))
                << "the keyboard went to us: " << qPrintable(titles());
        }
        ASSERT_TRUE(session_->hang(portal, false));
        // Only the workspace and the other window, while the late answers come.
        const auto more = [&] {
            for (const WaylandSession::Window &w : session_->windows())
                if (w.title != QLatin1String("Tessaron") && w.title != other) return true;
            return false;
        };
        EXPECT_FALSE(waitFor(more, 6000)) << "a late answer opened: " << qPrintable(titles());
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// GNOME's first scrolling capture asks in its "Remote desktop" dialog
// whether the wheel may be turned for the user. Esc there is the user's
// no to the whole capture: it ends, with no second question (its "Screen
// Share" dialog) and no panel left saying sharing was not allowed; the
// workspace comes back. The next capture asks again, and Esc ends it too.
TEST_P(WaylandGnome, EscInTheRemoteDesktopDialogEndsTheScrollingCapture) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const auto titles = [&] { return windowTitles(*session_); };
    const auto listed = [&](const QString &title) { return windowListed(*session_, title); };
    const QString other = QStringLiteral("Wheel stand-in");
    QProcessEnvironment env = session_->clientEnvironment();
    env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    list_.setProcessEnvironment(env);
    list_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--click"), QStringLiteral("57")});
    ASSERT_TRUE(list_.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return listed(other); }, 20000)) << qPrintable(titles());
    pointerAway();
    const QString panel = capturePhrase("capture.scroll.title");
    const QString share = QStringLiteral("Screen Share");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        chooseScrolling(QRect(40, 120, 400, 228));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor(
            [&] { return wordOnScreen(session_->still(), QStringLiteral("Remote"), scratch).has_value(); }, 30000))
            << "the desktop did not ask whether the wheel may be turned: " << qPrintable(titles());
        ASSERT_TRUE(session_->respond(WaylandSession::Answer::cancel));
        // The capture ended: its panel gone, the workspace back, no other question.
        EXPECT_TRUE(waitFor([&] { return !listed(panel) && listed(QStringLiteral("Tessaron")); }, 20000))
            << "the capture did not end: " << qPrintable(titles());
        const auto asksAgain = [&] { return listed(share) || listed(panel); };
        EXPECT_FALSE(waitFor(asksAgain, 5000)) << "the desktop was asked again: " << qPrintable(titles());
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

void WaylandGnome::endScrollingCaptures(const std::vector<ScrollEndRow> &rows) {
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_); };
    const auto workspace = [&] { return windowTitled(*session_, QStringLiteral("Tessaron")); };
    const QString other = QStringLiteral("Wheel stand-in");
    const QString result = capturePhrase("capture.scroll.resultDimensions").section(QStringLiteral("%1"), 0, 0);
    ASSERT_FALSE(result.isEmpty());
    // Clear of the screen's top left, where GNOME puts the panel.
    const QRect region(820, 400, 400, 228);
    // The panel's count says a frame was taken ("1 frame", "2 frames").
    const QRegularExpression count(QStringLiteral("(\\d+)\\s*frames?\\b"));
    const auto framesTaken = [&] {
        const QRegularExpressionMatch match = count.match(textOf(session_->still()));
        return match.hasMatch() && match.captured(1).toInt() > 0;
    };
    // `right`: the button that far right of the word (Done, whose frame
    // Tesseract does not read past, is Pause's neighbour on the panel).
    const auto clickWord = [&](const QString &word, int right = 0) {
        std::optional<QPoint> at;
        ASSERT_TRUE(
            waitFor([&] { return (at = wordOnScreen(session_->still(), word, scratch, region)).has_value(); }, 30000))
            << "no " << qPrintable(word) << " on the screen: " << qPrintable(titles());
        ASSERT_TRUE(input_->click(QPointF(*at + QPoint(right, 0)))) << qPrintable(input_->error());
        pointerAway();
    };
    for (const ScrollEndRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A program started afresh: its workspace shown, the desktop's
        // question still to come.
        for (QProcess *process : {&list_, &app_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill();
            process->waitForFinished(5000);
        }
        startProgramAndWait();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return workspace() && !workspace()->hidden; }, 20000)) << qPrintable(titles());
        // The other program's window, which takes the keyboard as it maps.
        QProcessEnvironment env = session_->clientEnvironment();
        env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
        list_.setProcessEnvironment(env);
        list_.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), {QStringLiteral("--click"), QStringLiteral("57")});
        ASSERT_TRUE(list_.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return focused() == other; }, 20000))
            << "the other window has no keyboard: " << qPrintable(titles());
        if (row.fromWorkspace) {
            // Its title bar clicked: the workspace has the keyboard.
            ASSERT_TRUE(input_->click(QPointF(640, 84))) << qPrintable(input_->error());
            ASSERT_TRUE(waitFor([&] { return workspace() && workspace()->focused; }, 10000)) << qPrintable(titles());
        }
        pointerAway();
        chooseScrolling(region);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor(
            [&] { return wordOnScreen(session_->still(), QStringLiteral("Remote"), scratch).has_value(); }, 30000))
            << "the desktop did not ask whether the wheel may be turned: " << qPrintable(titles());
        EXPECT_FALSE(workspace() && !workspace()->hidden)
            << "the workspace stayed for the capture: " << qPrintable(titles());
        if (row.end == ScrollEnd::escInRemoteDesktop) {
            ASSERT_TRUE(session_->respond(WaylandSession::Answer::cancel));
        } else {
            ASSERT_TRUE(session_->respond(WaylandSession::Answer::remote));
            // The panel, once the capture runs.
            ASSERT_TRUE(waitFor(
                [&] { return wordOnScreen(session_->still(), QStringLiteral("Automatic"), scratch).has_value(); },
                30000))
                << "no scrolling panel: " << qPrintable(titles());
        }
        if (row.end == ScrollEnd::selectAgainThenEsc) {
            const QImage panelShown = settledScreen();
            clickWord(capturePhrase("capture.scroll.reselect").section(QLatin1Char(' '), 0, 0));
            if (HasFatalFailure()) return;
            ASSERT_TRUE(waitFor([&] { return dimmed(panelShown); }, 20000))
                << "no overlay after Select Again: " << qPrintable(titles());
            waitFor([] { return false; }, 300);
            ASSERT_TRUE(input_->tap(QStringLiteral("Escape"))) << qPrintable(input_->error());
            ASSERT_TRUE(waitFor([&] { return !dimmed(panelShown); }, 20000)) << "Esc left the overlay";
        }
        if (row.end == ScrollEnd::cancelAfterFrames || row.end == ScrollEnd::done) {
            ASSERT_TRUE(waitFor(framesTaken, 60000)) << "no frame taken: " << qPrintable(textOf(session_->still()));
            if (row.end == ScrollEnd::done)
                clickWord(capturePhrase("capture.scroll.pause"), 88);
            else
                clickWord(capturePhrase("capture.scroll.cancel"));
            if (HasFatalFailure()) return;
        }
        // Over: the panel gone, the workspace in the desktop's list again.
        const QString panel = capturePhrase("capture.scroll.title");
        EXPECT_TRUE(waitFor([&] { return !windowListed(*session_, panel) && workspace(); }, 20000))
            << "the capture did not end, or the workspace was lost: " << qPrintable(titles());
        if (row.fromWorkspace) {
            // Back as it was, with the keyboard.
            EXPECT_TRUE(waitFor([&] { return workspace() && !workspace()->hidden && workspace()->focused; }, 10000))
                << "the workspace came back without the keyboard: " << qPrintable(titles());
            continue;
        }
        // Done opens the result in front, with the keyboard; otherwise the
        // user's window has it again. The workspace is back behind it
        // (minimised, where GNOME would give it the keyboard as it maps),
        // and takes nothing later.
        const auto keyboardWhereMeant = [&] {
            return row.end == ScrollEnd::done ? focused().startsWith(result) : focused() == other;
        };
        EXPECT_TRUE(waitFor(keyboardWhereMeant, 10000)) << "the keyboard went elsewhere: " << qPrintable(titles());
        EXPECT_FALSE(waitFor([&] { return !keyboardWhereMeant(); }, 2000))
            << "the keyboard went elsewhere: " << qPrintable(titles());
        EXPECT_TRUE(workspace() && workspace()->hidden)
            << "the workspace came back over the user's window: " << qPrintable(titles());
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A scrolling capture's start begun from another program's window (its
// shortcut) and ended there: Esc in GNOME's "Remote desktop" dialog, or
// Select Again then Esc in the overlay. The workspace the capture hid comes
// back listed, and the other window has the keyboard and keeps it; begun
// from the workspace, it comes back with the keyboard.
TEST_P(WaylandGnome, AScrollingStartEndedLeavesTheKeyboardWhereTheUserHadIt) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    endScrollingCaptures(
        {{"Esc in the desktop's dialog", ScrollEnd::escInRemoteDesktop, false},
         {"Select Again, then Esc in the overlay", ScrollEnd::selectAgainThenEsc, false},
         {"Esc in the desktop's dialog, begun from the workspace", ScrollEnd::escInRemoteDesktop, true}});
}

// The same once the capture has frames: Cancel on the panel gives the
// keyboard back to the other window; Done gives it to the result. Either
// way the workspace comes back listed, behind, and takes nothing.
TEST_P(WaylandGnome, AScrollingCaptureEndedLeavesTheKeyboardWhereTheUserHadIt) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    endScrollingCaptures({{"Cancel on the panel after frames", ScrollEnd::cancelAfterFrames, false},
                          {"Done after frames", ScrollEnd::done, false}});
}

// A window recording from the Videos page's New Recording menu: GNOME's
// chooser of windows lists each window shown, and the program's own
// controls would be one of them beside the workspace, both as "Tessaron".
// While it asks, the workspace is the program's only window there.
TEST_P(WaylandGnome, TheDesktopsWindowChooserListsTheProgramOnce) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const auto ours = [&] {
        QStringList titles;
        for (const WaylandSession::Window &w : session_->windows())
            if (w.appId == QLatin1String("window:1") || w.title.contains(QLatin1String("Tessaron"))) titles << w.title;
        return titles;
    };
    std::optional<QPoint> start;
    chooseAWindowToRecord(scratch, start);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ours().size(), 2) << qPrintable(ours().join(QStringLiteral(", ")));
    ASSERT_TRUE(input_->click(QPointF(*start))) << qPrintable(input_->error());
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<WaylandSession::Window> shown = session_->windows();
            return std::any_of(shown.cbegin(), shown.cend(), [](const WaylandSession::Window &w) {
                return w.title == QLatin1String("Screen Share");
            });
        },
        20000))
        << "the desktop did not ask which window to share";
    EXPECT_EQ(ours(), QStringList{QStringLiteral("Tessaron")});
    // Esc leaves the chooser; the start ends there.
    ASSERT_TRUE(session_->pressKey(0xff1b));
    EXPECT_TRUE(waitFor([&] { return ours() == QStringList{QStringLiteral("Tessaron")}; }, 20000))
        << qPrintable(ours().join(QStringLiteral(", ")));
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A scrolling capture begun and ended from another program's window gives
// the workspace back minimised, behind that window. Every road by which the
// user asks for the workspace afterwards brings it forward, shown and with
// the keyboard: the program started again (as the panel's Open item and
// the desktop's shortcuts do), one of its pages asked for, and a capture
// whose result opens on it.
TEST_P(WaylandGnome, AWorkspaceGivenBackMinimisedComesForwardByEveryRoad) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_); };
    const auto workspace = [&] { return windowTitled(*session_, QStringLiteral("Tessaron")); };
    const QString other = QLatin1String(kOtherWindow);
    const auto askAboutACapture = [&] { clickOverlayTool(QRect(820, 400, 280, 160), kAskAITool); };
    const struct {
        const char *name;
        std::function<void()> road;
    } roads[] = {
        {"the program started again", [&] { runCommand({}); }},
        {"the workspace's shortcut", [&] { runCommand({QStringLiteral("--workspace")}); }},
        {"the library's shortcut", [&] { runCommand({QStringLiteral("--library")}); }},
        {"its Settings page asked for", [&] { runCommand({QStringLiteral("--settings")}); }},
        {"a capture asked about", askAboutACapture},
    };
    for (const auto &row : roads) {
        SCOPED_TRACE(row.name);
        anotherProgramTakesTheKeyboard();
        if (HasFatalFailure()) return;
        scrollingCancelledAtTheDesktopsQuestion(QRect(820, 400, 400, 228));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return workspace() && workspace()->hidden && focused() == other; }, 20000))
            << "the workspace did not come back minimised behind the other window: " << qPrintable(titles());
        row.road();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(waitFor([&] { return workspace() && !workspace()->hidden && workspace()->focused; }, 15000))
            << "the workspace did not come forward with the keyboard: " << qPrintable(titles());
    }
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A workspace given back minimised by a scrolling capture stays minimised
// through the next one, though that one begins from a window of ours (a
// card, with the keyboard), whose windows come back shown: the program
// knows the workspace minimised, where GNOME tells it nothing of it. Qt's
// own guess (a window whose frames go unanswered is taken for unexposed)
// is put off past the test, as for a window that has drawn nothing since:
// what the program did itself is what tells.
TEST_P(WaylandGnome, AWorkspaceGivenBackMinimisedStaysSoThroughTheNextScrollingCapture) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    programExtra_.insert(QStringLiteral("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT"), QStringLiteral("600000"));
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_); };
    const auto workspace = [&] { return windowTitled(*session_, QStringLiteral("Tessaron")); };
    const QString card = capturePhrase("capture.card.title");
    const auto cardFocused = [&] {
        return focused() == card || focused().startsWith(card + QStringLiteral(" \u2014 "));
    };
    const QString other = QLatin1String(kOtherWindow);
    const QRect region(820, 400, 400, 228);
    // Begun from another program's window: the workspace comes back minimised.
    anotherProgramTakesTheKeyboard();
    if (HasFatalFailure()) return;
    scrollingCancelledAtTheDesktopsQuestion(region);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return workspace() && workspace()->hidden && focused() == other; }, 20000))
        << "the workspace did not come back minimised behind the other window: " << qPrintable(titles());
    // A card made from a capture's Card tool: a window of ours with the keyboard.
    clickOverlayTool(QRect(820, 400, 280, 160), kCardTool);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor(cardFocused, 20000)) << "the card has no keyboard: " << qPrintable(titles());
    ASSERT_TRUE(workspace() && workspace()->hidden) << qPrintable(titles());
    // The next capture, begun from the card.
    scrollingCancelledAtTheDesktopsQuestion(region);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitFor(cardFocused, 20000))
        << "the card did not come back with the keyboard: " << qPrintable(titles());
    EXPECT_TRUE(workspace().has_value()) << "the workspace was lost: " << qPrintable(titles());
    EXPECT_FALSE(waitFor([&] { return workspace() && !workspace()->hidden; }, 3000))
        << "the minimised workspace was shown: " << qPrintable(titles());
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A card whose sheet is up (its edits could not be saved as it was closed)
// is hidden with its sheet by a scrolling capture begun from another
// program's window, and both come back minimised. Asked for again (the
// Card tool once more), the card comes forward with its sheet over it and
// the keyboard in the sheet: Esc there keeps the card, as its button says.
TEST_P(WaylandGnome, ACardBroughtForwardBringsItsSheet) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    programExtra_.insert(QStringLiteral("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT"), QStringLiteral("600000"));
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_, true); };
    const QString card = capturePhrase("capture.card.title");
    const auto cardWindows = [&] {
        QList<WaylandSession::Window> found;
        for (const WaylandSession::Window &w : session_->windows())
            if (w.title == card || w.title.startsWith(card + QStringLiteral(" \u2014 "))) found.append(w);
        return found;
    };
    const auto cardFocused = [&] {
        return focused() == card || focused().startsWith(card + QStringLiteral(" \u2014 "));
    };
    const auto cardShown = [&](qsizetype count, bool hidden) {
        const QList<WaylandSession::Window> found = cardWindows();
        return found.size() == count && std::all_of(found.cbegin(), found.cend(), [&](const WaylandSession::Window &w) {
                   return w.hidden == hidden;
               });
    };
    const QString other = QLatin1String(kOtherWindow);
    const QRect region(820, 400, 400, 228);
    const auto otherWindow = [&] { anotherProgramTakesTheKeyboard(); };
    const auto scrollAndSayNo = [&] { scrollingCancelledAtTheDesktopsQuestion(region); };
    const auto cardFromTheCardTool = [&] { clickOverlayTool(QRect(820, 400, 280, 160), kCardTool); };
    workspaceGivenBackMinimised(region);
    if (HasFatalFailure()) return;
    cardFromTheCardTool();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return cardFocused() && cardShown(1, false); }, 20000))
        << "the card has no keyboard: " << qPrintable(titles());
    // The card folder made a file: the card cannot be saved, and Esc puts
    // up the sheet that asks whether to drop its edits.
    const QString folder = home_.filePath(QStringLiteral("data/Corvane/cards"));
    if (QFileInfo::exists(folder)) {
        ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Pressed once, as soon as the desktop says the card has the keyboard.
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape"))) << qPrintable(input_->error());
    ASSERT_TRUE(waitFor([&] { return cardShown(2, false); }, 20000))
        << "no sheet over the card after one Esc: " << qPrintable(titles());
    // Begun from another program's window: the card comes back minimised,
    // its sheet with it (left unmapped, or minimised), the keyboard where it was.
    otherWindow();
    if (HasFatalFailure()) return;
    scrollAndSayNo();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return (cardShown(1, true) || cardShown(2, true)) && focused() == other; }, 20000))
        << "the card and its sheet did not come back minimised: " << qPrintable(titles());
    // Asked for again: it cannot be left while its sheet is up, and comes forward.
    cardFromTheCardTool();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitFor([&] { return cardShown(2, false); }, 20000))
        << "the card came forward without its sheet: " << qPrintable(titles());
    // Both named after the card: the sheet is the smaller.
    const auto sheetFocused = [&] {
        const QList<WaylandSession::Window> found = cardWindows();
        if (found.size() != 2) return false;
        const auto area = [](const WaylandSession::Window &w) { return w.size.width() * w.size.height(); };
        const WaylandSession::Window &sheet = area(found[0]) < area(found[1]) ? found[0] : found[1];
        return sheet.focused;
    };
    EXPECT_TRUE(waitFor(sheetFocused, 20000)) << "the sheet does not have the keyboard: " << qPrintable(titles());
    ASSERT_TRUE(input_->tap(QStringLiteral("Escape"))) << qPrintable(input_->error());
    EXPECT_TRUE(waitFor([&] { return cardShown(1, false) && cardFocused(); }, 20000))
        << "Esc did not answer the sheet and keep the card: " << qPrintable(titles());
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A card busy with its file panel (Export This Page asked, a name typed in
// it) is hidden with the panel by a scrolling capture begun from another
// program's window, and both come back minimised. Asked for again (the Card
// tool once more), the card cannot be left: it comes forward with the panel
// over it, still asking, the keyboard in it and the name typed kept; Return
// there writes the page under that name.
TEST_P(WaylandGnome, ABusyCardBroughtForwardComesWithItsFilePanel) {
    if (!startWithInput(QSize(1280, 800))) GTEST_SKIP() << "no Wayland session: " << qPrintable(skipReason_);
    programExtra_.insert(QStringLiteral("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT"), QStringLiteral("600000"));
    startProgramAndWait();
    if (HasFatalFailure()) return;
    const auto focused = [&] { return focusedTitle(*session_); };
    const auto titles = [&] { return windowTitles(*session_); };
    const QString card = capturePhrase("capture.card.title");
    const auto cardWindow = [&] {
        std::optional<WaylandSession::Window> found;
        for (const WaylandSession::Window &w : session_->windows())
            if (w.title == card || w.title.startsWith(card + QStringLiteral(" \u2014 "))) found = w;
        return found;
    };
    const QString panelTitle = capturePhrase("capture.card.exportPage");
    const auto panel = [&] {
        std::optional<WaylandSession::Window> found;
        for (const WaylandSession::Window &w : session_->windows())
            if (w.title == panelTitle || w.title.startsWith(panelTitle + QStringLiteral(" \u2014 "))) found = w;
        return found;
    };
    const QString other = QLatin1String(kOtherWindow);
    const QRect region(820, 400, 400, 228);
    const QString scratch = home_.filePath(QStringLiteral("words.png"));
    const auto cardFromTheCardTool = [&] { clickOverlayTool(QRect(820, 400, 280, 160), kCardTool); };
    workspaceGivenBackMinimised(region);
    if (HasFatalFailure()) return;
    cardFromTheCardTool();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return cardWindow() && cardWindow()->focused; }, 20000))
        << "the card has no keyboard: " << qPrintable(titles());
    // Clicks `second` where it follows `first` on a line, once it is shown.
    const auto clickWordAfter = [&](const char *first, const char *second, int gap) {
        return waitFor(
            [&] {
                const auto at = wordAfter(session_->still(), QLatin1String(first), QLatin1String(second), scratch, gap);
                return at && input_->click(QPointF(*at));
            },
            30000);
    };
    // A text card of words the user typed in it: a page to export.
    ASSERT_TRUE(clickWordAfter("Summary", "Text", 200)) << "no Text beside Summary on the card";
    ASSERT_TRUE(clickWordAfter("Card", "title", 80)) << "no title field on the card";
    ASSERT_TRUE(input_->type(QStringLiteral("Tide notes"))) << qPrintable(input_->error());
    pointerAway();
    // Drawn into the page as well: the page can be exported then.
    ASSERT_TRUE(
        waitFor([&] { return wordsOnScreen(session_->still(), QStringLiteral("notes"), scratch).size() >= 2; }, 30000))
        << "the page was not drawn with the words typed";
    // Export This Page from the Export menu.
    ASSERT_TRUE(clickWordAfter("Copy", "Export", 160)) << "no Export button after Copy";
    std::optional<QPoint> item;
    ASSERT_TRUE(waitFor(
        [&] {
            return (item = wordAfter(session_->still(), QStringLiteral("Export"), QStringLiteral("This"), scratch, 120))
                .has_value();
        },
        30000))
        << "no Export This Page in the menu";
    ASSERT_TRUE(input_->click(QPointF(*item))) << qPrintable(input_->error());
    pointerAway();
    ASSERT_TRUE(waitFor([&] { return panel().has_value(); }, 20000))
        << "no file panel from Export This Page: " << qPrintable(titles());
    ASSERT_TRUE(waitFor([&] { return panel() && panel()->focused; }, 20000))
        << "the panel does not have the keyboard: " << qPrintable(titles());
    // The proposed name replaced by the user's.
    ASSERT_TRUE(input_->tap(QStringLiteral("ctrl+a"))) << qPrintable(input_->error());
    ASSERT_TRUE(input_->type(QStringLiteral("tidepool"))) << qPrintable(input_->error());
    ASSERT_TRUE(waitFor(
        [&] { return wordOnScreen(session_->still(), QStringLiteral("tidepool"), scratch).has_value(); }, 20000))
        << "the name typed is not in the panel";
    // Begun from another program's window: the card comes back minimised,
    // its panel with it (left unmapped, or minimised), the keyboard where it was.
    anotherProgramTakesTheKeyboard();
    if (HasFatalFailure()) return;
    scrollingCancelledAtTheDesktopsQuestion(region);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor(
        [&] { return cardWindow() && cardWindow()->hidden && (!panel() || panel()->hidden) && focused() == other; },
        20000))
        << "the card and its panel did not come back minimised: " << qPrintable(titles());
    // Asked for again: busy with its panel, it cannot be left, and comes forward with it.
    cardFromTheCardTool();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitFor([&] { return cardWindow() && !cardWindow()->hidden && panel() && !panel()->hidden; }, 20000))
        << "the card came forward without its panel: " << qPrintable(titles());
    EXPECT_TRUE(waitFor([&] { return panel() && panel()->focused; }, 20000))
        << "the panel does not have the keyboard: " << qPrintable(titles());
    // Still asking, the name typed kept: Return there writes the page under it.
    ASSERT_TRUE(input_->tap(QStringLiteral("Return"))) << qPrintable(input_->error());
    const QString written = home_.filePath(QStringLiteral("Pictures/tidepool.png"));
    EXPECT_TRUE(waitFor([&] { return !panel() && QFileInfo::exists(written); }, 20000))
        << "the panel did not write the page: " << qPrintable(titles());
    EXPECT_FALSE(QImage(written).isNull());
    EXPECT_TRUE(waitFor([&] { return cardWindow() && cardWindow()->focused; }, 20000))
        << "the card did not keep the keyboard: " << qPrintable(titles());
    EXPECT_EQ(app_.state(), QProcess::Running);
}
