#pragma once

// The main-thread model behind one image editor window: the document and
// the images of its pieces, thumbnails, the selection, the mode, the status
// line, the busy flag, the undo history and the last save. Every lasting
// change of the document goes through updateDocument(). The annotation
// canvas is reached through CanvasPort, which the window fills in. The
// selection is ImageEditorSelection's, what leaves the editor
// ImageEditorExport's, the watermark ImageEditorWatermark's; the model owns
// one of each.

#include "capture/annotations/edit_history.h"
#include "image/document/image_document.h"
#include "image/tools/image_tools_view.h"
#include "library/pins/pin_services.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "imaging/image_board_viewport.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QColor>

#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>

class QWidget;

namespace tessaron {

class ImageDocumentStore;
class ScheduledOcrProvider;
class ImageEditorExport;
class ImageEditorSelection;
class ImageEditorWatermark;

class ImageEditorModel : public QObject {
    Q_OBJECT
  public:
    static inline const QString modeResult = QStringLiteral("成品");
    static inline const QString modeAnnotate = QStringLiteral("标注");
    static constexpr qint64 retainedImageBudget = 268'435'456;

    // What the model asks of the embedded annotation canvas.
    struct CanvasPort {
        std::function<void()> commitTextEditing;
        std::function<void(const QImage &, const std::vector<PaintSnapshot> &, const QSizeF &)> beginEditing;
        std::function<void(bool canUndo, bool canRedo)> setUndoState;
        // Rectangle drags: on, the next finished drag is reported to
        // handleCanvasRegion() instead of drawing an annotation.
        std::function<void(bool on)> setRegionDragging;
        // The crop frame and the highlighted note region shown over the image.
        std::function<void(const std::optional<QRectF> &)> showCropFrame;
        std::function<void(const std::optional<QRectF> &)> showNoteRegion;
        // Zooms to at least `minimumZoom` and scrolls the rectangle into view.
        std::function<void(const QRectF &, double minimumZoom)> reveal;
    };

    // `pins`: what the finished picture's copy and pin report to; `store`:
    // where the project is saved; `ocr`: what reads a step's text.
    ImageEditorModel(ImageDocument document, QHash<QUuid, QImage> images, bool saved, PinServices pins,
                     ImageDocumentStore &store, ScheduledOcrProvider &ocr, QObject *parent = nullptr);
    ~ImageEditorModel() override;

    void setCanvas(CanvasPort port);

    const ImageDocument &document() const { return document_; }
    const QHash<QUuid, QImage> &images() const { return images_; }
    const QHash<QUuid, QImage> &thumbnails() const { return thumbnails_; }
    const QString &mode() const { return mode_; }
    const QString &status() const { return status_; }
    bool busy() const { return busy_; }
    const EditHistory<ImageDocument> &history() const { return history_; }
    const std::optional<ImageDocument> &savedDocument() const { return savedDocument_; }
    std::optional<double> saveDate() const { return saveDate_; }

    bool hasUnsavedChanges() const;

    // Applies `mutation` to a copy: unchanged does nothing, invalid only sets
    // the status, valid records one undo step and runs the post-change steps.
    void updateDocument(bool reloadingCanvas, const std::function<void(ImageDocument &)> &mutation);
    // "undo", "redo", "save", "copy", "paste", "cancel"; other names are ignored.
    void perform(const QString &command);
    void setMode(const QString &mode);
    void setStatus(const QString &status);
    void setBusy(bool busy);

    // The title as typed: one undo step per typing burst (a burst ends when
    // endTitleEditing() is called or anything else changes the document).
    void editTitle(const QString &title);
    void endTitleEditing();

    // Saves the project (as a new one with `asCopy`); false when busy or failed.
    QFuture<bool> saveProject(bool asCopy);

    // The selected pieces; what leaves the editor (outputs, the full-size
    // PNG, step guides); the watermark.
    ImageEditorSelection &selection() { return *selection_; }
    const ImageEditorSelection &selection() const { return *selection_; }
    ImageEditorExport &exporter() { return *exporter_; }
    ImageEditorWatermark &watermark() { return *watermark_; }
    // The status just set reads out the output size of `document`: it is
    // cleared once the document has changed.
    void reportOutputSize(const ImageDocument &document);
    // Ends the canvas's text editing into the document.
    void commitCanvasText();
    // The selection's new primary piece: into the canvas, region modes ended.
    void makePrimary(const QUuid &id);
    // Removes one piece, or the selected group, as one undo step; never the
    // last piece. When the undo could not bring the pixels back (over the
    // retained-image budget) `confirmIrreversibleRemoval` is asked first.
    void removePieces(std::optional<QUuid> id = std::nullopt);
    std::function<void(std::function<void(bool confirmed)>)> confirmIrreversibleRemoval;
    // Puts `moved` immediately before `target`: one undo step.
    void movePiece(const QUuid &moved, const QUuid &target);

    // Adds pieces after the existing ones as one undo step and selects the
    // last; throws ImageEditingError (limit: more than 16 pieces, a side
    // outside 4...48,000, more than 64,000,000 pixels in all; invalid).
    void appendPieces(const std::vector<std::pair<QImage, ImagePiece>> &pieces);
    void addImages(const std::vector<std::pair<QImage, QString>> &images);
    // A further capture as a new piece with its annotations; failures go to the status.
    void addCapturedImage(const QImage &image, const std::vector<PaintSnapshot> &annotations,
                          const QSizeF &logicalSize);
    // The clipboard's image as a new piece; failures go to the status.
    void pasteImage();
    // Image files chosen by `chooseImageFiles`, loaded off the main thread.
    void importImageFiles();
    qint64 totalImagePixels() const;
    // Asks for image files and answers with their paths (empty: cancelled).
    std::function<void(std::function<void(const QStringList &)> chosen)> chooseImageFiles;

    // Captures one more image into this editor (installed by the window's controller).
    std::function<void()> captureAdditional;

    // Renders the document for the image tools sheet and sets `toolsSession`;
    // nothing opens when the document changed meanwhile.
    void openImageTools(ImageToolTab tab);
    const std::optional<ImageToolsSession> &toolsSession() const { return toolsSession_; }
    void clearToolsSession();
    // Kept rulers of the tools sheet as measurement annotations: one undo step.
    void addMeasurements(const std::vector<PixelRulerReading> &readings, const QImage &image, const QSizeF &layoutSize);

    // Saving met a stored project file that cannot be read (and was kept):
    // offers to save the work as a new project instead.
    std::function<void(const QString &message)> offerSaveAsNew;

    // ---- Document settings: each call is one undo step through updateDocument().
    enum class PosterField { eyebrow, headline, subtitle };
    // The margin around the content as the collage controls show it.
    double outerInset() const;
    void setOuterInset(double value); // live while an appearance drag is open
    void setInnerGap(double value);   // live while an appearance drag is open
    void setGap(double value);
    void setPadding(double value);
    void setCornerRadius(double value);
    void setAspectRatio(const QString &ratio);
    void setAppearanceBackground(const ImageInk &ink);
    void setBackgroundColor(const QColor &color);
    void applyLook(ImageLook look);
    void applyExtendedBackground(const QColor &color);
    void setCollageTemplate(CollageTemplate value);
    void setArrangement(ImageArrangement value);
    void setFreeArrangement(ImageArrangement value);
    // Freeform keeps the current frames as placements; the others reset them.
    void switchArrangement(ImageArrangement value);
    // The document with every piece given its current frame; throws when it
    // cannot be laid out.
    ImageDocument freeformDocument() const;
    void applyCollageLink(bool linked);
    void resetPieceFitting();
    void setStepLayout(StepGuideLayout value);
    void setTitle(const QString &title);
    void setPosterHeadline(const QString &text);
    void setPosterText(const QString &text, PosterField field, int limit);
    void setShowsCanvasTitle(bool shows);
    void setStepTitle(const QString &text);
    void setCaption(const QString &text);
    void setNoteText(const QString &text);
    void resetCrop();
    // A placed piece's frame height and the canvas follow its visible content.
    static void refitFreeformPiece(ImageDocument &document, size_t index);
    // One slider drag of the appearance controls becomes one undo step.
    void beginAppearanceDrag();
    void endAppearanceDrag();
    // A change of the appearance: written live while a drag is open (an
    // invalid result is dropped), else one undo step.
    void editAppearance(const std::function<void(ImageDocument &)> &change);
    bool usesLinkedCollage() const;
    QString canvasTitleText() const;
    void setCanvasTitle(const QString &text);
    void setLinkedCollage(bool linked);
    // A mode's defaults as one undo step (free: the current frames kept as
    // placements); then the output mode and a fitted board.
    void setCollageMode(CollageMode mode);
    void applyPosterStyle(PosterStyle style);

    // ---- Step guides: appends the text recognised in the selected step to its caption.
    void recognizeStepText();
    // The recogniser of recognizeStepText; the model's OCR provider when unset (tests replace it).
    std::function<QFuture<QString>(const QImage &)> recognizeGuideText;
    ScheduledOcrProvider &ocr() const { return ocr_; }

    // ---- Divider drags of a linked collage: the tracks follow live from the
    // document at the start; one undo step at the end.
    void beginDividerEdit();
    void updateDivider(bool vertical, int index, double distance);
    void endDividerEdit(bool cancel);

    // ---- Selection and stacking.
    void reorderSelection(bool toFront);
    void swapPieces(const QUuid &a, const QUuid &b);
    // Exchanges the selected piece with the one `offset` places away.
    void moveSelectedPiece(int offset);

    // ---- Placement drags on the board: begin, live updates, one undo step at the end.
    std::optional<QRectF> beginPlacementEdit(const QUuid &pieceID);
    void updatePlacement(const QRectF &groupFrame);
    void endPlacementEdit(bool cancel);
    // Scales the selected piece's frame (factor clamped to 0.1...4).
    void scaleSelectedPiece(double factor);

    // ---- The framing of an image that fills its frame.
    bool selectedImageFillsFrame() const;
    void setImagePosition(const QPointF &position);
    void resetImageFraming();
    void zoomImage(double zoom, const QPointF &anchor);
    void beginPositionDrag();
    void updateImagePosition(const QPointF &position);
    void endPositionDrag(bool cancel);

    // Extended background from the colour around the selected image.
    void matchBackgroundToImage();

    // ---- Cropping and region notes on the annotation canvas.
    bool cropping() const { return cropping_; }
    bool selectingNote() const { return selectingNote_; }
    std::optional<QUuid> selectedNoteID() const { return selectedNoteID_; }
    std::optional<ImageRegionNote> selectedNote() const;
    void toggleCropping();
    void beginNoteSelection();
    // A rectangle dragged on the canvas (piece image space).
    void handleCanvasRegion(const QRectF &rect);
    void selectNote(const QUuid &noteID);
    void removeSelectedNote();
    void cropSelectedPiece(const QRectF &rect, bool reloadingCanvas);
    // Saves the project, then hands the selected note's visible region to a
    // new chat question (`asking`) or collects it into the knowledge inbox.
    void sendNoteRegion(bool asking);
    // The note's rectangle within the piece's visible content; none below 4 x 4.
    static std::optional<QRectF> noteRegion(const ImagePiece &piece, const ImageRegionNote &note);
    // The region as its own picture at the image's pixels; throws ImageEditingError.
    static QImage renderNoteRegion(const ImagePiece &piece, const QRectF &region, const QImage &image);

    // ---- Views of the board and the canvas.
    const ImageBoardViewport &boardViewport() const { return boardViewport_; }
    void setBoardViewport(const ImageBoardViewport &viewport);
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // Every increment asks the annotation canvas to fit its picture again.
    qint64 fitRequest() const { return fitRequest_; }
    void requestFit();

  signals:
    void documentChanged();
    void regionModeChanged();
    void noteSelectionChanged();
    void boardViewportChanged();
    void zoomChanged();
    void fitRequested();
    void modeChanged();
    void statusChanged();
    void busyChanged();
    void thumbnailsChanged();
    void historyChanged();
    void toolsSessionChanged();

  private:
    void trimRetainedImages();
    void refreshChangedThumbnails(const ImageDocument &previous);
    void refreshThumbnail(const QUuid &id, const QImage &image);
    void loadSelectionIntoCanvas();
    void publishUndoState();
    void endRegionModes();
    void publishLive(ImageDocument document);
    void recordDrag(const ImageDocument &start);

    ImageDocument document_;
    QString mode_ = modeResult;
    QString status_;
    // The output size reported for this document: cleared once it has changed.
    std::optional<ImageDocument> sizeStatusDocument_;
    QString sizeStatusText_;
    bool busy_ = false;
    QHash<QUuid, QImage> thumbnails_;
    QHash<QUuid, QImage> images_;
    EditHistory<ImageDocument> history_;
    std::optional<ImageDocument> savedDocument_;
    std::optional<double> saveDate_;
    CanvasPort canvas_;
    ImageDocumentStore &store_;
    ScheduledOcrProvider &ocr_;
    bool titleBurst_ = false;
    std::optional<ImageToolsSession> toolsSession_;
    bool cropping_ = false;
    bool selectingNote_ = false;
    std::optional<QUuid> selectedNoteID_;
    std::optional<ImageDocument> appearanceStart_;
    std::optional<ImageDocument> positionStart_;
    std::optional<ImageDocument> placementStart_;
    std::optional<ImageDocument> dividerStart_;
    std::optional<QRectF> placementBase_;
    std::map<QUuid, QRectF> placementFrames_;
    ImageBoardViewport boardViewport_;
    double zoom_ = 1;
    qint64 fitRequest_ = 0;
    std::unique_ptr<ImageEditorSelection> selection_;
    std::unique_ptr<ImageEditorExport> exporter_;
    std::unique_ptr<ImageEditorWatermark> watermark_;
};

} // namespace tessaron
