#include "core/hashing.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_image_blobs.h"
#include "notes_test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {

struct Attachment {
    QString title;
    QByteArray png;
    std::optional<QString> blobHash;
};

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "image";

ContentDraftError::Case draftFailure(const std::function<void()> &f) {
    try {
        f();
    } catch (const ContentDraftError &e) {
        return e.errorCase();
    }
    return ContentDraftError::Case(0);
}

void setModified(const QString &path, time_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(::utime(path.toUtf8().constData(), &times), 0);
}

} // namespace

TEST(KnowledgeImageBlobs, WriteReadAndRefuse) {
    QTemporaryDir dir;
    const KnowledgeImageBlobs blobs(dir.path());
    EXPECT_TRUE(blobs.write(std::optional<QList<Attachment>>(QList<Attachment>{}))->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("images")));

    const auto written = blobs.write(std::optional<QList<Attachment>>({{"a", png, {}}, {"b", png, {}}}));
    ASSERT_TRUE(written);
    const QString hash = core::sha256Hex(png);
    EXPECT_EQ(written->at(0).blobHash, hash);
    EXPECT_EQ(written->at(1).blobHash, hash);
    EXPECT_TRUE(written->at(0).png.isEmpty());
    EXPECT_EQ(QDir(dir.filePath("images")).entryList(QDir::Files | QDir::Hidden), QStringList{hash + ".png"});
    struct stat st {};
    ASSERT_EQ(::stat(dir.filePath("images").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(blobs.write(std::optional<QList<Attachment>>({{"again", png, {}}}))); // same bytes: fine

    QHash<QString, QByteArray> cache;
    const auto back = blobs.read(written, cache);
    EXPECT_EQ(back->at(1).png, png);
    EXPECT_FALSE(back->at(1).blobHash);
    EXPECT_EQ(cache.size(), 1);

    QHash<QString, QByteArray> fresh;
    for (const QString &bad : {hash.toUpper(), QString("zz")})
        EXPECT_EQ(draftFailure([&] {
                      blobs.read(std::optional<QList<Attachment>>({{"x", {}, bad}}), fresh);
                  }),
                  ContentDraftError::corrupt);
    put(dir.filePath("images/" + hash + ".png"), png + "changed");
    EXPECT_EQ(draftFailure([&] { blobs.read(written, fresh); }), ContentDraftError::corrupt);
    EXPECT_EQ(draftFailure([&] {
                  blobs.write(std::optional<QList<Attachment>>({{"a", png, {}}}));
              }),
              ContentDraftError::corrupt);
    for (const Attachment &bad : {Attachment{QString(81, u't'), png, {}}, Attachment{"t", "not a png", {}},
                                  Attachment{"t", png + QByteArray(2'000'000, 'x'), {}}})
        EXPECT_EQ(draftFailure([&] { blobs.write(std::optional<QList<Attachment>>({bad})); }),
                  ContentDraftError::invalid);
}

TEST(KnowledgeImageBlobs, CollectsOnlyOldUnreferencedBlobs) {
    QTemporaryDir dir;
    const KnowledgeImageBlobs blobs(dir.path());
    EXPECT_EQ(blobs.collectUnused({}, QDateTime::currentDateTimeUtc()), 0); // no images folder yet
    const QString images = dir.filePath("images");
    const QString kept(64, u'a'), old(64, u'b'), atCutoff(64, u'c');
    const time_t cutoff = 1'700'000'000;
    for (const QString &name :
         {kept + ".png", old + ".png", atCutoff + ".png", QString(64, u'd') + ".PNG", QString("notahash.png")}) {
        put(images + "/" + name, "x");
        setModified(images + "/" + name, cutoff - 1);
    }
    setModified(images + "/" + atCutoff + ".png", cutoff);
    ASSERT_EQ(::symlink("/etc/hostname", (images + "/" + QString(64, u'e') + ".png").toUtf8().constData()), 0);
    EXPECT_EQ(blobs.collectUnused({kept}, QDateTime::fromSecsSinceEpoch(cutoff, Qt::UTC)), 1);
    EXPECT_EQ(get(images + "/" + old + ".png"), "<missing>");
    EXPECT_EQ(QDir(images).entryList(QDir::Files | QDir::System).size(), 5);
}
