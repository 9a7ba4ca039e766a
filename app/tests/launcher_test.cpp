// The program a user starts: hands a command line to the running copy without
// loading the application, or loads it and runs it as it was started. Most
// cases run a copy of the program laid out with a stand-in application
// (launcher_stand_in.cpp) that records how it was started; the last runs the
// real program.
#include "app/app_delegate.h"
#include "platform/single_instance.h"
#include "shortcuts/app_shortcut.h"
#include "shortcuts/command_line_flags.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <link.h>
#include <memory>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace tessaron;

namespace {

using Environment = std::map<QByteArray, std::optional<QByteArray>>; // nullopt: removed

struct Ended {
    bool exited = false; // ended by itself, not by a signal
    int status = -1;
    int signal = 0;
    QByteArray err;
};

// Runs `program` with exactly these argument bytes, this process's environment
// changed by `changes`, while this process's event loop keeps running (a copy
// listening here must answer).
Ended run(const QString &program, const std::vector<QByteArray> &arguments, const Environment &changes) {
    std::map<QByteArray, QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0) env[entry.left(eq)] = entry.mid(eq + 1);
    }
    for (const auto &[name, value] : changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<QByteArray> envStrings;
    for (const auto &[name, value] : env) envStrings.push_back(name + '=' + value);
    const QByteArray path = QFile::encodeName(program);
    std::vector<const char *> argv{path.constData()}, envp;
    for (const QByteArray &a : arguments) argv.push_back(a.constData());
    argv.push_back(nullptr);
    for (const QByteArray &e : envStrings) envp.push_back(e.constData());
    envp.push_back(nullptr);

    int errPipe[2];
    Ended r;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errPipe[1], 2);
        ::execve(argv[0], const_cast<char **>(argv.data()), const_cast<char **>(envp.data()));
        ::_exit(126);
    }
    ::close(errPipe[1]);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(errPipe[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, n);
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (clock.elapsed() > 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, n);
    ::close(errPipe[0]);
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// The program copied into a folder laid out as the runtime layout is, with
// the stand-in (or other bytes) as the application's library.
struct Layout {
    QTemporaryDir root;
    QString program, library, record;

    Layout() {
        QDir(root.path()).mkpath(QStringLiteral("bin"));
        QDir(root.path()).mkpath(QStringLiteral("lib/tessaron"));
        program = root.filePath(QStringLiteral("bin/tessaron"));
        library = root.filePath(QStringLiteral("lib/tessaron/libtessaron-app.so"));
        record = root.filePath(QStringLiteral("record"));
        QFile::copy(QStringLiteral(TESSARON_LAUNCHER), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(TESSARON_LAUNCHER_STAND_IN), library);
    }
    bool loaded() const { return QFileInfo::exists(record); }
    // What the stand-in was started with.
    QList<QByteArray> recorded() const {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> entries = f.readAll().split('\0');
        if (!entries.isEmpty() && entries.last().isEmpty()) entries.removeLast();
        return entries;
    }
    void forget() const { QFile::remove(record); }
};

// A private runtime folder made the current one for SingleInstance here and
// for the programs this test starts.
struct RuntimeFolder {
    QTemporaryDir dir;
    QString path;
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");

    explicit RuntimeFolder(int depth = 0) {
        path = dir.path();
        // Deep enough that the socket's path outgrows a socket address.
        if (depth > 0) {
            path += QLatin1Char('/') + QString(depth, QLatin1Char('d'));
            QDir().mkpath(path);
        }
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved); }
};

struct Heard {
    int reopened = 0;
    QStringList actions;
};

void listenTo(platform::SingleInstance &copy, Heard &heard) {
    QObject::connect(&copy, &platform::SingleInstance::reopenRequested, [&heard] { ++heard.reopened; });
    QObject::connect(&copy, &platform::SingleInstance::actionRequested,
                     [&heard](const QString &action) { heard.actions << action; });
}

Environment childEnvironment(const Layout &layout, const RuntimeFolder &runtime) {
    return {{"XDG_RUNTIME_DIR", QFile::encodeName(runtime.path)},
            {"TESSARON_STAND_IN_RECORD", QFile::encodeName(layout.record)},
            {"QT_QPA_PLATFORM", QByteArray("offscreen")}};
}

} // namespace

// Whatever the bytes, the application gets them as the program was given
// them, its status is the program's, and the libraries' settings are the
// program's defaults unless the user set them.
TEST(Launcher, TheApplicationRunsWithTheArgumentsAsGiven) {
    Layout layout;
    RuntimeFolder runtime;
    const std::vector<QByteArray> arguments{"--no-such-flag", QByteArray(), "two words", "\xff\xfe\x01",
                                            "--capture",      "--record",   "-platform", "caf\xc3\xa9"};
    Environment env = childEnvironment(layout, runtime);
    for (const char *name : {"OMP_THREAD_LIMIT", "OMP_WAIT_POLICY", "OPENBLAS_NUM_THREADS", "QT_MEDIA_BACKEND"})
        env[name] = std::nullopt;
    env["DBUS_SESSION_BUS_ADDRESS"] = QByteArray("unix:path=/run/user/1000/bus");
    const Ended r = run(layout.program, arguments, env);
    ASSERT_TRUE(r.exited) << r.signal;
    EXPECT_EQ(r.status, 7) << r.err.constData();
    QList<QByteArray> expected{QFile::encodeName(layout.program)};
    for (const QByteArray &a : arguments) expected << a;
    expected << "OMP_THREAD_LIMIT=2"
             << "OMP_WAIT_POLICY=PASSIVE"
             << "OPENBLAS_NUM_THREADS=1"
             << "QT_MEDIA_BACKEND=ffmpeg"
             << "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus";
    EXPECT_EQ(layout.recorded(), expected);

    layout.forget();
    env["OMP_THREAD_LIMIT"] = QByteArray("6");
    env["OMP_WAIT_POLICY"] = QByteArray("ACTIVE");
    env["OPENBLAS_NUM_THREADS"] = QByteArray("4");
    env["QT_MEDIA_BACKEND"] = QByteArray("gstreamer");
    ASSERT_EQ(run(layout.program, {"--version"}, env).status, 7);
    const QList<QByteArray> seen = layout.recorded();
    ASSERT_EQ(seen.size(), 7);
    EXPECT_EQ(seen.mid(2, 4), (QList<QByteArray>{"OMP_THREAD_LIMIT=6", "OMP_WAIT_POLICY=ACTIVE",
                                                 "OPENBLAS_NUM_THREADS=4", "QT_MEDIA_BACKEND=gstreamer"}));
}

// With no session bus named, the runtime folder's bus is named where neither
// it nor the bus launcher is there, so the D-Bus library fails at once
// instead of forking for a launcher that is missing; wherever a bus could be
// reached, the library is left to find it.
TEST(Launcher, AMissingSessionBusIsNamedOnlyWhereNoneCouldBeReached) {
    Layout layout;
    RuntimeFolder runtime;
    QTemporaryDir tools;
    const QByteArray runtimeBus = "unix:path=" + QFile::encodeName(runtime.path) + "/bus";
    const QByteArray unset = "(unset)";
    const struct {
        const char *name;
        std::optional<QByteArray> address;
        bool busInRuntimeFolder, launcherOnPath;
        QByteArray seen;
    } cases[] = {
        {"nothing to reach a bus by", std::nullopt, false, false, runtimeBus},
        {"an address set", QByteArray("unix:path=/run/elsewhere"), false, false, "unix:path=/run/elsewhere"},
        {"the runtime folder's bus", std::nullopt, true, false, unset},
        {"dbus-launch on the path", std::nullopt, false, true, unset},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bus = runtime.path + QStringLiteral("/bus");
        const QString launcher = tools.filePath(QStringLiteral("dbus-launch"));
        QFile::remove(bus);
        QFile::remove(launcher);
        if (c.busInRuntimeFolder) {
            ASSERT_TRUE(QFile(bus).open(QIODevice::WriteOnly));
        }
        if (c.launcherOnPath) {
            ASSERT_TRUE(QFile(launcher).open(QIODevice::WriteOnly));
            QFile::setPermissions(launcher, QFile::ReadOwner | QFile::ExeOwner);
        }
        Environment env = childEnvironment(layout, runtime);
        env["DBUS_SESSION_BUS_ADDRESS"] = c.address;
        env["PATH"] = "/nonexistent:" + QFile::encodeName(tools.path());
        layout.forget();
        ASSERT_EQ(run(layout.program, {"--version"}, env).status, 7);
        const QList<QByteArray> seen = layout.recorded();
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.last(), "DBUS_SESSION_BUS_ADDRESS=" + c.seen);
    }
    QFile::remove(runtime.path + QStringLiteral("/bus"));

    // A folder whose name holds what ends or splits an address is named in
    // the address's own escapes.
    const QString odd = runtime.path + QStringLiteral("/run,time; x%");
    ASSERT_TRUE(QDir().mkpath(odd));
    ::chmod(QFile::encodeName(odd).constData(), 0700);
    Environment env = childEnvironment(layout, runtime);
    env["XDG_RUNTIME_DIR"] = QFile::encodeName(odd);
    env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    env["PATH"] = QByteArray("/nonexistent");
    layout.forget();
    ASSERT_EQ(run(layout.program, {"--version"}, env).status, 7);
    const QList<QByteArray> seen = layout.recorded();
    ASSERT_FALSE(seen.isEmpty());
    const QByteArray address = seen.last();
    EXPECT_TRUE(address.startsWith("DBUS_SESSION_BUS_ADDRESS=unix:path=/")) << address.constData();
    EXPECT_TRUE(address.endsWith("/run%2ctime%3b%20x%25/bus")) << address.constData();
}

// A library missing, damaged, of another kind or needing what is not there:
// one sentence naming it and why, a failing status, no signal (so no core
// dump).
TEST(Launcher, ALibraryThatCannotBeLoadedEndsInOneSentence) {
    QFile real(QStringLiteral(TESSARON_BUNDLE_DIR "/lib/tessaron/libtessaron-app.so"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray head = real.read(256 * 1024);

    struct Case {
        const char *what;
        std::function<void(const QString &)> damage;
        const char *because; // in the sentence
    };
    const auto write = [](const QByteArray &bytes) {
        return [bytes](const QString &path) {
            QFile f(path);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(bytes);
        };
    };
    const Case cases[] = {
        {"missing", [](const QString &path) { QFile::remove(path); }, "No such file"},
        {"empty", write(QByteArray()), "file too short"},
        {"not a library", write(QByteArray(4096, 'x')), "invalid ELF header"},
        {"cut short", write(head), "cut short"},
        {"a folder",
         [](const QString &path) {
             QFile::remove(path);
             QDir().mkpath(path);
         },
         ""},
        {"a library without the entry point",
         [](const QString &path) {
             QFile::remove(path);
             QFile::copy(QStringLiteral(TESSARON_LAUNCHER_STAND_IN_WITHOUT_ENTRY), path);
         },
         "no entry point"},
        // Linked as the application's library is: a function none of its
        // libraries defines (one gone in a partial update) is found at load.
        {"a library calling a function nothing defines",
         [](const QString &path) {
             QFile::remove(path);
             QFile::copy(QStringLiteral(TESSARON_LAUNCHER_STAND_IN_UNRESOLVED), path);
         },
         "undefined symbol: tessaron_defined_nowhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        RuntimeFolder runtime;
        c.damage(layout.library);
        const Ended r = run(layout.program, {"--capture"}, childEnvironment(layout, runtime));
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(layout.loaded());
        EXPECT_TRUE(r.err.startsWith("Tessaron cannot start: its library ")) << r.err.constData();
        EXPECT_TRUE(r.err.contains(QFile::encodeName(layout.library))) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.because)) << r.err.constData();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.err.endsWith(".\n")) << r.err.constData();
    }
}

// The program reads the font configuration on a thread of its own while the
// application loads: a font library that the loader refuses leaves the start
// to the application (which needs no fonts here, so it runs); one damaged
// past the loader's checks ends the start in one sentence naming it.
TEST(Launcher, AFontLibraryThatCannotBeLoadedLeavesTheStartToTheApplicationOrIsNamed) {
    void *loaded = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    link_map *map = nullptr;
    if (!loaded || ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) != 0 || !map) GTEST_SKIP() << "no font library here";
    QFile real(QFile::decodeName(map->l_name));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly)) << map->l_name;
    const struct {
        const char *what;
        QByteArray bytes;
        bool runs;
    } cases[] = {
        {"empty", QByteArray(), true},
        {"not a library", QByteArray(4096, 'x'), true},
        {"cut short", real.read(64 * 1024), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        RuntimeFolder runtime;
        const QString fonts = layout.root.filePath(QStringLiteral("fonts"));
        QDir().mkpath(fonts);
        QFile damaged(fonts + QStringLiteral("/libfontconfig.so.1"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(c.bytes);
        damaged.close();
        Environment env = childEnvironment(layout, runtime);
        env["LD_LIBRARY_PATH"] = QFile::encodeName(fonts);
        const Ended r = run(layout.program, {"--capture"}, env);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(layout.loaded(), c.runs) << r.err.constData();
        if (c.runs) {
            EXPECT_EQ(r.status, 7) << r.err.constData();
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(r.err, "Tessaron cannot start: the library libfontconfig.so.1 could not be loaded (it is "
                             "damaged).\n");
        }
    }
}

// With a copy running, every command line it takes is handed over as the
// application would hand it (the same line for the same flag) and the
// program ends with status 0 without loading the application; any other
// command line loads the application, which decides. In a runtime folder too
// deep for a socket address as well.
TEST(Launcher, ARunningCopyIsHandedWhatItTakesWithoutLoadingTheApplication) {
    struct Handed {
        std::vector<QByteArray> arguments;
        QString action; // empty: come forward
    };
    std::vector<Handed> handed{{{}, QString()}};
    for (AppShortcut action : allAppShortcuts()) {
        const QString flag = commandLineFlag(action);
        if (!flag.isEmpty()) handed.push_back({{flag.toLatin1()}, rawValue(action)});
    }
    for (const CommandLineName &page : kPageFlags) {
        const std::optional<QString> name =
            AppDelegate::commandLinePage({QStringLiteral("tessaron"), QString::fromLatin1(page.flag)});
        ASSERT_TRUE(name.has_value()) << page.flag;
        handed.push_back({{page.flag}, *name});
    }
    ASSERT_EQ(handed.size(), size_t(1 + 11 + 3));
    const std::vector<std::vector<QByteArray>> notHanded{{"--help"},          {"--version"},
                                                         {"--no-such-flag"},  {"--capture", "--record"},
                                                         {"--settings", "x"}, {"--pdf-worker"}};

    for (int depth : {0, 120}) {
        SCOPED_TRACE(depth);
        Layout layout;
        RuntimeFolder runtime(depth);
        platform::SingleInstance running;
        ASSERT_TRUE(running.listen()) << running.error().toStdString();
        Heard heard;
        listenTo(running, heard);
        const Environment env = childEnvironment(layout, runtime);
        for (const Handed &h : handed) {
            SCOPED_TRACE(h.arguments.empty() ? "(none)" : h.arguments.front().constData());
            heard = {};
            const Ended r = run(layout.program, h.arguments, env);
            ASSERT_TRUE(r.exited);
            EXPECT_EQ(r.status, 0) << r.err.constData();
            EXPECT_FALSE(layout.loaded());
            ASSERT_TRUE(tessaron::testing::waitUntil([&] { return heard.reopened + heard.actions.size() > 0; },
                                                     std::chrono::seconds(10)));
            if (h.action.isEmpty()) {
                EXPECT_EQ(heard.reopened, 1);
                EXPECT_TRUE(heard.actions.isEmpty());
            } else {
                EXPECT_EQ(heard.reopened, 0);
                EXPECT_EQ(heard.actions, QStringList{h.action});
            }
        }
        for (const std::vector<QByteArray> &arguments : notHanded) {
            SCOPED_TRACE(arguments.front().constData());
            heard = {};
            layout.forget();
            const Ended r = run(layout.program, arguments, env);
            EXPECT_EQ(r.status, 7) << r.err.constData();
            EXPECT_TRUE(layout.loaded());
            QCoreApplication::processEvents();
            EXPECT_EQ(heard.reopened + heard.actions.size(), 0);
        }
    }
}

// The activation token the desktop hands a launch rides to the running copy
// with its request, from either variable a desktop sets (Wayland's first);
// one that is not a token (spaces, a line break, far too long) stays behind
// and the request goes as it is.
TEST(Launcher, TheLaunchsActivationTokenRidesToTheRunningCopy) {
    const QByteArray gnome = "gnome-shell/Tessaron/2150-4-debian_TIME83744";
    const QByteArray uuid = "f3b1c6a2-5d0e-4c7b-9a8e-1d2c3b4a5f60";
    const struct {
        const char *name;
        std::optional<QByteArray> wayland, x11;
        std::vector<QByteArray> arguments;
        QByteArray token; // as the running copy takes it
    } cases[] = {
        {"Wayland's token", uuid, std::nullopt, {}, uuid},
        {"X11's startup id", std::nullopt, gnome, {}, gnome},
        {"both, Wayland's first", uuid, gnome, {}, uuid},
        {"with a page", uuid, std::nullopt, {"--settings"}, uuid},
        {"with a capture", uuid, std::nullopt, {"--capture"}, uuid},
        {"none", std::nullopt, std::nullopt, {}, {}},
        {"a space in it", QByteArray("abc def"), std::nullopt, {}, {}},
        {"a second request in it", QByteArray("abc\naction quit"), std::nullopt, {}, {}},
        {"too long", QByteArray(201, 'a'), std::nullopt, {}, {}},
        {"a bad one before a good one", QByteArray("a;b"), gnome, {}, gnome},
    };
    Layout layout;
    RuntimeFolder runtime;
    platform::SingleInstance running;
    ASSERT_TRUE(running.listen()) << running.error().toStdString();
    Heard heard;
    listenTo(running, heard);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard = {};
        Environment env = childEnvironment(layout, runtime);
        env["XDG_ACTIVATION_TOKEN"] = c.wayland;
        env["DESKTOP_STARTUP_ID"] = c.x11;
        const Ended r = run(layout.program, c.arguments, env);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err.constData();
        EXPECT_FALSE(layout.loaded());
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return heard.reopened + heard.actions.size() > 0; },
                                                 std::chrono::seconds(10)));
        EXPECT_EQ(heard.reopened, c.arguments.empty() ? 1 : 0);
        EXPECT_EQ(heard.actions.size(), c.arguments.empty() ? 0 : 1);
        EXPECT_EQ(running.takeActivationToken(), QString::fromLatin1(c.token));
        EXPECT_TRUE(running.takeActivationToken().isEmpty()) << "taken once";
    }
}

// No copy to take the command line, or none to be reached: the application
// starts and decides. A socket left by a copy that died, a lock held by a
// copy that does not listen (the wait runs out), a runtime folder open to
// others, and an X11 session whose display the application could not use.
TEST(Launcher, WithoutACopyToReachTheApplicationStarts) {
    struct Case {
        const char *what;
        std::function<void(const RuntimeFolder &, std::unique_ptr<platform::SingleInstance> &)> arrange;
        Environment env;
    };
    const auto staleSocket = [](const RuntimeFolder &, std::unique_ptr<platform::SingleInstance> &) {
        platform::SingleInstance probe;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(probe.socketPath());
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::close(fd);
    };
    const auto running = [](const RuntimeFolder &, std::unique_ptr<platform::SingleInstance> &copy) {
        copy = std::make_unique<platform::SingleInstance>();
        copy->listen();
    };
    const Case cases[] = {
        {"no copy", [](const RuntimeFolder &, auto &) {}, {}},
        {"a stale socket", staleSocket, {}},
        {"a lock and no listener",
         [](const RuntimeFolder &, std::unique_ptr<platform::SingleInstance> &copy) {
             copy = std::make_unique<platform::SingleInstance>();
             copy->claim();
         },
         {}},
        {"a runtime folder open to others",
         [&](const RuntimeFolder &r, std::unique_ptr<platform::SingleInstance> &copy) {
             running(r, copy);
             ::chmod(QFile::encodeName(r.path).constData(), 0755);
         },
         {}},
        {"X11 without a display",
         running,
         {{"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}}},
        {"X11 with a display nobody serves",
         running,
         {{"QT_QPA_PLATFORM", QByteArray("xcb")}, {"DISPLAY", QByteArray(":9873")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        RuntimeFolder runtime;
        std::unique_ptr<platform::SingleInstance> copy;
        c.arrange(runtime, copy);
        Heard heard;
        if (copy) listenTo(*copy, heard);
        Environment env = childEnvironment(layout, runtime);
        for (const auto &[name, value] : c.env) env[name] = value;
        const Ended r = run(layout.program, {"--capture"}, env);
        EXPECT_EQ(r.status, 7) << r.err.constData();
        EXPECT_TRUE(layout.loaded());
        EXPECT_EQ(heard.reopened + heard.actions.size(), 0);
        ::chmod(QFile::encodeName(runtime.path).constData(), 0700);
    }
}

// The real program: started over a socket a dead copy left, it takes the
// place over, and a second start of the real program hands it a page
// without loading Qt (the loader's own report lists every library loaded).
TEST(Launcher, TheRealProgramTakesOverAStaleSocketAndIsReachedWithoutQt) {
    RuntimeFolder runtime;
    const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
    QString socketPath;
    {
        platform::SingleInstance probe;
        socketPath = probe.socketPath();
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, QFile::encodeName(socketPath).constData(), size_t(QFile::encodeName(socketPath).size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    const auto listening = [&] {
        QLocalSocket s;
        s.connectToServer(socketPath);
        return s.waitForConnected(200);
    };
    ASSERT_TRUE(tessaron::testing::waitUntil(listening, std::chrono::seconds(60)))
        << "the program did not take the socket over";

    const Ended second = run(program, {"--settings"}, {{"LD_DEBUG", QByteArray("libs")}});
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0) << second.err.constData();
    EXPECT_FALSE(second.err.contains("libQt6Core")) << "the second copy loaded Qt";
    EXPECT_FALSE(second.err.contains("libtessaron-app")) << "the second copy loaded the application";
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished();
    }
}
