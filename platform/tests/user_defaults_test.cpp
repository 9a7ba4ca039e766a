#include "platform/app_paths.h"
#include "platform/user_defaults.h"

#include "core/files.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace tessaron::platform;

TEST(UserDefaults, TypedValuesSurviveAReload) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tessaron/defaults.json"));
    {
        UserDefaults d(path);
        d.setBool(QStringLiteral("tessaron.flag"), true);
        d.setInteger(QStringLiteral("tessaron.count"), 42);
        d.setString(QStringLiteral("tessaron.name"), QStringLiteral("名字"));
        d.setStringList(QStringLiteral("tessaron.list"), {QStringLiteral("a"), QStringLiteral("b")});
        d.setData(QStringLiteral("tessaron.blob"), QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.boolValue(QStringLiteral("tessaron.flag")), true);
    EXPECT_EQ(d.integerValue(QStringLiteral("tessaron.count")), 42);
    EXPECT_EQ(d.stringValue(QStringLiteral("tessaron.name")), QStringLiteral("名字"));
    EXPECT_EQ(d.stringListValue(QStringLiteral("tessaron.list")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.dataValue(QStringLiteral("tessaron.blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(QFile::permissions(path) & 0x0077, QFileDevice::Permissions{}); // nothing for group or others
    d.remove(QStringLiteral("tessaron.flag"));
    d.reload();
    EXPECT_FALSE(d.contains(QStringLiteral("tessaron.flag")));
}

TEST(UserDefaults, WrongTypesReadAsAbsentAndCorruptFilesAsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    tessaron::core::writeFileAtomically(path, R"({"s":"text","n":1.5,"b":true,"l":["a",2]})");
    UserDefaults d(path);
    EXPECT_FALSE(d.boolValue(QStringLiteral("s")));
    EXPECT_FALSE(d.integerValue(QStringLiteral("n")));
    EXPECT_EQ(d.doubleValue(QStringLiteral("n")), 1.5);
    EXPECT_FALSE(d.stringValue(QStringLiteral("b")));
    EXPECT_FALSE(d.stringListValue(QStringLiteral("l")));
    EXPECT_FALSE(d.dataValue(QStringLiteral("s")));

    tessaron::core::writeFileAtomically(path, "{not json");
    UserDefaults corrupt(path);
    EXPECT_FALSE(corrupt.contains(QStringLiteral("s")));
    corrupt.setBool(QStringLiteral("fresh"), true); // a corrupt file is replaced, not a crash
    EXPECT_EQ(UserDefaults(path).boolValue(QStringLiteral("fresh")), true);
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("defaults.json")));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                d.setInteger(QStringLiteral("k%1.%2").arg(t).arg(i), i);
                (void)d.integerValue(QStringLiteral("k0.0"));
            }
        });
    for (auto &th : threads) th.join();
    UserDefaults reread(dir.filePath(QStringLiteral("defaults.json")));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(reread.integerValue(QStringLiteral("k%1.%2").arg(t).arg(i)), i);
}

TEST(AppPaths, FollowXdgAndTheExecutable) {
    EXPECT_EQ(applicationSupportPath(QStringLiteral("Corvane/library")),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Corvane/library"));
    EXPECT_TRUE(
        UserDefaults::defaultPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessaron/")));
    qputenv("TESSARON_RESOURCES", "/opt/x/share/tessaron");
    EXPECT_EQ(resourcePath(QStringLiteral("OCR")), QStringLiteral("/opt/x/share/tessaron/OCR"));
    qunsetenv("TESSARON_RESOURCES");
    EXPECT_TRUE(resourcesDirectory().endsWith(QStringLiteral("/share/tessaron")));
}
