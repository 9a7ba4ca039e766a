// The user's sticker folder: what the scan lists and in which order, titles
// from file names, imports named by the picture's pixels and reused, the
// limit of 64, and removal through the Trash.
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/overlays/video_sticker_library.h"
#include "recording/project/recording_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace tessaron;

namespace {

QImage picture(int seed, QSize size = {40, 30}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(seed % 256, (seed * 7) % 256, (seed * 13) % 256));
    return image;
}

void writePng(const QString &path, int seed, int age) {
    picture(seed).save(path, "PNG");
    const time_t when = time(nullptr) - age;
    struct utimbuf times {
        when, when
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

TEST(VideoStickerLibrary, ScansPngFilesNewestFirstWithTitlesFromTheirNames) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/Tovik/VideoStickers";
    VideoStickerLibrary missing(root);
    EXPECT_TRUE(missing.assets().empty());
    EXPECT_FALSE(QFileInfo::exists(root));

    QDir().mkpath(root);
    const QString id(64, QLatin1Char('a'));
    writePng(root + "/A.PNG", 1, 50);
    writePng(root + "/b.png", 2, 40);
    writePng(root + "/" + id + "--Arrow.png", 3, 30);
    writePng(root + "/" + id + "--a--b.png", 4, 20);
    writePng(root + "/" + id + "--.png", 5, 10);
    writePng(root + "/c.jpg", 6, 0);
    writePng(root + "/.d.png", 7, 0);
    QDir().mkpath(root + "/folder.png");
    QFile::link(root + "/b.png", root + "/e.png");
    QFile broken(root + "/broken.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    VideoStickerLibrary library(root);
    QStringList titles;
    for (const auto &a : library.assets()) titles << a.title;
    EXPECT_EQ(titles, (QStringList{"", "a--b", "Arrow", "b", "A"}));
    EXPECT_TRUE(library.error().isEmpty());

    // A linked folder is refused.
    QFile::link(root, dir.path() + "/linked");
    VideoStickerLibrary linked(dir.path() + "/linked");
    EXPECT_EQ(linked.error(), L10n::video(VideoUIKey::sticker_loadError) + L10n::video(VideoUIKey::error_invalidFile));
}

TEST(VideoStickerLibrary, ListsTheSixtyFourNewest) {
    QTemporaryDir dir;
    for (int i = 0; i < 70; ++i) writePng(dir.path() + QStringLiteral("/s%1.png").arg(i), i, 1000 - i);
    VideoStickerLibrary library(dir.path());
    ASSERT_EQ(library.assets().size(), 64u);
    EXPECT_EQ(library.assets().front().title, "s69");
    EXPECT_EQ(library.assets().back().title, "s6");
}

TEST(VideoStickerLibrary, ImportsByPixelsReusesAndRemoves) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/Tovik/VideoStickers";
    VideoStickerLibrary library(root);
    const QString first = library.importImage(picture(9), "a/b\\c:d");
    const QString id = VideoStickerLibrary::identity(picture(9).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(QFileInfo(first).fileName(), id + "--a b c d.png");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(library.assets().size(), 1u);
    // The same picture again, under another title: the first file.
    EXPECT_EQ(library.importImage(picture(9), "Other"), first);
    EXPECT_EQ(QDir(root).entryList(QDir::Files).size(), 1);

    struct Case {
        QString title, expect;
    } cases[] = {{"two\nwords", "two words"},
                 {QString(60, QLatin1Char('x')), QString(48, QLatin1Char('x'))},
                 {QString(47, QLatin1Char('y')) + "  tail", QString(47, QLatin1Char('y'))},
                 {"   ", L10n::video(VideoUIKey::sticker_customName)},
                 {"", L10n::video(VideoUIKey::sticker_customName)}};
    for (const Case &c : cases)
        EXPECT_EQ(VideoStickerLibrary::cleanedTitle(c.title), c.expect) << c.title.toStdString();

    // The header counts: a 2 x 1 and a 1 x 2 picture of the same bytes differ.
    QImage wide(2, 1, QImage::Format_ARGB32_Premultiplied), tall(1, 2, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::red);
    tall.fill(Qt::red);
    EXPECT_NE(VideoStickerLibrary::identity(wide), VideoStickerLibrary::identity(tall));

    QStringList trashed;
    library.trash = [&](const QString &path) {
        trashed << path;
        QFile::remove(path);
    };
    library.remove(dir.path() + "/" + QFileInfo(first).fileName()); // same name, other folder
    EXPECT_TRUE(trashed.isEmpty());
    library.remove(first);
    EXPECT_EQ(trashed, QStringList{first});
    EXPECT_TRUE(library.assets().empty());
}

TEST(VideoStickerLibrary, SixtyFourStickersAreTheLimit) {
    QTemporaryDir dir;
    VideoStickerLibrary library(dir.path());
    QString kept;
    for (int i = 0; i < 64; ++i) kept = library.importImage(picture(i + 1), QString::number(i));
    ASSERT_EQ(library.assets().size(), 64u);
    try {
        library.importImage(picture(200), "new");
        ADD_FAILURE() << "no limit";
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.text(), L10n::video(VideoUIKey::sticker_limit));
    }
    EXPECT_EQ(library.importImage(picture(64), "again"), kept);
}
