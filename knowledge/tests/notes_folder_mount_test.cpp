#include "knowledge/notes/folder_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QByteArray table(std::initializer_list<const char *> points) {
    QByteArray out;
    int id = 20;
    for (const char *point : points) {
        const QByteArray n = QByteArray::number(++id);
        out += n + " 1 8:" + n + " / " + point + " rw,relatime shared:1 - ext4 /dev/sd" + n + " rw\n";
    }
    return out;
}

TEST(FolderMount, TheDeepestMountHoldingAPathIsItsMount) {
    const QByteArray mounts = table({"/", "/mnt/data", "/mnt/data2", "/media/me/My\\040Drive", "/home"});
    struct Case {
        const char *path;
        const char *mount;
    };
    const Case cases[] = {
        {"/mnt/data", "/mnt/data"},
        {"/mnt/data/Notes/", "/mnt/data"},
        {"/mnt/data2/Notes", "/mnt/data2"}, // a sibling with a longer name is not a parent
        {"/mnt/database", "/"},
        {"/media/me/My Drive/Knowledge", "/media/me/My Drive"}, // spaces come escaped
        {"/home/me/Knowledge", "/home"},
        {"/srv", "/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mountPointHolding(QString::fromUtf8(c.path), mounts), std::optional(QString::fromUtf8(c.mount)))
            << c.path;
    EXPECT_FALSE(mountPointHolding(QStringLiteral("/srv"), QByteArray()));
    EXPECT_TRUE(isMountPoint(QStringLiteral("/media/me/My Drive"), mounts));
    EXPECT_FALSE(isMountPoint(QStringLiteral("/media/me"), mounts));
}

// A folder whose notes were found on a mount of their own, then that mount gone.
TEST(FolderMount, AnEmptyFolderWhoseMountIsGoneIsToldApart) {
    QTemporaryDir temp;
    const QString folder = QDir(temp.path()).canonicalPath() + QStringLiteral("/Drive");
    QDir().mkpath(folder);
    const QByteArray mounted = table({"/", qPrintable(folder)});
    const QByteArray unmounted = table({"/"});
    KnownFolderMount known(temp.filePath(QStringLiteral("known-mount")));

    // Never seen with notes: an empty folder is a new knowledge base.
    EXPECT_FALSE(known.afterScan(folder, false, unmounted));
    EXPECT_FALSE(known.afterScan(folder, true, mounted));
    struct Step {
        const char *what;
        bool foundNotes;
        QByteArray mounts;
        std::optional<QString> gone;
    };
    const Step steps[] = {
        {"the drive unplugged", false, unmounted, folder},
        {"still unplugged, asked again", false, unmounted, folder},
        {"an unreadable table says nothing", false, QByteArray(), std::nullopt},
        {"back, every note deleted on it", false, mounted, std::nullopt},
        {"notes again", true, mounted, std::nullopt},
        {"the notes moved onto the folder's own disk", true, unmounted, std::nullopt},
        {"then emptied there", false, unmounted, std::nullopt},
    };
    for (const Step &s : steps) EXPECT_EQ(known.afterScan(folder, s.foundNotes, s.mounts), s.gone) << s.what;

    // The record is the folder's: another folder on the same root mount says nothing.
    const QString other = QDir(temp.path()).canonicalPath() + QStringLiteral("/Other");
    QDir().mkpath(other);
    EXPECT_FALSE(known.afterScan(folder, true, mounted));
    EXPECT_FALSE(known.afterScan(other, false, unmounted));
    // A damaged record is as none.
    QFile damaged(temp.filePath(QStringLiteral("known-mount")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{not json");
    damaged.close();
    EXPECT_FALSE(known.afterScan(folder, false, unmounted));
}

} // namespace
