#include "app/app_delegate.h"
#include "app/workspace_window.h"
#include "app/page_content.h"
#include "controls/app_relaunch.h"
#include "platform/login_item.h"
#include "shortcuts/app_shortcut.h"
#include "shortcuts/command_line_flags.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"
#include "workspace/workspace_window_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <optional>
#include <utility>

using namespace tessaron;

namespace {

struct ProgramRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs the program offscreen, or, with `display` set, with that DISPLAY (empty:
// none) and Qt's default platform.
ProgramRun runProgram(const QStringList &arguments, std::optional<QString> display = std::nullopt,
                      const QList<std::pair<QString, QString>> &extra = {}) {
    QProcess p;
    p.setProgram(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"));
    p.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display->isEmpty())
            env.remove(QStringLiteral("DISPLAY"));
        else
            env.insert(QStringLiteral("DISPLAY"), *display);
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    for (const auto &[name, value] : extra) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    p.setProcessEnvironment(env);
    p.start();
    ProgramRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

TEST(ProcessEntry, CommandLineModes) {
    const ProgramRun analytics = runProgram({QStringLiteral("--verify-analytics-configuration")});
    EXPECT_EQ(analytics.exitCode, 0) << analytics.err.constData();
    const QJsonDocument report = QJsonDocument::fromJson(analytics.out);
    ASSERT_TRUE(report.isObject()) << analytics.out.constData();
    EXPECT_TRUE(report.object().contains(QStringLiteral("configured")));
    EXPECT_TRUE(analytics.out.endsWith('\n'));

    const ProgramRun localization = runProgram({QStringLiteral("--verify-localization-resources")});
    EXPECT_TRUE(localization.out.startsWith("PASS: packaged localization resources loaded for ") ||
                localization.err.startsWith("Localization resource verification failed: "))
        << localization.out.constData() << localization.err.constData();
    EXPECT_EQ(localization.exitCode, localization.out.startsWith("PASS") ? 0 : 1);

    // The worker looks only at the first argument and takes any number after it.
    const ProgramRun worker =
        runProgram({QStringLiteral("--pdf-worker"), QStringLiteral("/nonexistent.pdf"), QStringLiteral("count")});
    EXPECT_NE(worker.exitCode, -1);
    EXPECT_TRUE(worker.out.isEmpty());
}

// The libraries only some actions need (video encoding and decoding, image
// analysis, text recognition, HEIF pictures, web pages, the formulas' script
// engine, PDF documents, playing videos and sounds, a recording's sound) are
// not loaded when the program starts; the loader's own report lists every
// library it loads.
TEST(ProcessEntry, ActionLibrariesAreNotLoadedAtStart) {
    const ProgramRun run = runProgram({QStringLiteral("--verify-analytics-configuration")}, std::nullopt,
                                      {{QStringLiteral("LD_DEBUG"), QStringLiteral("libs")}});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    ASSERT_TRUE(run.err.contains("libQt6Core")) << "no loader report";
    for (const char *name : {"libavcodec",       "libavformat",       "libavfilter",          "libswscale",
                             "libopencv_core",   "libopencv_imgproc", "libopenblas",          "libtesseract",
                             "liblept",          "libheif",           "libQt6WebEngineCore",  "libQt6WebEngineWidgets",
                             "libtessaron-web",  "libQt6Qml",         "libtessaron-script",   "libQt6Pdf",
                             "libtessaron-pdf",  "libQt6Multimedia",  "libtessaron-playback", "libpulse",
                             "libtessaron-sound"})
        EXPECT_FALSE(run.err.contains(name)) << name << " was loaded at start";
}

// The OpenMP runtime comes with Qt's own libraries and reads its settings as
// it loads, before main(): the program runs with its limit and wait policy,
// and with the user's where the environment names them. The runtime's own
// report of the process that goes on is the last one.
TEST(ProcessEntry, TheOpenMPRuntimeRunsWithTheProgramsSettings) {
    struct Case {
        QString limit, policy;              // in the environment (null: unset)
        const char *seenLimit, *seenPolicy; // as the runtime reports them
    };
    const Case cases[] = {
        {QString(), QString(), "'2'", "'PASSIVE'"},
        {QStringLiteral("6"), QStringLiteral("ACTIVE"), "'6'", "'ACTIVE'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seenLimit);
        const ProgramRun run = runProgram({QStringLiteral("--version")}, QString(),
                                          {{QStringLiteral("OMP_DISPLAY_ENV"), QStringLiteral("true")},
                                           {QStringLiteral("OMP_THREAD_LIMIT"), c.limit},
                                           {QStringLiteral("OMP_WAIT_POLICY"), c.policy}});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(run.out, QByteArray("Tessaron " TESSARON_TEST_VERSION "\n"));
        const qsizetype last = run.err.lastIndexOf("OPENMP DISPLAY ENVIRONMENT BEGIN");
        ASSERT_GE(last, 0) << "no report of the runtime";
        const QByteArray report = run.err.mid(last);
        EXPECT_TRUE(report.contains(QByteArray("OMP_THREAD_LIMIT = ") + c.seenLimit)) << report.constData();
        EXPECT_TRUE(report.contains(QByteArray("OMP_WAIT_POLICY = ") + c.seenPolicy)) << report.constData();
    }
}

// Without an X11 display the interface cannot start: one line and status 1,
// not Qt's abort. Help or version with anything after them, and Qt's own
// options, start the interface too.
TEST(ProcessEntry, WithoutADisplayOneLineAndStatusOne) {
    const std::pair<QStringList, QString> cases[] = {
        {{}, QString()},
        {{QStringLiteral("--help"), QStringLiteral("--capture")}, QString()},
        {{QStringLiteral("--version"), QStringLiteral("x")}, QString()},
        {{QStringLiteral("--style"), QStringLiteral("fusion"), QStringLiteral("--settings")}, QString()},
        {{}, QStringLiteral(":9873")}, // a display no server answers
    };
    for (const auto &[arguments, display] : cases) {
        SCOPED_TRACE((arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + display).toStdString());
        const ProgramRun run = runProgram(arguments, display);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains("needs an X11 display")) << run.err.constData();
        EXPECT_EQ(run.err.count('\n'), 1);
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// An option the program does not know (a typing mistake) is named on
// standard error with where to find the options, and nothing starts: no
// interface, no hand-over to a running copy.
TEST(ProcessEntry, AnUnknownOptionIsNamedAndEndsWithStatusTwo) {
    const QStringList cases[] = {
        {QStringLiteral("--bogus-flag")},
        {QStringLiteral("--capture"), QStringLiteral("--captur")},
        {QStringLiteral("--settings=privacy")},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(arguments, QString());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains(arguments.last().toUtf8())) << run.err.constData();
        EXPECT_TRUE(run.err.contains("tessaron --help")) << run.err.constData();
    }
}

// Help and version need no display: help names every command-line action a
// desktop shortcut can run, the page flags and the options.
TEST(ProcessEntry, HelpListsEveryActionAndVersionThisBuild) {
    const ProgramRun help = runProgram({QStringLiteral("--help")}, QString());
    EXPECT_EQ(help.exitCode, 0) << help.err.constData();
    EXPECT_TRUE(help.err.isEmpty()) << help.err.constData();
    const QString text = QString::fromLocal8Bit(help.out);
    int actions = 0;
    for (AppShortcut action : allAppShortcuts()) {
        const QString flag = commandLineFlag(action);
        if (flag.isEmpty()) continue;
        ++actions;
        EXPECT_TRUE(text.contains(QStringLiteral("  ") + flag + QLatin1Char(' '))) << flag.toStdString();
        EXPECT_TRUE(text.contains(title(action))) << title(action).toStdString();
    }
    EXPECT_EQ(actions, 11);
    for (const char *flag :
         {"--settings", "--knowledge", "--videos", "--onboarding", "--login-item", "--help", "--version"})
        EXPECT_TRUE(text.contains(QLatin1String(flag))) << flag;

    const ProgramRun version = runProgram({QStringLiteral("--version")}, QString());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("Tessaron " TESSARON_TEST_VERSION "\n"));
}

// This run has no tray host (offscreen): whatever the flags, onboarding or a
// login-item launch decide, the workspace opens, on the page the flags ask
// for, so the program is never invisible. The desktop tests check what a
// first run shows with a tray host.
TEST(LaunchSequence, WithoutATrayHostTheWorkspaceOpensOnThePageTheFlagsAskFor) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    struct Case {
        const char *name;
        QStringList arguments;
        bool onboardingSeen;
        WorkspacePage page;
    };
    const Case cases[] = {
        {"first run", {}, false, WorkspacePage::home},
        {"returning user", {}, true, WorkspacePage::home},
        {"login item", {QStringLiteral("--login-item")}, true, WorkspacePage::home},
        {"login item with settings",
         {QStringLiteral("--login-item"), QStringLiteral("--settings")},
         true,
         WorkspacePage::settings},
        {"first run with settings",
         {QStringLiteral("--settings"), QStringLiteral("--onboarding")},
         false,
         WorkspacePage::settings},
        {"knowledge", {QStringLiteral("--knowledge")}, true, WorkspacePage::archived},
        {"videos", {QStringLiteral("--videos")}, true, WorkspacePage::videos},
    };
    auto &defaults = platform::UserDefaults::standard();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setBool(QStringLiteral("corvane.welcomeShown"), c.onboardingSeen);
        if (workspaceWindow().hasWindow()) {
            workspaceWindow().window()->hide();
            workspaceWindow().show(WorkspacePage::home);
            workspaceWindow().window()->hide();
        }
        AppDelegate delegate(
            QStringList{QStringLiteral("tessaron")} + c.arguments,
            [](quint16, quint64, HotkeyManager::HotkeyID, quint64 *ref) {
                *ref = 1;
                return 0;
            },
            [](quint64) { return 0; });
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        const bool shown = workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible();
        EXPECT_TRUE(shown);
        EXPECT_EQ(workspaceWindow().currentPage(), c.page);
    }
    // Every page opened, and no web page yet: the web engine is not loaded.
    void *webEngine = ::dlopen("libQt6WebEngineCore.so.6", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(webEngine, nullptr);
    if (webEngine) ::dlclose(webEngine);
    EXPECT_TRUE(platform::LoginItem::launchedAsLoginItem({QStringLiteral("tessaron"), QStringLiteral("--login-item")}));
    EXPECT_FALSE(platform::LoginItem::launchedAsLoginItem({QStringLiteral("--login-item")}));
}

// Where no tray host shows the status item, the launcher's menu of the
// program's entry offers the tray's commands, each a command-line mode; their
// names are the tray's own.
TEST(LoginItem, TheDesktopEntryOffersTheTraysCommandsAsActions) {
    QFile file(platform::LoginItem::desktopEntryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QMap<QString, QString>> groups;
    QString group;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            group = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) groups[group].insert(line.left(equals), line.mid(equals + 1));
    }
    const struct {
        const char *action;
        ShellUIKey name;
        const char *flag;
    } expected[] = {{"capture", ShellUIKey::menu_capture, "--capture"},
                    {"record", ShellUIKey::menu_record, "--record"},
                    {"settings", ShellUIKey::menu_settings, "--settings"}};
    QStringList actions = groups.value(QStringLiteral("Desktop Entry"))
                              .value(QStringLiteral("Actions"))
                              .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(actions.size(), qsizetype(std::size(expected)));
    for (const auto &e : expected) {
        SCOPED_TRACE(e.action);
        EXPECT_TRUE(actions.contains(QString::fromLatin1(e.action)));
        const auto entry = groups.value(QStringLiteral("Desktop Action ") + QString::fromLatin1(e.action));
        EXPECT_EQ(entry.value(QStringLiteral("Name")), L10n::shell(e.name));
        EXPECT_FALSE(entry.value(QStringLiteral("Name[zh_CN]")).isEmpty());
        EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("tessaron ") + QString::fromLatin1(e.flag));
        const bool known = std::any_of(std::begin(kActionFlags), std::end(kActionFlags),
                                       [&](const CommandLineName &f) { return qstrcmp(f.flag, e.flag) == 0; }) ||
                           std::any_of(std::begin(kPageFlags), std::end(kPageFlags),
                                       [&](const CommandLineName &f) { return qstrcmp(f.flag, e.flag) == 0; });
        EXPECT_TRUE(known);
    }
}

TEST(LoginItem, AutostartEntryStartsTheApplicationAsLoginItem) {
    ASSERT_TRUE(platform::LoginItem::setEnabled(true, QStringLiteral("/opt/Tessaron Apps/tessaron")));
    EXPECT_TRUE(platform::LoginItem::isEnabled());
    QFile entry(platform::LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Tessaron Apps/tessaron\" --login-item\n")));
    // It is the shipped desktop entry, with its icon and translations, started as a login item.
    EXPECT_TRUE(QFileInfo::exists(platform::LoginItem::desktopEntryPath()));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=tessaron\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nComment[zh_CN]=")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=true\n")));
    EXPECT_EQ(text.count(QStringLiteral("\nExec=")), 1);
    // Once the program is gone (the package purged), the session skips the entry.
    EXPECT_TRUE(text.contains(QStringLiteral("\nTryExec=/opt/Tessaron Apps/tessaron\n")));
    EXPECT_EQ(text.count(QStringLiteral("\nTryExec=")), 1);
    EXPECT_TRUE(platform::LoginItem::setEnabled(false));
    EXPECT_FALSE(platform::LoginItem::isEnabled());
}

TEST(AppRelaunch, ScriptWaitsForTheOldProcessThenStartsTheProgram) {
    // A stand-in program in a folder with a space, which records that it ran.
    const QString dir = tessaron::testing::testHome() + QStringLiteral("/with space");
    QDir().mkpath(dir);
    const QString marker = dir + QStringLiteral("/started");
    const QString program = dir + QStringLiteral("/fake app");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\ntouch \"%1\"\n").arg(marker).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(sleeper.waitForStarted());
    QProcess relaunch;
    relaunch.start(AppRelaunch::scriptProgram(), AppRelaunch::scriptArguments(sleeper.processId(), program));
    ASSERT_TRUE(relaunch.waitForStarted());
    EXPECT_FALSE(QFileInfo::exists(marker)); // the old process still runs
    sleeper.waitForFinished();
    ASSERT_TRUE(relaunch.waitForFinished(10000));
    EXPECT_EQ(relaunch.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(marker));
}
