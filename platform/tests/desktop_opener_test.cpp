// The desktop's opener in a Wayland session, where no window of another
// program can be watched: an opener that ends well counts as having shown
// the file only where the desktop names a program with windows for its type.
// The associations, the programs and the opener are the test's own.
#include "platform/desktop_opener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QMimeDatabase>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaron::platform;

namespace {

struct Environment {
    QTemporaryDir dir;
    static constexpr int count = 7;
    static constexpr const char *names[count] = {
        "PATH", "WAYLAND_DISPLAY", "DISPLAY", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
    QByteArray saved[count];
    Environment() {
        for (int i = 0; i < count; ++i) saved[i] = qgetenv(names[i]);
        QDir().mkpath(dir.path() + "/bin");
        qputenv("PATH", QFile::encodeName(dir.path() + "/bin") + ":" + saved[0]);
        qputenv("WAYLAND_DISPLAY", "wayland-of-the-test");
        qunsetenv("DISPLAY");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.path() + "/etc"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/home"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.path() + "/data"));
        // The system's MIME database, without the system's programs.
        QDir().mkpath(dir.path() + "/data");
        QFile::link(QStringLiteral("/usr/share/mime"), dir.path() + "/data/mime");
    }
    ~Environment() {
        for (int i = 0; i < count; ++i) {
            if (saved[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved[i]);
        }
    }
    void write(const QString &relative, const QByteArray &content) {
        const QString path = dir.path() + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        if (relative.startsWith("bin/")) {
            ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }
};

} // namespace

TEST(DesktopOpener, OnWaylandAnOpenerThatEndsWellCountsOnlyForAKnownProgramWithWindows) {
    struct Case {
        const char *name;
        const char *file;        // under the test's folder; a folder when it ends in "/"
        const char *list;        // where the association is written
        const char *association; // its group and line
        const char *program;     // the desktop file it names, as installed
        const char *opener;
        bool opened;
    };
    const char *player = "[Desktop Entry]\nType=Application\nName=Player\nExec=player %f\n";
    const Case cases[] = {
        {"no program named for the type", "clip.mp4", nullptr, nullptr, nullptr, "exit 0", false},
        {"a program with windows as the user's default", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nvideo/mp4=player.desktop\n", player, "exit 0", true},
        {"the system's default list", "clip.mp4", "data/applications/defaults.list",
         "[Default Applications]\nvideo/mp4=player.desktop;\n", player, "exit 0", true},
        {"only the installed programs' cache", "clip.mp4", "data/applications/mimeinfo.cache",
         "[MIME Cache]\nvideo/mp4=player.desktop;\n", player, "exit 0", true},
        {"a program that runs in a terminal", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nvideo/mp4=player.desktop\n",
         "[Desktop Entry]\nType=Application\nExec=mpv %f\nTerminal=true\n", "exit 0", false},
        {"a program named but not installed", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nvideo/mp4=player.desktop\n", nullptr, "exit 0", false},
        {"a program hidden by the user", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nvideo/mp4=player.desktop\n",
         "[Desktop Entry]\nType=Application\nExec=player %f\nHidden=true\n", "exit 0", false},
        {"a program for another type", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nimage/png=player.desktop\n", player, "exit 0", false},
        {"a known program, but the opener fails", "clip.mp4", "config/mimeapps.list",
         "[Default Applications]\nvideo/mp4=player.desktop\n", player, "exit 4", false},
        {"a folder with a file manager", "Recordings/", "config/mimeapps.list",
         "[Default Applications]\ninode/directory=files.desktop\n",
         "[Desktop Entry]\nType=Application\nExec=files %U\n", "exit 0", true},
        {"a folder without one", "Recordings/", nullptr, nullptr, nullptr, "exit 0", false},
    };
    if (!QFile::exists(QStringLiteral("/usr/share/mime/mime.cache")))
        GTEST_SKIP() << "no MIME database (./dev deps installs shared-mime-info)";
    QMimeDatabase().mimeTypeForName(QStringLiteral("video/mp4")); // read once where the system keeps it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.write("bin/xdg-open", QByteArray("#!/bin/sh\n") + c.opener + "\n");
        if (c.list) env.write(c.list, c.association);
        const QString id = QString::fromLatin1(c.association ? c.association : "").contains("files.desktop")
                               ? QStringLiteral("files.desktop")
                               : QStringLiteral("player.desktop");
        if (c.program) env.write("data/applications/" + id, c.program);
        const QString path = env.dir.path() + "/" + c.file;
        if (path.endsWith('/'))
            QDir().mkpath(path);
        else
            env.write(c.file, "not looked into: the name says the type");
        // Known in every case that opened, and in the one whose opener failed.
        EXPECT_EQ(hasGraphicalOpener(path), c.opened || QByteArray(c.opener) != "exit 0");
        std::optional<bool> opened;
        openWithDesktopOpener(path, [&](bool shown) { opened = shown; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 10000));
        EXPECT_EQ(*opened, c.opened);
    }
}
