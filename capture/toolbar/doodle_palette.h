#pragma once

#include "capture/annotations/doodle_sticker.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;
class QMenu;

namespace tessaron {

// A sticker stroked in a colour, filling the widget (stroke at least 1.1).
class DoodlePreview : public QWidget {
  public:
    DoodlePreview(DoodleSticker sticker, QColor color, QWidget *parent = nullptr);
    void setSticker(DoodleSticker sticker);
    void setColor(const QColor &color);
    static void paint(QPainter &painter, DoodleSticker sticker, const QColor &color, const QRectF &rect);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    DoodleSticker sticker_;
    QColor color_;
};

// Row of common stickers and an all-stickers button opening the full grid.
class DoodlePalette : public QWidget {
    Q_OBJECT
  public:
    DoodlePalette(DoodleSticker selected, std::vector<DoodleSticker> common, std::function<void(DoodleSticker)> select,
                  std::function<void()> changed, QWidget *parent = nullptr);

    DoodleSticker selected() const { return selected_; }
    // The all-stickers button text: the count while a common sticker is
    // chosen, else the chosen sticker's title.
    QString allButtonText() const;
    void pick(DoodleSticker sticker);
    void setShowingAll(bool show);

  private:
    void refresh();
    DoodleSticker selected_;
    std::vector<DoodleSticker> common_;
    std::function<void(DoodleSticker)> select_;
    std::function<void()> changed_;
    QToolButton *allButton_ = nullptr;
    QWidget *grid_ = nullptr;
    std::vector<std::pair<DoodleSticker, QToolButton *>> rowButtons_;
};

} // namespace tessaron
