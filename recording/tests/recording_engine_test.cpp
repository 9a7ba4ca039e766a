// The video engine on short clips it makes itself: segments joined and cut,
// MP4 re-encoded and probed, GIF written and decoded frame by frame, the
// poster, and the cache of rendered files.
#include "core/files.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "platform/media_playback.h"
#include "recording/engine/media_support.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/project/recording_error.h"
#include "recording/tests/test_clips.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/video_editor/video_preview_player.h"
#include "tests/support/wait.h"
#include "recording/window/generated_recording_preview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gif_lib.h>

extern "C" {
#include <libavutil/cpu.h>
}
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <set>

using namespace tessaron;
using namespace tessaron::media;
using tessaron::testing::Events;
using tessaron::testing::flashesAndClicks;
using tessaron::testing::makeClip;
using tessaron::testing::makeFlashClip;
using tessaron::testing::Probe;
using tessaron::testing::probe;

namespace {

// The source frame number a decoded picture shows.
int sourceFrame(int red) {
    return int(std::lround((red - 0.0) / 4.0));
}

struct EngineFixture : ::testing::Test {
    QTemporaryDir dir;
    RecordingStore store{dir.path() + "/Recordings"};
    RecordingProject project{QUuid::createUuid(), "Clip", "Region"};

    void SetUp() override {
        project.phase = RecordingPhase::ready;
        project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 60, std::nullopt);
        QDir().mkpath(store.folder(project.id));
    }
    QString add(const QString &name, double seconds, int audioTracks, QSize size = {160, 96}) {
        makeClip(store.media(project.id, name), seconds, audioTracks, size);
        project.segments << name;
        return name;
    }
    RecordingError::Case failure(const std::function<void()> &f) {
        try {
            f();
        } catch (const RecordingError &e) {
            return e.kind();
        }
        ADD_FAILURE() << "no RecordingError";
        return RecordingError::Case::unavailable;
    }
};

} // namespace

TEST_F(EngineFixture, JoinsUsableSegmentsInOrderAndSkipsTheRest) {
    add("A.mp4", 1.0, 1);
    project.segments << "missing.mp4";
    QFile garbage(store.media(project.id, "garbage.mp4"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a video at all");
    garbage.close();
    project.segments << "garbage.mp4";
    add("D.mp4", 0.5, 0);
    add("E.mp4", 0.5, 2);

    const auto lenient = buildRecordingComposition(project, store, false, false);
    EXPECT_EQ(lenient.usedSegments, (QStringList{"A.mp4", "D.mp4", "E.mp4"}));
    EXPECT_EQ(lenient.skippedSegments, (QStringList{"missing.mp4", "garbage.mp4"}));
    EXPECT_NEAR(lenient.composition.duration(), 2.0, 0.05);
    EXPECT_EQ(lenient.composition.audioTrackCount, 2); // the second track of E adds a second position
    EXPECT_EQ(lenient.composition.renderSize(), QSize(160, 96));

    try {
        buildRecordingComposition(project, store, true, true);
        FAIL();
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.kind(), RecordingError::Case::unavailable);
        EXPECT_EQ(e.text(), L10n::video(VideoUIKey::error_incompleteSegments));
    }

    RecordingProject empty = project;
    empty.segments.clear();
    EXPECT_EQ(failure([&] { buildRecordingComposition(empty, store, false, false); }), RecordingError::Case::noVideo);
    EXPECT_EQ(failure([&] { buildRecordingComposition(empty, store, true, true); }), RecordingError::Case::noVideo);
    empty.segments = {"missing.mp4", "garbage.mp4"};
    EXPECT_EQ(failure([&] { buildRecordingComposition(empty, store, false, false); }), RecordingError::Case::noVideo);
    empty.segments = {"../A.mp4"};
    EXPECT_EQ(failure([&] { buildRecordingComposition(empty, store, false, false); }),
              RecordingError::Case::invalidFile);

    std::atomic<bool> cancelled{true};
    EXPECT_THROW(buildRecordingComposition(project, store, false, false, &cancelled), RecordingCancelled);
}

TEST_F(EngineFixture, TheEditCutsTrimsAndSpeedsUp) {
    add("A.mp4", 1.0, 1);
    add("B.mp4", 1.0, 1);
    struct Case {
        const char *name;
        std::function<void(RecordingEdit &)> edit;
        double duration;
        std::vector<CompositionPiece> pieces;
    } cases[] = {
        {"whole", [](RecordingEdit &) {}, 2.0, {{0, 0, 1}, {1, 0, 1}}},
        {"trim across the join", [](RecordingEdit &e) { e.start = 0.5, e.end = 1.5; }, 1.0, {{0, 0.5, 1}, {1, 0, 0.5}}},
        {"removed ranges",
         [](RecordingEdit &e) {
             e.removedRanges = {{0.2, 0.4}, {0.9, 1.3}};
         },
         1.4,
         {{0, 0, 0.2}, {0, 0.4, 0.9}, {1, 0.3, 1}}},
        {"speed 2", [](RecordingEdit &e) { e.speed = 2; }, 1.0, {{0, 0, 1}, {1, 0, 1}}},
    };
    for (const auto &c : cases) {
        RecordingProject edited = project;
        c.edit(edited.edit);
        const auto build = buildRecordingComposition(edited, store, true, true);
        EXPECT_NEAR(build.composition.duration(), c.duration, 0.04) << c.name;
        ASSERT_EQ(build.composition.pieces.size(), c.pieces.size()) << c.name;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(build.composition.pieces[i].segment, c.pieces[i].segment) << c.name;
            EXPECT_NEAR(build.composition.pieces[i].from, c.pieces[i].from, 0.04) << c.name;
            EXPECT_NEAR(build.composition.pieces[i].to, c.pieces[i].to, 0.04) << c.name;
        }
        EXPECT_EQ(build.composition.audioTrackCount, 1);
    }
    // A muted edit drops the sound only when the edit is applied; an edit
    // that keeps too little leaves the composition as it was.
    project.edit.muted = true;
    EXPECT_EQ(buildRecordingComposition(project, store, true, true).composition.audioTrackCount, 0);
    EXPECT_EQ(buildRecordingComposition(project, store, false, false).composition.audioTrackCount, 1);
    auto composition = buildRecordingComposition(project, store, false, false).composition;
    RecordingEdit tooShort;
    tooShort.removedRanges = {{0, 1.95}};
    EXPECT_EQ(failure([&] { applyRecordingEdit(tooShort, composition, 2.0); }), RecordingError::Case::invalidEdit);
    EXPECT_EQ(composition.pieces.size(), 2u);
}

// One reader seeks back and forth, within a group of pictures, across key
// frames, between segments and into cut pieces, and always lands on the
// frame shown at the asked time (the very pixels a reading from the start
// gives), the following frames in order after it.
TEST_F(EngineFixture, SeeksLandOnTheFrameShownThen) {
    // Two seconds at 30 frames a second with a key frame every 15 frames.
    for (const char *name : {"A.mp4", "B.mp4"}) {
        makeClip(store.media(project.id, name), 2.0, 0, {160, 96}, 30, 15);
        project.segments << name;
    }
    auto composition = buildRecordingComposition(project, store, false, false).composition;
    std::vector<QImage> frames[2];
    for (int segment = 0; segment < 2; ++segment) {
        RecordingComposition whole = composition;
        whole.pieces = {{segment, 0, 2}};
        CompositionVideoReader reader(whole);
        QImage image;
        double at = 0;
        while (reader.next(image, at)) frames[segment].push_back(image);
        ASSERT_EQ(frames[segment].size(), 60u);
    }
    // Segment A from 0 to 0.5 s and from 1 to 2 s, then B from 0.5 s to its end.
    composition.pieces = {{0, 0, 0.5}, {0, 1, 2}, {1, 0.5, 2}};
    CompositionVideoReader reader(composition);
    // Whether the next picture is frame `frame.second` of segment `frame.first`
    // ({-1, -1}: there is none).
    const auto shows = [&](std::pair<int, int> frame, double *time = nullptr) {
        QImage image;
        double at = 0;
        if (!reader.next(image, at)) return frame.first < 0;
        if (time) *time = at;
        return frame.first >= 0 && image == frames[frame.first][size_t(frame.second)];
    };
    struct Case {
        double time;
        std::pair<int, int> frame, then;
    } cases[] = {
        {0.9, {0, 42}, {0, 43}},   // the second piece: A at 1.4 s
        {1.0, {0, 45}, {0, 46}},   // a key frame
        {0.2, {0, 6}, {0, 7}},     // back into the first piece
        {0.25, {0, 7}, {0, 8}},    // a little ahead, decoded forward
        {0.48, {0, 14}, {0, 30}},  // the last frame of the first piece, then the second piece
        {0.97, {0, 44}, {0, 45}},  // the last frame before a key frame, then that key frame
        {0.2, {0, 6}, {0, 7}},     // back from there
        {0.96, {0, 43}, {0, 44}},  // two frames before a key frame
        {1.55, {1, 16}, {1, 17}},  // into segment B at 0.55 s
        {0.4, {0, 12}, {0, 13}},   // back into segment A
        {0.4, {0, 12}, {0, 13}},   // the same time again
        {2.99, {1, 59}, {-1, -1}}, // the last frame
    };
    for (const auto &c : cases) {
        reader.seek(c.time);
        double at = 0;
        EXPECT_TRUE(shows(c.frame, &at)) << c.time;
        EXPECT_LE(at, c.time + 1e-6) << c.time;
        EXPECT_TRUE(shows(c.then)) << c.time;
    }
    reader.seek(3.5);
    EXPECT_TRUE(shows({-1, -1}));
}

TEST_F(EngineFixture, ExportsAnEditedMp4ThatPlaysInStep) {
    add("A.mp4", 1.0, 1);
    add("B.mp4", 1.0, 1);
    project.edit.start = 0.5;
    project.edit.removedRanges = {{1.0, 1.5}};
    const QString mp4 = dir.path() + "/out.mp4";
    exportRecordingVideo(project, store, mp4);
    const Probe p = probe(mp4);
    EXPECT_NEAR(p.duration, 1.0, 0.1);
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 96);
    EXPECT_NEAR(p.fps, 30, 0.5);
    EXPECT_EQ(p.audioStreams, 1);
    EXPECT_EQ(p.audioCodec, "aac");
    EXPECT_EQ(p.sampleRate, 44100);
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(double(p.audioBitRate), 192000, 40000);
    ASSERT_GE(p.redByTime.size(), 28u);
    // Output 0.0 shows source 0.5 (frame 15 of A); output 0.6 shows source
    // 1.6, that is frame 18 of B, whose numbers start again at 0.
    EXPECT_NEAR(sourceFrame(p.redByTime.front().second), 15, 1);
    for (const auto &[t, red] : p.redByTime) {
        if (std::abs(t - 0.3) < 0.01) {
            EXPECT_NEAR(sourceFrame(red), 24, 1);
        }
        if (std::abs(t - 0.6) < 0.01) {
            EXPECT_NEAR(sourceFrame(red), 18, 1);
        }
    }

    // Muted and twice as fast: half the length, no sound.
    project.edit = RecordingEdit();
    project.edit.speed = 2;
    project.edit.muted = true;
    const QString fast = dir.path() + "/fast.mp4";
    exportRecordingVideo(project, store, fast);
    const Probe f = probe(fast);
    EXPECT_NEAR(f.duration, 1.0, 0.1);
    EXPECT_EQ(f.audioStreams, 0);
    ASSERT_GE(f.redByTime.size(), 28u);
    EXPECT_NEAR(sourceFrame(f.redByTime[10].second), 20, 1);

    // Settings out of range touch no file.
    project.output->quality = 5;
    const QString refused = dir.path() + "/refused.mp4";
    EXPECT_EQ(failure([&] { exportRecordingVideo(project, store, refused); }), RecordingError::Case::invalidEdit);
    EXPECT_FALSE(QFileInfo::exists(refused));
}

// Pictures above 1080p are encoded with the encoder's threads on slices of
// each picture, smaller ones with its threads on whole pictures: either way
// every frame is there, in its place.
TEST_F(EngineFixture, SmallAndLargePicturesExportEveryFrameInStep) {
    for (const QSize size : {QSize(160, 96), QSize(2560, 1440)}) {
        SCOPED_TRACE(size.width());
        project.segments.clear();
        add(QStringLiteral("S%1.mp4").arg(size.width()), 1.0, 1, size);
        const QString mp4 = dir.path() + QStringLiteral("/out%1.mp4").arg(size.width());
        exportRecordingVideo(project, store, mp4);
        const Probe p = probe(mp4);
        EXPECT_EQ(p.width, size.width());
        EXPECT_EQ(p.height, size.height());
        EXPECT_EQ(p.audioStreams, 1);
        ASSERT_GE(p.redByTime.size(), 29u);
        for (const auto &[t, red] : p.redByTime) EXPECT_NEAR(sourceFrame(red), t * 30, 1) << t;
    }
}

namespace {
// Every picture of a clip made with rounds of 60 frames, each at its time.
void expectEveryFrameInStep(const Probe &p, size_t count) {
    ASSERT_EQ(p.redByTime.size(), count);
    for (size_t i = 0; i < p.redByTime.size(); ++i) {
        const auto [t, red] = p.redByTime[i];
        const int shown = 60 * int(std::lround((p.greenByTime[i].second - 40) / 16.0)) + int(std::lround(red / 4.0));
        EXPECT_NEAR(t, i / 30.0, 1e-3);
        EXPECT_NEAR(shown, int(i), 1) << t;
    }
}

// A file on a device that is always full: every write that reaches it fails
// with ENOSPC, as on a full disk.
std::FILE *fullDeviceFile() {
    return std::fopen("/dev/full", "w+b");
}
} // namespace

// A long enough export on two processors is made in two halves at once, the
// second from a key frame of its own, and joined: every frame is there once,
// in its place, key frames stay at most two seconds apart and the sound runs
// through.
TEST_F(EngineFixture, TheHalvesOfALongExportJoinInStep) {
    av_cpu_force_count(2);
    const auto restore = qScopeGuard([] { av_cpu_force_count(0); });
    makeClip(store.media(project.id, "A.mp4"), 10.0, 1, {160, 96}, 30, 60, 60);
    project.segments << "A.mp4";
    const QString mp4 = dir.path() + "/halves.mp4";
    exportRecordingVideo(project, store, mp4);
    const Probe p = probe(mp4);
    EXPECT_NEAR(p.duration, 10.0, 0.1);
    EXPECT_EQ(p.audioStreams, 1);
    expectEveryFrameInStep(p, 300);
    // The second half starts with a key frame of its own.
    EXPECT_TRUE(
        std::any_of(p.keyFrameTimes.begin(), p.keyFrameTimes.end(), [](double t) { return std::abs(t - 5.0) < 1e-6; }));
    ASSERT_FALSE(p.keyFrameTimes.empty());
    EXPECT_EQ(p.keyFrameTimes.front(), 0);
    for (size_t i = 1; i < p.keyFrameTimes.size(); ++i)
        EXPECT_LE(p.keyFrameTimes[i] - p.keyFrameTimes[i - 1], 2.0 + 1e-6);
}

// When the file that holds the second half's packets cannot be made, fills
// while it is written or cannot be read back, the export is made by one
// encoder instead: the same complete file, not a failure.
TEST_F(EngineFixture, AHalvedExportWithoutItsPartFileIsMadeWhole) {
    av_cpu_force_count(2);
    const auto restore = qScopeGuard([] { av_cpu_force_count(0); });
    makeClip(store.media(project.id, "A.mp4"), 10.0, 1, {160, 96}, 30, 60, 60);
    project.segments << "A.mp4";
    const QString writeOnly = dir.path() + "/write-only";
    const struct {
        const char *name;
        ExportPartFile file;
    } cases[] = {
        {"cannot be made",
         [] {
             errno = ENOSPC;
             return static_cast<std::FILE *>(nullptr);
         }},
        {"its folder is full", fullDeviceFile},
        {"cannot be read back", [&] { return std::fopen(QFile::encodeName(writeOnly).constData(), "wb"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        const QString mp4 = dir.path() + "/whole.mp4";
        exportRecordingVideo(project, store, mp4, nullptr, [&] {
            ++asked;
            return c.file();
        });
        EXPECT_EQ(asked, 1); // the export was to be made in halves
        const Probe p = probe(mp4);
        EXPECT_NEAR(p.duration, 10.0, 0.1);
        EXPECT_EQ(p.audioStreams, 1);
        expectEveryFrameInStep(p, 300);
    }
}

// An output on a full disk ends in the sentence that says so, whether the
// second half's file failed before it or not, and leaves the program able to
// export again.
TEST_F(EngineFixture, AnOutputOnAFullDiskEndsInItsSentence) {
    av_cpu_force_count(2);
    const auto restore = qScopeGuard([] { av_cpu_force_count(0); });
    makeClip(store.media(project.id, "A.mp4"), 10.0, 1, {160, 96}, 30, 60, 60);
    project.segments << "A.mp4";
    const QString full = L10n::describe(core::FileError(ENOSPC, QStringLiteral("x")));
    for (const bool partFails : {false, true}) {
        SCOPED_TRACE(partFails ? "its part file full too" : "its part file fine");
        QString sentence;
        try {
            exportRecordingVideo(project, store, QStringLiteral("/dev/full"), nullptr,
                                 partFails ? ExportPartFile(fullDeviceFile) : ExportPartFile());
            ADD_FAILURE() << "an export to a full disk succeeded";
        } catch (const std::exception &error) {
            sentence = L10n::describe(error);
        }
        EXPECT_EQ(sentence, full);
    }
    const QString mp4 = dir.path() + "/after.mp4";
    exportRecordingVideo(project, store, mp4);
    expectEveryFrameInStep(probe(mp4), 300);
}

namespace {
// A player that shows nothing: an export does not need one.
struct StillPlayer : VideoPlayerControl {
    void replaceComposition(std::shared_ptr<const RecordingComposition>) override {}
    void seek(double, std::function<void(bool)> done) override {
        if (done) done(true);
    }
    void play(double) override {}
    void pause() override {}
    double rate() const override { return 0; }
    void setRate(double) override {}
    void setMuted(bool) override {}
    bool muted() const override { return false; }
    void setForwardEnd(double) override {}
    double currentTime() const override { return 0; }
    QImage currentFrame() const override { return {}; }
};
} // namespace

// The editor's export of a long recording on two processors whose second
// half's packet file fills: the user finds the finished file where it was
// asked for and nothing else beside it, or, where that folder has gone, the
// sentence that says so; the editor exports again after either.
TEST_F(EngineFixture, TheEditorsExportWithAFullPartFileEndsInTheFileOrASentence) {
    av_cpu_force_count(2);
    const auto restore = qScopeGuard([] { av_cpu_force_count(0); });
    makeClip(store.media(project.id, "A.mp4"), 10.0, 1, {160, 96}, 30, 60, 60);
    project.segments << "A.mp4";
    project.duration = 10;
    const QString folder = dir.path() + "/Videos";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto services = VideoEditorModel::defaultServices();
    services.makePlayer = [] { return std::make_unique<StillPlayer>(); };
    services.chooseExportDestination = [&](const QString &, bool) -> std::optional<QString> {
        return folder + "/clip.mp4";
    };
    services.exportVideo = [asked](const RecordingProject &p, const RecordingStore &s, const QString &path, bool,
                                   const std::atomic<bool> *cancelled) {
        exportRecordingVideo(p, s, path, cancelled, [asked] {
            ++*asked;
            return fullDeviceFile();
        });
    };
    services.revealFile = [](const QString &) {};
    services.saveProject = [](const RecordingProject &) {};
    VideoEditorModel model(services);
    model.load(project, store);
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return model.player() != nullptr; }));

    for (const bool there : {true, false, true}) {
        SCOPED_TRACE(there ? "its folder there" : "its folder gone (a drive taken out)");
        QDir(folder).removeRecursively();
        if (there) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        *asked = 0;
        // An export that fails at once (its folder gone) may already have
        // ended when the call returns, so only its end is waited for.
        model.exportEditedVideo(false, store);
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return !model.exporting(); }, std::chrono::minutes(5)));
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (there) {
            EXPECT_EQ(model.status(), L10n::video(VideoUIKey::export_donePrefix) + "clip.mp4");
            EXPECT_EQ(left, QStringList{"clip.mp4"});
            EXPECT_EQ(asked->load(), 1); // made in halves until the part's file filled
            expectEveryFrameInStep(probe(folder + "/clip.mp4"), 300);
        } else {
            EXPECT_EQ(model.status(), L10n::video(VideoUIKey::error_export) + L10n::describe(posixError(ENOENT)));
            EXPECT_FALSE(QFileInfo::exists(folder));
        }
    }
}

namespace {
// The file's top-level boxes in order ("ftyp", "moov", "mdat", ...).
QStringList topLevelBoxes(const QString &path) {
    QFile file(path);
    QStringList names;
    if (!file.open(QIODevice::ReadOnly)) return names;
    while (!file.atEnd()) {
        const qint64 start = file.pos();
        const QByteArray head = file.read(8);
        if (head.size() < 8) break;
        quint64 size = (quint64(uchar(head[0])) << 24) | (quint64(uchar(head[1])) << 16) |
                       (quint64(uchar(head[2])) << 8) | quint64(uchar(head[3]));
        names << QString::fromLatin1(head.mid(4, 4));
        if (size == 1) {
            const QByteArray large = file.read(8);
            if (large.size() < 8) break;
            size = 0;
            for (char c : large) size = (size << 8) | uchar(c);
        } else if (size == 0) {
            break; // to the end of the file
        }
        if (size < 8 || !file.seek(start + qint64(size))) break;
    }
    return names;
}
} // namespace

// A project without output settings is written ready for the network: its
// index before the media, whether it is encoded whole or in two halves.
TEST_F(EngineFixture, ExportsWithoutOutputSettingsHaveTheirIndexFirst) {
    project.output.reset();
    for (const bool halves : {false, true}) {
        SCOPED_TRACE(halves ? "two halves" : "whole");
        av_cpu_force_count(halves ? 2 : 1);
        const auto restore = qScopeGuard([] { av_cpu_force_count(0); });
        project.segments.clear();
        const QString clip = halves ? QStringLiteral("Long.mp4") : QStringLiteral("Short.mp4");
        makeClip(store.media(project.id, clip), halves ? 10.0 : 1.0, 1, {160, 96}, 30, 60, 60);
        project.segments << clip;
        const QString mp4 = dir.path() + (halves ? "/long.mp4" : "/short.mp4");
        exportRecordingVideo(project, store, mp4);
        const QStringList boxes = topLevelBoxes(mp4);
        ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << boxes.join(' ').toStdString();
        EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
        EXPECT_NEAR(probe(mp4).duration, halves ? 10.0 : 1.0, 0.1);
    }
}

TEST_F(EngineFixture, KeyFramesEveryTwoSecondsAndEvenSizes) {
    add("A.mp4", 4.5, 0, QSize(162, 98));
    project.output.reset(); // the best settings
    const QString mp4 = dir.path() + "/keys.mp4";
    exportRecordingVideo(project, store, mp4);
    const Probe p = probe(mp4);
    EXPECT_EQ(p.width, 162);
    EXPECT_EQ(p.height, 98);
    // A key frame at least every two seconds (scene changes may add more).
    ASSERT_GE(p.keyFrameTimes.size(), 3u);
    EXPECT_EQ(p.keyFrameTimes.front(), 0);
    for (size_t i = 1; i < p.keyFrameTimes.size(); ++i)
        EXPECT_LE(p.keyFrameTimes[i] - p.keyFrameTimes[i - 1], 2.0 + 1e-6);
    EXPECT_EQ(p.audioStreams, 0);

    EXPECT_EQ(encodedSide(1921), 1920);
    EXPECT_EQ(encodedSide(1081.7), 1080);
    EXPECT_EQ(encodedSide(1), 2);
    EXPECT_EQ(keyFrameInterval(30), 60);
    EXPECT_EQ(keyFrameInterval(24), 48);
    EXPECT_EQ(keyFrameInterval(0.2), 1);
}

namespace {

struct GifInfo {
    int width = 0, height = 0;
    int frames = 0;
    bool loopsForever = false;
    std::vector<int> delays;
    int mostColours = 0;
    std::vector<int> redAtFrame;
};

GifInfo readGif(const QString &path) {
    GifInfo info;
    int error = 0;
    GifFileType *gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif) return info;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return info;
    }
    info.width = gif->SWidth;
    info.height = gif->SHeight;
    info.frames = gif->ImageCount;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock &block = image.ExtensionBlocks[e];
            if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount) {
                const ExtensionBlock &data = image.ExtensionBlocks[e + 1];
                info.loopsForever = data.ByteCount == 3 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
            }
        }
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) info.delays.push_back(control.DelayTime);
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        std::set<int> used(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
        info.mostColours = std::max(info.mostColours, int(used.size()));
        const int index =
            image.RasterBits[(image.ImageDesc.Height - 2) * image.ImageDesc.Width + image.ImageDesc.Width / 2];
        info.redAtFrame.push_back(map ? map->Colors[index].Red : -1);
    }
    DGifCloseFile(gif, &error);
    return info;
}

} // namespace

TEST_F(EngineFixture, ExportsALoopingGifFrameByFrame) {
    add("A.mp4", 1.0, 1, QSize(960, 540)); // shrunk to fit 720
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 10, 5);
    const QString path = dir.path() + "/out.gif";
    exportRecordingGIF(project, store, path);
    const GifInfo gif = readGif(path);
    EXPECT_EQ(gif.width, 720);
    EXPECT_EQ(gif.height, 405);
    EXPECT_EQ(gif.frames, 12);
    EXPECT_TRUE(gif.loopsForever);
    ASSERT_EQ(gif.delays.size(), 12u);
    EXPECT_EQ(std::accumulate(gif.delays.begin(), gif.delays.end(), 0), 100);
    EXPECT_EQ(gif.delays[0], 8);
    EXPECT_EQ(gif.delays[1], 9);
    EXPECT_LE(gif.mostColours, 32);
    // Frame i shows source frame 2.5 i.
    for (int i = 0; i < gif.frames; ++i) EXPECT_NEAR(sourceFrame(gif.redAtFrame[size_t(i)]), int(2.5 * i), 2) << i;

    // Quality 100 allows the whole palette; an MP4 project may still become a GIF.
    project.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 100, 60);
    exportRecordingGIF(project, store, path);
    EXPECT_GT(readGif(path).mostColours, 32);

    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 10, 7);
    EXPECT_EQ(failure([&] { exportRecordingGIF(project, store, path); }), RecordingError::Case::invalidEdit);

    std::atomic<bool> cancelled{true};
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 10, 5);
    EXPECT_THROW(exportRecordingGIF(project, store, dir.path() + "/cancelled.gif", &cancelled), RecordingCancelled);
}

TEST_F(EngineFixture, RefusesGifsLongerThanThirtySeconds) {
    add("A.mp4", 15.5, 0, QSize(32, 32));
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 50, 5);
    project.edit.speed = 0.5; // 31 s
    try {
        exportRecordingGIF(project, store, dir.path() + "/long.gif");
        FAIL();
    } catch (const RecordingError &e) {
        EXPECT_EQ(e.text(), L10n::video(VideoUIKey::error_gifDuration));
    }
    project.edit.end = 15.0; // exactly 30 s
    exportRecordingGIF(project, store, dir.path() + "/thirty.gif");
    EXPECT_EQ(readGif(dir.path() + "/thirty.gif").frames, 360);

    const struct {
        double duration;
        int frames;
        int lastDelay;
    } delays[] = {{0.05, 1, 5}, {1.001, 13, 1}, {1.0, 12, 8}, {30, 360, 8}, {0.5, 6, 8}};
    for (const auto &d : delays) {
        EXPECT_EQ(gifFrameCount(d.duration), d.frames) << d.duration;
        EXPECT_EQ(gifFrameDelay(d.frames - 1, d.duration), d.lastDelay) << d.duration;
    }
}

TEST_F(EngineFixture, PosterShowsTheFirstUneditedFrame) {
    add("A.mp4", 1.0, 0, QSize(960, 540));
    project.edit.start = 0.5;
    writeRecordingPoster(project, store);
    QImage poster(store.media(project.id, "poster.png"));
    ASSERT_FALSE(poster.isNull());
    EXPECT_EQ(poster.size(), QSize(480, 270));
    EXPECT_NEAR(qRed(poster.pixel(240, 266)), 0, 8);
}

TEST_F(EngineFixture, RenderedFilesAreKeptByContent) {
    add("A.mp4", 0.5, 1);
    const QString first = renderedRecordingFile(project, store);
    EXPECT_TRUE(first.endsWith(renderedRecordingName(project)));
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("render-"));
    EXPECT_EQ(QFileInfo(first).fileName().size(), 7 + 64 + 4);
    EXPECT_TRUE(first.endsWith(".mp4"));
    // Private, like the segment it was made from and the GIF below.
    const auto mode = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(first), 0600);
    EXPECT_EQ(mode(store.media(project.id, "A.mp4")), 0600);
    // A second call finds the file: replace it to see it is not rendered again.
    QFile::remove(first);
    QFile marker(first);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("kept");
    marker.close();
    EXPECT_EQ(renderedRecordingFile(project, store), first);
    EXPECT_EQ(QFileInfo(first).size(), 4);

    project.title = "Renamed";
    EXPECT_NE(renderedRecordingFile(project, store), first);
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 50, 5);
    EXPECT_TRUE(renderedRecordingFile(project, store).endsWith(".gif"));
    EXPECT_EQ(mode(renderedRecordingFile(project, store)), 0600);

    project.phase = RecordingPhase::recording;
    EXPECT_EQ(failure([&] { renderedRecordingFile(project, store); }), RecordingError::Case::invalidEdit);
    project.phase = RecordingPhase::ready;
    project.title = "Cancelled";
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(renderedRecordingFile(project, store, &cancelled), RecordingCancelled);
    // Nothing of the cancelled render is left: no temporary, no final file.
    for (const QString &name : QDir(store.folder(project.id)).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".render-")) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(store.folder(project.id) + "/" + renderedRecordingName(project)));
}

TEST_F(EngineFixture, PreviewShowsGifsAsPicturesAndVideosInAPlayer) {
    add("A.mp4", 0.5, 1);
    const QString mp4 = dir.path() + "/clip.mp4";
    exportRecordingVideo(project, store, mp4);
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 50, 5);
    const QString gif = dir.path() + "/clip.GIF"; // the extension in capitals
    exportRecordingGIF(project, store, gif);

    GeneratedRecordingPreview preview;
    preview.load(gif);
    auto *label = qobject_cast<QLabel *>(preview.content());
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->movie(), nullptr);
    EXPECT_EQ(preview.player(), nullptr);
    QWidget *shown = preview.content();
    preview.load(gif); // the same file: nothing is rebuilt
    EXPECT_EQ(preview.content(), shown);

    preview.load(mp4);
    ASSERT_NE(preview.player(), nullptr);
    preview.load(gif);
    EXPECT_EQ(preview.player(), nullptr); // the old player went with its view

    const QString broken = dir.path() + "/broken.gif";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("GIF89a broken");
    file.close();
    preview.load(broken);
    label = qobject_cast<QLabel *>(preview.content());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->movie(), nullptr);
}

// A segment being recorded is written in fragments, the render in one piece;
// the click must stay on its picture through the render either way.
TEST_F(EngineFixture, TheRenderKeepsTheSoundOnItsPictures) {
    for (const auto layout : {Mp4Writer::Layout::fragmented, Mp4Writer::Layout::plain}) {
        const QString name = layout == Mp4Writer::Layout::fragmented ? "F.mp4" : "P.mp4";
        project.segments = {name};
        makeFlashClip(store.media(project.id, name), layout, 2, {1.0});
        const Events segment = flashesAndClicks(store.media(project.id, name));
        ASSERT_EQ(segment.flashes.size(), 1u);
        ASSERT_EQ(segment.clicks.size(), 1u);
        const double flash = segment.flashes[0], click = segment.clicks[0];
        const QString out = dir.path() + "/out-" + name;
        exportRecordingVideo(project, store, out);
        const Events render = flashesAndClicks(out);
        ASSERT_EQ(render.flashes.size(), 1u);
        ASSERT_EQ(render.clicks.size(), 1u);
        const double outFlash = render.flashes[0], outClick = render.clicks[0];
        SCOPED_TRACE(name.toStdString());
        EXPECT_NEAR(click - flash, 0, 0.005) << "segment";
        // The render's frames lie on a grid of its own, here 10 ms after the
        // segment's pictures; at a rate off by the encoder's delay the flash
        // would come 22 ms late within one second, and later each second.
        EXPECT_NEAR(outClick - outFlash, click - flash, 0.5 / 30) << "render";
    }
}

namespace {

// How far the export moves each click from its flash, in seconds, against
// where the segments have them, for every event the edit keeps. Segments are
// made of `segmentEvents` (one list per segment, seconds of that segment).
struct SyncCase {
    const char *name;
    std::vector<double> segmentSeconds;
    std::vector<std::vector<double>> segmentEvents;
    std::vector<RecordingSpan> removed;
    double start = 0;
    std::optional<double> end;
    double speed = 1;
};

// Uneven instants, so that the pictures' grid falls differently on each.
std::vector<double> unevenEvents(double from, double to) {
    std::vector<double> events;
    for (int i = 0; from + i * 0.83 + 0.017 * (i % 5) < to; ++i) events.push_back(from + i * 0.83 + 0.017 * (i % 5));
    return events;
}

} // namespace

TEST_F(EngineFixture, EverySoundStaysOnItsPictureThroughCutsAndSpeeds) {
    const std::vector<SyncCase> cases = {
        {"no edit", {12}, {unevenEvents(0.5, 11.5)}, {}},
        // Cuts that fall at different places within the sound's frames.
        {"one cut", {12}, {unevenEvents(0.5, 11.5)}, {{3.013, 4.4}}},
        {"five cuts",
         {12},
         {unevenEvents(0.5, 11.5)},
         {{1.2, 1.61}, {2.905, 3.3}, {4.41, 5.0}, {6.7, 7.013}, {8.55, 9.2}}},
        {"trimmed both ends", {12}, {unevenEvents(0.5, 11.5)}, {{5.1, 5.7}}, 1.37, 10.41},
        {"two segments", {5, 6}, {unevenEvents(0.4, 4.6), unevenEvents(0.3, 5.6)}, {}},
        {"two segments cut across the joint", {5, 6}, {unevenEvents(0.4, 4.6), unevenEvents(0.3, 5.6)}, {{4.2, 5.9}}},
        {"faster with cuts", {12}, {unevenEvents(0.5, 11.5)}, {{2.3, 3.05}, {7.71, 8.3}}, 0, std::nullopt, 1.5},
        {"twice as fast", {12}, {unevenEvents(0.5, 11.5)}, {{5.05, 5.5}}, 0, std::nullopt, 2},
        {"half speed with a cut", {8}, {unevenEvents(0.5, 7.5)}, {{3.33, 4.1}}, 0, std::nullopt, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        project.segments.clear();
        project.edit = RecordingEdit();
        std::vector<double> sourceEvents;   // on the segments laid end to end
        std::vector<double> segmentOffsets; // each event's click less flash in its segment
        double offset = 0;
        for (size_t s = 0; s < c.segmentSeconds.size(); ++s) {
            const QString name = QStringLiteral("S%1.mp4").arg(s);
            const QString path = store.media(project.id, name);
            // Three pictures a flash: a faster export still shows one of them.
            makeFlashClip(path, Mp4Writer::Layout::fragmented, c.segmentSeconds[s], c.segmentEvents[s], {64, 48}, 3);
            const Events recorded = flashesAndClicks(path);
            ASSERT_EQ(recorded.flashes.size(), c.segmentEvents[s].size());
            ASSERT_EQ(recorded.clicks.size(), c.segmentEvents[s].size());
            for (size_t i = 0; i < recorded.flashes.size(); ++i) {
                sourceEvents.push_back(offset + recorded.flashes[i]);
                segmentOffsets.push_back(recorded.clicks[i] - recorded.flashes[i]);
            }
            offset += c.segmentSeconds[s];
            project.segments << name;
        }
        project.duration = offset;
        project.edit.removedRanges = c.removed;
        project.edit.start = c.start;
        project.edit.end = c.end;
        project.edit.speed = c.speed;
        const RecordingTimeMap map(project.edit, project.duration);
        const QString out = dir.path() + "/sync.mp4";
        exportRecordingVideo(project, store, out);
        const Events render = flashesAndClicks(out);
        const auto nearest = [](const std::vector<double> &list, double t) {
            double best = std::numeric_limits<double>::infinity();
            for (double v : list)
                if (std::abs(v - t) < std::abs(best - t)) best = v;
            return best;
        };
        int kept = 0;
        for (size_t i = 0; i < sourceEvents.size(); ++i) {
            const double at = sourceEvents[i];
            // Only events well inside what the edit keeps: a flash at a joint may be cut in half.
            const bool inside = std::any_of(map.spans.begin(), map.spans.end(), [&](const RecordingSpan &span) {
                return at > span.start + 0.15 && at + 0.15 < span.end;
            });
            if (!inside) continue;
            ++kept;
            const double expected = map.outputTime(at);
            const double flash = nearest(render.flashes, expected), click = nearest(render.clicks, expected);
            ASSERT_LT(std::abs(flash - expected), 0.1) << "event at " << at << " s lost its picture";
            ASSERT_LT(std::abs(click - expected), 0.1) << "event at " << at << " s lost its sound";
            // The output's pictures lie on a grid of their own: each is the
            // source picture nearest to its time, half a picture away at most.
            // A changed speed moves a sound by a few milliseconds more.
            const double fps = 30;
            EXPECT_LE(std::abs((click - flash) - segmentOffsets[i]), 0.5 / fps + 0.006)
                << "event at " << at << " s: click " << click << ", flash " << flash;
        }
        EXPECT_GT(kept, 3);
    }
}

// A recording whose file is cut off while it is open: a seek past the cut
// says so instead of showing an earlier picture at the time asked for, and
// an export says the file is damaged, not its edit. Recorded in fragments
// (as the recorder writes) or in one piece (an older or imported file).
TEST_F(EngineFixture, AFileCutOffWhileOpenIsDamagedNotItsEdit) {
    for (const auto layout : {Mp4Writer::Layout::fragmented, Mp4Writer::Layout::plain}) {
        SCOPED_TRACE(layout == Mp4Writer::Layout::fragmented ? "fragments" : "one piece");
        const QString name = layout == Mp4Writer::Layout::fragmented ? "F.mp4" : "P.mp4";
        const QString path = store.media(project.id, name);
        makeFlashClip(path, layout, 6, {1.0, 4.5});
        project.segments = {name};
        project.duration = 6;
        project.edit = RecordingEdit();
        project.edit.end = 5.5;
        auto raw =
            std::make_shared<RecordingComposition>(buildRecordingComposition(project, store, false, false).composition);

        // Intact, a seek near the end shows its picture and says nothing.
        {
            CompositionVideoReader reader(*raw);
            reader.seek(5.0);
            QImage image;
            double at = 0;
            ASSERT_TRUE(reader.next(image, at));
            EXPECT_NEAR(at, 5.0, 0.05);
            EXPECT_FALSE(reader.endedEarly());
        }
        VideoPreviewPlayer player;
        int unreadable = 0;
        player.onUnreadable = [&] { ++unreadable; };
        player.replaceComposition(raw);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() * 4 / 10));
        file.close();

        bool sought = false;
        player.seek(5.2, [&](bool) { sought = true; });
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return sought; }));
        EXPECT_EQ(unreadable, 1) << "the seek past the cut showed an earlier picture as its own";
        player.seek(5.3, [&](bool) {});
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return player.currentTime() == 5.3; }));
        EXPECT_EQ(unreadable, 1) << "said once";

        // Built again from the file as it is now, where something still reads.
        try {
            exportRecordingVideo(project, store, dir.path() + "/cut.mp4");
            if (layout == Mp4Writer::Layout::fragmented) ADD_FAILURE() << "exported a recording shorter than saved";
        } catch (const RecordingError &e) {
            EXPECT_NE(e.kind(), RecordingError::Case::invalidEdit);
            if (e.kind() == RecordingError::Case::unavailable) {
                EXPECT_EQ(e.text(), L10n::video(VideoUIKey::error_incompleteSegments));
            }
        }
    }
}

// Where the sound server's client library cannot be loaded (here a broken
// libpulse.so.0 found first), the playback module goes with it; a recording
// made without sound is still shown, by the video engine's own reader, and
// one with sound says which library is missing. Run in a child of its own,
// as the module loads once a process.
TEST_F(EngineFixture, WithoutTheSoundLibraryARecordingWithoutSoundIsStillShown) {
    if (qEnvironmentVariableIsSet("TESSARON_BROKEN_PULSE_CHILD")) {
        std::optional<LibraryLoadFailure> failure;
        ASSERT_EQ(platform::mediaPlayback(&failure), nullptr) << "the playback module loaded all the same";
        const QString silent = dir.path() + "/silent.mp4", sound = dir.path() + "/sound.mp4";
        makeClip(silent, 1.0, 0);
        makeClip(sound, 1.0, 1);
        GeneratedRecordingPreview preview;
        preview.resize(320, 200);
        preview.load(silent);
        ASSERT_NE(preview.content(), nullptr);
        EXPECT_EQ(preview.content()->objectName(), "generatedPreviewPictures");
        EXPECT_EQ(preview.player(), nullptr);
        // Its first picture is there to see (the clip's upper half is blue throughout).
        EXPECT_TRUE(tessaron::testing::waitUntil([&] {
            QImage shown = preview.content()->grab().toImage();
            return !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 4).blue() > 60;
        }));
        preview.load(sound);
        ASSERT_NE(preview.content(), nullptr);
        EXPECT_EQ(preview.content()->objectName(), "generatedPreviewFailure");
        return;
    }
    const QString libraries = dir.path() + "/lib";
    ASSERT_TRUE(QDir().mkpath(libraries));
    for (const char *name : {"libpulse.so.0", "libpulse-simple.so.0"}) {
        QFile broken(libraries + "/" + name);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a library");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARON_BROKEN_PULSE_CHILD", "1");
    env.insert("LD_LIBRARY_PATH",
               libraries + (env.contains("LD_LIBRARY_PATH") ? ":" + env.value("LD_LIBRARY_PATH") : ""));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=EngineFixture.WithoutTheSoundLibraryARecordingWithoutSoundIsStillShown"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
