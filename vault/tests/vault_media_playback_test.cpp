#include "platform/media_playback.h"
#include "vault/media/vault_media_playback.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <functional>

using namespace tessaron::vault;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");

bool waitFor(const std::function<bool()> &done) {
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Two seconds of 64×48 raw video at 10 frames a second (YUV4MPEG2). FFmpeg
// recognises it by its content, whatever extension the vault keeps.
QByteArray rawVideo() {
    const int w = 64, h = 48, frames = 20;
    QByteArray out = QByteArrayLiteral("YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C420jpeg\n");
    for (int f = 0; f < frames; ++f) {
        out += QByteArrayLiteral("FRAME\n");
        for (int i = 0; i < w * h; ++i) out += char((f * 12 + i) & 0xff);
        out += QByteArray(w * h / 2, char(128));
    }
    return out;
}

QString writeFile(const QTemporaryDir &tmp, const QString &name, const QByteArray &bytes) {
    QFile f(tmp.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

} // namespace

TEST(VaultMediaPlayback, MoviesAndSoundsAreMediaByTheirExtension) {
    struct Case {
        const char *extension;
        bool media;
    } const cases[] = {{"mp4", true}, {"mov", true},  {"mkv", true},  {"mp3", true},
                       {"wav", true}, {"pdf", false}, {"txt", false}, {"", false}};
    for (const Case &c : cases) {
        VaultRecord r;
        r.file = VaultFileMetadata(QString::fromLatin1(c.extension));
        EXPECT_EQ(VaultMediaPlayback::isMedia(r), c.media) << c.extension;
    }
    EXPECT_FALSE(VaultMediaPlayback::isMedia(VaultRecord{})); // an image
    const QUuid id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(VaultMediaPlayback::mediaUrl(id).toString(),
              QStringLiteral("tovik-vault-media://local/0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

// A video stored in the vault plays in memory: frames arrive, no file other
// than the vault's own appears, and stop() ends the playback for good.
TEST(VaultMediaPlayback, PlaysAVaultVideoInMemoryAndStops) {
    QTemporaryDir tmp;
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    const QUuid s = store->create(kPassword);
    const QString source = writeFile(tmp, QStringLiteral("clip.mp4"), rawVideo());
    const VaultRecord r = store->addFile(VaultFileSource(source), "clip", "mp4", s);
    ASSERT_TRUE(QFile::remove(source));
    QStringList before;
    for (QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        before << it.next();

    VaultMediaPlayback playback(r, store, s);
    ASSERT_TRUE(playback.error().isEmpty());
    QVideoSink sink;
    int frames = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame &f) {
        if (f.isValid()) ++frames;
    });
    playback.player()->setVideoOutput(&sink);
    EXPECT_FALSE(playback.playing()); // nothing starts by itself
    ASSERT_TRUE(waitFor([&] {
        return playback.player()->status() == tessaron::platform::MediaPlayer::Status::loaded ||
               !playback.error().isEmpty();
    }));
    ASSERT_TRUE(playback.error().isEmpty());
    EXPECT_EQ(playback.player()->duration(), 2000);
    EXPECT_TRUE(playback.player()->hasVideo());

    playback.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return playback.playing(); }));
    ASSERT_TRUE(waitFor([&] { return frames >= 3; }));
    QStringList after;
    for (QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        after << it.next();
    EXPECT_EQ(after, before);

    playback.stop();
    EXPECT_FALSE(playback.active());
    EXPECT_FALSE(playback.playing());
    EXPECT_EQ(playback.player()->status(), tessaron::platform::MediaPlayer::Status::none);
    playback.togglePlayback();
    EXPECT_EQ(playback.player()->state(), tessaron::platform::MediaPlayer::State::stopped);
}

// After a lock the old capability opens nothing: the player reports that the
// item cannot be played instead of hanging or showing stale bytes.
TEST(VaultMediaPlayback, ALockedVaultCannotBePlayed) {
    QTemporaryDir tmp;
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    const QUuid s = store->create(kPassword);
    const VaultRecord r =
        store->addFile(VaultFileSource(writeFile(tmp, QStringLiteral("clip.mp4"), rawVideo())), "clip", "mp4", s);
    store->lock();
    VaultMediaPlayback playback(r, store, s);
    ASSERT_TRUE(waitFor([&] { return !playback.error().isEmpty(); }));

    if (!tessaron::platform::mediaPlayback()->hasSoundOutput()) {
        // Nothing to play a sound to: said at once.
        VaultRecord sound = r;
        sound.file = VaultFileMetadata(QStringLiteral("wav"));
        EXPECT_FALSE(VaultMediaPlayback(sound, store, s).error().isEmpty());
    }
}

// The session owns at most one playback: made for a selected video, dropped
// on another selection and on a lock.
TEST(VaultMediaPlayback, TheSessionDropsThePlaybackOnSelectionAndLock) {
    QTemporaryDir tmp;
    PrivateVaultSession session(std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false);
    session.setPageVisible(true);
    ASSERT_TRUE(waitFor([&] { return !session.checking(); }));
    session.authenticate(kPassword, true);
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_TRUE(session.unlocked());
    ASSERT_TRUE(session.importFiles({writeFile(tmp, QStringLiteral("clip.mp4"), rawVideo()),
                                     writeFile(tmp, QStringLiteral("notes.txt"), "private")}));
    ASSERT_TRUE(waitFor([&] { return !session.busy(); }));
    ASSERT_EQ(session.records().size(), 2);
    const VaultRecord clip =
        session.records()[0].file->fileExtension == QStringLiteral("mp4") ? session.records()[0] : session.records()[1];
    const VaultRecord notes = session.records()[0].id == clip.id ? session.records()[1] : session.records()[0];

    session.select(clip.id);
    ASSERT_NE(session.media(), nullptr);
    EXPECT_EQ(session.media()->record().id, clip.id);
    session.select(notes.id);
    EXPECT_EQ(session.media(), nullptr);
    session.select(clip.id);
    ASSERT_NE(session.media(), nullptr);
    session.lock();
    EXPECT_EQ(session.media(), nullptr);
}
