#pragma once

// The editable picture of the image editor, stored as an image project: one to
// sixteen pieces with their crops, annotations and region notes, how they are
// laid out on one canvas, the canvas appearance, an optional watermark and
// measurements. Plain values compared field by field; the pixels travel beside
// the document, keyed by piece id.

#include "core/error.h"
#include "watermark/watermark_style.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

// Failures of image documents and projects; the user reads the key's text.
class ImageEditingError : public Error, public LocalizedError {
  public:
    enum Kind { invalid = 1, limit, missing, newer };
    explicit ImageEditingError(Kind kind);
    Kind kind() const { return kind_; }
    // The catalogue key of the case ("image.error.invalid" ...).
    static QString messageKey(Kind kind);
    std::optional<QString> errorDescription() const override;

  private:
    Kind kind_;
};

// A colour as four sRGB components, each 0...1 when well formed.
struct ImageInk {
    std::vector<double> rgba;
    bool isWellFormed() const;
    friend bool operator==(const ImageInk &, const ImageInk &) = default;
};

enum class ImageLook { original, report, showcase, card, extend };
enum class ImageArrangement { vertical, horizontal, grid, freeform };
enum class CollageMode { layout, stitch, poster, free, steps };
enum class CollageTemplate { rows, columns, grid, leading, top, twoColumns, threeColumns, trailing, bottom };
enum class PosterStyle {
    editorial,
    journal,
    feature,
    gallery,
    contact,
    compare,
    briefing,
    filmstrip,
    magazine,
    travel,
    artbook,
    minimal
};
enum class StepGuideLayout { vertical, side, compact };

// Stored texts of the enumerations (several are Chinese words, byte for byte).
namespace ImageEnums {
QString rawValue(ImageLook v);
QString rawValue(ImageArrangement v);
QString rawValue(CollageMode v);
QString rawValue(CollageTemplate v);
QString rawValue(PosterStyle v);
QString rawValue(StepGuideLayout v);
// Exact comparison; none for any other text.
template <typename E> std::optional<E> fromRawValue(const QString &raw);
template <typename E> const std::vector<E> &allCases();
} // namespace ImageEnums

// The eight canvas ratio texts, "自动" first.
const std::vector<QString> &imageRatioTexts();

struct CollageTracks {
    std::vector<double> columns;
    std::vector<double> rows;
    bool isValid() const;
    friend bool operator==(const CollageTracks &, const CollageTracks &) = default;
};

struct PosterText {
    QString eyebrow;
    QString headline;
    QString subtitle;
    friend bool operator==(const PosterText &, const PosterText &) = default;
};

struct ImageRulerMark {
    QSizeF pixelsPerPoint;
    friend bool operator==(const ImageRulerMark &, const ImageRulerMark &) = default;
};

// One drawn item in plain data: texts for the capture editor's enumerations,
// inks for its colours (conversions in image_annotation.h).
struct ImageAnnotation {
    std::optional<double> stickerRotation;
    std::optional<bool> stickerMirrored;
    std::optional<double> cornerRadius;
    std::optional<QString> arrowStyle;
    std::optional<QString> textBackdrop;
    std::optional<ImageRulerMark> measurement;
    std::optional<WatermarkStyle> watermark;
    QString kind = QStringLiteral("none");
    std::vector<QPointF> points;
    ImageInk color{{0, 0, 0, 1}};
    double width = 1;
    QString text;
    double fontSize = 18;
    qint64 face = 0;
    std::optional<QString> fontName;
    std::optional<ImageInk> outline;
    QString outlineWeight = QStringLiteral("medium");
    bool rectangularEffect = true;
    double opacity = 1;
    double strength = 5;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    qint64 alignment = 0;
    std::optional<ImageInk> background;
    QString sticker = QStringLiteral("smile");
    double stickerSize = 64;
    double textWidth = 300;

    bool isValid() const;
    friend bool operator==(const ImageAnnotation &, const ImageAnnotation &) = default;
};

struct ImageRegionNote {
    QUuid id;
    QRectF rect;
    QString text;
    friend bool operator==(const ImageRegionNote &, const ImageRegionNote &) = default;
};

struct ImageAppearance {
    ImageLook look = ImageLook::original;
    double padding = 32;
    double radius = 12;
    QString ratio = QStringLiteral("自动");
    ImageInk background{{0.94, 0.95, 0.97, 1}};

    // The preset of a look.
    static ImageAppearance forLook(ImageLook look);
    friend bool operator==(const ImageAppearance &, const ImageAppearance &) = default;
};

struct ImageDocument;

struct ImagePiece {
    QUuid id;
    QSizeF logicalSize;
    std::optional<QRectF> crop;
    std::optional<QRectF> placement;
    std::optional<bool> fillsFrame;
    std::optional<bool> fitsImageInFrame;
    std::optional<QPointF> imagePosition;
    std::optional<double> imageZoom;
    std::vector<ImageAnnotation> annotations;
    std::vector<ImageRegionNote> notes;
    std::optional<QString> stepTitle;
    QString caption;
    QString source;

    // The crop, else the whole image from the origin.
    QRectF visibleRect() const;
    bool isValid(const ImageDocument &document) const;
    friend bool operator==(const ImagePiece &, const ImagePiece &) = default;
};

struct ImageDocument {
    std::optional<CollageTracks> collageTracks;
    std::optional<double> collageOuterInset;
    std::optional<PosterText> posterText;
    std::optional<std::vector<ImageAnnotation>> measurements;
    qint64 version = 1;
    QUuid id;
    QString title;
    double updatedAt = 0; // seconds since 2001-01-01 UTC, kept exact for the save guard
    std::optional<QUuid> libraryEntryID;
    std::vector<ImagePiece> pieces;
    ImageArrangement arrangement = ImageArrangement::vertical;
    std::optional<QSizeF> canvasSize;
    std::optional<CollageMode> collageMode;
    std::optional<CollageTemplate> collageTemplate;
    std::optional<PosterStyle> posterStyle;
    std::optional<StepGuideLayout> stepLayout;
    std::optional<QRectF> canvasTitle;
    std::optional<bool> showsCanvasTitle;
    double gap = 20;
    ImageAppearance appearance;
    std::optional<WatermarkStyle> watermark;

    // A new document: new id, now, the given title (empty: the untitled text).
    static ImageDocument make(std::vector<ImagePiece> pieces, const QString &title = {},
                              std::optional<QUuid> libraryEntryID = std::nullopt);
    bool isValid() const;
    friend bool operator==(const ImageDocument &, const ImageDocument &) = default;
};

// A new piece for an image of `pixelSize`, its source cut to 2000 characters.
ImagePiece makeImagePiece(const QSizeF &pixelSize, const QString &source);

// Cuts a text to at most `limit` user-perceived characters.
QString cutToCharacters(const QString &text, qsizetype limit);

// Limits every part of the editor shares.
namespace ImageLimits {
inline constexpr qint64 documentPixels = 64'000'000;
inline constexpr int maxSide = 48'000;
inline constexpr qint64 renderPixels = 64'000'000;
inline constexpr qint64 streamedPixels = 512'000'000;
inline constexpr int maxPieces = 16;
} // namespace ImageLimits

} // namespace tessaron
