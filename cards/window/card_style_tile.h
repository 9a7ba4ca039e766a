#pragma once

// The template tiles of the card editor: a fixed miniature of a style or a
// series (its swatch) above the template's name, and the palette options
// with their miniatures.

#include "cards/document/capture_card_types.h"

#include <QAbstractButton>

#include <functional>

class QFrame;
class QPainter;

namespace tessaron {

// Draws a swatch on its 76 x 106 canvas.
using CardSwatch = std::function<void(QPainter &)>;

CardSwatch captureCardSwatch(CaptureCardStyle style);
CardSwatch captureEditorialSwatch(CaptureCardSeries series);
CardSwatch captureReferenceSwatch(CaptureCardSeries series);
CardSwatch captureBriefSwatch();
CardSwatch captureManuscriptSwatch();
// brief, manuscript, the reference series, then the editorial ones.
CardSwatch seriesSwatch(CaptureCardSeries series);

class CardStyleTile : public QAbstractButton {
    Q_OBJECT
  public:
    CardStyleTile(const QString &title, CardSwatch swatch, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    // Where the name goes, and the face it is set in: the caption face, made
    // smaller until its longest word fits the tile's width.
    QRectF titleRect() const;
    QFont titleFont() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    CardSwatch swatch_;
    bool selected_ = false;
};

// A popup under its anchor, gone when it closes.
QFrame *cardPopover(QWidget *anchor, QWidget *content, int padding);

// A miniature of a palette's page, card and accent.
void paintPalettePreview(QPainter &painter, const QRectF &rect, CaptureCardPalette palette);

// The eleven palettes in two columns; the chosen one is marked.
class CaptureCardPalettePicker : public QWidget {
    Q_OBJECT
  public:
    CaptureCardPalettePicker(CaptureCardPalette selected, std::function<void(CaptureCardPalette)> select,
                             QWidget *parent = nullptr);
};

} // namespace tessaron
