// The program's first captures on the desktops most users run, headless:
// GNOME Shell, whose portal asks once whether applications may take
// screenshots. The user answers through the desktop's own input, as at the
// keyboard; what the screen shows is read back through the desktop's own
// screenshot interface.
#include "platform/user_defaults.h"
#include "tests/support/wait.h"
#include "tests/support/wayland_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>

#include <unistd.h>

using tessaron::testing::Desktop;
using tessaron::testing::WaylandSession;

namespace {

bool waitFor(const std::function<bool()> &done, int ms) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(ms));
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

    bool startDesktop() {
        session_ = std::make_unique<WaylandSession>(QSize(800, 600), QColor(0x33, 0x66, 0xcc), GetParam());
        if (session_->start()) return true;
        skipReason_ = session_->skipReason();
        return false;
    }

    // The program runs as the desktop's user, as on a user's desktop: the
    // files the portal writes for it are its own to remove.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = session_->desktopUserEnvironment();
        for (const char *sub : {"config", "data", "cache", "state", "Pictures"})
            QDir(home_.path()).mkpath(QString::fromLatin1(sub));
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral("state")));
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
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList command = session_->asDesktopUser(program(), {});
        app_.start(command.takeFirst(), command);
        ASSERT_TRUE(app_.waitForStarted());
    }

    // A desktop shortcut's command, handed to the running copy.
    void runCommand(const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        QStringList command = session_->asDesktopUser(program(), arguments);
        second.start(command.takeFirst(), command);
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitCode(), 0);
    }

    // Hands the folder and all in it to the desktop's user.
    bool handOver(const QString &path) const {
        if (::getuid() != 0) return true;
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
    // that was not dark on `clear` is darker now.
    bool dimmed(const QImage &clear) const {
        const QImage now = session_->still();
        if (now.isNull() || now.size() != clear.size()) return false;
        int lit = 0, darker = 0;
        for (int y = 40; y < now.height(); y += 37)
            for (int x = 5; x < now.width(); x += 41) {
                const int was = qGray(clear.pixel(x, y));
                if (was < 60) continue;
                ++lit;
                if (qGray(now.pixel(x, y)) + 10 < was) ++darker;
            }
        return lit > 20 && darker * 10 >= lit * 9;
    }

    // Whether the screen shows something new since `clear`: a window came.
    bool changed(const QImage &clear) const {
        const QImage now = session_->still();
        if (now.isNull() || now.size() != clear.size()) return false;
        int moved = 0, all = 0;
        for (int y = 40; y < now.height(); y += 23)
            for (int x = 5; x < now.width(); x += 29, ++all)
                if (std::abs(qGray(now.pixel(x, y)) - qGray(clear.pixel(x, y))) > 24) ++moved;
        return moved * 20 > all;
    }

    // The words on the whole screen, as Tesseract reads them, dark on light
    // and light on dark.
    QString screenText() const { return textOf(session_->still()); }
    QString textOf(const QImage &image) const {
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
            if (!ocr.waitForFinished(30000)) return {};
            QFile::remove(file);
            words += QString::fromUtf8(ocr.readAllStandardOutput()) + QLatin1Char(' ');
        }
        return words.simplified();
    }

    std::unique_ptr<WaylandSession> session_;
    QString skipReason_;
    QTemporaryDir home_;
    QProcess app_;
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
    ASSERT_TRUE(session_->pressKey(0xff0d)); // Return on Deny, which has the focus
    // The portal's screenshot dialog comes up in its place (at the top left,
    // over the program's window): Esc leaves it.
    ASSERT_TRUE(waitFor([&] { return changed(clear); }, 20000)) << "no screenshot dialog after Deny";
    waitFor([] { return false; }, 500); // drawn, then focused
    const QString waiting = capturePhrase("capture.capture.portalAsking");
    EXPECT_FALSE(sameWords(screenText(), waiting)) << "the program's wait stands over the desktop's dialog";
    ASSERT_TRUE(session_->respond(WaylandSession::Answer::cancel));
    const QString refused = capturePhrase("capture.capture.portalRefused");
    ASSERT_FALSE(refused.isEmpty());
    // Said for a few seconds: the screens while it shows, read afterwards.
    QList<QImage> shown;
    waitFor(
        [&] {
            const QImage now = session_->still();
            if (!now.isNull() && (shown.isEmpty() || shown.last() != now)) shown << now;
            return shown.size() >= 8;
        },
        6000);
    QString read;
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(),
                            [&](const QImage &screen) { return sameWords(read = textOf(screen), refused); }))
        << qPrintable(refused) << " is not on the screen (read: " << qPrintable(read) << ")";
    EXPECT_FALSE(dimmed(clear)) << "an overlay opened after a refusal";
    EXPECT_TRUE(portalStills(session_->portalHome(), stills).isEmpty());
    EXPECT_TRUE(portalStills(home_.path(), stills).isEmpty());
    EXPECT_EQ(app_.state(), QProcess::Running);
}
