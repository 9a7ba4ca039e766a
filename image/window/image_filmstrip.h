#pragma once

// The page column of the image editor: a numbered card per piece, a click
// selects (Shift or Ctrl adds to the selection), the badge or the context
// menu removes a piece, and a card dragged onto another moves in front of
// it. Everything changes through the editor model.
//
// The drag stays inside the column (the pressed card keeps the pointer until
// release), so no platform drag and drop is involved: text dragged in from
// elsewhere is never taken for a card.

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class ImageEditorModel;
class ImageFilmstrip;

class ImageFilmstripItem : public QFrame {
    Q_OBJECT
  public:
    ImageFilmstripItem(ImageFilmstrip *strip, const QUuid &id, int index, const QImage &thumbnail, bool selected,
                       bool canRemove);
    const QUuid &pieceID() const { return id_; }
    QToolButton *removeButton() const { return remove_; }

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refreshBadge();

    QPointer<ImageFilmstrip> strip_;
    QUuid id_;
    bool selected_;
    bool canRemove_;
    bool hovered_ = false;
    std::optional<QPoint> pressAt_;
    bool dragging_ = false;
    QToolButton *remove_ = nullptr;
};

class ImageFilmstrip : public QWidget {
    Q_OBJECT
  public:
    ImageFilmstrip(ImageEditorModel *model, QWidget *parent = nullptr);
    void rebuild();
    ImageEditorModel *model() const { return model_; }
    // The card under a global point, if any.
    ImageFilmstripItem *cardAt(const QPoint &global) const;
    // The card a drag would drop on now (outlined), or none.
    void setDropTarget(ImageFilmstripItem *card);

  signals:
    // A plain click on a card: the window shows the image tab of its panel.
    void cardClicked();

  private:
    ImageEditorModel *model_;
    QLabel *count_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
    QStringList signature_; // what the cards show now
    QPointer<ImageFilmstripItem> dropTarget_;
};

} // namespace tessaron
