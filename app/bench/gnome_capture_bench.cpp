// A capture on GNOME as a user meets it: headless GNOME Shell with its
// portal at 1920 x 1080, stills allowed, the real program
// (build/bundle/bin/tessaron) running with its workspace on the screen, and
// `tessaron --capture` started as the desktop's keyboard settings start it,
// timed from exec to the overlay on the screen (GNOME Shell's own window
// list: the overlay mapped and holding the keyboard). Beside it a bare call
// of the desktop's Screenshot portal, timed from the call to its answer,
// the two in alternating turns. Then the same with the workspace minimised.
//   --capture to the overlay, workspace shown       <= 1.3 x the portal's time
#include "tests/support/unprivileged.h"
#include "tests/support/wayland_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using tessaron::testing::WaylandSession;

namespace {

constexpr int kRuns = 15;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Pred> bool waitUntil(Pred pred, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

// The answer of one portal request, heard on the request's own object.
class PortalAnswer : public QObject {
    Q_OBJECT
  public:
    std::optional<uint> response;
    QVariantMap results;
  public slots:
    void answered(uint code, const QVariantMap &values) {
        response = code;
        results = values;
    }
};

// A bare Screenshot call as any client makes it: the time from the call to
// the portal's answer, or -1. The portal's file is removed.
double portalScreenshot(QDBusConnection &bus, int serial) {
    const QString token = QStringLiteral("bench%1").arg(serial);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PortalAnswer answer;
    bus.connect(QString(), path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &answer,
                SLOT(answered(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    QElapsedTimer clock;
    clock.start();
    bus.asyncCall(call, 20000);
    while (!answer.response && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = clock.nsecsElapsed() / 1e6;
    bus.disconnect(QString(), path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                   &answer, SLOT(answered(uint, QVariantMap)));
    const QString uri = answer.results.value(QStringLiteral("uri")).toString();
    if (!uri.isEmpty()) QFile::remove(QUrl(uri).toLocalFile());
    return answer.response && *answer.response == 0 ? ms : -1;
}

// The command as the desktop runs it, watched without waiting on it.
pid_t spawn(const QStringList &line, const QProcessEnvironment &env) {
    std::vector<QByteArray> strings, environment;
    for (const QString &argument : line) strings.push_back(argument.toLocal8Bit());
    for (const QString &entry : env.toStringList()) environment.push_back(entry.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (QByteArray &s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The folder and all in it handed to the desktop's user, whose program reads it.
bool handOver(const QString &path, unsigned user) {
    if (::getuid() != 0) return true;
    bool ok = ::chown(QFile::encodeName(path).constData(), user, user) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) ok = ::lchown(QFile::encodeName(it.next()).constData(), user, user) == 0 && ok;
    return ok;
}

// Qt names the application after the title where they differ.
std::optional<WaylandSession::Window> windowTitled(const WaylandSession &session, const QString &title) {
    for (const WaylandSession::Window &window : session.windows())
        if (window.title == title || window.title.startsWith(title + QStringLiteral(" \u2014 "))) return window;
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    WaylandSession session(QSize(1920, 1080), QColor(0x33, 0x66, 0xcc), tessaron::testing::Desktop::gnome);
    if (!session.start()) {
        std::printf("gnome capture: no GNOME session (%s), no figures\n", qPrintable(session.skipReason()));
        return 0;
    }
    if (!session.allowStills()) {
        std::printf("gnome capture: the permission store refused, no figures\n");
        return 0;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("gnome-capture-bench"));

    // A user who has been through the set-up, the program run as the desktop's user.
    QTemporaryDir home;
    for (const char *sub : {"config/Tessaron", "data", "cache", "state", "Pictures"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    {
        QFile defaults(home.filePath(QStringLiteral("config/Tessaron/defaults.json")));
        defaults.open(QIODevice::WriteOnly);
        defaults.write(R"({"corvane.welcomeShown":true,"tessaron.onboarding.version":1,)"
                       R"("tessaron.interfaceLanguage.migrated.v1":true})");
    }
    if (!handOver(home.path(), session.desktopUser())) {
        std::printf("gnome capture: cannot hand the desktop's user a home, no figures\n");
        return 1;
    }
    QProcessEnvironment env = session.desktopUserEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));

    QProcess running;
    running.setProcessEnvironment(env);
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.setStandardOutputFile(QProcess::nullDevice());
    QStringList line = session.asDesktopUser(program, {});
    running.start(line.takeFirst(), line);
    const QString workspaceTitle = QStringLiteral("Tessaron"), overlayTitle = QStringLiteral("Tessaron capture");
    if (!running.waitForStarted() || !waitUntil(
                                         [&] {
                                             const auto w = windowTitled(session, workspaceTitle);
                                             return w && !w->hidden;
                                         },
                                         60000)) {
        std::printf("gnome capture: the program showed nothing, no figures\n");
        return 1;
    }
    QThread::msleep(2000);

    const QStringList capture = session.asDesktopUser(program, {QStringLiteral("--capture")});
    int serial = 0;
    const auto measure = [&](const char *label, bool workspaceShown) {
        std::vector<double> ours, portal;
        for (int run = 0; run < kRuns; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool mine = (run + turn) % 2 == 0;
                if (mine) {
                    QElapsedTimer clock;
                    clock.start();
                    const pid_t command = spawn(capture, env);
                    bool shown = false;
                    while (command > 0 && clock.elapsed() < 20000) {
                        const auto overlay = windowTitled(session, overlayTitle);
                        if ((shown = overlay && overlay->focused && !overlay->hidden)) break;
                        QThread::msleep(2);
                    }
                    const double ms = clock.nsecsElapsed() / 1e6;
                    if (command > 0) ::waitpid(command, nullptr, 0);
                    if (shown) ours.push_back(ms);
                    // Esc ends it; the next turn starts from the screen as it stood.
                    QThread::msleep(300);
                    session.pressKey(0xff1b);
                    waitUntil(
                        [&] {
                            if (windowTitled(session, overlayTitle)) return false;
                            const auto w = windowTitled(session, workspaceTitle);
                            return w && w->hidden != workspaceShown;
                        },
                        10000);
                } else {
                    const double ms = portalScreenshot(bus, ++serial);
                    if (ms > 0) portal.push_back(ms);
                }
                QThread::msleep(500);
            }
        }
        const double o = median(ours), p = median(portal);
        const bool ok = o > 0 && p > 0 && o <= 1.3 * p;
        std::printf("%-44s ours %7.1f ms   portal %7.1f ms   ratio %5.2f   goal <= 1.3   %s\n", label, o, p,
                    p > 0 ? o / p : 0.0, workspaceShown ? (ok ? "ok" : "OVER BUDGET") : "(no goal)");
        std::printf("  runs: ours");
        for (double v : ours) std::printf(" %.0f", v);
        std::printf("  portal");
        for (double v : portal) std::printf(" %.0f", v);
        std::printf("\n");
        if (ours.size() < size_t(kRuns)) std::printf("  the overlay did not come in every run\n");
        return ok || !workspaceShown;
    };
    const bool shown = measure("--capture, workspace shown (1920x1080)", true);
    // Minimised with the desktop's key, as a user clears the screen.
    bool minimised = false;
    for (int attempt = 0; attempt < 3 && !minimised; ++attempt) {
        session.keysym(0xffeb, true); // Super
        session.pressKey('h');
        session.keysym(0xffeb, false);
        minimised = waitUntil(
            [&] {
                const auto w = windowTitled(session, workspaceTitle);
                return w && w->hidden;
            },
            3000);
    }
    if (minimised) {
        QThread::msleep(1000);
        measure("--capture, workspace minimised (1920x1080)", false);
    } else {
        std::printf("gnome capture: the workspace could not be minimised, no second row\n");
    }
    running.terminate();
    if (!running.waitForFinished(10000)) running.kill();
    return shown ? 0 : 1;
}

#include "gnome_capture_bench.moc"
