#include "core/files.h"
#include "core/json_coding.h"
#include "library/store/library_store.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <string_view>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QByteArray fixture(const char *name) {
    QFile file(QStringLiteral(TESSARON_SOURCE_DIR "/library/tests/data/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QDateTime utc(const char *text) {
    return *LibraryIndex::parseDate(QString::fromLatin1(text));
}

// The two entries the index fixture holds.
LibraryEntries fixtureEntries() {
    LibraryEntry full;
    full.id = QUuid(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    full.file = QStringLiteral("0E0C0F55-2B2D-4A7E-9D48-1B1C8E5A4F11.png");
    full.thumb = QStringLiteral("0E0C0F55-2B2D-4A7E-9D48-1B1C8E5A4F11@240.png");
    full.createdAt = utc("2026-12-16T22:01:42Z");
    full.width = 100;
    full.height = 50;
    full.ocr = QStringLiteral("a/b \"c\"\n识别");
    full.tags = {QStringLiteral("x"), QStringLiteral("y")};
    full.hash = QStringLiteral("F0F");
    full.pinCount = 2;
    full.digest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    full.favorite = false;
    full.processing = LibraryProcessing::recognizing;
    full.tagProcessing = LibraryTagStatus::running;
    full.deletedAt = utc("2026-12-17T01:00:00Z");
    full.knowledgeID = QUuid(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    full.title = QStringLiteral("T");
    full.titleOrigin = LibraryTitleOrigin::user;
    full.ocrOriginal = QStringLiteral("a/b\nwm");
    full.ocrCleaned = QStringLiteral("a/b");
    full.ocrWatermarkLines = QStringList{QStringLiteral("wm")};
    full.ocrWatermarkFiltering = true;
    full.vaultTransferID = QUuid(QStringLiteral("FFFFFFFF-0000-1111-2222-333333333333"));
    full.vaultOriginID = QUuid(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
    LibraryEntry minimal;
    minimal.id = QUuid(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    minimal.file = QStringLiteral("A.png");
    minimal.thumb = QStringLiteral("A@240.png");
    minimal.createdAt = utc("2026-01-02T03:04:05Z");
    minimal.width = 1;
    minimal.height = 1;
    minimal.hash = QStringLiteral("0");
    return {full, minimal};
}

QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A picture that differs per seed, so digests differ.
QImage picture(int seed, int w = 64, int h = 48) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(seed % w, 0, 5, h, QColor::fromHsv((seed * 37) % 360, 200, 200));
    p.drawText(4, h / 2, QString::number(seed));
    return image;
}

mode_t modeOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class LibraryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::make_unique<QTemporaryDir>(tessaron::testing::testHome() + QStringLiteral("/lib-XXXXXX"));
        dir = root->path() + QStringLiteral("/Corvane/library");
    }
    QString file(const QString &name) const { return dir + QLatin1Char('/') + name; }
    bool exists(const QString &name) const { return QFileInfo::exists(file(name)); }
    void writeFile(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(dir);
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString &name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList corruptCopies() const {
        return QDir(dir).entryList({QStringLiteral("index-corrupt-*.json")}, QDir::Files);
    }

    std::unique_ptr<QTemporaryDir> root;
    QString dir;
};

} // namespace

TEST(LibraryIndexTest, WritesTheFixtureBytesAndReadsThemBack) {
    const QByteArray bytes = fixture("index_fixture.json");
    EXPECT_EQ(LibraryIndex::encode(fixtureEntries()), bytes);
    EXPECT_EQ(LibraryIndex::decode(bytes), fixtureEntries());
    EXPECT_EQ(LibraryIndex::encode({}), QByteArray("[]"));
}

TEST(LibraryIndexTest, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored) {
    const QByteArray bytes = R"([{"createdAt":"2026-01-02T03:04:05Z","file":"A.png","hash":"0","height":1,)"
                             R"("id":"00000000-0000-0000-0000-000000000001","ocr":"","pinCount":1,"tags":[],)"
                             R"("thumb":"A@240.png","width":1,"favorite":null,"extra":{"x":1}}])";
    const LibraryEntries entries = LibraryIndex::decode(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].favorite.has_value());
    EXPECT_EQ(LibraryIndex::encode(entries), LibraryIndex::encode({fixtureEntries()[1]}));
}

TEST(LibraryIndexTest, OneBadElementMakesTheWholeFileUnreadable) {
    const QString good = QString::fromUtf8(fixture("index_fixture.json"));
    const std::vector<std::pair<QString, QString>> edits = {
        {QStringLiteral(",\"pinCount\":1"), QString()},                                   // required key missing
        {QStringLiteral("\"running\""), QStringLiteral("\"busy\"")},                      // unknown tag status
        {QStringLiteral("03:04:05Z"), QStringLiteral("03:04:05.250Z")},                   // fractional seconds
        {QStringLiteral("2026-01-02T03:04:05Z"), QStringLiteral("2026-01-02 03:04:05")},  // not ISO 8601
        {QStringLiteral("\"width\":1}"), QStringLiteral("\"width\":\"1\"}")},             // wrong type
        {QStringLiteral("\"width\":1}"), QStringLiteral("\"width\":1.5}")},               // not an integer
        {QStringLiteral("00000000-0000-0000-0000-000000000001"), QStringLiteral("nope")}, // bad UUID
        {QStringLiteral("[{"), QStringLiteral("{\"a\":[{")},                              // not an array
    };
    for (const auto &[from, to] : edits) {
        QString text = good;
        ASSERT_TRUE(text.contains(from)) << from.toStdString();
        text.replace(text.lastIndexOf(from), from.size(), to);
        EXPECT_THROW(LibraryIndex::decode(text.toUtf8()), core::JsonError) << from.toStdString();
    }
}

TEST(LibraryIndexTest, DatesAreWholeSecondsInUtc) {
    const QDateTime date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    EXPECT_EQ(LibraryIndex::formatDate(date), QStringLiteral("2026-03-04T05:06:07Z"));
    EXPECT_EQ(LibraryIndex::parseDate(QStringLiteral("2026-03-04T07:06:07+02:00")),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_FALSE(LibraryIndex::parseDate(QStringLiteral("2026-02-30T00:00:00Z")));
}

TEST(LibraryEntryTest, DerivedTitles) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("## Meeting notes ##\nbody"), QStringLiteral("Meeting notes")},
        {QStringLiteral("https://example.com/x\nRelease plan"), QStringLiteral("Release plan")},
        {QStringLiteral("2026-12-16 22:01"), std::nullopt},
        {QStringLiteral("abc\nabcd"), QStringLiteral("abcd")},
        {QString(200, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {QStringLiteral("name | value | unit\nname|value"), QStringLiteral("name|value")},
        {QStringLiteral("at com.x.Main(Main.java)\nFile \"x.py\"\n/usr/bin\nreal line"), QStringLiteral("real line")},
        {QStringLiteral("mail me: someone@example.com\n  Quarterly   report  "), QStringLiteral("Quarterly report")},
        {QStringLiteral("\r\n\r\n\u2028> quoted text"), QStringLiteral("quoted text")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(LibraryEntry::derivedTitle(text), expected) << text.toStdString();

    QString thirtyOne;
    for (int i = 0; i < 30; ++i) thirtyOne += QStringLiteral("12\n");
    EXPECT_FALSE(LibraryEntry::derivedTitle(thirtyOne + QStringLiteral("Usable line")));
}

TEST(LibraryEntryTest, TitleRulesAndDerivedProperties) {
    LibraryEntry e = fixtureEntries()[1];
    e.title = QString();
    EXPECT_FALSE(e.displayTitle().isEmpty());
    e.title = QStringLiteral(" ");
    EXPECT_EQ(e.displayTitle(), QStringLiteral(" "));

    e.title = QStringLiteral("Generated");
    e.titleOrigin = LibraryTitleOrigin::defaultOrigin;
    e.ocr = QStringLiteral("12:00\nFirst real line");
    e.applyDerivedTitle();
    EXPECT_EQ(e.title, QStringLiteral("First real line"));
    EXPECT_EQ(e.titleOrigin, LibraryTitleOrigin::ocr);
    e.setUserTitle(QStringLiteral("  Quarterly   report \n"));
    EXPECT_EQ(e.title, QStringLiteral("Quarterly report"));
    EXPECT_EQ(e.titleOrigin, LibraryTitleOrigin::user);
    e.ocr = QStringLiteral("Another text");
    e.applyDerivedTitle();
    EXPECT_EQ(e.title, QStringLiteral("Quarterly report"));
    e.setUserTitle(QStringLiteral("   "));
    EXPECT_EQ(e.title, QStringLiteral("Quarterly report"));

    e.processing = LibraryProcessing::recognizing;
    e.tagProcessing = LibraryTagStatus::failed;
    EXPECT_TRUE(e.isWaitingForRecognition());
    EXPECT_FALSE(e.canRetryTags());
    e.processing = LibraryProcessing::completed;
    EXPECT_TRUE(e.canRetryTags());
    e.tagProcessing = LibraryTagStatus::complete;
    EXPECT_TRUE(e.tagStatusText().has_value());
    e.processing = QStringLiteral("custom");
    EXPECT_EQ(e.statusText(), QStringLiteral("custom"));

    e.ocrOriginal = QStringLiteral("a\nwm");
    e.ocrCleaned = QStringLiteral("a");
    e.ocrWatermarkLines = QStringList{QStringLiteral("wm")};
    e.ocr = *e.ocrCleaned;
    EXPECT_TRUE(e.hasFilteredWatermarkLines());
    e.ocr = *e.ocrOriginal;
    EXPECT_FALSE(e.hasFilteredWatermarkLines());
}

TEST(LibraryImageTest, DifferenceHashAndThumbnailSizes) {
    EXPECT_EQ(differenceHash(solid(1, 1, Qt::red)), QStringLiteral("0"));
    EXPECT_EQ(differenceHash(solid(300, 200, Qt::blue)), QStringLiteral("0"));
    QImage gradient(900, 400, QImage::Format_RGB32);
    for (int x = 0; x < gradient.width(); ++x)
        for (int y = 0; y < gradient.height(); ++y) {
            const int v = 255 - x * 255 / (gradient.width() - 1);
            gradient.setPixel(x, y, qRgb(v, v, v));
        }
    EXPECT_EQ(differenceHash(gradient), QStringLiteral("FFFFFFFFFFFFFFFF"));
    EXPECT_EQ(differenceHash(gradient.mirrored(true, false)), QStringLiteral("0"));

    EXPECT_EQ(libraryThumbnailSize({100, 50}), QSize(100, 50));
    EXPECT_EQ(libraryThumbnailSize({4000, 1000}), QSize(240, 60));
    EXPECT_EQ(libraryThumbnailSize({1000, 4000}), QSize(60, 240));
    const QImage decoded = QImage::fromData(encodeLibraryPNG(picture(3)));
    EXPECT_EQ(decoded.size(), QSize(64, 48));
}

TEST_F(LibraryStoreTest, AddsImagesPrivatelyAndMergesDuplicates) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    EXPECT_FALSE(store.loadIndex());
    EXPECT_FALSE(exists(QStringLiteral("index.json")));

    const LibraryEntry first = store.addImage(picture(1, 4000, 1000));
    EXPECT_TRUE(exists(QStringLiteral("index.json")));
    EXPECT_FALSE(exists(QStringLiteral("index.backup.json")));
    EXPECT_EQ(modeOf(dir), 0700u);
    for (const QString &name : {QStringLiteral("index.json"), first.file, first.thumb})
        EXPECT_EQ(modeOf(file(name)), 0600u) << name.toStdString();
    EXPECT_EQ(QImage(file(first.thumb)).size(), QSize(240, 60));
    EXPECT_TRUE(first.file.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(first.thumb, first.file.chopped(4) + QStringLiteral("@240.png"));
    EXPECT_EQ(first.titleOrigin, LibraryTitleOrigin::defaultOrigin);
    EXPECT_EQ(first.digest->size(), 64);
    EXPECT_EQ(store.items(), LibraryIndex::decode(read(QStringLiteral("index.json"))));

    const LibraryEntry other = store.addImage(picture(2));
    const LibraryEntry again = store.addImage(picture(1, 4000, 1000), std::nullopt,
                                              LibraryArchiveMetadata{QString(), QStringLiteral("text"), {}});
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.pinCount, 2);
    EXPECT_EQ(again.title, QString());
    EXPECT_EQ(again.titleOrigin, LibraryTitleOrigin::manual);
    EXPECT_EQ(again.ocrOriginal, QStringLiteral("text"));
    ASSERT_EQ(store.items().size(), 2u);
    EXPECT_EQ(store.items()[0].id, first.id);
    EXPECT_EQ(store.items()[1].id, other.id);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.png")}).size(), 4);
    EXPECT_EQ(LibraryIndex::decode(read(QStringLiteral("index.backup.json"))).size(), 2u);

    // A deleted twin is no duplicate.
    store.moveToRecentlyDeleted({first.id});
    const LibraryEntry fresh = store.addImage(picture(1, 4000, 1000));
    EXPECT_NE(fresh.id, first.id);
    EXPECT_EQ(store.deletedSnapshot().size(), 1u);

    // Every add reads back the same from a new store.
    LibraryStore reread(dir, tessaron::testing::testOcr());
    reread.loadIndex();
    EXPECT_EQ(reread.items(), store.items());
}

TEST_F(LibraryStoreTest, VaultItemsComeBackOnceAndRefuseChangedContent) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    const QUuid vaultItem = QUuid::createUuid();
    const LibraryEntry entry = store.addImage(picture(5), vaultItem);
    EXPECT_EQ(entry.vaultOriginID, vaultItem);
    EXPECT_EQ(store.addImage(picture(5), vaultItem), entry);
    EXPECT_EQ(store.items().size(), 1u);
    try {
        store.addImage(picture(6), vaultItem);
        FAIL() << "changed content accepted";
    } catch (const LibraryVaultTransferError &error) {
        EXPECT_EQ(error.kind(), LibraryVaultTransferError::sourceChanged);
    }
}

TEST_F(LibraryStoreTest, RecoversFromTheBackupAndKeepsTheDamagedIndexAside) {
    const QByteArray good = fixture("index_fixture.json");
    struct Case {
        const char *name;
        std::optional<QByteArray> index;
        std::optional<QByteArray> backup;
        bool loads;
        bool recovered;
        int corruptCopies;
    };
    const std::vector<Case> cases = {
        {"damaged index, good backup", QByteArray("[{\"broken"), good, true, true, 1},
        {"missing index, good backup", std::nullopt, good, true, true, 0},
        {"damaged index, no backup", QByteArray("[{\"broken"), std::nullopt, false, false, 0},
        {"damaged index, damaged backup", QByteArray("[1]"), QByteArray("{}"), false, false, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.index) writeFile(QStringLiteral("index.json"), *c.index);
        if (c.backup) writeFile(QStringLiteral("index.backup.json"), *c.backup);
        LibraryStore store(dir, tessaron::testing::testOcr());
        if (c.loads) {
            EXPECT_EQ(store.loadIndex(), c.recovered) << c.name;
            EXPECT_EQ(read(QStringLiteral("index.json")), good) << c.name;
            EXPECT_EQ(store.items(), fixtureEntries()) << c.name;
        } else {
            EXPECT_ANY_THROW(store.loadIndex()) << c.name;
            EXPECT_ANY_THROW(store.setFavorite(true, {})) << c.name; // still not loaded
            EXPECT_EQ(read(QStringLiteral("index.json")), *c.index) << c.name;
        }
        const QStringList copies = corruptCopies();
        EXPECT_EQ(copies.size(), c.corruptCopies) << c.name;
        if (!copies.isEmpty()) {
            EXPECT_EQ(read(copies[0]), *c.index);
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^index-corrupt-[0-9A-F-]{36}\\.json$")).match(copies[0]).hasMatch());
        }
    }
}

TEST_F(LibraryStoreTest, ADamagedIndexIsRebuiltFromThePicturesOnDisk) {
    std::vector<LibraryEntry> added;
    {
        LibraryStore store(dir, tessaron::testing::testOcr());
        store.loadIndex();
        for (int seed = 1; seed <= 3; ++seed) added.push_back(store.addImage(picture(seed, 600, 300)));
    }
    // Dated apart by their files, the second the newest; the third lost its thumbnail.
    const qint64 base = 1'700'000'000;
    for (size_t i = 0; i < added.size(); ++i) {
        const struct timespec times[2] = {{base, 0}, {base + (i == 1 ? 500 : qint64(i) * 10), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file(added[i].file)).constData(), times, 0), 0);
    }
    ASSERT_TRUE(QFile::remove(file(added[2].thumb)));
    writeFile(QStringLiteral("index.json"), read(QStringLiteral("index.json")).left(40)); // truncated
    writeFile(QStringLiteral("index.backup.json"), QByteArray("[{"));
    writeFile(QStringLiteral("0A0A0A0A-0000-0000-0000-000000000000.png"), QByteArray("not a picture"));
    writeFile(QStringLiteral("notes.png"), QByteArray("x"));

    LibraryStore store(dir, tessaron::testing::testOcr());
    EXPECT_ANY_THROW(store.loadIndex());
    const LibraryEntries rebuilt = store.rebuildIndexFromImages();
    ASSERT_EQ(rebuilt.size(), 3u);
    const std::vector<size_t> newestFirst = {1, 2, 0};
    for (size_t i = 0; i < rebuilt.size(); ++i) {
        const LibraryEntry &was = added[newestFirst[i]];
        EXPECT_EQ(rebuilt[i].file, was.file);
        EXPECT_EQ(rebuilt[i].thumb, was.thumb);
        EXPECT_EQ(rebuilt[i].digest, was.digest);
        EXPECT_EQ(rebuilt[i].hash, was.hash);
        EXPECT_EQ(QSize(rebuilt[i].width, rebuilt[i].height), QSize(600, 300));
        EXPECT_FALSE(rebuilt[i].deletedAt);
    }
    EXPECT_EQ(rebuilt[0].createdAt, QDateTime::fromSecsSinceEpoch(base + 500, Qt::UTC));
    EXPECT_EQ(QImage(file(added[2].thumb)).size(), QSize(240, 120));
    EXPECT_EQ(corruptCopies().size(), 2); // index and backup, kept as they were
    EXPECT_TRUE(exists(QStringLiteral("0A0A0A0A-0000-0000-0000-000000000000.png")));
    EXPECT_NO_THROW(store.setFavorite(true, {rebuilt[0].id})); // loaded

    LibraryStore reread(dir, tessaron::testing::testOcr());
    EXPECT_FALSE(reread.loadIndex());
    EXPECT_EQ(reread.items(), store.items());
}

TEST_F(LibraryStoreTest, DeleteRestoreAndRemoveForGood) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    const LibraryEntry a = store.addImage(picture(10));
    const LibraryEntry b = store.addImage(picture(11));
    store.markRecognizing(a.id);
    store.moveToRecentlyDeleted({a.id, b.id});
    EXPECT_TRUE(store.visibleSnapshot().empty());
    ASSERT_EQ(store.deletedSnapshot().size(), 2u);
    EXPECT_EQ(read(QStringLiteral("index.backup.json")), read(QStringLiteral("index.json")));
    const LibraryEntries deleted = store.deletedSnapshot();
    std::map<QUuid, QDateTime> expected;
    for (const LibraryEntry &e : deleted) expected[e.id] = *e.deletedAt;

    // Operations on deleted entries change nothing and report nothing.
    store.setFavorite(true, {a.id});
    store.markRecognizing(b.id);
    EXPECT_EQ(store.deletedSnapshot(), deleted);

    // A stale expectation or a missing image restores nothing.
    std::map<QUuid, QDateTime> stale = expected;
    stale[a.id] = stale[a.id].addSecs(-5);
    EXPECT_THROW(store.restoreDeleted({a.id, b.id}, stale), LibraryFileError);
    QFile::rename(file(b.file), file(b.file) + QStringLiteral(".moved"));
    EXPECT_THROW(store.restoreDeleted({a.id, b.id}, expected), LibraryFileError);
    EXPECT_EQ(store.deletedSnapshot().size(), 2u);
    QFile::rename(file(b.file) + QStringLiteral(".moved"), file(b.file));

    store.restoreDeleted({a.id, b.id}, expected);
    ASSERT_EQ(store.visibleSnapshot().size(), 2u);
    EXPECT_EQ(store.visibleEntry(a.id)->processing, LibraryProcessing::paused);

    // Removing a visible entry for good does nothing; a deleted one goes with its files.
    const QByteArray before = read(QStringLiteral("index.json"));
    store.removePermanently({a.id});
    EXPECT_EQ(read(QStringLiteral("index.json")), before);
    store.moveToRecentlyDeleted({a.id});
    store.removePermanently({a.id});
    EXPECT_EQ(store.items().size(), 1u);
    EXPECT_FALSE(exists(a.file));
    EXPECT_FALSE(exists(a.thumb));
    EXPECT_EQ(read(QStringLiteral("index.backup.json")), read(QStringLiteral("index.json")));
}

TEST_F(LibraryStoreTest, FilesThatCouldNotBeRemovedAreRemovedAtTheNextLoad) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    const LibraryEntry a = store.addImage(picture(20));
    store.moveToRecentlyDeleted({a.id});
    // A folder standing where the thumbnail was makes its unlink fail.
    QFile::remove(file(a.thumb));
    QDir().mkpath(file(a.thumb));
    EXPECT_ANY_THROW(store.removePermanently({a.id}));
    EXPECT_TRUE(store.items().empty());
    EXPECT_FALSE(exists(a.file));
    EXPECT_TRUE(exists(LibraryStore::pendingRemovalsName()));

    QDir().rmdir(file(a.thumb));
    writeFile(a.thumb, "left behind");
    LibraryStore next(dir, tessaron::testing::testOcr());
    next.loadIndex();
    EXPECT_FALSE(exists(a.thumb));
    EXPECT_FALSE(exists(LibraryStore::pendingRemovalsName()));
}

TEST_F(LibraryStoreTest, RenameFavouriteAndInterruptedWork) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    const LibraryEntry a = store.addImage(picture(30));
    const LibraryEntry b = store.addImage(picture(31));
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("two\t\nwords"), QStringLiteral("two words")},
        {QString(200, QLatin1Char('x')), QString(120, QLatin1Char('x'))},
    };
    for (const auto &[typed, stored] : names) {
        store.renameEntry(a.id, typed);
        EXPECT_EQ(store.visibleEntry(a.id)->title, stored);
        EXPECT_EQ(store.visibleEntry(a.id)->titleOrigin, LibraryTitleOrigin::user);
    }
    EXPECT_THROW(store.renameEntry(a.id, QStringLiteral(" \n ")), LibraryFileError);
    EXPECT_THROW(store.renameEntry(QUuid::createUuid(), QStringLiteral("x")), LibraryFileError);

    store.setFavorite(false, {a.id});
    EXPECT_EQ(store.visibleEntry(a.id)->favorite, false);

    store.markRecognizing(a.id);
    store.updateEntry(b.id, [](LibraryEntry &e) {
        e.processing = LibraryProcessing::waiting;
        e.tagProcessing = LibraryTagStatus::running;
        e.vaultTransferID = QUuid::createUuid();
    });
    EXPECT_THROW(store.moveToRecentlyDeleted({b.id}), LibraryVaultTransferError);

    // Written straight to disk: entry b is marked for the vault.
    LibraryStore relaunched(dir, tessaron::testing::testOcr());
    EXPECT_EQ(relaunched.resumeInterruptedWork(true), std::vector<QUuid>{a.id});
    EXPECT_EQ(relaunched.visibleEntry(a.id)->processing, LibraryProcessing::recognizing);
    const LibraryEntries all = relaunched.items();
    const auto bNow = std::find_if(all.begin(), all.end(), [&](const LibraryEntry &e) { return e.id == b.id; });
    EXPECT_EQ(bNow->processing, LibraryProcessing::paused);
    EXPECT_EQ(bNow->tagProcessing, LibraryTagStatus::paused);
    EXPECT_TRUE(relaunched.resumeInterruptedWork(false).empty());
    EXPECT_EQ(relaunched.visibleEntry(a.id)->processing, LibraryProcessing::paused);
}

TEST_F(LibraryStoreTest, KillingTheWriterMidwayLeavesAReadableLibrary) {
    {
        LibraryStore store(dir, tessaron::testing::testOcr());
        store.addImage(picture(100)); // the folder and a first index exist
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LibraryStore store(dir, tessaron::testing::testOcr());
        for (int i = 0; i < 400; ++i) store.addImage(picture(200 + i, 400, 300));
        ::_exit(0);
    }
    // Kill the writer once it has written a few generations.
    EXPECT_TRUE(tessaron::testing::waitUntil([&] {
        LibraryStore probe(dir, tessaron::testing::testOcr());
        probe.loadIndex();
        return probe.items().size() >= 4;
    }));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    LibraryStore store(dir, tessaron::testing::testOcr());
    EXPECT_FALSE(store.loadIndex());
    EXPECT_GE(store.items().size(), 1u);
    for (const LibraryEntry &e : store.items()) {
        EXPECT_TRUE(exists(e.file)) << e.file.toStdString();
        EXPECT_TRUE(exists(e.thumb)) << e.thumb.toStdString();
    }
    EXPECT_NO_THROW(LibraryIndex::decode(read(QStringLiteral("index.backup.json"))));
}

TEST_F(LibraryStoreTest, MoveIntoTheVaultScrubsEveryIndexAndRemovesTheFiles) {
    LibraryStore store(dir, tessaron::testing::testOcr());
    const LibraryEntry keep = store.addImage(picture(40));
    LibraryEntry moving = store.addImage(picture(41));
    store.updateEntry(moving.id, [](LibraryEntry &e) { e.ocr = QStringLiteral("secret text"); });
    // A recovery copy holding the entry.
    writeFile(QStringLiteral("index-corrupt-00000000-0000-0000-0000-00000000000A.json"),
              read(QStringLiteral("index.json")));
    moving = *store.visibleEntry(moving.id);

    const QUuid transfer = QUuid::createUuid();
    EXPECT_THROW(store.moveToVault(moving, transfer, QStringLiteral("00")), LibraryVaultTransferError);
    const QString hash = LibraryStore::sha256Hex(file(moving.file));
    store.moveToVault(moving, transfer, hash);

    EXPECT_FALSE(exists(moving.file));
    EXPECT_FALSE(exists(moving.thumb));
    for (const QString &name : {QStringLiteral("index.json"), QStringLiteral("index.backup.json"),
                                QStringLiteral("index-corrupt-00000000-0000-0000-0000-00000000000A.json")}) {
        const QByteArray bytes = read(name);
        EXPECT_FALSE(bytes.contains("secret text")) << name.toStdString();
        EXPECT_FALSE(bytes.contains(core::uuidString(moving.id).toUtf8())) << name.toStdString();
        EXPECT_TRUE(bytes.contains(core::uuidString(keep.id).toUtf8())) << name.toStdString();
    }
    EXPECT_THROW(store.moveToVault(moving, transfer, std::nullopt), LibraryVaultTransferError);
}

TEST_F(LibraryStoreTest, VaultSourceChecksAndHashLimits) {
    LibraryEntry entry = fixtureEntries()[1];
    LibraryEntry other = entry;
    other.id = QUuid::createUuid();
    other.file = QStringLiteral("B.png");
    other.thumb = QStringLiteral("B@240.png");
    QDir().mkpath(dir);
    const std::vector<std::pair<QString, bool>> names = {
        {QStringLiteral("A.png"), true},  {QStringLiteral("../x.png"), false}, {QStringLiteral("a/b.png"), false},
        {QStringLiteral("x.jpg"), false}, {QStringLiteral("."), false},        {QString(), false},
        {QStringLiteral("B.png"), false}, // another entry's image
    };
    for (const auto &[name, passes] : names) {
        LibraryEntry e = entry;
        e.thumb = name;
        bool refused = false;
        try {
            LibraryStore::vaultTransferSource(e, {e, other}, dir);
        } catch (const LibraryVaultTransferError &) {
            refused = true;
        }
        EXPECT_EQ(refused, !passes) << name.toStdString();
    }
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(file(QStringLiteral("A.png"))).constData()), 0);
    EXPECT_THROW(LibraryStore::vaultTransferSource(entry, {entry}, dir), LibraryVaultTransferError);
    EXPECT_THROW(LibraryStore::sha256Hex(file(QStringLiteral("A.png"))), LibraryVaultFileError);

    writeFile(QStringLiteral("abc"), "abc");
    EXPECT_EQ(LibraryStore::sha256Hex(file(QStringLiteral("abc"))),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    for (const auto &[size, accepted] : {std::pair{33554432, true}, std::pair{33554433, false}}) {
        QFile big(file(QStringLiteral("big")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(big.resize(size));
        big.close();
        if (accepted) {
            EXPECT_EQ(LibraryStore::sha256Hex(big.fileName()).size(), 64);
        } else {
            EXPECT_THROW(LibraryStore::sha256Hex(big.fileName()), LibraryVaultFileError);
        }
    }
    LibraryStore::synchronize({file(QStringLiteral("abc"))}, dir);
    EXPECT_THROW(LibraryStore::synchronize({file(QStringLiteral("missing"))}, dir), LibraryVaultFileError);
}

// Recognition running on the global pool when the application ends hands its
// result to the library's queue; that result is handled before the
// application object is gone, never during the process's static teardown.
TEST(LibraryStoreExit, WorkHandedToTheQueueWhileClosingRunsWithTheApplication) {
    QProcess probe;
    probe.start(QStringLiteral(LIBRARY_EXIT_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "handled with the application");
}

// Recognition of an entry still running when the application ends, on a
// pool thread it lent while it waits (as the wait on the recognition helper
// does): one that ends soon after has its text written before the end; one
// that ends only when asked to stop leaves its entry interrupted, which the
// next load resumes. Either way the program ends normally and the index is
// whole.
TEST(LibraryStoreExit, RecognitionRunningAsTheApplicationEndsIsWrittenOrLeftToResume) {
    for (const char *mode : {"finishes", "stops"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir root(tessaron::testing::testHome() + QStringLiteral("/exit-XXXXXX"));
        const QString folder = root.path() + QStringLiteral("/library");
        QProcess probe;
        probe.start(QStringLiteral(LIBRARY_EXIT_PROBE), {QString::fromLatin1(mode), folder});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);

        LibraryStore reopened(folder, tessaron::testing::testOcr());
        EXPECT_FALSE(reopened.loadIndex()); // nothing to recover
        const LibraryEntries entries = reopened.items();
        ASSERT_EQ(entries.size(), 1u);
        const LibraryEntry &entry = entries.front();
        if (std::string_view(mode) == "finishes") {
            EXPECT_EQ(entry.processing, LibraryProcessing::completed);
            EXPECT_EQ(entry.ocr, QStringLiteral("Recognised as the application ended"));
        } else {
            EXPECT_TRUE(entry.isWaitingForRecognition());
            EXPECT_TRUE(entry.ocr.isEmpty());
            EXPECT_EQ(reopened.resumeInterruptedWork(true), std::vector<QUuid>{entry.id});
        }
    }
}

// A capture archived just before the application quits, its encoding still
// waiting for processors a reading holds, is written before the end.
TEST(LibraryStoreExit, ACopyWaitingForItsEncodingAsTheApplicationEndsIsWritten) {
    QTemporaryDir root(tessaron::testing::testHome() + QStringLiteral("/exit-XXXXXX"));
    const QString folder = root.path() + QStringLiteral("/library");
    QProcess probe;
    probe.start(QStringLiteral(LIBRARY_EXIT_PROBE), {QStringLiteral("archives"), folder});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);

    LibraryStore reopened(folder, tessaron::testing::testOcr());
    EXPECT_FALSE(reopened.loadIndex());
    const LibraryEntries entries = reopened.items();
    ASSERT_EQ(entries.size(), 1u);
    const QImage stored = reopened.loadImage(entries.front());
    ASSERT_EQ(stored.size(), QSize(90, 70));
    EXPECT_EQ(stored.pixel(45, 35), QColor(Qt::darkMagenta).rgb());
    EXPECT_TRUE(QFile::exists(reopened.path(entries.front().thumb)));
}

// A library folder that may not be changed (a read-only mount here) opens
// with its entries, whatever its mode, and a later write fails as a write.
TEST_F(LibraryStoreTest, AReadOnlyFolderOfAnyModeOpensForReading) {
    {
        LibraryStore store(dir, tessaron::testing::testOcr());
        store.loadIndex();
        store.addImage(picture(1));
        store.addImage(picture(2));
    }
    for (const mode_t mode : {mode_t(0755), mode_t(0555), mode_t(0700)}) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const QByteArray path = QFile::encodeName(dir);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
            int code = 0;
            try {
                LibraryStore store(dir, tessaron::testing::testOcr());
                store.loadIndex();
                if (store.items().size() != 2) code = 2;
            } catch (const std::exception &) {
                code = 3;
            }
            try {
                LibraryStore store(dir, tessaron::testing::testOcr());
                store.loadIndex();
                store.saveIndex(store.items());
                code = code ? code : 4;
            } catch (const std::exception &) {
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << std::oct << mode;
        EXPECT_EQ(modeOf(dir), mode) << "the folder itself is left as it was";
    }
}
