#pragma once

// The watermark a capture, an image document or one annotation carries: a
// text, a logo or a brand stamp, once or tiled, with its opacity, angle, size
// and centre. Also the ready-made presets, the remembered last style and the
// conversion of a chosen logo file into stored logo bytes.

#include "core/error.h"
#include "watermark/brand_stamp_value.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QImage;
class QPainter;

namespace tessaron::platform {
class UserDefaults;
}

namespace tessaron {

enum class WatermarkContent { text, logo, stamp };

// A chosen file that cannot become a logo (not a regular file, too large or
// not an image).
class WatermarkLogoError : public Error {
  public:
    WatermarkLogoError();
};

// The localized default text of a watermark ("image.watermark.defaultName").
QString watermarkDefaultName();

struct WatermarkStyle {
    using Content = WatermarkContent;

    static constexpr qsizetype kMaxTextCharacters = 100;
    static constexpr qsizetype kMaxLogoBytes = 1'500'000;
    static constexpr qsizetype kMaxStoredBytes = 2'100'000;
    static constexpr qint64 kMaxLogoFileBytes = 50'000'000;
    static constexpr int kMaxLogoPixels = 768;

    Content content = Content::text;
    QString text = watermarkDefaultName();
    std::optional<QByteArray> logo;
    std::optional<BrandStamp> stamp; // none counts as round wherever a stamp is drawn
    double opacity = 0.35;
    double angle = 0;          // degrees, clockwise on screen
    double scale = 0.32;       // mark width as a fraction of the canvas's shorter side
    QPointF center{0.78, 0.9}; // fractions of the canvas, from the top left
    bool tiled = false;
    double spacing = 0.65;
    bool light = false;
    bool enabled = true;

    friend bool operator==(const WatermarkStyle &, const WatermarkStyle &) = default;

    // The range check of every numeric field, the text length and the logo size.
    bool isValid() const;
    // Valid and with something to draw.
    bool isApplicable() const;
    // The stamp drawn for a stamp style.
    BrandStamp stampOrRound() const { return stamp.value_or(BrandStamp::round); }

    // "内部资料", "草稿预览"; any other name gives the signature preset.
    static WatermarkStyle preset(const QString &name);
    static WatermarkStyle stampPreset(BrandStamp stamp);

    // The remembered style (the signature preset when nothing usable is stored).
    static WatermarkStyle loadLast();
    static WatermarkStyle loadLast(const platform::UserDefaults &defaults);
    // Whether anything is stored for the last style, usable or not.
    static bool hasLastStyle();
    static bool hasLastStyle(const platform::UserDefaults &defaults);
    // Remembers an applicable style; anything else is skipped silently.
    void saveAsLast(platform::UserDefaults &defaults) const;

    // A chosen image file as stored logo bytes: upright, at most 768 pixels
    // on its longer side, PNG. Throws WatermarkLogoError; a file
    // whose attributes cannot be read throws its own error.
    static QByteArray logoData(const QString &path);
    // Stored logo bytes as an image (cached per process); null when too
    // large, undecodable or over 768 pixels a side.
    static QImage logoImage(const QByteArray &bytes);

    // The stored JSON form (twelve keys in declaration order, "logo" and
    // "stamp" only when present). Decoding is strict and checks no ranges.
    QByteArray encode() const;
    static std::optional<WatermarkStyle> decode(const QByteArray &json);

    // Drawing. The painter's user space is the canvas (y down, origin top
    // left); nothing is drawn for an absent, disabled, invalid or empty style.
    static void draw(const std::optional<WatermarkStyle> &style, QPainter &painter, const QSizeF &canvasSize);
    void draw(QPainter &painter, const QSizeF &canvasSize) const { draw(*this, painter, canvasSize); }
    // The size of one mark on a canvas, each side at least 1.
    QSizeF markSize(const QSizeF &canvasSize) const;
    void drawMark(QPainter &painter, const QPointF &center, const QSizeF &size) const;
};

namespace WatermarkContents {
const std::vector<WatermarkContent> &allCases();
QString rawValue(WatermarkContent content); // "文字", "Logo 图片", "brandStamp"
std::optional<WatermarkContent> fromRawValue(const QString &raw);
// The title of a content tab.
QString title(WatermarkContent content);
} // namespace WatermarkContents

// The centres of the tiles that can touch `visible` (canvas units) for a
// tiled style; row by row. Empty when nothing is to be drawn.
std::vector<QPointF> watermarkTileCentres(const WatermarkStyle &style, const QSizeF &canvasSize, const QSizeF &markSize,
                                          const QRectF &visible);

} // namespace tessaron
