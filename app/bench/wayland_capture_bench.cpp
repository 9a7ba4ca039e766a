// A capture on Wayland as a user meets it: headless sway with the desktop
// portals at 1920 x 1080, the real program (build/bundle/bin/tessaron)
// running, and `tessaron --capture` started as the desktop's keyboard
// settings start it, timed from exec to the compositor mapping the overlay
// (its window event). Beside it grim writing the same screen to a PNG file,
// timed from exec to its exit, the two in alternating turns. Then the same
// with the compositor's screen copy hidden from the program, whose still
// comes through the desktop's Screenshot portal then, as on GNOME and KDE.
//   --capture to the overlay mapped          <= 1.3 x grim's time
//   the same through the portal              <= 1.3 x grim's time
#include "tests/support/wayland_input.h"
#include "tests/support/wayland_session.h"
#include "tests/support/wayland_shim_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

using tessaron::testing::WaylandInput;
using tessaron::testing::WaylandSession;

namespace {

constexpr int kRuns = 15;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The compositor's window events, read as they come (the i3 IPC framing sway speaks).
class WindowEvents {
  public:
    bool connect(const QString &path) {
        socket_.connectToServer(path);
        if (!socket_.waitForConnected(5000)) return false;
        send(2, R"(["window"])"); // SUBSCRIBE
        const auto reply = next(5000);
        return reply && reply->second.contains("true");
    }

    // The next window event of process `pid` that `wanted` accepts, within
    // `ms`; `meanwhile` runs every few milliseconds while it waits.
    template <typename Wanted, typename Meanwhile>
    std::optional<QJsonObject> waitFor(qint64 pid, Wanted wanted, int ms, Meanwhile meanwhile) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            meanwhile();
            const auto message = next(2);
            if (!message) continue;
            const QJsonObject event = QJsonDocument::fromJson(message->second).object();
            const QJsonObject container = event.value(QLatin1String("container")).toObject();
            if (container.value(QLatin1String("pid")).toInteger() == pid && wanted(event)) return event;
        }
        return std::nullopt;
    }

    // Drops what came so far.
    void drain() {
        while (socket_.waitForReadyRead(0)) buffer_ += socket_.readAll();
        buffer_ += socket_.readAll();
        while (split()) {
        }
    }

  private:
    void send(quint32 type, const QByteArray &payload) {
        QByteArray frame("i3-ipc");
        const quint32 length = quint32(payload.size());
        frame.append(reinterpret_cast<const char *>(&length), 4);
        frame.append(reinterpret_cast<const char *>(&type), 4);
        frame += payload;
        socket_.write(frame);
        socket_.flush();
    }

    std::optional<std::pair<quint32, QByteArray>> split() {
        if (buffer_.size() < 14) return std::nullopt;
        quint32 length = 0, type = 0;
        std::memcpy(&length, buffer_.constData() + 6, 4);
        std::memcpy(&type, buffer_.constData() + 10, 4);
        if (buffer_.size() < qsizetype(14 + length)) return std::nullopt;
        std::pair<quint32, QByteArray> message{type, buffer_.mid(14, length)};
        buffer_.remove(0, 14 + length);
        return message;
    }

    std::optional<std::pair<quint32, QByteArray>> next(int ms) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (auto message = split()) return message;
            if (clock.elapsed() >= ms || !socket_.waitForReadyRead(int(std::max<qint64>(1, ms - clock.elapsed()))))
                return std::nullopt;
            buffer_ += socket_.readAll();
        }
    }

    QLocalSocket socket_;
    QByteArray buffer_;
};

void collectViews(const QJsonObject &node, QList<QJsonObject> &views) {
    if (node.contains(QLatin1String("pid"))) views << node;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

QList<QJsonObject> programViews(const WaylandSession &session, qint64 pid) {
    QList<QJsonObject> all, mine;
    collectViews(session.tree(), all);
    for (const QJsonObject &v : all)
        if (v.value(QLatin1String("pid")).toInteger() == pid) mine << v;
    return mine;
}

// The command as the desktop runs it, watched without waiting on it.
pid_t spawn(const QString &program, const QStringList &arguments, const QProcessEnvironment &env) {
    std::vector<QByteArray> strings{QFile::encodeName(program)}, environment;
    for (const QString &argument : arguments) strings.push_back(argument.toLocal8Bit());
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
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    WaylandSession session(QSize(1920, 1080));
    if (!session.start()) {
        std::printf("wayland capture: no Wayland session (%s), no figures\n", qPrintable(session.skipReason()));
        return 0;
    }
    if (!session.allowStills()) {
        std::printf("wayland capture: the permission store refused, no figures\n");
        return 0;
    }
    WaylandInput input(session.waylandDisplay());
    if (!input.start()) {
        std::printf("wayland capture: no input (%s), no figures\n", qPrintable(input.error()));
        return 0;
    }
    input.setLayout(session.layout());

    // A user who has been through the set-up.
    QTemporaryDir home;
    QProcessEnvironment env = session.clientEnvironment();
    for (const char *sub : {"config/Tessaron", "data", "cache", "state"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    {
        QFile defaults(home.filePath(QStringLiteral("config/Tessaron/defaults.json")));
        defaults.open(QIODevice::WriteOnly);
        defaults.write(R"({"corvane.welcomeShown":true,"tessaron.onboarding.version":1,)"
                       R"("tessaron.interfaceLanguage.migrated.v1":true})");
    }
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));

    WindowEvents events;
    if (!events.connect(session.ipcSocket())) {
        std::printf("wayland capture: cannot follow the compositor's events, no figures\n");
        return 1;
    }
    // The program once with the compositor's screen copy (sway's own way),
    // once with it hidden, as GNOME and KDE offer none: its stills then come
    // through the desktop's Screenshot portal (the wlroots one runs grim).
    const auto measure = [&](const char *label, const QProcessEnvironment &programEnv) {
        QProcess running;
        running.setProcessEnvironment(programEnv);
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.setStandardOutputFile(QProcess::nullDevice());
        running.start(program, {});
        if (!running.waitForStarted() ||
            !waitUntil([&] { return !programViews(session, running.processId()).isEmpty(); }, 60000)) {
            std::printf("wayland capture: the program showed nothing, no figures\n");
            return false;
        }
        const qint64 pid = running.processId();
        // Its workspace out of the way, as a user clears the desktop before a capture.
        session.command(QStringLiteral("[pid=%1] move scratchpad").arg(pid));
        input.moveTo(QPointF(session.layout().bottomRight()));
        QThread::msleep(1000);

        std::vector<double> ours, grim, handed;
        const QString still = home.filePath(QStringLiteral("grim.png"));
        const auto overlayShown = [&](const QJsonObject &event) {
            return event.value(QLatin1String("change")).toString() == QLatin1String("new");
        };
        for (int run = 0; run < kRuns; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool mine = (run + turn) % 2 == 0;
                if (mine) {
                    events.drain();
                    QElapsedTimer clock;
                    clock.start();
                    const pid_t command = spawn(program, {QStringLiteral("--capture")}, env);
                    double ended = -1;
                    const auto reap = [&] {
                        int status = 0;
                        if (ended < 0 && command > 0 && ::waitpid(command, &status, WNOHANG) == command)
                            ended = clock.nsecsElapsed() / 1e6;
                    };
                    const auto mapped = events.waitFor(pid, overlayShown, 20000, reap);
                    const double ms = clock.nsecsElapsed() / 1e6;
                    if (ended < 0 && command > 0) {
                        ::waitpid(command, nullptr, 0);
                        ended = clock.nsecsElapsed() / 1e6;
                    }
                    if (mapped) ours.push_back(ms);
                    handed.push_back(ended);
                    // Esc ends it; the next turn starts from a clear screen.
                    waitUntil([&] { return programViews(session, pid).size() > 0; }, 5000);
                    QThread::msleep(300);
                    input.tap(QStringLiteral("Escape"));
                    waitUntil(
                        [&] {
                            for (const QJsonObject &v : programViews(session, pid))
                                if (v.value(QLatin1String("visible")).toBool()) return false;
                            return true;
                        },
                        10000);
                } else {
                    QFile::remove(still);
                    QElapsedTimer clock;
                    clock.start();
                    QProcess peer;
                    peer.setProcessEnvironment(session.clientEnvironment());
                    peer.start(QStringLiteral("grim"), {still});
                    if (peer.waitForFinished(20000) && peer.exitCode() == 0) grim.push_back(clock.nsecsElapsed() / 1e6);
                }
                QThread::msleep(400);
            }
        }
        running.terminate();
        if (!running.waitForFinished(10000)) running.kill();

        const double o = median(ours), g = median(grim);
        const bool ok = o > 0 && g > 0 && o <= 1.3 * g;
        std::printf("%-44s ours %7.1f ms   grim %7.1f ms   ratio %5.2f   goal <= 1.3   %s\n", label, o, g,
                    g > 0 ? o / g : 0.0, ok ? "ok" : "OVER BUDGET");
        std::printf("%-44s %7.1f ms   (the command's own run, to its exit; no goal)\n", "", median(handed));
        std::printf("  runs: ours");
        for (double v : ours) std::printf(" %.0f", v);
        std::printf("  grim");
        for (double v : grim) std::printf(" %.0f", v);
        std::printf("\n");
        if (ours.size() < size_t(kRuns)) std::printf("  the overlay did not map in every run\n");
        return ok;
    };
    QProcessEnvironment portalEnv = env;
    portalEnv.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TESSARON_NO_SCREENCOPY_SHIM));
    const bool copied = measure("--capture to the overlay (1920x1080)", env);
    const bool portal = measure("--capture through the portal (1920x1080)", portalEnv);
    const bool ok = copied && portal;
    return ok ? 0 : 1;
}
