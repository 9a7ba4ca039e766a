#include "image/image_editor/image_editor_model.h"

#include "image/image_editor/image_editor_export.h"
#include "image/image_editor/image_editor_selection.h"
#include "image/image_editor/image_editor_watermark.h"
#include "core/continuation.h"
#include "image/document/image_annotation.h"
#include "image/document/image_document_store.h"
#include "image/render/image_composition.h"
#include "chat/chat_model.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/knowledge_ui_key.h"
#include "workspace/workspace_window_controller.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include "image/export/image_native_export.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "controls/feedback_hud.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tessaron {

namespace {
std::set<QUuid> pieceIDs(const ImageDocument &d) {
    std::set<QUuid> ids;
    for (const ImagePiece &p : d.pieces) ids.insert(p.id);
    return ids;
}
QFuture<bool> ready(bool value) {
    QPromise<bool> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}
} // namespace

ImageEditorModel::ImageEditorModel(ImageDocument document, QHash<QUuid, QImage> images, bool saved, PinServices pins,
                                   ImageDocumentStore &store, ScheduledOcrProvider &ocr, QObject *parent)
    : QObject(parent), document_(std::move(document)), images_(std::move(images)), store_(store), ocr_(ocr),
      selection_(std::make_unique<ImageEditorSelection>(*this)),
      exporter_(std::make_unique<ImageEditorExport>(*this, std::move(pins))),
      watermark_(std::make_unique<ImageEditorWatermark>(*this)) {
    if (saved) {
        savedDocument_ = document_;
        saveDate_ = document_.updatedAt;
    }
    for (auto it = images_.cbegin(); it != images_.cend(); ++it) refreshThumbnail(it.key(), it.value());
    // A size read out for the picture as it was is not left standing after an edit.
    connect(this, &ImageEditorModel::documentChanged, this, [this] {
        if (!sizeStatusDocument_ || *sizeStatusDocument_ == document_) return;
        sizeStatusDocument_.reset();
        if (status_ == sizeStatusText_) setStatus(QString());
    });
}

ImageEditorModel::~ImageEditorModel() = default;

void ImageEditorModel::setCanvas(CanvasPort port) {
    canvas_ = std::move(port);
    loadSelectionIntoCanvas();
}

bool ImageEditorModel::hasUnsavedChanges() const {
    return !savedDocument_ || !(*savedDocument_ == document_);
}

void ImageEditorModel::commitCanvasText() {
    if (canvas_.commitTextEditing) canvas_.commitTextEditing();
}

void ImageEditorModel::reportOutputSize(const ImageDocument &document) {
    sizeStatusText_ = status_;
    sizeStatusDocument_ = document;
}

void ImageEditorModel::setStatus(const QString &status) {
    status_ = status;
    emit statusChanged();
}

void ImageEditorModel::setBusy(bool busy) {
    busy_ = busy;
    emit busyChanged();
}

void ImageEditorModel::updateDocument(bool reloadingCanvas, const std::function<void(ImageDocument &)> &mutation) {
    titleBurst_ = false;
    const ImageDocument before = document_;
    ImageDocument after = before;
    mutation(after);
    if (after == before) return;
    if (!after.isValid()) {
        setStatus(L10n::image(ImageUIKey::error_invalid));
        return;
    }
    history_.record(before, after);
    document_ = std::move(after);
    trimRetainedImages();
    refreshChangedThumbnails(before);
    selection_->normalize();
    if (reloadingCanvas) loadSelectionIntoCanvas();
    publishUndoState();
    emit documentChanged();
}

void ImageEditorModel::editTitle(const QString &typed) {
    const QString title = cutToCharacters(typed, 200);
    if (!titleBurst_) {
        updateDocument(false, [&](ImageDocument &d) { d.title = title; });
        titleBurst_ = document_.title == title;
        return;
    }
    // Later keystrokes of the burst join its one undo step.
    ImageDocument after = document_;
    after.title = title;
    if (after == document_ || !after.isValid()) return;
    document_ = std::move(after);
    emit documentChanged();
}

void ImageEditorModel::endTitleEditing() {
    titleBurst_ = false;
}

void ImageEditorModel::trimRetainedImages() {
    const std::set<QUuid> current = pieceIDs(document_);
    for (;;) {
        std::set<QUuid> live = current;
        for (const auto *stack : {&history_.past, &history_.future})
            for (const ImageDocument &d : *stack)
                for (const ImagePiece &p : d.pieces) live.insert(p.id);
        qint64 retained = 0;
        for (const QUuid &id : live)
            if (!current.count(id) && images_.contains(id)) {
                const QImage &image = images_[id];
                retained += qint64(image.bytesPerLine()) * image.height();
            }
        if (retained > retainedImageBudget && (!history_.past.empty() || !history_.future.empty())) {
            if (!history_.past.empty())
                history_.past.pop_front();
            else
                history_.future.pop_front();
            continue;
        }
        for (auto it = images_.begin(); it != images_.end();) {
            if (live.count(it.key())) {
                ++it;
            } else {
                thumbnails_.remove(it.key());
                it = images_.erase(it);
            }
        }
        return;
    }
}

void ImageEditorModel::refreshChangedThumbnails(const ImageDocument &previous) {
    for (const ImagePiece &piece : document_.pieces) {
        if (!images_.contains(piece.id)) continue;
        const ImagePiece *old = nullptr;
        for (const ImagePiece &p : previous.pieces)
            if (p.id == piece.id) old = &p;
        if (!old || old->crop != piece.crop || !(old->annotations == piece.annotations))
            refreshThumbnail(piece.id, images_.value(piece.id));
    }
}

void ImageEditorModel::refreshThumbnail(const QUuid &id, const QImage &image) {
    for (const ImagePiece &piece : document_.pieces) {
        if (piece.id != id) continue;
        const QImage rendered = renderedImage(piece, image, 240, false);
        if (rendered.isNull()) return;
        thumbnails_.insert(id, rendered);
        emit thumbnailsChanged();
        return;
    }
}

void ImageEditorModel::loadSelectionIntoCanvas() {
    const ImagePiece &piece = selection_->selectedPiece();
    const auto it = images_.constFind(piece.id);
    if (it == images_.constEnd()) return;
    std::vector<PaintSnapshot> snapshots;
    for (const ImageAnnotation &a : piece.annotations) snapshots.emplace_back(*ImageAnnotations::paintItem(a));
    if (canvas_.beginEditing) canvas_.beginEditing(*it, snapshots, piece.logicalSize);
    publishUndoState();
}

void ImageEditorModel::publishUndoState() {
    if (canvas_.setUndoState) canvas_.setUndoState(history_.canUndo(), history_.canRedo());
    emit historyChanged();
}

void ImageEditorModel::perform(const QString &command) {
    if (command == QLatin1String("undo") || command == QLatin1String("redo")) {
        commitCanvasText();
        titleBurst_ = false;
        const bool undo = command == QLatin1String("undo");
        std::optional<ImageDocument> restored = undo ? history_.undo(document_) : history_.redo(document_);
        if (!restored) return;
        restored->id = document_.id;
        restored->libraryEntryID = document_.libraryEntryID;
        restored->updatedAt = document_.updatedAt;
        const ImageDocument old = std::exchange(document_, std::move(*restored));
        refreshChangedThumbnails(old);
        selection_->normalize();
        loadSelectionIntoCanvas();
        emit documentChanged();
    } else if (command == QLatin1String("save")) {
        saveProject(false);
    } else if (command == QLatin1String("copy")) {
        exporter_->startOutput(ImageEditorExport::OutputKind::copy);
    } else if (command == QLatin1String("paste")) {
        pasteImage();
    } else if (command == QLatin1String("cancel")) {
        endRegionModes();
    }
}

void ImageEditorModel::setMode(const QString &mode) {
    commitCanvasText();
    if (mode != mode_) {
        setBoardViewport(ImageBoardViewport::fit());
        requestFit();
    }
    mode_ = mode;
    emit modeChanged();
}

namespace {
bool isDamagedProject(const std::exception &error) {
    if (dynamic_cast<const DamagedProjectError *>(&error)) return true;
    if (const auto *wrapped = dynamic_cast<const QUnhandledException *>(&error); wrapped && wrapped->exception()) {
        try {
            std::rethrow_exception(wrapped->exception());
        } catch (const DamagedProjectError &) {
            return true;
        } catch (...) {
            return false; // any other failure of the save
        }
    }
    return false;
}
} // namespace

QFuture<bool> ImageEditorModel::saveProject(bool asCopy) {
    if (busy_) return ready(false);
    commitCanvasText();
    titleBurst_ = false;
    setBusy(true);
    ImageDocument copy = document_;
    if (asCopy) {
        copy.id = QUuid::createUuid();
        copy.libraryEntryID.reset();
    }
    const std::optional<double> expected = asCopy ? std::nullopt : saveDate_;
    ImageDocumentStore &store = store_;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> result = promise->future();
    store.save(copy, images_, expected) | core::then(this, [this, asCopy, promise](const ImageDocument &saved) {
        document_.id = saved.id;
        document_.libraryEntryID = saved.libraryEntryID;
        document_.updatedAt = saved.updatedAt;
        savedDocument_ = saved;
        saveDate_ = saved.updatedAt;
        if (asCopy) {
            history_ = {};
            trimRetainedImages();
            publishUndoState();
        }
        setStatus(L10n::image(ImageUIKey::project_saved));
        setBusy(false);
        emit documentChanged();
        promise->addResult(true);
        promise->finish();
    }) | core::onFailed(this, [this, promise, asCopy](const std::exception &error) {
        setStatus(L10n::describe(error));
        setBusy(false);
        promise->addResult(false);
        promise->finish();
        // The stored file cannot be read and is kept: the work can still go to a new project.
        if (!asCopy && isDamagedProject(error) && offerSaveAsNew) offerSaveAsNew(L10n::describe(error));
    });
    return result;
}

void ImageEditorModel::openImageTools(ImageToolTab tab) {
    if (busy_) return;
    commitCanvasText();
    titleBurst_ = false;
    setBusy(true);
    setStatus(L10n::image(ImageUIKey::status_preparing));
    const ImageDocument snapshot = document_;
    const QHash<QUuid, QImage> images = images_;
    ImageEditorExport::Measure m;
    ImageLayout layout;
    try {
        m = ImageEditorExport::measure(snapshot, images);
        layout = ImageComposition::layout(snapshot);
    } catch (const std::exception &error) {
        setStatus(L10n::describe(error));
        return setBusy(false);
    }
    std::optional<double> scale;
    if (!m.fits) {
        // Measuring needs every pixel; the other tools work on a reduced rendering.
        if (tab == ImageToolTab::measure) {
            setStatus(L10n::image(ImageUIKey::export_largeAction,
                                  {QString::number(m.size.width()), QString::number(m.size.height())}));
            return setBusy(false);
        }
        scale = ImageEditorExport::reducedScale(snapshot, images);
    }
    const bool reduced = scale.has_value();
    const QSize fullSize = m.size;
    QtConcurrent::run([snapshot, images, scale] {
        return ImageComposition::renderImage(snapshot, images, false, scale);
    }) | core::then(this, [this, snapshot, tab, reduced, fullSize, layout](const QImage &picture) {
        if (!(document_ == snapshot)) {
            setStatus(L10n::image(ImageUIKey::error_changedTool));
            return setBusy(false);
        }
        ImageToolsSession session;
        session.image = picture;
        session.title = snapshot.title;
        session.tab = tab;
        session.logicalSize = layout.size;
        QPointer<ImageEditorModel> self(this);
        if (reduced) {
            session.originalPixelSize = fullSize;
            session.exportOriginal = [self, snapshot] {
                if (!self) return;
                if (self->document_ == snapshot)
                    self->exporter_->saveSourcePNG();
                else
                    self->setStatus(L10n::image(ImageUIKey::error_changedTool));
            };
        }
        const QSizeF layoutSize = layout.size;
        session.retainMeasurements = [self, snapshot, picture, layoutSize](const std::vector<PixelRulerReading> &r) {
            if (!self || r.empty()) return;
            if (self->document_ == snapshot)
                self->addMeasurements(r, picture, layoutSize);
            else
                self->setStatus(L10n::image(ImageUIKey::error_changedMeasure));
        };
        toolsSession_ = std::move(session);
        setStatus(QString());
        setBusy(false);
        emit toolsSessionChanged();
    }) | core::onFailed(this, [this](const std::exception &error) {
        setStatus(L10n::describe(error));
        setBusy(false);
    });
}

void ImageEditorModel::clearToolsSession() {
    if (!toolsSession_) return;
    toolsSession_.reset();
    emit toolsSessionChanged();
}

void ImageEditorModel::addMeasurements(const std::vector<PixelRulerReading> &readings, const QImage &image,
                                       const QSizeF &layoutSize) {
    if (readings.empty() || layoutSize.isEmpty()) return;
    // The rulers were taken on the rendering; divide by its pixels per point
    // so they lie in document points whatever scale it was rendered at.
    const QSizeF perPoint(image.width() / layoutSize.width(), image.height() / layoutSize.height());
    updateDocument(false, [&](ImageDocument &d) {
        std::vector<ImageAnnotation> list = d.measurements.value_or(std::vector<ImageAnnotation>{});
        for (const PixelRulerReading &r : readings) {
            const QPointF a(r.start.x() / perPoint.width(), r.start.y() / perPoint.height());
            const QPointF b(r.end.x() / perPoint.width(), r.end.y() / perPoint.height());
            PaintItem item(PaintKind::line, QColor(255, 59, 48), a, 0.5);
            item.points = {a, b};
            item.measurement = PixelRulerMark{perPoint};
            list.push_back(ImageAnnotations::fromSnapshot(PaintSnapshot(item)));
        }
        d.measurements = std::move(list);
    });
}

qint64 ImageEditorModel::totalImagePixels() const {
    qint64 total = 0;
    for (const ImagePiece &p : document_.pieces)
        if (auto it = images_.constFind(p.id); it != images_.constEnd()) total += qint64(it->width()) * it->height();
    return total;
}

void ImageEditorModel::appendPieces(const std::vector<std::pair<QImage, ImagePiece>> &pieces) {
    commitCanvasText();
    titleBurst_ = false;
    const qint64 existing = totalImagePixels();
    if (qint64(pieces.size()) + qint64(document_.pieces.size()) > ImageLimits::maxPieces)
        throw ImageEditingError(ImageEditingError::limit);
    qint64 added = 0;
    for (const auto &[image, piece] : pieces) {
        if (image.width() < 4 || image.height() < 4 || image.width() > ImageLimits::maxSide ||
            image.height() > ImageLimits::maxSide)
            throw ImageEditingError(ImageEditingError::limit);
        added += qint64(image.width()) * image.height();
    }
    if (added + existing > ImageLimits::documentPixels) throw ImageEditingError(ImageEditingError::limit);
    ImageDocument copy = document_;
    std::vector<ImagePiece> fresh;
    for (const auto &pair : pieces) fresh.push_back(pair.second);
    const bool framed =
        copy.collageTracks || copy.collageMode == CollageMode::layout || copy.collageMode == CollageMode::poster;
    if (framed)
        for (ImagePiece &p : fresh) {
            p.fillsFrame = true;
            p.fitsImageInFrame = !copy.collageTracks.has_value();
            p.imagePosition = QPointF(0.5, 0.5);
        }
    if (copy.arrangement == ImageArrangement::freeform) {
        // New pieces go in one row to the right of the canvas.
        double x = copy.canvasSize ? copy.canvasSize->width() : 0;
        double tallest = 0;
        for (ImagePiece &p : fresh) {
            const QSizeF size = p.visibleRect().size();
            p.placement = QRectF(QPointF(x + copy.gap, 0), size);
            x += size.width() + copy.gap;
            tallest = std::max(tallest, size.height());
        }
        copy.canvasSize =
            QSizeF(x, std::max(fresh.empty() ? 4.0 : tallest, copy.canvasSize ? copy.canvasSize->height() : 4.0));
    }
    copy.pieces.insert(copy.pieces.end(), fresh.begin(), fresh.end());
    if (copy.collageTracks) copy.collageTracks = CollageTracks{};
    if (!copy.isValid()) throw ImageEditingError(ImageEditingError::invalid);
    // Images first: the pruning after the update keeps what the document names.
    for (const auto &[image, piece] : pieces) {
        images_.insert(piece.id, image);
        refreshThumbnail(piece.id, image);
    }
    updateDocument(true, [&copy](ImageDocument &d) { d = copy; });
    if (!fresh.empty()) selection_->select(fresh.back().id);
}

void ImageEditorModel::addImages(const std::vector<std::pair<QImage, QString>> &images) {
    std::vector<std::pair<QImage, ImagePiece>> pieces;
    for (const auto &[image, label] : images) pieces.emplace_back(image, makeImagePiece(QSizeF(image.size()), label));
    appendPieces(pieces);
}

void ImageEditorModel::addCapturedImage(const QImage &image, const std::vector<PaintSnapshot> &annotations,
                                        const QSizeF &logicalSize) {
    ImagePiece piece = makeImagePiece(logicalSize, L10n::image(ImageUIKey::source_appended));
    for (const PaintSnapshot &snapshot : annotations)
        if (!snapshot.watermark) piece.annotations.push_back(ImageAnnotations::fromSnapshot(snapshot));
    QImage pixels = image;
    pixels.setDevicePixelRatio(1);
    try {
        appendPieces({{pixels, piece}});
    } catch (const std::exception &error) {
        setStatus(L10n::describe(error));
    }
}

void ImageEditorModel::pasteImage() {
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return setStatus(L10n::image(ImageUIKey::error_emptyClipboard));
    try {
        addImages({{image, L10n::image(ImageUIKey::source_clipboard)}});
    } catch (const std::exception &error) {
        setStatus(L10n::describe(error));
    }
}

void ImageEditorModel::importImageFiles() {
    if (busy_ || !chooseImageFiles) return;
    QPointer<ImageEditorModel> self(this);
    chooseImageFiles([self](const QStringList &paths) {
        if (!self || paths.isEmpty()) return;
        if (qint64(self->document_.pieces.size()) + paths.size() > ImageLimits::maxPieces)
            return self->setStatus(L10n::describe(ImageEditingError(ImageEditingError::limit)));
        const qint64 budget = ImageLimits::documentPixels - self->totalImagePixels();
        self->setBusy(true);
        self->setStatus(L10n::image(ImageUIKey::image_importing));
        QtConcurrent::run([paths, budget] {
            std::vector<std::pair<QImage, QString>> loaded;
            qint64 left = budget;
            for (const QString &path : paths) {
                QImage image = loadImageFile(path, std::max<qint64>(left, 0));
                left -= qint64(image.width()) * image.height();
                loaded.emplace_back(std::move(image), QFileInfo(path).fileName());
            }
            return loaded;
        }) | core::then(self.data(), [self](const std::vector<std::pair<QImage, QString>> &loaded) {
            try {
                self->addImages(loaded);
                self->setStatus(QString());
            } catch (const std::exception &error) {
                self->setStatus(L10n::describe(error));
            }
            self->setBusy(false);
        }) | core::onFailed(self.data(), [self](const std::exception &error) {
            self->setStatus(L10n::describe(error));
            self->setBusy(false);
        });
    });
}

void ImageEditorModel::removePieces(std::optional<QUuid> id) {
    if (busy_) return;
    const std::set<QUuid> targets = id ? std::set<QUuid>{*id} : selection_->selectedIDs();
    std::set<QUuid> removing;
    qint64 removedBytes = 0;
    for (const ImagePiece &p : document_.pieces)
        if (targets.count(p.id)) {
            removing.insert(p.id);
            if (auto it = images_.constFind(p.id); it != images_.constEnd())
                removedBytes += qint64(it->bytesPerLine()) * it->height();
        }
    if (removing.empty()) return;
    if (removing.size() == document_.pieces.size()) return setStatus(L10n::image(ImageUIKey::error_lastImage));
    const auto remove = [this, removing] {
        if (busy_) return;
        commitCanvasText();
        titleBurst_ = false;
        const auto &pieces = document_.pieces;
        QUuid primary = selection_->selectedID();
        if (removing.count(primary)) {
            // The next piece after the primary that stays, else the nearest before it.
            const int at = selection_->selectedIndex();
            std::optional<QUuid> next;
            for (int i = at + 1; i < int(pieces.size()) && !next; ++i)
                if (!removing.count(pieces[size_t(i)].id)) next = pieces[size_t(i)].id;
            for (int i = at - 1; i >= 0 && !next; --i)
                if (!removing.count(pieces[size_t(i)].id)) next = pieces[size_t(i)].id;
            if (next) primary = *next;
        }
        std::set<QUuid> group = selection_->selectedIDs();
        for (const QUuid &r : removing) group.erase(r);
        if (group.empty()) group = {primary};
        selection_->assign(primary, std::move(group));
        selectedNoteID_.reset();
        if (canvas_.showNoteRegion) canvas_.showNoteRegion(std::nullopt);
        endRegionModes();
        emit noteSelectionChanged();
        updateDocument(true, [&removing](ImageDocument &d) {
            std::erase_if(d.pieces, [&](const ImagePiece &p) { return removing.count(p.id) > 0; });
            if (d.collageTracks) d.collageTracks = CollageTracks{};
        });
        emit selection_->changed();
        setBoardViewport(ImageBoardViewport::fit());
        requestFit();
    };
    // Pixels beyond the undo budget are let go at once: the user decides first.
    qint64 retained = 0; // pixels kept only for undo already
    const std::set<QUuid> current = pieceIDs(document_);
    for (auto it = images_.constBegin(); it != images_.constEnd(); ++it)
        if (!current.count(it.key())) retained += qint64(it->bytesPerLine()) * it->height();
    if (removedBytes + retained > retainedImageBudget && confirmIrreversibleRemoval) {
        QPointer<ImageEditorModel> self(this);
        confirmIrreversibleRemoval([self, remove](bool confirmed) {
            if (self && confirmed) remove();
        });
        return;
    }
    remove();
}

void ImageEditorModel::movePiece(const QUuid &moved, const QUuid &target) {
    if (moved == target) return;
    const auto &pieces = document_.pieces;
    if (std::none_of(pieces.begin(), pieces.end(), [&](const ImagePiece &p) { return p.id == moved; })) return;
    commitCanvasText();
    titleBurst_ = false;
    updateDocument(false, [&](ImageDocument &d) {
        auto from = std::find_if(d.pieces.begin(), d.pieces.end(), [&](const ImagePiece &p) { return p.id == moved; });
        ImagePiece piece = *from;
        std::vector<ImagePiece> rest;
        for (auto it = d.pieces.begin(); it != d.pieces.end(); ++it)
            if (it != from) rest.push_back(*it);
        auto to = std::find_if(rest.begin(), rest.end(), [&](const ImagePiece &p) { return p.id == target; });
        if (to == rest.end()) return; // no such target: the order stays
        rest.insert(to, piece);
        d.pieces = std::move(rest);
    });
}

} // namespace tessaron
