#include "platform/app_paths.h"
#include "platform/user_defaults.h"

#include "core/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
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

TEST(UserDefaults, WrongTypesReadAsAbsent) {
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
}

// A file that cannot be read is kept under a name of its own before the first
// write; the store goes on with defaults and never wipes what the user had.
TEST(UserDefaults, IntegersAreExactAndOutOfRangeNumbersAbsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    tessaron::core::writeFileAtomically(path, R"({"huge":1e300,"tiny":-1e300,"over":9223372036854775808})");
    {
        UserDefaults d(path);
        for (const char *key : {"huge", "tiny", "over"}) EXPECT_FALSE(d.integerValue(QLatin1String(key))) << key;
        d.setInteger(QStringLiteral("big"), 9007199254740993LL);
        d.setInteger(QStringLiteral("min"), std::numeric_limits<qint64>::min());
    }
    UserDefaults d(path);
    EXPECT_EQ(d.integerValue(QStringLiteral("big")), 9007199254740993LL);
    EXPECT_EQ(d.integerValue(QStringLiteral("min")), std::numeric_limits<qint64>::min());
}

TEST(UserDefaults, UnreadableFilesAreKeptBesideTheNewOne) {
    struct Case {
        const char *name;
        QByteArray content;
    };
    const Case cases[] = {
        {"stray comma", R"({"tessaron.a": 1,})"},
        {"top-level array", R"([{"tessaron.a": 1}])"},
        {"over the size limit", "{\"pad\":\"" + QByteArray(33 * 1024 * 1024, 'x') + "\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        tessaron::core::writeFileAtomically(path, c.content);
        UserDefaults d(path);
        EXPECT_FALSE(d.contains(QStringLiteral("tessaron.a")));
        d.setBool(QStringLiteral("fresh"), true);
        const QStringList kept =
            QDir(dir.path()).entryList({QStringLiteral("defaults.json.unreadable-*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(kept.size(), 1);
        QFile old(dir.filePath(kept.first()));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), c.content);
        EXPECT_EQ(old.permissions() & 0x0077, QFileDevice::Permissions{});
        EXPECT_EQ(UserDefaults(path).boolValue(QStringLiteral("fresh")), true);
        d.setBool(QStringLiteral("again"), true); // the new file is readable: nothing more is set aside
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("defaults.json.unreadable-*")}).size(), 1);
    }
}

// Dotfile managers link the settings file into a repository of their own.
TEST(UserDefaults, ALinkedFileIsReadThroughAndItsTargetWritten) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("dotfiles"));
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    const QString target = dir.filePath(QStringLiteral("dotfiles/tessaron.json"));
    const QString link = dir.filePath(QStringLiteral("config/defaults.json"));
    tessaron::core::writeFileAtomically(target, R"({"tessaron.kept": "yes"})");
    ASSERT_TRUE(QFile::link(target, link));
    UserDefaults d(link);
    EXPECT_EQ(d.stringValue(QStringLiteral("tessaron.kept")), QStringLiteral("yes"));
    d.setInteger(QStringLiteral("tessaron.added"), 7);
    EXPECT_TRUE(tessaron::core::isSymbolicLink(link));
    UserDefaults fromTarget(target);
    EXPECT_EQ(fromTarget.stringValue(QStringLiteral("tessaron.kept")), QStringLiteral("yes"));
    EXPECT_EQ(fromTarget.integerValue(QStringLiteral("tessaron.added")), 7);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("tessaron.json")}); // no temporary left behind
}

// Two processes on one file: each store has its own descriptor of the lock
// file, so two stores in one process contend exactly as two processes do.
TEST(UserDefaults, TwoStoresOnOneFileMergeTheirWrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tessaron/defaults.json"));
    UserDefaults first(path), second(path);
    first.setString(QStringLiteral("shared"), QStringLiteral("first"));
    EXPECT_EQ(second.stringValue(QStringLiteral("shared")), QStringLiteral("first")); // a changed file is re-read
    std::vector<std::thread> writers;
    for (UserDefaults *store : {&first, &second})
        writers.emplace_back([store, tag = store == &first ? 'a' : 'b'] {
            for (int i = 0; i < 200; ++i) store->setInteger(QStringLiteral("%1.%2").arg(tag).arg(i), i);
        });
    for (auto &w : writers) w.join();
    second.remove(QStringLiteral("shared"));
    UserDefaults third(path);
    for (const UserDefaults *store : {&first, &second, &third}) {
        int seen = 0;
        for (char tag : {'a', 'b'})
            for (int i = 0; i < 200; ++i) seen += store->integerValue(QStringLiteral("%1.%2").arg(tag).arg(i)) == i;
        EXPECT_EQ(seen, 400);
        EXPECT_FALSE(store->contains(QStringLiteral("shared")));
    }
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

TEST(UserDefaults, HeldWritesReachTheFileTogetherAndAreNeverLost) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tessaron/defaults.json"));
    UserDefaults d(path), other(path);
    d.setBool(QStringLiteral("kept"), true);
    d.setBool(QStringLiteral("gone"), true);
    d.holdWrites(true);
    d.setString(QStringLiteral("held"), QStringLiteral("yes"));
    d.remove(QStringLiteral("gone"));
    // Read back at once, but not yet in the file; another store's write meanwhile is kept.
    EXPECT_EQ(d.stringValue(QStringLiteral("held")), QStringLiteral("yes"));
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
    EXPECT_FALSE(UserDefaults(path).contains(QStringLiteral("held")));
    EXPECT_TRUE(UserDefaults(path).contains(QStringLiteral("gone")));
    other.setInteger(QStringLiteral("other"), 7);
    EXPECT_EQ(d.integerValue(QStringLiteral("other")), 7);
    EXPECT_EQ(d.stringValue(QStringLiteral("held")), QStringLiteral("yes"));
    d.holdWrites(false);
    d.holdWrites(false); // a second release writes nothing more
    UserDefaults reread(path);
    EXPECT_EQ(reread.stringValue(QStringLiteral("held")), QStringLiteral("yes"));
    EXPECT_FALSE(reread.contains(QStringLiteral("gone")));
    EXPECT_EQ(reread.boolValue(QStringLiteral("kept")), true);
    EXPECT_EQ(reread.integerValue(QStringLiteral("other")), 7);

    // A store that goes while its writes are held writes them as it goes.
    const QString second = dir.filePath(QStringLiteral("second/defaults.json"));
    {
        UserDefaults held(second);
        held.holdWrites(true);
        held.setBool(QStringLiteral("written"), true);
        EXPECT_FALSE(QFile::exists(second));
    }
    EXPECT_EQ(UserDefaults(second).boolValue(QStringLiteral("written")), true);
}

TEST(AppPaths, FollowXdgAndTheExecutable) {
    EXPECT_EQ(applicationSupportPath(QStringLiteral("Corvane/library")),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Corvane/library"));
    EXPECT_TRUE(
        UserDefaults::defaultPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessaron/")));
    qputenv("TESSARON_RESOURCES", "/opt/x/share/tessaron");
    EXPECT_EQ(resourcePath(QStringLiteral("OCR")), QStringLiteral("/opt/x/share/tessaron/OCR"));
    qunsetenv("TESSARON_RESOURCES");
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tessaron"));
    EXPECT_EQ(resourcesDirectory(), installed);
    // Worker threads ask too, also while the application closes.
    QString seenByAWorker;
    std::thread([&] { seenByAWorker = resourcesDirectory(); }).join();
    EXPECT_EQ(seenByAWorker, installed);
}
