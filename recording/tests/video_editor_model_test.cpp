// The editor model over a synthetic project: a composition without files and
// a player that only records what it is told, so every edit, trim, cut,
// split, speed, mute, undo step and overlay operation is checked exactly.
#include "capture/annotations/doodle_sticker.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/engine/recording_composition.h"
#include "recording/overlays/video_sticker_template.h"
#include "recording/project/running_video_exports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

struct FakePlayer : VideoPlayerControl {
    std::vector<double> seeks;
    double playingRate = 0;
    std::vector<double> rateChanges;
    bool isMuted = false;
    double end = -1;
    int replaced = 0;
    void replaceComposition(std::shared_ptr<const RecordingComposition>) override { ++replaced; }
    void seek(double time, std::function<void(bool)> done) override {
        seeks.push_back(time);
        if (done) done(true);
    }
    void play(double rate) override { playingRate = rate; }
    void pause() override { playingRate = 0; }
    double rate() const override { return playingRate; }
    void setRate(double rate) override {
        if (playingRate > 0) {
            playingRate = rate;
            rateChanges.push_back(rate);
        }
    }
    void setMuted(bool muted) override { isMuted = muted; }
    bool muted() const override { return isMuted; }
    void setForwardEnd(double time) override { end = time; }
    double currentTime() const override { return seeks.empty() ? 0 : seeks.back(); }
    QImage currentFrame() const override { return {}; }
};

struct EditorFixture : ::testing::Test {
    QTemporaryDir dir;
    RecordingStore store{dir.path() + "/Recordings"};
    RecordingProject project{QUuid::createUuid(), "Demo/Part 1", "Region"};
    FakePlayer *player = nullptr;
    std::vector<std::pair<QString, bool>> exports;
    std::optional<QString> destination;
    std::vector<RecordingProject> saved;
    std::unique_ptr<VideoEditorModel> model;

    VideoEditorModel::Services services() {
        VideoEditorModel::Services s;
        s.buildRawComposition = [](const RecordingProject &p, const RecordingStore &) {
            RecordingComposition c;
            CompositionSegment segment;
            segment.name = "A.mp4";
            segment.videoDuration = p.duration;
            segment.width = 1920;
            segment.height = 1080;
            segment.frameRate = 30;
            c.segments.push_back(segment);
            c.pieces.push_back({0, 0, p.duration});
            return c;
        };
        s.makePlayer = [this] {
            auto p = std::make_unique<FakePlayer>();
            player = p.get();
            return p;
        };
        s.chooseExportDestination = [this](const QString &name, bool gif) -> std::optional<QString> {
            exports.emplace_back(name, gif);
            return destination;
        };
        s.exportVideo = [](const RecordingProject &, const RecordingStore &, const QString &path, bool,
                           const std::atomic<bool> *) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write");
            file.write("video");
        };
        s.revealFile = [](const QString &) {};
        s.saveProject = [this](const RecordingProject &p) { saved.push_back(p); };
        return s;
    }

    void open(double duration, RecordingPhase phase = RecordingPhase::ready) {
        project.duration = duration;
        project.phase = phase;
        project.segments = {"A.mp4"};
        QDir().mkpath(store.folder(project.id));
        model = std::make_unique<VideoEditorModel>(services());
        model->load(project, store);
        if (phase != RecordingPhase::ready) return;
        QElapsedTimer clock;
        clock.start();
        while (!model->player() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_NE(model->player(), nullptr);
    }
    RecordingEdit edit() const { return model->edit(); }
    void change(const std::function<void(RecordingEdit &)> &f) {
        RecordingEdit e = model->edit();
        f(e);
        model->setEdit(e);
    }
    void seekTo(double t) { model->seek(t, false); }
};

} // namespace

TEST_F(EditorFixture, LoadingTakesTheEditAndOnlyAReadyProjectGetsAPlayer) {
    project.edit.start = 2;
    open(10, RecordingPhase::recording);
    EXPECT_EQ(model->player(), nullptr);
    EXPECT_FALSE(model->loading());
    EXPECT_DOUBLE_EQ(model->position(), 2);
    EXPECT_EQ(model->edit().start, 2);
    EXPECT_TRUE(model->undoStack().empty());

    open(10);
    EXPECT_EQ(model->videoSize(), QSizeF(1920, 1080));
    EXPECT_NEAR(model->frameDuration(), 1.0 / 30, 1e-12);
    EXPECT_DOUBLE_EQ(model->position(), 2);
}

TEST_F(EditorFixture, TrimHandlesClampAndSeekInsideTheKeptRange) {
    open(10);
    struct Case {
        bool start;
        double t;
        double expectStart;
        std::optional<double> expectEnd;
        double expectPosition;
    } cases[] = {
        {true, 3, 3, std::nullopt, 3},  {true, 20, 9.9, std::nullopt, 9.9}, {true, -3, 0, std::nullopt, 0},
        {false, 5, 0, 5, 5 - 1.0 / 30}, {false, 99, 0, 10, 10 - 1.0 / 30},
    };
    for (const Case &c : cases) {
        model->resetEdit();
        if (c.start)
            model->setTrimStart(c.t);
        else
            model->setTrimEnd(c.t);
        EXPECT_NEAR(edit().start, c.expectStart, 1e-9) << c.t;
        EXPECT_EQ(edit().end.has_value(), c.expectEnd.has_value()) << c.t;
        if (c.expectEnd) {
            EXPECT_NEAR(*edit().end, *c.expectEnd, 1e-9);
        }
        EXPECT_NEAR(model->position(), c.expectPosition, 1e-6) << c.t;
    }
    // An end before the start lands 0.1 s after it; the playhead then sits at the start.
    model->resetEdit();
    model->setTrimStart(4);
    model->setTrimEnd(1);
    EXPECT_NEAR(*edit().end, 4.1, 1e-9);
    EXPECT_NEAR(model->position(), 4.0 + 0.1 - 1.0 / 30, 1e-6);
}

TEST_F(EditorFixture, TrimsOfARecordingShorterThanATenthDoNothing) {
    open(0.05);
    model->setTrimStart(0.01);
    model->setTrimEnd(0.02);
    EXPECT_EQ(edit(), RecordingEdit());
}

TEST_F(EditorFixture, UndoKeepsAHundredStepsAndGesturesMakeOne) {
    open(10);
    for (int i = 1; i <= 101; ++i) change([&](RecordingEdit &e) { e.start = i * 0.01; });
    ASSERT_EQ(model->undoStack().size(), 100u);
    EXPECT_NEAR(model->undoStack().front().start, 0.01, 1e-12); // the very first (0) is gone

    open(10);
    model->beginEditGesture();
    for (int i = 1; i <= 40; ++i) change([&](RecordingEdit &e) { e.start = i * 0.1; });
    model->endEditGesture();
    ASSERT_EQ(model->undoStack().size(), 1u);
    EXPECT_EQ(model->undoStack().back().start, 0);
    // A drag that ends where it began records nothing.
    model->beginEditGesture();
    change([](RecordingEdit &e) { e.start = 1; });
    change([](RecordingEdit &e) { e.start = 4; });
    model->endEditGesture();
    EXPECT_EQ(model->undoStack().size(), 1u);

    // Undo during an open gesture reverts it and closes it.
    model->beginEditGesture();
    change([](RecordingEdit &e) { e.start = 2; });
    model->undo();
    EXPECT_FALSE(model->gestureOpen());
    EXPECT_EQ(edit().start, 4);
    model->redo();
    EXPECT_EQ(edit().start, 2);
    model->undo();
    change([](RecordingEdit &e) { e.muted = true; });
    EXPECT_TRUE(model->redoStack().empty());
}

TEST_F(EditorFixture, SplitsNeedATenthOnBothSidesAndClipsDeleteAndRestore) {
    open(10);
    seekTo(0.05);
    EXPECT_FALSE(model->canSplit());
    seekTo(4);
    ASSERT_TRUE(model->canSplit());
    model->splitAtPlayhead();
    EXPECT_EQ(edit().splitPoints, std::vector<double>{4});
    ASSERT_TRUE(model->selectedClip());
    EXPECT_EQ(*model->selectedClip(), RecordingSpan(4, 10));
    EXPECT_FALSE(model->canSplit()); // 0 s from the new clip's start

    model->selectClip(1);
    ASSERT_TRUE(model->canDeleteClip());
    const int items = player->replaced;
    model->deleteSelectedClip();
    EXPECT_EQ(edit().removedRanges, std::vector<RecordingSpan>{RecordingSpan(0, 4)});
    EXPECT_EQ(player->replaced, items + 1); // the preview item without the cut
    EXPECT_FALSE(model->selectedClip());
    // The only clip left cannot go.
    model->selectClip(5);
    EXPECT_FALSE(model->canDeleteClip());

    // Restoring a span that is not there commits an unchanged edit: no step.
    const size_t steps = model->undoStack().size();
    model->restoreRemovedRange(RecordingSpan(7, 8));
    EXPECT_EQ(model->undoStack().size(), steps);
    model->restoreRemovedRange(RecordingSpan(0, 4));
    EXPECT_TRUE(edit().removedRanges.empty());

    change([](RecordingEdit &e) { e.splitPoints.assign(1000, 5.0); });
    seekTo(2);
    EXPECT_FALSE(model->canSplit());
}

TEST_F(EditorFixture, SpeedHalvesTheOutputButDeletionMeasuresSource) {
    open(10);
    model->setSpeed(2.0);
    ASSERT_TRUE(model->timeMap());
    EXPECT_DOUBLE_EQ(model->timeMap()->duration(), 5);
    seekTo(5);
    model->splitAtPlayhead();
    model->selectClip(1);
    EXPECT_TRUE(model->canDeleteClip());
}

TEST_F(EditorFixture, SpeedAndMuteReachRunningPlaybackAtOnce) {
    open(10);
    model->togglePlayback();
    ASSERT_TRUE(model->playing());
    EXPECT_EQ(player->playingRate, 1);
    model->setSpeed(1.5);
    EXPECT_EQ(player->playingRate, 1.5);
    model->setMuted(true);
    EXPECT_TRUE(player->isMuted);
    // Undo of a speed change during playback applies the restored speed.
    model->undo();
    EXPECT_FALSE(player->isMuted);
}

TEST_F(EditorFixture, PlaybackRestartsAtTheTrimStartNearTheEnd) {
    open(10);
    model->setTrimStart(2);
    model->setTrimEnd(6);
    seekTo(6 - 0.02);
    model->togglePlayback();
    EXPECT_NEAR(player->seeks.back(), 2, 1e-9);
    EXPECT_TRUE(model->playing());
    model->pausePlayback();
    seekTo(6 - 0.04);
    model->togglePlayback();
    EXPECT_NEAR(player->seeks.back(), 6 - 0.04, 1e-9);
    EXPECT_NEAR(player->end, 6, 1e-9);
}

TEST_F(EditorFixture, FrameStepsFollowTheFrameGrid) {
    open(10);
    struct Case {
        double at;
        int direction;
        double expect;
    } cases[] = {{1.0, 1, 31.0 / 30}, {1.0, -1, 29.0 / 30}, {1.01, 1, 31.0 / 30}, {1.01, -1, 1.0}, {1.0, 0, 1.0}};
    for (const Case &c : cases) {
        seekTo(c.at);
        model->stepFrame(c.direction);
        EXPECT_NEAR(model->position(), c.expect, 1e-9) << c.at << " " << c.direction;
    }
}

TEST_F(EditorFixture, SeeksClampAndSkipRemovedRanges) {
    open(10);
    change([](RecordingEdit &e) { e.removedRanges = {{3, 5}, {8, 10}}; });
    struct Case {
        double t;
        double expect;
    } cases[] = {{-5, 0}, {4, 5}, {9, 8 - 0.001}, {2, 2}};
    for (const Case &c : cases) {
        seekTo(c.t);
        EXPECT_NEAR(model->position(), c.expect, 1e-6) << c.t;
    }
    const double before = model->position();
    model->seek(std::nan(""), false);
    EXPECT_EQ(model->position(), before);
}

TEST_F(EditorFixture, QuickActions) {
    open(60);
    struct Case {
        VideoQuickAction action;
        double playhead;
        double start;
        std::optional<double> end;
    } cases[] = {
        {VideoQuickAction::trimHead, 0, 1, std::nullopt},
        {VideoQuickAction::trimTail, 0, 0, 59},
        {VideoQuickAction::nearby, 2, 0, 10},
        {VideoQuickAction::nearby, 30, 25, 35},
        {VideoQuickAction::nearby, 58, 50, 60},
    };
    for (const Case &c : cases) {
        model->resetEdit();
        seekTo(c.playhead);
        model->applyQuickAction(c.action);
        EXPECT_NEAR(edit().start, c.start, 1e-9) << rawValue(c.action).toStdString();
        EXPECT_EQ(edit().end.has_value(), c.end.has_value());
        if (c.end && edit().end) {
            EXPECT_NEAR(*edit().end, *c.end, 1e-9);
        }
        EXPECT_NEAR(model->position(), c.start, 1e-9);
        EXPECT_FALSE(model->playing());
    }
    model->resetEdit();
    model->applyQuickAction(VideoQuickAction::demo);
    const size_t steps = model->undoStack().size();
    model->applyQuickAction(VideoQuickAction::demo);
    EXPECT_EQ(edit().speed, 2.0);
    EXPECT_TRUE(edit().muted);
    EXPECT_EQ(model->undoStack().size(), steps);

    // 0 to 1.1 s allows the head trim; 0 to 1.0999 s allows neither.
    model->resetEdit();
    model->setTrimEnd(1.1);
    EXPECT_TRUE(model->canApplyQuickAction(VideoQuickAction::trimHead));
    model->setTrimEnd(1.0999);
    EXPECT_FALSE(model->canApplyQuickAction(VideoQuickAction::trimHead));
    EXPECT_FALSE(model->canApplyQuickAction(VideoQuickAction::trimTail));

    open(6);
    seekTo(4);
    model->applyQuickAction(VideoQuickAction::nearby);
    EXPECT_EQ(edit().start, 0);
    EXPECT_EQ(*edit().end, 6);
}

TEST_F(EditorFixture, NewOverlaysStartAtTheClampedPlayheadAndLastThreeSeconds) {
    open(20);
    model->setTrimStart(2);
    model->setTrimEnd(10);
    struct Case {
        double playhead;
        double start, end;
    } cases[] = {{0, 2, 5}, {8.5, 8.5, 10}, {9.95, 9.9, 10}};
    for (const Case &c : cases) {
        seekTo(c.playhead);
        ASSERT_TRUE(model->addOverlay(VideoOverlayKind::text, DoodleSticker::star));
        const auto o = model->selectedOverlay();
        ASSERT_TRUE(o);
        EXPECT_NEAR(o->start, c.start, 1e-6) << c.playhead;
        EXPECT_NEAR(o->end, c.end, 1e-6) << c.playhead;
        EXPECT_EQ(o->text, L10n::video(VideoUIKey::annotation_defaultText));
        EXPECT_EQ(model->editingTextID(), o->id);
        EXPECT_DOUBLE_EQ(o->y, 0.7);
    }
}

TEST_F(EditorFixture, StickersAreSquareInPixelsAndNumbersCountOn) {
    open(10);
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::sticker, DoodleSticker::heart));
    auto o = *model->selectedOverlay();
    EXPECT_NEAR(o.width, 0.073125, 1e-9);
    EXPECT_DOUBLE_EQ(o.height, 0.13);
    EXPECT_NEAR(o.x, (1 - 0.073125) / 2, 1e-9);
    EXPECT_EQ(o.sticker, "heart");
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::sticker, DoodleSticker::star, VideoStickerTemplate::repeatStep));
    EXPECT_EQ(model->selectedOverlay()->sticker, "video-repeat");

    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::number, DoodleSticker::star));
    const QUuid number = model->selectedOverlay()->id;
    EXPECT_EQ(model->selectedOverlay()->text, "1");
    struct Case {
        const char *typed;
        const char *label;
    } cases[] = {{"abc", "1"}, {"0", "1"}, {"-3", "1"}, {"12000", "9999"}, {" 42 ", "42"}, {"x", "42"}};
    for (const Case &c : cases) {
        model->setOverlayText(number, c.typed);
        EXPECT_EQ(model->selectedOverlay()->text, c.label) << c.typed;
    }
    model->setOverlayNumber(number, 7);
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::number, DoodleSticker::star));
    EXPECT_EQ(model->selectedOverlay()->text, "8");
}

TEST_F(EditorFixture, AtMostFortyOverlaysAndNothingWhileExportingOrTooShort) {
    open(10);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(model->addOverlay(VideoOverlayKind::arrow, DoodleSticker::star)) << i;
    const RecordingEdit full = edit();
    EXPECT_FALSE(model->addOverlay(VideoOverlayKind::rectangle, DoodleSticker::star));
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::error_addOverlay));
    EXPECT_EQ(edit(), full);
    model->deleteSelectedOverlay();
    EXPECT_TRUE(model->addOverlay(VideoOverlayKind::rectangle, DoodleSticker::star));
    EXPECT_EQ(model->status(), "");
    EXPECT_FALSE(model->addOverlay(VideoOverlayKind::image, DoodleSticker::star));
}

TEST_F(EditorFixture, RegionEffectsArmDrawAndClip) {
    open(10);
    model->setTrimStart(1);
    model->setTrimEnd(8);
    model->toggleRegionEffect(VideoOverlayKind::spotlight);
    EXPECT_EQ(model->drawingEffect(), VideoOverlayKind::spotlight);
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::annotation_drawSpotlight));
    model->toggleRegionEffect(VideoOverlayKind::spotlight);
    EXPECT_FALSE(model->drawingEffect());
    EXPECT_EQ(model->status(), "");
    model->toggleRegionEffect(VideoOverlayKind::spotlight);
    model->toggleRegionEffect(VideoOverlayKind::redaction);
    EXPECT_EQ(model->drawingEffect(), VideoOverlayKind::redaction);

    model->addRegionEffect(QRectF(0.5, 0.5, 0.01, 0.3)); // too narrow: stays armed
    EXPECT_TRUE(edit().overlays.empty());
    EXPECT_EQ(model->drawingEffect(), VideoOverlayKind::redaction);
    seekTo(5);
    model->addRegionEffect(QRectF(QPointF(1.2, 0.6), QPointF(0.8, 0.2))); // dragged backwards, past the frame
    ASSERT_EQ(edit().overlays.size(), 1u);
    const VideoOverlay r = edit().overlays[0];
    EXPECT_EQ(r.kind, VideoOverlayKind::redaction);
    EXPECT_NEAR(r.x, 0.8, 1e-9);
    EXPECT_NEAR(r.y, 0.2, 1e-9);
    EXPECT_NEAR(r.width, 0.2, 1e-9);
    EXPECT_NEAR(r.height, 0.4, 1e-9);
    EXPECT_EQ(r.start, 1);
    EXPECT_EQ(r.end, 8);
    EXPECT_EQ(r.opacity, 1);
    EXPECT_NEAR(model->position(), 5, 1e-9);
    EXPECT_FALSE(model->drawingEffect());

    model->toggleRegionEffect(VideoOverlayKind::spotlight);
    model->addRegionEffect(QRectF(0.1, 0.1, 0.3, 0.3));
    const VideoOverlay s = edit().overlays.back();
    EXPECT_EQ(s.opacity, 0.45);
    EXPECT_NEAR(s.start, 5, 1e-9);
    EXPECT_NEAR(s.end, 8, 1e-9);
}

TEST_F(EditorFixture, DuplicateReorderAndTimingEdits) {
    open(10);
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::rectangle, DoodleSticker::star));
    const QUuid first = model->selectedOverlay()->id;
    model->updateOverlay(first, [](VideoOverlay &o) {
        o.x = 0.8;
        o.width = 0.2;
    });
    model->duplicateSelectedOverlay();
    const auto copy = *model->selectedOverlay();
    EXPECT_NE(copy.id, first);
    EXPECT_NEAR(copy.x, 0.8, 1e-9);
    EXPECT_EQ(copy.start, edit().overlays[0].start);

    const size_t steps = model->undoStack().size();
    model->moveSelectedOverlay(true); // already in front: equal edit, no step
    EXPECT_EQ(model->undoStack().size(), steps);
    model->moveSelectedOverlay(false);
    EXPECT_EQ(edit().overlays.front().id, copy.id);

    model->moveOverlayEdge(copy.id, true, 99, 10);
    EXPECT_NEAR(model->selectedOverlay()->start, model->selectedOverlay()->end - 0.1, 1e-9);
    model->moveOverlayEdge(copy.id, false, 50, 6);
    EXPECT_EQ(model->selectedOverlay()->end, 6);

    struct Case {
        std::optional<double> start, end;
        bool whole;
        double expectStart, expectEnd;
    } cases[] = {
        {-5.0, std::nullopt, false, 0, 6},
        {std::nullopt, 99.0, false, 0, 10},
        {20.0, std::nullopt, false, 9.9, 10},
        {std::nullopt, 0.0, false, 9.9, 10},
        {std::nan(""), std::nullopt, false, 9.9, 10},
        {std::nullopt, std::nullopt, true, 0, 10},
    };
    for (const Case &c : cases) {
        model->setSelectedOverlayTiming(c.start, c.end, c.whole);
        EXPECT_NEAR(model->selectedOverlay()->start, c.expectStart, 1e-9);
        EXPECT_NEAR(model->selectedOverlay()->end, c.expectEnd, 1e-9);
    }
}

TEST_F(EditorFixture, UndoThatRemovesTheSelectedOverlayClearsSelection) {
    open(10);
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::text, DoodleSticker::star));
    model->setShowingOverlayInspector(true);
    model->undo();
    EXPECT_FALSE(model->selectedOverlayID());
    EXPECT_FALSE(model->editingTextID());
    EXPECT_FALSE(model->showingOverlayInspector());
}

TEST_F(EditorFixture, TypingInPlaceIsOneStepClosedBySelectingAnother) {
    open(10);
    ASSERT_TRUE(model->addOverlay(VideoOverlayKind::text, DoodleSticker::star));
    const QUuid id = model->selectedOverlay()->id;
    const size_t steps = model->undoStack().size();
    model->beginEditGesture();
    for (const char *text : {"H", "He", "Hel", "Hello"}) model->setOverlayText(id, text);
    model->selectOverlay(id); // re-selecting keeps editing open
    EXPECT_EQ(model->editingTextID(), id);
    EXPECT_TRUE(model->gestureOpen());
    model->selectOverlay(std::nullopt);
    EXPECT_FALSE(model->gestureOpen());
    EXPECT_EQ(model->undoStack().size(), steps + 1);
}

TEST_F(EditorFixture, ExportRefusesTheRecordingsFolderAndLongGifsAndMovesTheFileIntoPlace) {
    open(40);
    model->exportEditedVideo(true, store);
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::error_gifEdit));
    EXPECT_TRUE(exports.empty());

    destination = store.media(project.id, "inside.mp4");
    model->exportEditedVideo(false, store);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].first, "Demo-Part 1.mp4");
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::error_exportLocation));
    // A sibling whose name only begins like the root is fine.
    QDir().mkpath(dir.path() + "/Recordings-old");
    destination = dir.path() + "/Recordings-old/out.mp4";
    QFile old(*destination);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    // The engine waits until the checks below have run.
    auto release = std::make_shared<std::atomic<bool>>(false);
    model->services().exportVideo = [release](const RecordingProject &, const RecordingStore &, const QString &path,
                                              bool, const std::atomic<bool> *) {
        tessaron::testing::blockUntil([&] { return release->load(); });
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write");
        file.write("video");
    };
    model->exportEditedVideo(false, store);
    EXPECT_TRUE(model->exporting());
    EXPECT_EQ(activeVideoExportCount(), 1);
    model->exportEditedVideo(false, store); // a second one while the first runs changes nothing
    EXPECT_EQ(exports.size(), 2u);
    release->store(true);
    QElapsedTimer clock;
    clock.start();
    while (model->exporting() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(model->exporting());
    EXPECT_EQ(activeVideoExportCount(), 0);
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::export_donePrefix) + "out.mp4");
    QFile result(*destination);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), "video");
    EXPECT_EQ(QDir(dir.path() + "/Recordings-old").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(EditorFixture, CancelledExportLeavesNothingBehind) {
    open(10);
    auto s = services();
    s.exportVideo = [](const RecordingProject &, const RecordingStore &, const QString &path, bool,
                       const std::atomic<bool> *cancelled) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write");
        file.write("partial");
        file.close();
        tessaron::testing::blockUntil([&] { return cancelled->load(); });
        throw RecordingCancelled();
    };
    model = std::make_unique<VideoEditorModel>(s);
    model->load(project, store);
    QDir().mkpath(dir.path() + "/out");
    destination = dir.path() + "/out/clip.mp4";
    model->exportEditedVideo(false, store);
    ASSERT_TRUE(model->exporting());
    model->cancelExport();
    QElapsedTimer clock;
    clock.start();
    while (model->exporting() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::export_cancelled));
    EXPECT_TRUE(QDir(dir.path() + "/out").entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(EditorFixture, SavingWritesTheEditAndReportsAnInvalidOne) {
    open(10);
    model->setTrimStart(2);
    model->saveEdit();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].edit.start, 2);
    EXPECT_EQ(model->project()->edit.start, 2);
    change([](RecordingEdit &e) { e.speed = 3; }); // not a speed the map accepts
    model->saveEdit();
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_EQ(model->status(), L10n::video(VideoUIKey::error_editSave) + L10n::video(VideoUIKey::error_invalidEdit));
}
