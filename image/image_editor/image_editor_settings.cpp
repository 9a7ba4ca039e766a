// The editor model's document settings, placement and framing drags, piece
// order, cropping and region notes. Every lasting change goes through
// updateDocument(); drags publish live states and record one step at the end.

#include "capture/pixels/window_hover_outline.h"
#include "image/board/collage_kinds.h"
#include "image/board/linked_collage.h"
#include "image/document/image_annotation.h"
#include "image/image_editor/image_editor_model.h"

#include "image/image_editor/image_editor_selection.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
void resetTracks(ImageDocument &d) {
    d.collageTracks = CollageTracks{};
}
} // namespace

// ---- Appearance and margins

double ImageEditorModel::outerInset() const {
    if (document_.collageTracks) return document_.collageOuterInset.value_or(document_.gap);
    return document_.appearance.padding;
}

void ImageEditorModel::publishLive(ImageDocument document) {
    if (document == document_ || !document.isValid()) return;
    document_ = std::move(document);
    emit documentChanged();
}

void ImageEditorModel::setOuterInset(double value) {
    const auto change = [value](ImageDocument &d) {
        d.collageOuterInset = value;
        d.appearance.padding = value;
    };
    if (appearanceStart_) {
        ImageDocument live = document_;
        change(live);
        return publishLive(std::move(live));
    }
    updateDocument(false, change);
}

void ImageEditorModel::setInnerGap(double value) {
    const auto change = [value](ImageDocument &d) {
        if (d.collageTracks && !d.collageOuterInset) {
            // The outer margin stays where it was.
            d.collageOuterInset = d.gap;
            d.appearance.padding = d.gap;
        }
        d.gap = value;
    };
    if (appearanceStart_) {
        ImageDocument live = document_;
        change(live);
        return publishLive(std::move(live));
    }
    updateDocument(false, change);
}

void ImageEditorModel::setGap(double value) {
    updateDocument(false, [value](ImageDocument &d) {
        d.gap = value;
        if (d.collageTracks && !d.collageOuterInset) d.appearance.padding = value;
    });
}

void ImageEditorModel::setPadding(double value) {
    updateDocument(false, [value](ImageDocument &d) { d.appearance.padding = value; });
}

void ImageEditorModel::setCornerRadius(double value) {
    updateDocument(false, [value](ImageDocument &d) { d.appearance.radius = value; });
}

void ImageEditorModel::setAspectRatio(const QString &ratio) {
    updateDocument(false, [&ratio](ImageDocument &d) { d.appearance.ratio = ratio; });
}

void ImageEditorModel::setAppearanceBackground(const ImageInk &ink) {
    updateDocument(false, [&ink](ImageDocument &d) { d.appearance.background = ink; });
}

void ImageEditorModel::setBackgroundColor(const QColor &color) {
    setAppearanceBackground(ImageInks::fromColor(color));
}

void ImageEditorModel::applyLook(ImageLook look) {
    updateDocument(false, [look](ImageDocument &d) { d.appearance = ImageAppearance::forLook(look); });
}

void ImageEditorModel::applyExtendedBackground(const QColor &color) {
    updateDocument(false, [&color](ImageDocument &d) {
        d.appearance.look = ImageLook::extend;
        d.appearance.background = ImageInks::fromColor(color);
        d.appearance.radius = 0;
        if (d.appearance.padding == 0) d.appearance.padding = 32;
    });
}

void ImageEditorModel::beginAppearanceDrag() {
    if (appearanceStart_) return;
    commitCanvasText();
    appearanceStart_ = document_;
}

void ImageEditorModel::editAppearance(const std::function<void(ImageDocument &)> &change) {
    if (!appearanceStart_) return updateDocument(false, change);
    ImageDocument live = document_;
    change(live);
    publishLive(std::move(live));
}

void ImageEditorModel::recordDrag(const ImageDocument &start) {
    history_.record(start, document_);
    publishUndoState();
}

void ImageEditorModel::endAppearanceDrag() {
    if (!appearanceStart_) return;
    const ImageDocument start = *std::exchange(appearanceStart_, std::nullopt);
    recordDrag(start);
}

// ---- Layout structure

void ImageEditorModel::setCollageTemplate(CollageTemplate value) {
    updateDocument(false, [value](ImageDocument &d) {
        d.collageTemplate = value;
        if (d.collageTracks) resetTracks(d);
    });
}

void ImageEditorModel::setArrangement(ImageArrangement value) {
    updateDocument(false, [value](ImageDocument &d) {
        d.arrangement = value;
        if (d.collageTracks) resetTracks(d);
    });
}

void ImageEditorModel::setFreeArrangement(ImageArrangement value) {
    updateDocument(false, [value](ImageDocument &d) {
        d.arrangement = value;
        d.canvasSize.reset();
        d.canvasTitle.reset();
        d.collageMode = CollageMode::free;
        d.collageTracks.reset();
        for (ImagePiece &p : d.pieces) {
            p.placement.reset();
            p.fillsFrame = false;
        }
    });
}

ImageDocument ImageEditorModel::freeformDocument() const {
    ImageDocument d = document_;
    if (!d.collageTracks && d.arrangement == ImageArrangement::freeform &&
        (!d.collageMode || *d.collageMode == CollageMode::free))
        return d;
    const ImageLayout layout = ImageComposition::layout(d);
    d.collageTracks.reset();
    const QPointF origin = layout.contentOrigin;
    d.appearance.padding = origin.x();
    for (size_t i = 0; i < d.pieces.size() && i < layout.pieces.size(); ++i)
        d.pieces[i].placement = layout.pieces[i].image.translated(-origin);
    // The plain layouts draw no title frame, so a kept title rectangle goes.
    if ((d.collageMode && *d.collageMode == CollageMode::poster) || d.canvasTitle) d.canvasTitle.reset();
    d.arrangement = ImageArrangement::freeform;
    d.canvasSize = layout.contentSize;
    d.collageMode = CollageMode::free;
    return d;
}

void ImageEditorModel::switchArrangement(ImageArrangement value) {
    commitCanvasText();
    if (value == ImageArrangement::freeform) {
        ImageDocument free;
        try {
            free = freeformDocument();
        } catch (const std::exception &) {
            return; // nothing to lay out: the board stays as it is
        }
        updateDocument(false, [&free](ImageDocument &d) { d = free; });
    } else {
        setFreeArrangement(value);
    }
    setMode(modeResult);
}

void ImageEditorModel::applyCollageLink(bool linked) {
    updateDocument(false, [linked](ImageDocument &d) {
        if (linked) {
            resetTracks(d);
            d.appearance.padding = d.collageOuterInset.value_or(d.gap);
            for (ImagePiece &p : d.pieces) {
                p.fitsImageInFrame = false;
                p.fillsFrame = true;
            }
            return;
        }
        d.collageTracks.reset();
        const bool fills =
            d.collageMode && (*d.collageMode == CollageMode::layout || *d.collageMode == CollageMode::poster);
        for (ImagePiece &p : d.pieces) {
            p.fitsImageInFrame = true;
            p.fillsFrame = fills;
        }
    });
}

void ImageEditorModel::resetPieceFitting() {
    updateDocument(false, [](ImageDocument &d) {
        resetTracks(d);
        d.appearance.padding = d.collageOuterInset.value_or(d.gap);
        for (ImagePiece &p : d.pieces) {
            p.fitsImageInFrame = false;
            p.fillsFrame = true;
        }
    });
}

void ImageEditorModel::setStepLayout(StepGuideLayout value) {
    updateDocument(false, [value](ImageDocument &d) { d.stepLayout = value; });
}

bool ImageEditorModel::usesLinkedCollage() const {
    if (document_.collageTracks) return true;
    const auto mode = document_.collageMode;
    return mode && (*mode == CollageMode::layout || *mode == CollageMode::stitch || *mode == CollageMode::poster);
}

void ImageEditorModel::setLinkedCollage(bool linked) {
    commitCanvasText();
    if (linked)
        applyCollageLink(true);
    else if (document_.collageMode == CollageMode::free && document_.collageTracks)
        switchArrangement(ImageArrangement::freeform);
    else
        applyCollageLink(false);
    setBoardViewport(ImageBoardViewport::fit());
}

void ImageEditorModel::setCollageMode(CollageMode mode) {
    if (document_.collageMode == mode) return;
    commitCanvasText();
    if (mode == CollageMode::free) {
        switchArrangement(ImageArrangement::freeform);
    } else {
        updateDocument(false, [mode](ImageDocument &d) { CollageKinds::applyModeDefaults(d, mode); });
    }
    setMode(modeResult);
    setBoardViewport(ImageBoardViewport::fit());
}

void ImageEditorModel::applyPosterStyle(PosterStyle style) {
    updateDocument(false, [style](ImageDocument &d) { CollageKinds::applyPosterStyle(d, style); });
}

void ImageEditorModel::beginDividerEdit() {
    if (dividerStart_) return;
    commitCanvasText();
    dividerStart_ = document_;
}

void ImageEditorModel::updateDivider(bool vertical, int index, double distance) {
    if (!dividerStart_ || !std::isfinite(distance)) return;
    ImageDocument doc = document_;
    doc.collageTracks = LinkedCollage::moveDivider(*dividerStart_, vertical, index, distance);
    publishLive(std::move(doc));
}

void ImageEditorModel::endDividerEdit(bool cancel) {
    if (!dividerStart_) return;
    const ImageDocument start = *std::exchange(dividerStart_, std::nullopt);
    if (cancel) {
        if (!(document_ == start)) {
            document_ = start;
            emit documentChanged();
        }
        publishUndoState();
        return;
    }
    if (!(document_ == start)) recordDrag(start);
}

// ---- Texts

namespace {
bool isTextPosterStyle(const std::optional<PosterStyle> &style) {
    return style && (*style == PosterStyle::magazine || *style == PosterStyle::travel ||
                     *style == PosterStyle::artbook || *style == PosterStyle::minimal);
}
} // namespace

void ImageEditorModel::setTitle(const QString &title) {
    titleBurst_ = false;
    const QString cut = cutToCharacters(title, 200);
    updateDocument(false, [&cut](ImageDocument &d) { d.title = cut; });
}

void ImageEditorModel::setPosterHeadline(const QString &text) {
    setPosterText(text, PosterField::headline, 200);
}

void ImageEditorModel::setPosterText(const QString &text, PosterField field, int limit) {
    const QString cut = cutToCharacters(text, limit);
    updateDocument(false, [&](ImageDocument &d) {
        if (!d.posterText) return;
        (field == PosterField::eyebrow    ? d.posterText->eyebrow
         : field == PosterField::headline ? d.posterText->headline
                                          : d.posterText->subtitle) = cut;
    });
}

QString ImageEditorModel::canvasTitleText() const {
    const ImageDocument &d = document_;
    if (isTextPosterStyle(d.posterStyle) && (d.collageMode == CollageMode::poster || d.canvasTitle) && d.posterText)
        return d.posterText->headline;
    return d.title;
}

void ImageEditorModel::setCanvasTitle(const QString &text) {
    if (document_.posterText && isTextPosterStyle(document_.posterStyle))
        setPosterHeadline(text);
    else
        setTitle(text);
}

void ImageEditorModel::setShowsCanvasTitle(bool shows) {
    updateDocument(false, [shows](ImageDocument &d) { d.showsCanvasTitle = shows; });
}

void ImageEditorModel::setStepTitle(const QString &text) {
    QString joined = text;
    joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString cut = cutToCharacters(joined, 200);
    const int index = selection_->selectedIndex();
    updateDocument(false, [&](ImageDocument &d) { d.pieces[size_t(index)].stepTitle = cut; });
}

void ImageEditorModel::setCaption(const QString &text) {
    const QString cut = cutToCharacters(text, 2000);
    const int index = selection_->selectedIndex();
    updateDocument(false, [&](ImageDocument &d) {
        d.pieces[size_t(index)].caption = cut;
        refitFreeformPiece(d, size_t(index));
    });
}

void ImageEditorModel::setNoteText(const QString &text) {
    if (!selectedNoteID_) return;
    const QString cut = cutToCharacters(text, 2000);
    const int index = selection_->selectedIndex();
    const QUuid noteID = *selectedNoteID_;
    updateDocument(false, [&](ImageDocument &d) {
        for (ImageRegionNote &n : d.pieces[size_t(index)].notes)
            if (n.id == noteID) {
                n.text = cut;
                return;
            }
    });
}

void ImageEditorModel::resetCrop() {
    const int index = selection_->selectedIndex();
    updateDocument(true, [index](ImageDocument &d) {
        d.pieces[size_t(index)].crop.reset();
        refitFreeformPiece(d, size_t(index));
    });
    if (canvas_.showCropFrame) canvas_.showCropFrame(selection_->selectedPiece().crop);
}

void ImageEditorModel::refitFreeformPiece(ImageDocument &d, size_t index) {
    if (index >= d.pieces.size()) return;
    ImagePiece &piece = d.pieces[index];
    if (!piece.placement) return;
    const QRectF content = piece.visibleRect();
    if (content.width() <= 0) return;
    const QRectF old = *piece.placement;
    const QRectF placed(old.topLeft(),
                        QSizeF(old.width(), std::max(4.0, old.width() * content.height() / content.width())));
    piece.placement = placed;
    const QSizeF canvas = d.canvasSize.value_or(QSizeF(4, 4));
    d.canvasSize = QSizeF(std::max(canvas.width(), placed.right()),
                          std::max(canvas.height(), placed.bottom() + (piece.caption.isEmpty() ? 0 : 64)));
}

// ---- Selection and stacking

void ImageEditorModel::makePrimary(const QUuid &id) {
    commitCanvasText();
    selection_->assign(id, selection_->selectedIDs());
    const bool modes = cropping_ || selectingNote_ || selectedNoteID_;
    selectedNoteID_.reset();
    selectingNote_ = false;
    cropping_ = false;
    if (canvas_.setRegionDragging) canvas_.setRegionDragging(false);
    if (canvas_.showNoteRegion) canvas_.showNoteRegion(std::nullopt);
    loadSelectionIntoCanvas();
    if (canvas_.showCropFrame) canvas_.showCropFrame(selection_->selectedPiece().crop);
    if (modes) {
        emit regionModeChanged();
        emit noteSelectionChanged();
    }
    requestFit();
}

void ImageEditorModel::reorderSelection(bool toFront) {
    commitCanvasText();
    ImageDocument doc;
    try {
        doc = freeformDocument();
    } catch (const std::exception &) {
        return;
    }
    std::vector<ImagePiece> moving, rest;
    for (ImagePiece &p : doc.pieces) (selection_->selectedIDs().count(p.id) ? moving : rest).push_back(std::move(p));
    if (toFront) {
        rest.insert(rest.end(), moving.begin(), moving.end());
        doc.pieces = std::move(rest);
    } else {
        moving.insert(moving.end(), rest.begin(), rest.end());
        doc.pieces = std::move(moving);
    }
    updateDocument(false, [&doc](ImageDocument &d) { d = doc; });
    setMode(modeResult);
}

void ImageEditorModel::swapPieces(const QUuid &a, const QUuid &b) {
    if (a == b) return;
    int i = -1, j = -1;
    for (size_t k = 0; k < document_.pieces.size(); ++k) {
        if (document_.pieces[k].id == a) i = int(k);
        if (document_.pieces[k].id == b) j = int(k);
    }
    if (i < 0 || j < 0) return;
    updateDocument(false, [i, j](ImageDocument &d) { std::swap(d.pieces[size_t(i)], d.pieces[size_t(j)]); });
}

void ImageEditorModel::moveSelectedPiece(int offset) {
    commitCanvasText();
    const int i = selection_->selectedIndex();
    const int j = i + offset;
    if (j < 0 || j >= int(document_.pieces.size()) || i == j) return;
    updateDocument(true, [i, j](ImageDocument &d) { std::swap(d.pieces[size_t(i)], d.pieces[size_t(j)]); });
}

// ---- Placement drags

std::optional<QRectF> ImageEditorModel::beginPlacementEdit(const QUuid &pieceID) {
    if (placementStart_) return placementBase_;
    selection_->selectPiece(pieceID, false, true);
    commitCanvasText();
    ImageDocument doc;
    try {
        doc = freeformDocument();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    placementFrames_.clear();
    for (const ImagePiece &p : doc.pieces)
        if (selection_->selectedIDs().count(p.id) && p.placement) placementFrames_[p.id] = *p.placement;
    if (placementFrames_.empty()) return std::nullopt;
    QRectF base;
    for (const auto &[id, frame] : placementFrames_) base = base.isNull() ? frame : base.united(frame);
    placementStart_ = document_;
    placementBase_ = base;
    return base;
}

void ImageEditorModel::updatePlacement(const QRectF &r) {
    if (!placementStart_ || !placementBase_) return;
    const QRectF b = *placementBase_;
    ImageDocument doc;
    try {
        doc = freeformDocument();
    } catch (const std::exception &) {
        return;
    }
    const double sx = r.width() / b.width();
    const double sy = r.height() / b.height();
    for (ImagePiece &p : doc.pieces) {
        const auto it = placementFrames_.find(p.id);
        if (it == placementFrames_.end()) continue;
        const QRectF f = it->second;
        p.placement =
            QRectF(r.x() + (f.x() - b.x()) * sx, r.y() + (f.y() - b.y()) * sy, f.width() * sx, f.height() * sy);
    }
    if (doc.isValid() && !(doc == document_)) {
        document_ = std::move(doc);
        emit documentChanged();
    }
}

void ImageEditorModel::endPlacementEdit(bool cancel) {
    if (!placementStart_) return;
    const ImageDocument start = *std::exchange(placementStart_, std::nullopt);
    placementBase_.reset();
    placementFrames_.clear();
    if (cancel) {
        document_ = start;
        emit documentChanged();
        publishUndoState();
        return;
    }
    ImageDocument doc = document_;
    if (doc.arrangement == ImageArrangement::freeform) {
        // Nothing may lie left of or above the canvas origin; the canvas only grows.
        std::optional<double> minX, minY, maxX, maxY;
        for (const ImagePiece &p : doc.pieces) {
            if (!p.placement) continue;
            const QRectF f = *p.placement;
            const double bottom = f.bottom() + (!p.caption.isEmpty() && p.fillsFrame != true ? 64 : 0);
            minX = std::min(minX.value_or(f.left()), f.left());
            minY = std::min(minY.value_or(f.top()), f.top());
            maxX = std::max(maxX.value_or(f.right()), f.right());
            maxY = std::max(maxY.value_or(bottom), bottom);
        }
        const double dx = minX && *minX < 0 ? -*minX : 0;
        const double dy = minY && *minY < 0 ? -*minY : 0;
        for (ImagePiece &p : doc.pieces)
            if (p.placement) p.placement = p.placement->translated(dx, dy);
        if (doc.canvasTitle) doc.canvasTitle = doc.canvasTitle->translated(dx, dy);
        const QSizeF old = doc.canvasSize.value_or(QSizeF(4, 4));
        doc.canvasSize = QSizeF(std::max(old.width() + dx, maxX ? *maxX + dx : 4.0),
                                std::max(old.height() + dy, maxY ? *maxY + dy : 4.0));
    }
    if (!doc.isValid()) {
        document_ = start;
        emit documentChanged();
        setStatus(L10n::image(ImageUIKey::error_canvasLimit));
        return;
    }
    document_ = std::move(doc);
    history_.record(start, document_);
    refreshChangedThumbnails(start);
    selection_->normalize();
    publishUndoState();
    emit documentChanged();
}

void ImageEditorModel::scaleSelectedPiece(double factor) {
    const std::optional<QRectF> frame = beginPlacementEdit(selection_->selectedID());
    if (!frame) return;
    const double s = !(factor >= 0.1) ? 0.1 : std::min(factor, 4.0);
    updatePlacement(
        QRectF(frame->topLeft(), QSizeF(std::max(4.0, frame->width() * s), std::max(4.0, frame->height() * s))));
    endPlacementEdit(false);
}

// ---- Framing

bool ImageEditorModel::selectedImageFillsFrame() const {
    const ImagePiece &p = selection_->selectedPiece();
    return usesLinkedCollage() && p.fillsFrame == true && p.fitsImageInFrame != true;
}

void ImageEditorModel::setImagePosition(const QPointF &position) {
    const int index = selection_->selectedIndex();
    updateDocument(false, [&](ImageDocument &d) { d.pieces[size_t(index)].imagePosition = position; });
}

void ImageEditorModel::resetImageFraming() {
    const int index = selection_->selectedIndex();
    updateDocument(false, [index](ImageDocument &d) {
        d.pieces[size_t(index)].imageZoom.reset();
        d.pieces[size_t(index)].imagePosition = QPointF(0.5, 0.5);
    });
}

void ImageEditorModel::zoomImage(double requested, const QPointF &anchor) {
    const ImagePiece &piece = selection_->selectedPiece();
    if (!usesLinkedCollage() || piece.fillsFrame != true) return;
    if (!std::isfinite(requested) || !std::isfinite(anchor.x()) || !std::isfinite(anchor.y()) ||
        piece.fitsImageInFrame == true)
        return;
    ImageLayout layout;
    try {
        layout = ImageComposition::layout(document_);
    } catch (const std::exception &) {
        return;
    }
    const int index = selection_->selectedIndex();
    if (size_t(index) >= layout.pieces.size()) return;
    const QRectF frame = layout.pieces[size_t(index)].image;
    const double z1 = std::clamp(requested, 1.0, 5.0);
    if (std::abs(z1 - piece.imageZoom.value_or(1)) <= 0.000001) return;
    const QSizeF shown = piece.visibleRect().size();
    const QPointF position = piece.imagePosition.value_or(QPointF(0.5, 0.5));
    const double stored = piece.imageZoom.value_or(1);
    const double z = std::isfinite(stored) && stored >= 1 ? std::min(stored, 5.0) : 1.0;
    const double cover = std::max(frame.width() / shown.width(), frame.height() / shown.height());
    const auto axis = [](double length, double d0, double o0, double d1, double fraction) {
        const double overflow = d1 - length;
        if (overflow <= 0.001) return 0.5;
        const double a = std::clamp(fraction, 0.0, 1.0) * length;
        const double t = ((a - o0) / d0 * d1 - a) / overflow;
        return std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    };
    const double d0w = shown.width() * cover * z, d0h = shown.height() * cover * z;
    const double o0x = -position.x() * (d0w - frame.width()), o0y = -position.y() * (d0h - frame.height());
    const double d1w = shown.width() * cover * z1, d1h = shown.height() * cover * z1;
    ImageDocument copy = document_;
    ImagePiece &target = copy.pieces[size_t(index)];
    target.imagePosition =
        QPointF(axis(frame.width(), d0w, o0x, d1w, anchor.x()), axis(frame.height(), d0h, o0y, d1h, anchor.y()));
    target.imageZoom = z1;
    if (!copy.isValid()) return;
    if (positionStart_) return publishLive(std::move(copy));
    updateDocument(false, [&copy](ImageDocument &d) { d = copy; });
}

void ImageEditorModel::beginPositionDrag() {
    if (positionStart_) return;
    commitCanvasText();
    positionStart_ = document_;
}

void ImageEditorModel::updateImagePosition(const QPointF &position) {
    if (!positionStart_) return;
    ImageDocument doc = document_;
    doc.pieces[size_t(selection_->selectedIndex())].imagePosition =
        QPointF(std::max(0.0, std::min(position.x(), 1.0)), std::max(0.0, std::min(position.y(), 1.0)));
    publishLive(std::move(doc));
}

void ImageEditorModel::endPositionDrag(bool cancel) {
    if (!positionStart_) return;
    const ImageDocument start = *std::exchange(positionStart_, std::nullopt);
    if (cancel) {
        document_ = start;
        emit documentChanged();
        publishUndoState();
        return;
    }
    recordDrag(start);
}

// ---- Background matching

void ImageEditorModel::matchBackgroundToImage() {
    const auto it = images_.constFind(selection_->selectedID());
    if (it == images_.constEnd()) return setStatus(L10n::image(ImageUIKey::error_background));
    const ImagePiece &piece = selection_->selectedPiece();
    const std::optional<QColor> color = surroundingColor(*it, piece.visibleRect(), piece.logicalSize);
    if (!color) return setStatus(L10n::image(ImageUIKey::error_background));
    applyExtendedBackground(*color);
    setMode(modeResult);
}

// ---- Cropping and region notes

std::optional<ImageRegionNote> ImageEditorModel::selectedNote() const {
    if (!selectedNoteID_) return std::nullopt;
    for (const ImageRegionNote &n : selection_->selectedPiece().notes)
        if (n.id == *selectedNoteID_) return n;
    return std::nullopt;
}

void ImageEditorModel::toggleCropping() {
    commitCanvasText();
    mode_ = modeAnnotate;
    selectingNote_ = false;
    cropping_ = !cropping_;
    if (canvas_.setRegionDragging) canvas_.setRegionDragging(cropping_);
    emit modeChanged();
    emit regionModeChanged();
}

void ImageEditorModel::beginNoteSelection() {
    commitCanvasText();
    mode_ = modeAnnotate;
    cropping_ = false;
    selectingNote_ = true;
    if (canvas_.setRegionDragging) canvas_.setRegionDragging(true);
    emit modeChanged();
    emit regionModeChanged();
}

void ImageEditorModel::endRegionModes() {
    selectingNote_ = false;
    cropping_ = false;
    if (canvas_.setRegionDragging) canvas_.setRegionDragging(false);
    if (canvas_.showCropFrame) canvas_.showCropFrame(selection_->selectedPiece().crop);
    emit regionModeChanged();
}

void ImageEditorModel::handleCanvasRegion(const QRectF &rect) {
    if (selectingNote_) {
        const ImageRegionNote note{QUuid::createUuid(), rect, QString()};
        const int index = selection_->selectedIndex();
        updateDocument(true, [&](ImageDocument &d) { d.pieces[size_t(index)].notes.push_back(note); });
        selectingNote_ = false;
        if (canvas_.setRegionDragging) canvas_.setRegionDragging(false);
        emit regionModeChanged();
        selectNote(note.id);
        return;
    }
    cropSelectedPiece(rect, true);
    cropping_ = false;
    if (canvas_.setRegionDragging) canvas_.setRegionDragging(false);
    if (canvas_.showCropFrame) canvas_.showCropFrame(selection_->selectedPiece().crop);
    emit regionModeChanged();
}

void ImageEditorModel::selectNote(const QUuid &noteID) {
    const auto &notes = selection_->selectedPiece().notes;
    const auto found =
        std::find_if(notes.begin(), notes.end(), [&](const ImageRegionNote &n) { return n.id == noteID; });
    if (found == notes.end()) return setStatus(L10n::image(ImageUIKey::error_noteRemoved));
    selectedNoteID_ = noteID;
    if (mode_ != modeAnnotate) {
        mode_ = modeAnnotate;
        emit modeChanged();
    }
    if (canvas_.showNoteRegion) canvas_.showNoteRegion(found->rect);
    emit noteSelectionChanged();
    // Revealed once the canvas has laid out the new state.
    QPointer<ImageEditorModel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const std::optional<ImageRegionNote> note = self->selectedNote();
        if (note && self->canvas_.reveal) self->canvas_.reveal(note->rect.adjusted(-20, -20, 20, 20), 0.5);
    });
}

void ImageEditorModel::removeSelectedNote() {
    const std::optional<QUuid> noteID = selectedNoteID_;
    const int index = selection_->selectedIndex();
    updateDocument(true, [&](ImageDocument &d) {
        std::erase_if(d.pieces[size_t(index)].notes,
                      [&](const ImageRegionNote &n) { return noteID && n.id == *noteID; });
    });
    selectedNoteID_.reset();
    if (canvas_.showNoteRegion) canvas_.showNoteRegion(std::nullopt);
    emit noteSelectionChanged();
}

void ImageEditorModel::cropSelectedPiece(const QRectF &rect, bool reloadingCanvas) {
    const QUuid id = selection_->selectedID();
    updateDocument(reloadingCanvas, [&](ImageDocument &d) {
        for (size_t i = 0; i < d.pieces.size(); ++i)
            if (d.pieces[i].id == id) {
                d.pieces[i].crop = rect;
                refitFreeformPiece(d, i);
                return;
            }
    });
}

// ---- Views

void ImageEditorModel::setBoardViewport(const ImageBoardViewport &viewport) {
    if (viewport == boardViewport_) return;
    boardViewport_ = viewport;
    emit boardViewportChanged();
}

void ImageEditorModel::setZoom(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 0) return;
    zoom = std::clamp(zoom, 0.02, 8.0); // the canvas host's limits
    if (zoom == zoom_) return;
    zoom_ = zoom;
    emit zoomChanged();
}

void ImageEditorModel::requestFit() {
    ++fitRequest_;
    emit fitRequested();
}

} // namespace tessaron
