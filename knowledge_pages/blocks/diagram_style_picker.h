#pragma once

// The diagram styles as a row of tiles, each a small sample drawing in the
// style's colours over its name. Choosing a tile sets the selection; what a
// style does to a diagram is the renderer's business.

#include "knowledge_pages/blocks/diagram_appearance.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <array>

namespace tessaron {

class DiagramStyleTile : public QAbstractButton {
    Q_OBJECT
  public:
    DiagramStyleTile(DiagramStyle style, QWidget *parent = nullptr);
    DiagramStyle style() const { return style_; }
    QSize sizeHint() const override;
    // The sample's three colours and the fill opacity of its target nodes.
    std::array<QColor, 3> colors() const;
    double targetOpacity() const { return style_ == DiagramStyle::ink ? 0.12 : 0.25; }
    // The sample drawing on a canvas of the given size.
    void drawSample(QPainter &painter, QSizeF size) const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    DiagramStyle style_;
};

class DiagramStylePicker : public QWidget {
    Q_OBJECT
  public:
    explicit DiagramStylePicker(QWidget *parent = nullptr);
    DiagramStyle selection() const { return selection_; }
    void setSelection(DiagramStyle style);
    DiagramStyleTile *tile(DiagramStyle style) const;

  signals:
    // The user chose a tile (also the one already selected).
    void chosen(DiagramStyle style);

  private:
    DiagramStyle selection_ = DiagramStyle::clarity;
    std::array<DiagramStyleTile *, 3> tiles_{};
};

} // namespace tessaron
