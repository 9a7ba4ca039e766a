#pragma once

// The image editor's annotation canvas: one picture with its annotations,
// drawn at one point per unit inside ImageEditingCanvas, which zooms and
// scrolls it. The annotation tools work on it as on the capture overlay, but
// it keeps no history and finishes nothing: every edit is reported with the
// whole item list, editing commands ("undo", "redo", "save", "copy", "paste",
// "cancel") go to the editor. It is an ordinary widget of the editor window:
// keys reach it only while it has the focus, and it never grabs the keyboard.

#include "capture/annotations/annotation_editor.h"

#include <QImage>
#include <QWidget>

#include <vector>

namespace tessaron {

class AnnotationTextView;
class ShortcutStore;
class SnipToolModel;

class ImageAnnotationCanvas : public QWidget, private AnnotationHost {
    Q_OBJECT
  public:
    // `readPrivacyBands` is the text reader of the privacy scan; `shortcuts`
    // says which key picks the text tool.
    ImageAnnotationCanvas(PrivacyBandReader readPrivacyBands, const ShortcutStore &shortcuts,
                          QWidget *parent = nullptr);
    ~ImageAnnotationCanvas() override;

    SnipToolModel *toolModel() const { return tools_; }
    // Shows a picture of `size` points with its annotations; every pick,
    // gesture and text editing of the one before ends.
    void beginEditing(const QImage &image, const std::vector<PaintSnapshot> &snapshots, const QSizeF &size);
    const std::vector<PaintItemRef> &items() const { return annotations_->items(); }
    const PaintItemRef &selectedObject() const { return annotations_->selectedObject(); }
    AnnotationTextView *textEditor() const { return annotations_->textEditor(); }

    // A report of the toolbar.
    void perform(const SnipChange &change);
    void commitTextEditing();
    void cancelTextEditing();
    void startPrivacyReview();

  signals:
    // The annotations after an edit that changed them, in drawing order.
    void annotationsChanged(const std::vector<PaintSnapshot> &snapshots);
    void commandRequested(const QString &command);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

  private:
    QRectF annotationArea() const override { return QRectF(QPointF(0, 0), size_); }
    QImage annotationImage() const override { return image_; }
    std::optional<QColor> annotationColorAt(const QPointF &at) const override;
    EditState annotationState() const override;
    void recordAnnotationEdit(const EditState &before) override;
    void annotationToolbarChanged() override {}
    bool holdsKeyboard() const override { return false; }
    bool acceptsAnnotationResults() const override { return isVisible(); }

    void press(QMouseEvent *event, int clickCount);
    // Escape and a right click: the typed text and the picked item go, the
    // select tool comes back and the editor leaves its region modes.
    void cancel();
    bool handleCommandKey(const QKeyEvent &event);
    void updateCursor(const QPointF &at);

    SnipToolModel *tools_ = nullptr;
    AnnotationEditor *annotations_ = nullptr;
    const ShortcutStore &shortcuts_;
    QImage image_;
    QSizeF size_;
    std::optional<EditState> editStart_;
    QPointF cursor_;
};

} // namespace tessaron
