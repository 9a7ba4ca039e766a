#pragma once

// The interactive board of composed documents: the pieces drawn as one
// picture through the model's viewport, with hover, selection, handles,
// alignment guides, linked-collage dividers and swap badges; pointer,
// wheel and key input that edit the document through the editor model.

#include "image/board/board_geometry.h"
#include "image/board/linked_collage.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <set>

class QLineEdit;
class QTimer;

namespace tessaron {

class ImageEditorModel;

class ImageBoardView : public QWidget {
    Q_OBJECT
  public:
    explicit ImageBoardView(ImageEditorModel *model, QWidget *parent = nullptr);
    ~ImageBoardView() override;

    // Context-menu commands by tag: 0 annotate, 1 front, 2 back, 3 remove,
    // 4 centre the photo; any other tag does nothing.
    void contextAction(int tag);

    std::optional<QRectF> viewRect(const QUuid &id) const;
    std::optional<QRectF> selectionBounds() const;
    std::optional<QRectF> titleRect() const;
    std::vector<std::pair<LinkedCollage::Divider, QRectF>> dividerRects() const;
    std::optional<LinkedCollage::Divider> dividerAt(const QPointF &p) const;
    BoardGeometry::Transform currentTransform() const;
    bool isIdle() const;
    quint64 generation() const { return generation_; }
    bool hasPreparedImage(const QUuid &id) const { return prepared_.contains(id); }
    void zoomBoard(double scale, const QPointF &anchor);
    void panBoard(const QPointF &delta);

  signals:
    void prepared();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void modelChanged();
    void focusStep(const QUuid &id);
    void startPreparation();
    const std::optional<ImageLayout> &currentLayout() const;
    std::vector<QUuid> swapCandidates() const;
    std::optional<QRectF> badgeFor(const QUuid &id, const QString &title) const;
    QHash<QUuid, QImage> screenImages(const ImageLayout &layout, double scale);
    void press(const QPointF &p, Qt::KeyboardModifiers modifiers, int clicks);
    void endDividerDrag(bool cancel);
    void endPositionDrag(bool cancel);
    void cancelSlotDrag();
    void endGestures();
    void setViewport(const ImageBoardViewport &viewport);
    void normalizeAndStore(ImageBoardViewport viewport);
    void beginTitleEditing();
    void closeTitleEditor(bool commit);

    QPointer<ImageEditorModel> model_;
    mutable std::optional<std::pair<ImageDocument, std::optional<ImageLayout>>> layoutCache_;
    QHash<QUuid, QImage> prepared_;
    QHash<QUuid, QImage> screenCache_;
    std::vector<ImagePiece> signatures_;
    std::optional<QUuid> focusedGuide_;
    quint64 generation_ = 0;
    std::optional<QPointF> startPoint_;
    std::optional<QRectF> startRect_;
    std::optional<int> corner_;
    bool dragging_ = false;
    std::optional<BoardGeometry::Transform> heldTransform_;
    std::optional<double> guideX_, guideY_;
    std::optional<QUuid> hoveredID_;
    std::optional<QRectF> marquee_;
    std::optional<QPointF> marqueeStart_;
    std::set<QUuid> marqueeBase_;
    QPointer<QLineEdit> titleEditor_;
    std::optional<QUuid> slotDragID_, slotDropID_;
    struct PositionDrag {
        QPointF start;
        QPointF position;
        QSizeF overflow;
    };
    std::optional<PositionDrag> positionDrag_;
    QTimer *swapHold_ = nullptr;
    std::optional<QUuid> swapHoldID_;
    std::optional<QPointF> swapGhost_;
    std::optional<LinkedCollage::Divider> dividerDrag_, hoveredDivider_;
    bool spaceHeld_ = false;
    std::optional<QPointF> viewPanStart_;
    bool optionHeld_ = false;
};

} // namespace tessaron
