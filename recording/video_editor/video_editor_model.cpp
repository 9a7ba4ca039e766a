#include "recording/video_editor/video_editor_model.h"

#include "capture/annotations/annotation_renderer.h"
#include "core/leaf_pool.h"
#include "capture/annotations/doodle_sticker.h"
#include "core/continuation.h"
#include "core/error.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "library/page/library_original_image.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_preview_player.h"
#include "recording/video_editor/video_preview_window.h"
#include "recording/engine/recording_composition.h"
#include "recording/engine/recording_export.h"
#include "recording/overlays/overlay_drawing.h"
#include "recording/overlays/video_sticker_template.h"
#include "recording/project/recording_error.h"
#include "recording/project/running_video_exports.h"
#include "tasks/task_log.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPainter>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace tessaron {

namespace {

QString video(VideoUIKey key) {
    return L10n::video(key);
}

bool validMap(const RecordingEdit &edit, double duration) {
    try {
        RecordingTimeMap map(edit, duration);
        return true;
    } catch (const RecordingError &) {
        return false;
    }
}

bool validOverlay(const VideoOverlay &overlay, double duration) {
    try {
        overlay.validate(duration);
        return true;
    } catch (const RecordingError &) {
        return false;
    }
}

QStringList numberLabels(const RecordingEdit &edit) {
    QStringList labels;
    for (const auto &o : edit.overlays)
        if (o.kind == VideoOverlayKind::number) labels << o.text;
    return labels;
}

QString nextNumber(const RecordingEdit &edit) {
    return QString::number(nextAnnotationNumber(numberLabels(edit)));
}

struct Loaded {
    std::shared_ptr<RecordingComposition> composition;
    QString error;
    bool unreadable = false; // no part of the recording reads
};

// The shortest stretch an edit keeps, and so the shortest recording that can be edited.
constexpr double kMinimumEditLength = 0.1;

} // namespace

QString rawValue(VideoQuickAction action) {
    switch (action) {
    case VideoQuickAction::trimHead:
        return QStringLiteral("去掉开头 1 秒");
    case VideoQuickAction::trimTail:
        return QStringLiteral("去掉结尾 1 秒");
    case VideoQuickAction::nearby:
        return QStringLiteral("保留此处附近 10 秒");
    case VideoQuickAction::demo:
        return QStringLiteral("2× 静音演示");
    }
    return {};
}

VideoEditorModel::Services VideoEditorModel::defaultServices() {
    Services s;
    s.buildRawComposition = [](const RecordingProject &project, const RecordingStore &store) {
        return buildRecordingComposition(project, store, false, false).composition;
    };
    s.makePlayer = [] { return std::make_unique<VideoPreviewPlayer>(); };
    s.chooseExportDestination = [](const QString &name, bool gif) -> std::optional<QString> {
        // The Videos folder, made when missing: a dialog given a folder that
        // does not exist opens in the working directory.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        if (folder.isEmpty() || !QDir().mkpath(folder)) folder = QDir::homePath();
        const QString filter = gif ? QStringLiteral("GIF (*.gif)") : QStringLiteral("MP4 (*.mp4)");
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, video(VideoUIKey::export_title), folder + "/" + name, filter);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    s.exportVideo = [](const RecordingProject &project, const RecordingStore &store, const QString &path, bool gif,
                       const std::atomic<bool> *cancelled) {
        if (gif)
            exportRecordingGIF(project, store, path, cancelled);
        else
            exportRecordingVideo(project, store, path, cancelled);
    };
    s.revealFile = [](const QString &path) { revealInFileManager(path); };
    s.copyImage = [](const QImage &image) { QGuiApplication::clipboard()->setImage(image); };
    return s;
}

VideoEditorModel::VideoEditorModel(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {}

VideoEditorModel::~VideoEditorModel() {
    if (loadCancel_) loadCancel_->store(true);
    if (QWidget *window = previewWindow()) window->close();
}

void VideoEditorModel::publish() {
    emit changed();
}

void VideoEditorModel::pauseInternal() {
    ++seekGeneration_;
    if (player_) player_->pause();
    playing_ = false;
}

void VideoEditorModel::setDrawingEffect(std::optional<VideoOverlayKind> kind) {
    drawingEffect_ = kind;
    publish();
}
void VideoEditorModel::setStatus(const QString &status) {
    status_ = status;
    publish();
}
void VideoEditorModel::setEditingTextID(std::optional<QUuid> id) {
    editingTextID_ = id;
    publish();
}
void VideoEditorModel::setShowingOverlayInspector(bool showing) {
    showingOverlayInspector_ = showing;
    publish();
}

double VideoEditorModel::trimEnd() const {
    if (edit_.end) return *edit_.end;
    return project_ ? project_->duration : 0;
}

// ---------------------------------------------------------------- loading

void VideoEditorModel::load(const std::optional<RecordingProject> &project, const RecordingStore &store) {
    // The same recording loaded again (the page shown once more) keeps its
    // opened files, player and thumbnails: only the edit state starts anew.
    const bool reuse = project && project_ && rawSource_ && player_ && !loading_ &&
                       project->phase == RecordingPhase::ready && project_->phase == RecordingPhase::ready &&
                       project->id == project_->id && project->segments == project_->segments &&
                       project->duration == project_->duration && !frames_.empty() && overlayStore_ &&
                       overlayStore_->root() == store.root();
    token_ = QUuid::createUuid();
    if (loadCancel_ && !reuse) loadCancel_->store(true);
    if (!reuse) loadCancel_.reset();
    appliedPresentation_ = VideoPresentation::original;
    drawingEffect_.reset();
    copyingFrame_ = false;
    closePreviewWindow();
    pauseInternal();
    selectedOverlayID_.reset();
    editingTextID_.reset();
    showingOverlayInspector_ = false;
    overlayStore_ = store;
    overlayCache_.clear();
    undoStack_.clear();
    redoStack_.clear();
    gestureStart_.reset();
    ignoreHistory_ = false;
    if (!reuse) {
        player_.reset();
        frames_.clear();
        rawSource_.reset();
        frameDuration_ = 1.0 / 30;
    }
    loading_ = false;
    // Kept with the player: the edit below rebuilds it where its cuts differ.
    if (!reuse) previewMap_.reset();
    selectedClip_.reset();
    project_ = project;
    status_.clear();
    incomplete_ = false;
    damaged_ = false;
    position_ = project ? project->edit.start : 0;
    if (project) {
        ignoreHistory_ = true;
        const RecordingEdit old = edit_;
        edit_ = project->edit;
        applyEdit(old);
        ignoreHistory_ = false;
        if (reuse) {
            // The decoder stays open: opening another for every visit of the
            // page left each one's pictures behind on its threads' heaps.
            attachPlayer();
            applyPlaybackSettings();
            applyPresentation(); // and the playhead to the start
            if (tooShort()) status_ = video(VideoUIKey::error_tooShort);
        } else if (project->phase == RecordingPhase::ready) {
            loading_ = true;
            startLoad(*project, store);
        }
    } else {
        edit_ = RecordingEdit();
    }
    publish();
    emit frameChanged();
}

void VideoEditorModel::startLoad(const RecordingProject &project, const RecordingStore &store) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    loadCancel_ = cancel;
    const QUuid token = token_;
    auto build = services_.buildRawComposition;
    QFuture<Loaded> future = QtConcurrent::run([build, project, store]() -> Loaded {
        try {
            return {std::make_shared<RecordingComposition>(build(project, store)), {}};
        } catch (const RecordingError &error) {
            // A file of sound alone reads well: it has no picture to show,
            // which is what the page says, not that it is damaged.
            const bool unreadable =
                error.kind() == RecordingError::Case::invalidFile ||
                (error.kind() == RecordingError::Case::noVideo && !recordingHasOnlySound(project, store));
            return {nullptr, L10n::describe(error), unreadable};
        } catch (const std::exception &error) {
            return {nullptr, L10n::describe(error)};
        }
    });
    core::then(future, this, [this, token, cancel](Loaded loaded) {
        if (cancel->load() || token != token_) return;
        if (!loaded.composition) {
            status_ = loaded.error;
            damaged_ = loaded.unreadable;
            loading_ = false;
            publish();
            return;
        }
        const RecordingComposition &raw = *loaded.composition;
        // Parts that no longer read make the recording shorter than it was
        // saved: its edit and length no longer match what is there.
        incomplete_ = project_ && raw.duration() + 0.25 < project_->duration;
        if (incomplete_) {
            status_ = video(VideoUIKey::error_incompleteSegments);
            loading_ = false;
            publish();
            return;
        }
        const QSize render = raw.renderSize();
        if (!render.isEmpty()) {
            videoSize_ = QSizeF(render);
            const double rate = raw.frameRate();
            if (rate > 0 && std::isfinite(rate)) frameDuration_ = 1.0 / rate;
        }
        player_ = services_.makePlayer();
        attachPlayer();
        rawSource_ = loaded.composition;
        player_->replaceComposition(rawSource_);
        loading_ = false;
        rebuildPreview();
        applyPlaybackSettings();
        seek(edit_.start, false);
        if (tooShort()) status_ = video(VideoUIKey::error_tooShort);
        publish();
        // Thumbnails of the raw recording, one after another, off the main thread.
        auto source = rawSource_;
        QFuture<std::vector<QImage>> strip = QtConcurrent::run([source, cancel]() {
            std::vector<QImage> images;
            const double d = source->duration();
            for (int i = 0; i < 8; ++i) {
                if (cancel->load()) break;
                const double t = std::max(0.0, std::min(d * i * 0.125, d - 0.03));
                try {
                    QImage image = compositionFrameAt(*source, t, QSize(160, 100));
                    if (!image.isNull()) images.push_back(std::move(image));
                } catch (const std::exception &) {
                    // A thumbnail that cannot be made is left out of the strip.
                    continue;
                }
            }
            return images;
        });
        core::then(strip, this, [this, token, cancel](std::vector<QImage> images) {
            if (cancel->load() || token != token_) return;
            frames_ = std::move(images);
            publish();
            // The recording shown before and the pictures these were made
            // from are gone by now.
            releaseRecordingMemory();
        });
    });
}

void VideoEditorModel::attachPlayer() {
    const QUuid token = token_;
    player_->onTick = [this, token](double time) {
        if (token == token_) onTick(time);
    };
    player_->onFrame = [this] { emit frameChanged(); };
    player_->onSoundUnavailable = [this, token](const QString &why) {
        if (token == token_) setStatus(why);
    };
    // The file was cut off while open: the page offers to recover what reads.
    player_->onUnreadable = [this, token] {
        if (token == token_) markIncomplete();
    };
}

void VideoEditorModel::onTick(double time) {
    if (!std::isfinite(time)) return;
    const double t = player_ ? player_->currentTime() : time;
    position_ = previewMap_ ? previewMap_->sourceTime(t) : t;
    playing_ = player_ && player_->rate() > 0;
    publish();
}

void VideoEditorModel::seek(double time, bool thenPlay) {
    if (!player_ || !project_ || !std::isfinite(time)) return;
    player_->pause();
    playing_ = false;
    double c = std::min(std::max(time, 0.0), std::max(project_->duration - 0.001, 0.0));
    double p = c;
    if (previewMap_) {
        p = previewMap_->outputTime(c);
        p = std::min(p, std::max(previewMap_->duration() - 0.001, 0.0));
        c = previewMap_->sourceTime(p);
    }
    position_ = c;
    const qint64 generation = ++seekGeneration_;
    const QUuid token = token_;
    QPointer<VideoEditorModel> self(this);
    player_->seek(p, [self, generation, token, thenPlay](bool finished) {
        if (!self || !finished || self->token_ != token || self->seekGeneration_ != generation || !thenPlay) return;
        if (self->player_) self->player_->play(self->edit_.speed);
        self->playing_ = true;
        self->publish();
    });
    publish();
}

void VideoEditorModel::pausePlayback() {
    pauseInternal();
    publish();
}

void VideoEditorModel::togglePlayback() {
    if (!player_) return;
    if (playing_) {
        pausePlayback();
        return;
    }
    if (edit_.start > position_ || position_ >= trimEnd() - 0.03) {
        seek(edit_.start, true);
        return;
    }
    applyPlaybackSettings();
    player_->play(edit_.speed);
    playing_ = true;
    publish();
}

void VideoEditorModel::stepFrame(int n) {
    if (!player_ || n == 0) return;
    const double t = previewMap_ ? previewMap_->outputTime(position_) : position_;
    const double f = frameDuration_;
    double target = n >= 1 ? (std::floor(t / f + 0.000001) + 1) * f : (std::ceil(t / f - 0.000001) - 1) * f;
    if (previewMap_) target = previewMap_->sourceTime(target);
    seek(target, false);
}

void VideoEditorModel::applyPlaybackSettings() {
    if (!player_) return;
    player_->setMuted(edit_.muted);
    double e = trimEnd();
    if (previewMap_) e = previewMap_->outputTime(e);
    player_->setForwardEnd(e);
    if (playing_) player_->setRate(edit_.speed);
}

bool VideoEditorModel::tooShort() const {
    return project_ && project_->phase == RecordingPhase::ready && !(project_->duration >= kMinimumEditLength);
}

bool VideoEditorModel::hasSound() const {
    return rawSource_ && rawSource_->audioTrackCount > 0;
}

void VideoEditorModel::rebuildPreview() {
    if (!rawSource_ || !player_ || !project_) return;
    // No edit fits in it: the recording plays as it is.
    if (tooShort()) {
        previewMap_.reset();
        return;
    }
    RecordingEdit cutEdit;
    cutEdit.removedRanges = edit_.removedRanges;
    try {
        RecordingTimeMap map(cutEdit, project_->duration);
        auto copy = std::make_shared<RecordingComposition>(*rawSource_);
        applyRecordingEdit(cutEdit, *copy, project_->duration);
        pauseInternal();
        previewMap_ = map;
        player_->replaceComposition(copy);
        applyPlaybackSettings();
        seek(position_, false);
        applyPresentation();
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_preview) + L10n::describe(error);
        publish();
    }
}

void VideoEditorModel::applyPresentation() {
    if (!player_ || !project_ || !overlayStore_) return;
    // The preview surface draws the style around the picture itself; the
    // overlays still have to be valid for it.
    try {
        edit_.validateOverlays(project_->duration);
        appliedPresentation_ = edit_.presentation;
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_appearance) + L10n::describe(error);
    }
    seek(position_, false);
}

// ---------------------------------------------------------------- edits

void VideoEditorModel::setEdit(const RecordingEdit &edit) {
    const RecordingEdit old = edit_;
    edit_ = edit;
    applyEdit(old);
    publish();
}

void VideoEditorModel::applyEdit(const RecordingEdit &old) {
    if (!ignoreHistory_ && edit_ != old && project_) recordUndo(old);
    if (edit_.removedRanges != old.removedRanges) {
        rebuildPreview();
        return;
    }
    if (edit_.presentation != old.presentation) applyPresentation();
}

void VideoEditorModel::recordUndo(const RecordingEdit &edit) {
    undoStack_.push_back(edit);
    if (undoStack_.size() >= 101) undoStack_.erase(undoStack_.begin());
    redoStack_.clear();
}

void VideoEditorModel::beginEditGesture() {
    if (gestureStart_) return;
    gestureStart_ = edit_;
    ignoreHistory_ = true;
}

void VideoEditorModel::endEditGesture() {
    if (!gestureStart_) return;
    const RecordingEdit start = *gestureStart_;
    gestureStart_.reset();
    ignoreHistory_ = false;
    if (edit_ != start) recordUndo(start);
    publish();
}

void VideoEditorModel::undo() {
    if (exporting_) return;
    endEditGesture();
    if (undoStack_.empty()) return;
    const RecordingEdit u = undoStack_.back();
    undoStack_.pop_back();
    redoStack_.push_back(edit_);
    ignoreHistory_ = true;
    setEdit(u);
    ignoreHistory_ = false;
    selectedClip_.reset();
    reconcileOverlaySelection();
    applyPlaybackSettings();
    seek(position_, false);
    publish();
}

void VideoEditorModel::redo() {
    if (exporting_) return;
    if (redoStack_.empty()) return;
    const RecordingEdit r = redoStack_.back();
    redoStack_.pop_back();
    undoStack_.push_back(edit_);
    ignoreHistory_ = true;
    setEdit(r);
    ignoreHistory_ = false;
    selectedClip_.reset();
    reconcileOverlaySelection();
    applyPlaybackSettings();
    seek(position_, false);
    publish();
}

std::optional<RecordingTimeMap> VideoEditorModel::timeMap() const {
    if (!project_) return std::nullopt;
    try {
        return RecordingTimeMap(edit_, project_->duration);
    } catch (const RecordingError &) {
        return std::nullopt;
    }
}

std::vector<RecordingSpan> VideoEditorModel::clips() const {
    const auto map = timeMap();
    return map ? map->clips(edit_.splitPoints) : std::vector<RecordingSpan>{};
}

void VideoEditorModel::setTrimStart(double t) {
    RecordingEdit copy = edit_;
    copy.moveStart(t, project_ ? project_->duration : 0);
    if (!project_ || !validMap(copy, project_->duration)) return;
    setEdit(copy);
    seek(edit_.start, false);
}

void VideoEditorModel::setTrimEnd(double t) {
    RecordingEdit copy = edit_;
    copy.moveEnd(t, project_ ? project_->duration : 0);
    if (!project_ || !validMap(copy, project_->duration)) return;
    setEdit(copy);
    seek(std::max(edit_.start, trimEnd() - 1.0 / 30), false);
}

bool VideoEditorModel::canSplit() const {
    if (exporting_ || edit_.splitPoints.size() > 999) return false;
    for (const auto &c : clips())
        if (position_ - c.start >= 0.1 && c.end - position_ >= 0.1) return true;
    return false;
}

void VideoEditorModel::splitAtPlayhead() {
    if (!canSplit()) return;
    pauseInternal();
    selectOverlay(std::nullopt);
    RecordingEdit copy = edit_;
    copy.splitPoints.push_back(position_);
    std::sort(copy.splitPoints.begin(), copy.splitPoints.end());
    copy.splitPoints.erase(std::unique(copy.splitPoints.begin(), copy.splitPoints.end()), copy.splitPoints.end());
    setEdit(copy);
    selectedClip_.reset();
    for (const auto &c : clips())
        if (c.start <= position_ && position_ < c.end) {
            selectedClip_ = c;
            break;
        }
    publish();
}

void VideoEditorModel::selectClip(double t) {
    selectOverlay(std::nullopt);
    selectedClip_.reset();
    for (const auto &c : clips())
        if (c.start <= t && t < c.end) {
            selectedClip_ = c;
            break;
        }
    seek(t, false);
    publish();
}

bool VideoEditorModel::canDeleteClip() const {
    if (exporting_ || edit_.removedRanges.size() > 999 || !selectedClip_) return false;
    bool found = false;
    for (const auto &c : clips())
        if (c == *selectedClip_) found = true;
    if (!found) return false;
    const auto map = timeMap();
    const double kept = map ? map->duration() * edit_.speed : 0;
    return kept - selectedClip_->duration() >= 0.099999;
}

void VideoEditorModel::deleteSelectedClip() {
    if (!canDeleteClip() || !selectedClip_) return;
    RecordingEdit copy = edit_;
    copy.removedRanges.push_back(*selectedClip_);
    commitEdit(copy);
    selectedClip_.reset();
    publish();
}

void VideoEditorModel::restoreRemovedRange(const RecordingSpan &span) {
    RecordingEdit copy = edit_;
    std::erase_if(copy.removedRanges,
                  [&](const RecordingSpan &r) { return r.start == span.start && r.end == span.end; });
    commitEdit(copy);
}

void VideoEditorModel::commitEdit(const RecordingEdit &candidate) {
    if (!project_ || !validMap(candidate, project_->duration)) return;
    pauseInternal();
    setEdit(candidate);
    applyPlaybackSettings();
    seek(position_, false);
}

void VideoEditorModel::setPresentation(VideoPresentation presentation) {
    if (exporting_) return;
    pauseInternal();
    drawingEffect_.reset();
    editingTextID_.reset();
    endEditGesture();
    RecordingEdit copy = edit_;
    copy.presentation = presentation;
    setEdit(copy);
}

// A change of speed or mute reaches running playback at once.
void VideoEditorModel::setSpeed(double speed) {
    RecordingEdit copy = edit_;
    copy.speed = speed;
    setEdit(copy);
    if (player_ && playing_) player_->setRate(edit_.speed);
}

void VideoEditorModel::setMuted(bool muted) {
    RecordingEdit copy = edit_;
    copy.muted = muted;
    setEdit(copy);
    if (player_) player_->setMuted(edit_.muted);
}

std::optional<VideoOverlay> VideoEditorModel::selectedOverlay() const {
    if (!selectedOverlayID_) return std::nullopt;
    for (const auto &o : edit_.overlays)
        if (o.id == *selectedOverlayID_) return o;
    return std::nullopt;
}

void VideoEditorModel::selectOverlay(std::optional<QUuid> id) {
    if (drawingEffect_) status_.clear();
    drawingEffect_.reset();
    if (id) selectedClip_.reset();
    pauseInternal();
    selectedOverlayID_ = id;
    if (editingTextID_ != id) {
        editingTextID_.reset();
        endEditGesture();
    }
    publish();
}

void VideoEditorModel::reconcileOverlaySelection() {
    if (selectedOverlay()) return;
    selectedOverlayID_.reset();
    editingTextID_.reset();
    showingOverlayInspector_ = false;
}

void VideoEditorModel::resetEdit() {
    drawingEffect_.reset();
    selectedClip_.reset();
    setEdit(RecordingEdit());
    selectedOverlayID_.reset();
    editingTextID_.reset();
    applyPlaybackSettings();
    seek(0, false);
    publish();
}

void VideoEditorModel::saveEdit() {
    if (!project_ || project_->phase != RecordingPhase::ready || exporting_) return;
    try {
        RecordingTimeMap check(edit_, project_->duration);
        RecordingProject copy = *project_;
        copy.edit = edit_;
        if (services_.saveProject) services_.saveProject(copy);
        project_ = copy;
        status_.clear();
        applyPlaybackSettings();
        if (edit_.start > position_ || trimEnd() <= position_) seek(edit_.start, false);
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_editSave) + L10n::describe(error);
    }
    publish();
}

void VideoEditorModel::saveOutputSettings(const RecordingOutputSettings &settings) {
    if (!project_ || exporting_ || !settings.valid()) return;
    try {
        RecordingProject copy = *project_;
        copy.edit = edit_;
        copy.output = settings;
        if (services_.saveProject) services_.saveProject(copy);
        project_ = copy;
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_editSave) + L10n::describe(error);
    }
    publish();
}

// ---------------------------------------------------------------- quick actions

bool VideoEditorModel::canApplyQuickAction(VideoQuickAction action) const {
    if (!project_ || project_->phase != RecordingPhase::ready || exporting_) return false;
    switch (action) {
    case VideoQuickAction::trimHead:
    case VideoQuickAction::trimTail:
        return trimEnd() - edit_.start >= 1.1 - 0.000001;
    case VideoQuickAction::nearby:
    case VideoQuickAction::demo:
        return project_->duration >= 0.1;
    }
    return false;
}

void VideoEditorModel::applyQuickAction(VideoQuickAction action) {
    if (!canApplyQuickAction(action)) return;
    RecordingEdit copy = edit_;
    const double d = project_->duration;
    switch (action) {
    case VideoQuickAction::trimHead:
        copy.start = edit_.start + 1.0;
        break;
    case VideoQuickAction::trimTail:
        copy.end = trimEnd() - 1.0;
        break;
    case VideoQuickAction::nearby: {
        const double s = std::min(std::max(0.0, d - 10), std::max(0.0, position_ - 5));
        copy.start = s;
        copy.end = std::min(s + 10, d);
        break;
    }
    case VideoQuickAction::demo:
        copy.speed = 2.0;
        copy.muted = true;
        break;
    }
    if (!validMap(copy, d)) return;
    setEdit(copy);
    applyPlaybackSettings();
    seek(edit_.start, false);
}

// ---------------------------------------------------------------- overlays

bool VideoEditorModel::canAddOverlay() const {
    return player_ && !exporting_ && edit_.overlays.size() < 40 && project_ && project_->duration >= 0.1;
}

VideoEditorModel::DefaultTimeRange VideoEditorModel::defaultTimeRange() const {
    const double s = edit_.start, e = trimEnd(), p = position_;
    const double start = std::min(std::max(s, e - 0.1), std::max(p, s));
    return {start, std::min(start + 3, e)};
}

bool VideoEditorModel::addOverlay(VideoOverlayKind kind, DoodleSticker sticker,
                                  std::optional<VideoStickerTemplate> stickerTemplate) {
    if (kind == VideoOverlayKind::image || !canAddOverlay() || !project_) {
        status_ = video(VideoUIKey::error_addOverlay);
        publish();
        return false;
    }
    if (kind == VideoOverlayKind::spotlight || kind == VideoOverlayKind::redaction) {
        toggleRegionEffect(kind);
        return true;
    }
    drawingEffect_.reset();
    endEditGesture();
    pauseInternal();
    const auto range = defaultTimeRange();
    VideoOverlay o(kind, range.start, range.end);
    switch (kind) {
    case VideoOverlayKind::text:
        o.text = video(VideoUIKey::annotation_defaultText);
        o.y = 0.7;
        break;
    case VideoOverlayKind::arrow:
    case VideoOverlayKind::rectangle:
        o.width = 0.25;
        o.height = 0.24;
        o.color = VideoOverlayColor::coral;
        break;
    case VideoOverlayKind::sticker:
    case VideoOverlayKind::number: {
        o.height = 0.13;
        const double w = videoSize_.width(), h = videoSize_.height();
        o.width = std::min(w < 1 || !std::isfinite(w) ? 0.13 * h : 0.13 * h / w, 0.4);
        o.color = VideoOverlayColor::coral;
        o.text = nextNumber(edit_);
        o.sticker = stickerTemplate ? rawValue(*stickerTemplate) : DoodleStickers::rawValue(sticker);
        break;
    }
    default:
        break;
    }
    o.x = (1 - o.width) / 2;
    if (!validOverlay(o, project_->duration)) {
        status_ = video(VideoUIKey::error_shortClip);
        publish();
        return false;
    }
    status_.clear();
    RecordingEdit copy = edit_;
    copy.overlays.push_back(o);
    setEdit(copy);
    selectedOverlayID_ = o.id;
    if (kind == VideoOverlayKind::text) editingTextID_ = o.id;
    seek(o.start, false);
    publish();
    return true;
}

void VideoEditorModel::toggleRegionEffect(VideoOverlayKind kind) {
    if (!canAddOverlay() || (kind != VideoOverlayKind::spotlight && kind != VideoOverlayKind::redaction)) return;
    const auto remembered = drawingEffect_;
    endEditGesture();
    pauseInternal();
    selectOverlay(std::nullopt);
    drawingEffect_ = remembered == kind ? std::nullopt : std::optional<VideoOverlayKind>(kind);
    if (drawingEffect_)
        status_ = video(kind == VideoOverlayKind::spotlight ? VideoUIKey::annotation_drawSpotlight
                                                            : VideoUIKey::annotation_drawRedact);
    else
        status_.clear();
    publish();
}

void VideoEditorModel::addRegionEffect(const QRectF &rect) {
    if (!canAddOverlay() || !drawingEffect_ || !project_) return;
    const QRectF r = rect.normalized().intersected(QRectF(0, 0, 1, 1));
    if (r.isEmpty() || r.width() < 0.015 || r.height() < 0.015) return;
    const VideoOverlayKind kind = *drawingEffect_;
    const bool redaction = kind == VideoOverlayKind::redaction;
    const auto range = redaction ? DefaultTimeRange{edit_.start, trimEnd()} : defaultTimeRange();
    VideoOverlay o(kind, range.start, range.end);
    o.x = r.x();
    o.y = r.y();
    o.width = r.width();
    o.height = r.height();
    o.opacity = redaction ? 1.0 : 0.45;
    o.color = VideoOverlayColor::ink;
    if (!validOverlay(o, project_->duration)) return;
    endEditGesture();
    RecordingEdit copy = edit_;
    copy.overlays.push_back(o);
    setEdit(copy);
    drawingEffect_.reset();
    selectedOverlayID_ = o.id;
    selectedClip_.reset();
    status_ = video(redaction ? VideoUIKey::annotation_redactApplied : VideoUIKey::annotation_spotlightApplied);
    seek(redaction ? std::max(position_, edit_.start) : o.start, false);
    publish();
}

void VideoEditorModel::updateOverlay(const QUuid &id, const std::function<void(VideoOverlay &)> &change) {
    if (exporting_) return;
    auto it =
        std::find_if(edit_.overlays.begin(), edit_.overlays.end(), [&](const VideoOverlay &o) { return o.id == id; });
    if (it == edit_.overlays.end() || !project_) return;
    VideoOverlay copy = *it;
    change(copy);
    if (copy.kind == VideoOverlayKind::number) copy.text = normalizedNumberLabel(copy.text, it->text);
    if (!validOverlay(copy, project_->duration)) return;
    RecordingEdit next = edit_;
    next.overlays[size_t(it - edit_.overlays.begin())] = copy;
    setEdit(next);
}

void VideoEditorModel::setOverlayText(const QUuid &id, const QString &text) {
    updateOverlay(id, [&](VideoOverlay &o) { o.text = text; });
}

void VideoEditorModel::replaceOverlayText(const QUuid &id, const QString &text) {
    updateOverlay(id, [&](VideoOverlay &o) { o.text = text.left(2000); });
}

void VideoEditorModel::setOverlayNumber(const QUuid &id, qint64 value) {
    updateOverlay(id, [&](VideoOverlay &o) { o.text = QString::number(value); });
}

void VideoEditorModel::setOverlayColor(const QUuid &id, VideoOverlayColor color) {
    updateOverlay(id, [&](VideoOverlay &o) { o.color = color; });
}

void VideoEditorModel::moveOverlayEdge(const QUuid &id, bool isStart, double time, double limit) {
    updateOverlay(id, [&](VideoOverlay &o) {
        if (isStart)
            o.start = std::max(std::min(time, o.end - 0.1), 0.0);
        else
            o.end = std::min(std::max(time, o.start + 0.1), limit);
    });
}

void VideoEditorModel::setSelectedOverlayTiming(std::optional<double> start, std::optional<double> end,
                                                bool entireClip) {
    const auto selected = selectedOverlay();
    if (!selected || !project_) return;
    const double duration = project_->duration, s = edit_.start, e = trimEnd();
    updateOverlay(selected->id, [&](VideoOverlay &o) {
        if (entireClip) {
            o.start = s;
            o.end = e;
            return;
        }
        if (start && std::isfinite(*start)) o.start = std::min(std::max(*start, 0.0), o.end - 0.1);
        if (end && std::isfinite(*end)) o.end = std::max(o.start + 0.1, std::min(*end, duration));
    });
    if (const auto now = selectedOverlay()) seek(now->start, false);
}

void VideoEditorModel::deleteSelectedOverlay() {
    if (exporting_ || !selectedOverlayID_) return;
    editingTextID_.reset();
    endEditGesture();
    RecordingEdit copy = edit_;
    const QUuid id = *selectedOverlayID_;
    std::erase_if(copy.overlays, [&](const VideoOverlay &o) { return o.id == id; });
    setEdit(copy);
    selectedOverlayID_.reset();
    showingOverlayInspector_ = false;
    publish();
}

void VideoEditorModel::duplicateSelectedOverlay() {
    const auto selected = selectedOverlay();
    if (!canAddOverlay() || !selected) return;
    endEditGesture();
    VideoOverlay copy = *selected;
    copy.id = QUuid::createUuid();
    copy.x = std::min(copy.x + 0.025, 1 - copy.width);
    copy.y = std::min(copy.y + 0.025, 1 - copy.height);
    if (copy.kind == VideoOverlayKind::number) copy.text = nextNumber(edit_);
    status_.clear();
    RecordingEdit next = edit_;
    next.overlays.push_back(copy);
    setEdit(next);
    selectedOverlayID_ = copy.id;
    publish();
}

void VideoEditorModel::moveSelectedOverlay(bool toFront) {
    if (exporting_ || !selectedOverlayID_) return;
    RecordingEdit copy = edit_;
    auto it = std::find_if(copy.overlays.begin(), copy.overlays.end(),
                           [&](const VideoOverlay &o) { return o.id == *selectedOverlayID_; });
    if (it == copy.overlays.end()) return;
    const VideoOverlay moved = *it;
    copy.overlays.erase(it);
    if (toFront)
        copy.overlays.push_back(moved);
    else
        copy.overlays.insert(copy.overlays.begin(), moved);
    setEdit(copy);
}

bool VideoEditorModel::addImageOverlay(const QImage &image) {
    if (!canAddOverlay() || !project_ || !overlayStore_) {
        status_ = video(VideoUIKey::error_addImage);
        publish();
        return false;
    }
    try {
        const auto [scaled, png] = encodeOverlayAsset(image);
        const QString name = QStringLiteral("overlay-") + core::uuidString(QUuid::createUuid()) + ".png";
        core::writeFileAtomically(overlayStore_->media(project_->id, name), png);
        drawingEffect_.reset();
        endEditGesture();
        pauseInternal();
        const auto range = defaultTimeRange();
        VideoOverlay o(VideoOverlayKind::image, range.start, range.end);
        o.asset = name;
        // The picture's own proportions on the frame, at most 40 % wide or high.
        const double aspect = double(scaled.width()) / scaled.height();
        const double frameAspect = videoSize_.width() / std::max(1.0, videoSize_.height());
        o.width = 0.4;
        o.height = std::min(0.4, o.width * frameAspect / aspect);
        o.width = std::min(0.4, o.height * aspect / frameAspect);
        o.width = std::max(o.width, 0.015);
        o.height = std::max(o.height, 0.015);
        o.x = (1 - o.width) / 2;
        o.y = (1 - o.height) / 2;
        if (!validOverlay(o, project_->duration)) {
            status_ = video(VideoUIKey::error_shortClip);
            publish();
            return false;
        }
        status_.clear();
        RecordingEdit copy = edit_;
        copy.overlays.push_back(o);
        setEdit(copy);
        selectedOverlayID_ = o.id;
        seek(o.start, false);
        publish();
        return true;
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_addImage) + L10n::describe(error);
        publish();
        return false;
    }
}

// ---------------------------------------------------------------- export

void VideoEditorModel::exportEditedVideo(bool asGIF, const RecordingStore &store, const std::optional<QString> &again) {
    if (!project_ || exporting_) return;
    RecordingProject copy = *project_;
    copy.edit = edit_;
    if (copy.output) copy.output->format = asGIF ? RecordingOutputFormat::gif : RecordingOutputFormat::mp4;
    if (tooShort()) {
        status_ = video(VideoUIKey::error_tooShort);
        publish();
        return;
    }
    std::optional<RecordingTimeMap> map;
    try {
        map = RecordingTimeMap(edit_, project_->duration);
    } catch (const std::exception &error) {
        status_ = L10n::describe(error);
        publish();
        return;
    }
    if (asGIF && map->duration() > 30.0) {
        status_ = video(VideoUIKey::error_gifEdit);
        publish();
        return;
    }
    QString name = project_->title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name += asGIF ? QStringLiteral(".gif") : QStringLiteral(".mp4");
    if (!again && !services_.chooseExportDestination) return;
    const auto chosen = again ? again : services_.chooseExportDestination(name, asGIF);
    if (!chosen || chosen->isEmpty()) return;
    const QString destination = QFileInfo(*chosen).absoluteFilePath();
    const QString root = QFileInfo(store.root()).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(destination).absolutePath()).canonicalFilePath();
    const QString resolved = parent.isEmpty() ? destination : parent + "/" + QFileInfo(destination).fileName();
    if (!root.isEmpty() && resolved.startsWith(root + "/")) {
        status_ = video(VideoUIKey::error_exportLocation);
        publish();
        return;
    }
    const QString temporary = QFileInfo(destination).absolutePath() + QStringLiteral("/.tovik-export-") +
                              core::uuidString(QUuid::createUuid()) + (asGIF ? ".gif" : ".mp4");
    exporting_ = true;
    // The preview waits still meanwhile; its decoder's pictures would only
    // add to what the export holds.
    if (player_) player_->releaseDecoder();
    beginVideoExportActivity(copy.id);
    status_ = video(asGIF ? VideoUIKey::export_gifProgress : VideoUIKey::export_mp4Progress);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    exportCancel_ = cancel;
    publish();
    // Listed in the task log with what starting it again takes: a session's
    // end stops it, and the next start offers it by its file's name.
    ExperienceTasks *tasks = services_.tasks;
    QUuid task;
    if (tasks) {
        task = tasks->begin(QStringLiteral("video-export"), std::nullopt, [cancel] { cancel->store(true); });
        QJsonObject resume;
        resume.insert(QStringLiteral("project"), core::uuidString(copy.id));
        resume.insert(QStringLiteral("destination"), destination);
        resume.insert(QStringLiteral("gif"), asGIF);
        tasks->setResume(task, QFileInfo(destination).fileName(), resume);
    }
    auto engine = services_.exportVideo;
    struct Outcome {
        QString error;
        bool cancelled = false;
    };
    QFuture<Outcome> future = QtConcurrent::run([engine, copy, store, temporary, asGIF, cancel]() -> Outcome {
        const core::PoolWait lent; // an export runs for minutes
        try {
            engine(copy, store, temporary, asGIF, cancel.get());
            if (cancel->load()) return {{}, true};
            return {};
        } catch (const RecordingCancelled &) {
            return {{}, true};
        } catch (const std::exception &error) {
            return {L10n::describe(error), false};
        }
    });
    // The continuation goes through the application object, so the export
    // cleans up even when the window that started it is gone.
    beginVideoExportWork(temporary, cancel, QFuture<void>(future));
    QPointer<VideoEditorModel> self(this);
    const QUuid id = copy.id;
    core::then(future, qApp, [self, destination, temporary, id, tasks, task](Outcome outcome) {
        QString error = outcome.error;
        if (error.isEmpty() && !outcome.cancelled) {
            // rename(2) replaces an existing file in place.
            if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
                error = L10n::describe(posixError(errno));
        }
        QFile::remove(temporary);
        endVideoExportWork(temporary);
        endVideoExportActivity(id);
        if (tasks) {
            const Error stopped(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled"));
            const Error failed(QStringLiteral("export"), 0, error);
            tasks->finish(task,
                          outcome.cancelled ? static_cast<const std::exception *>(&stopped)
                          : error.isEmpty() ? nullptr
                                            : &failed,
                          error);
        }
        if (self) self->finishExport(destination, temporary, error, outcome.cancelled);
    });
}

void VideoEditorModel::markIncomplete() {
    if (!project_ || incomplete_) return;
    incomplete_ = true;
    status_ = video(VideoUIKey::error_incompleteSegments);
    if (player_) player_->pause();
    publish();
}

void VideoEditorModel::finishExport(const QString &destination, const QString &, const QString &error, bool cancelled) {
    if (cancelled)
        status_ = video(VideoUIKey::export_cancelled);
    else if (!error.isEmpty())
        status_ = video(VideoUIKey::error_export) + error;
    else {
        status_ = video(VideoUIKey::export_donePrefix) + QFileInfo(destination).fileName();
        if (services_.revealFile) services_.revealFile(destination);
    }
    exporting_ = false;
    exportCancel_.reset();
    // Files cut off since the recording was opened: the page offers Recover.
    if (!cancelled && error.contains(video(VideoUIKey::error_incompleteSegments))) {
        incomplete_ = true;
        if (player_) player_->pause();
    }
    publish();
}

void VideoEditorModel::cancelExport() {
    if (exportCancel_) exportCancel_->store(true);
}

QImage VideoEditorModel::composedCurrentFrame() const {
    if (!player_ || !project_ || !overlayStore_) return {};
    const QImage frame = player_->currentFrame();
    if (frame.isNull()) return {};
    RecordingProject copy = *project_;
    copy.edit = edit_;
    const auto burnIn = makeOverlayComposition(copy, *overlayStore_, frame.size(), false, true);
    return burnIn ? burnIn->apply(frame, position_) : frame;
}

QWidget *VideoEditorModel::previewWindow() const {
    return qobject_cast<QWidget *>(previewWindow_.data());
}

void VideoEditorModel::closePreviewWindow() {
    if (QWidget *window = previewWindow()) window->close();
    previewWindow_.clear();
}

void VideoEditorModel::openPreviewWindow(const RecordingStore &store) {
    if (!project_ || !player_) return;
    pauseInternal();
    RecordingProject copy = *project_;
    copy.edit = edit_;
    closePreviewWindow();
    auto *window = new VideoPreviewWindow(copy, store, position_);
    previewWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
    publish();
}

void VideoEditorModel::copyCurrentFrame() {
    if (copyingFrame_) return;
    copyingFrame_ = true;
    publish();
    try {
        const QImage image = composedCurrentFrame();
        if (image.isNull()) throw RecordingError::noVideo();
        if (services_.copyImage) services_.copyImage(image);
        status_.clear();
    } catch (const std::exception &error) {
        status_ = video(VideoUIKey::error_copyFrame) + L10n::describe(error);
    }
    copyingFrame_ = false;
    publish();
}

} // namespace tessaron
