#include "image/document/image_annotation.h"

#include <QColorSpace>

namespace tessaron {

namespace ImageInks {

ImageInk fromColor(const QColor &color) {
    if (!color.isValid()) return ImageInk{{0, 0, 0, 1}};
    const QColor rgb = color.toRgb();
    return ImageInk{{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()}};
}

QColor color(const ImageInk &ink) {
    if (ink.rgba.size() != 4) return QColor::fromRgbF(0, 0, 0, 1);
    // Extended-range floats keep out-of-range components instead of clamping them.
    return QColor::fromRgbF(float(ink.rgba[0]), float(ink.rgba[1]), float(ink.rgba[2]), float(ink.rgba[3]));
}

QColor contrastingTextColor(const ImageInk &ink) {
    QColor c = color(ink).toRgb();
    if (!c.isValid()) c = Qt::white;
    const double luminance = 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    return luminance < 0.5 ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1) : QColor::fromRgbF(0.13f, 0.15f, 0.19f, 1);
}

} // namespace ImageInks

namespace ImageAnnotations {

namespace {
int alignmentCode(Qt::Alignment a) {
    if (a & Qt::AlignJustify) return 3;
    if (a & Qt::AlignHCenter) return 2;
    if (a & Qt::AlignRight) return 1;
    return 0;
}
Qt::Alignment alignmentFromCode(qint64 code) {
    switch (code) {
    case 1:
        return Qt::AlignRight;
    case 2:
        return Qt::AlignHCenter;
    case 3:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}
} // namespace

PaintItemRef paintItem(const ImageAnnotation &a) {
    const PaintKind kind = PaintKinds::fromRawValue(a.kind).value_or(PaintKind::none);
    const QPointF start = a.points.empty() ? QPointF(0, 0) : a.points.front();
    auto item = std::make_shared<PaintItem>(kind, ImageInks::color(a.color), start, a.width);
    item->cornerRadius = a.cornerRadius.value_or(0);
    item->arrowStyle =
        a.arrowStyle ? ArrowStyles::fromRawValue(*a.arrowStyle).value_or(ArrowStyle::filled) : ArrowStyle::filled;
    item->textBackdrop = a.textBackdrop ? TextBackdrops::fromRawValue(*a.textBackdrop).value_or(TextBackdrop::plain)
                                        : TextBackdrop::plain;
    if (a.measurement)
        item->measurement = PixelRulerMark{a.measurement->pixelsPerPoint};
    else
        item->measurement.reset();
    if (a.watermark)
        item->watermark = std::make_shared<ImageWatermarkLayer>(*a.watermark);
    else
        item->watermark.reset();
    // The item keeps its one start point when the list is empty (its points are never empty).
    if (!a.points.empty()) item->points = a.points;
    item->text = a.text;
    item->fontSize = a.fontSize;
    item->fontName = a.fontName;
    item->face = a.face == 1 ? TextFace::serif : a.face == 2 ? TextFace::mono : TextFace::sans;
    item->outlineColor = a.outline ? std::optional<QColor>(ImageInks::color(*a.outline)) : std::nullopt;
    item->outlineWeight = a.outlineWeight == QLatin1String("thin")    ? TextOutlineWeight::thin
                          : a.outlineWeight == QLatin1String("thick") ? TextOutlineWeight::thick
                                                                      : TextOutlineWeight::medium;
    item->rectangularEffect = a.rectangularEffect;
    item->bold = a.bold;
    item->italic = a.italic;
    item->underline = a.underline;
    item->effectOpacity = a.opacity;
    item->effectStrength = a.strength;
    item->alignment = alignmentFromCode(a.alignment);
    item->textBackground = a.background ? std::optional<QColor>(ImageInks::color(*a.background)) : std::nullopt;
    item->stickerRotation = a.stickerRotation.value_or(0);
    item->stickerMirrored = a.stickerMirrored.value_or(false);
    item->sticker = DoodleStickers::fromRawValue(a.sticker).value_or(DoodleSticker::smile);
    item->stickerSize = a.stickerSize;
    item->textWidth = a.textWidth;
    return item;
}

ImageAnnotation fromSnapshot(const PaintSnapshot &s) {
    ImageAnnotation a;
    a.stickerRotation = s.stickerRotation;
    a.stickerMirrored = s.stickerMirrored;
    a.cornerRadius = s.cornerRadius;
    a.arrowStyle = ArrowStyles::rawValue(s.arrowStyle);
    a.textBackdrop = TextBackdrops::rawValue(s.textBackdrop);
    if (s.measurement) a.measurement = ImageRulerMark{s.measurement->pixelsPerPoint};
    if (const auto *layer = dynamic_cast<const ImageWatermarkLayer *>(s.watermark.get())) a.watermark = layer->style();
    a.kind = PaintKinds::rawValue(s.kind);
    a.points = s.points;
    a.color = ImageInks::fromColor(s.color);
    a.width = s.width;
    a.text = s.text;
    a.fontSize = s.fontSize;
    a.face = TextFaces::rawValue(s.face);
    a.fontName = s.fontName;
    if (s.outline) a.outline = ImageInks::fromColor(*s.outline);
    a.outlineWeight = TextOutlineWeights::rawValue(s.outlineWeight);
    a.rectangularEffect = s.rectangularEffect;
    a.opacity = s.effectOpacity;
    a.strength = s.effectStrength;
    a.bold = s.bold;
    a.italic = s.italic;
    a.underline = s.underline;
    a.alignment = alignmentCode(s.alignment);
    if (s.textBackground) a.background = ImageInks::fromColor(*s.textBackground);
    a.sticker = DoodleStickers::rawValue(s.sticker);
    a.stickerSize = s.stickerSize;
    a.textWidth = s.textWidth;
    return a;
}

} // namespace ImageAnnotations

} // namespace tessaron
