#pragma once

// The three brand stamps as clickable thumbnails; a click turns the edited
// watermark into that stamp with its preset placement.

#include "watermark/watermark_style.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>

namespace tessaron {

class BrandStampThumbnail : public QAbstractButton {
    Q_OBJECT
  public:
    BrandStampThumbnail(BrandStamp stamp, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;
    // The stamp's rectangle in a thumbnail surface of `surface` (7 points free on every side).
    static QRectF stampRect(BrandStamp stamp, const QSizeF &surface);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    BrandStamp stamp_;
    bool selected_ = false;
};

class BrandStampPicker : public QWidget {
    Q_OBJECT
  public:
    explicit BrandStampPicker(QWidget *parent = nullptr);
    // Outlines the stamp the style uses, if any.
    void setStyle(const WatermarkStyle &style);
    // Told the stamp preset of a clicked thumbnail.
    std::function<void(const WatermarkStyle &)> chosen;
    BrandStampThumbnail *thumbnail(BrandStamp stamp) const { return thumbnails_.at(stamp); }

  private:
    std::map<BrandStamp, BrandStampThumbnail *> thumbnails_;
};

} // namespace tessaron
