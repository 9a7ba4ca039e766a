#include "capture/annotations/edit_history.h"

namespace tessaron {

PaintSnapshot::PaintSnapshot(const PaintItem &i)
    : kind(i.kind()), points(i.points), color(i.color), cornerRadius(i.cornerRadius), arrowStyle(i.arrowStyle),
      watermark(i.watermark), measurement(i.measurement), width(i.lineWidth), text(i.text), fontSize(i.fontSize),
      face(i.face), fontName(i.fontName), outline(i.outlineColor), outlineWeight(i.outlineWeight),
      rectangularEffect(i.rectangularEffect), effectOpacity(i.effectOpacity), effectStrength(i.effectStrength),
      bold(i.bold), italic(i.italic), underline(i.underline), alignment(i.alignment), textBackdrop(i.textBackdrop),
      textBackground(i.textBackground), sticker(i.sticker), stickerRotation(i.stickerRotation),
      stickerMirrored(i.stickerMirrored), stickerSize(i.stickerSize), textWidth(i.textWidth) {}

bool operator==(const PaintSnapshot &a, const PaintSnapshot &b) {
    const bool sameWatermark =
        (!a.watermark && !b.watermark) || (a.watermark && b.watermark && a.watermark->equals(*b.watermark));
    return a.kind == b.kind && a.points == b.points && a.color == b.color && a.cornerRadius == b.cornerRadius &&
           a.arrowStyle == b.arrowStyle && sameWatermark && a.measurement == b.measurement && a.width == b.width &&
           a.text == b.text && a.fontSize == b.fontSize && a.face == b.face && a.fontName == b.fontName &&
           a.outline == b.outline && a.outlineWeight == b.outlineWeight && a.rectangularEffect == b.rectangularEffect &&
           a.effectOpacity == b.effectOpacity && a.effectStrength == b.effectStrength && a.bold == b.bold &&
           a.italic == b.italic && a.underline == b.underline && a.alignment == b.alignment &&
           a.textBackdrop == b.textBackdrop && a.textBackground == b.textBackground && a.sticker == b.sticker &&
           a.stickerRotation == b.stickerRotation && a.stickerMirrored == b.stickerMirrored &&
           a.stickerSize == b.stickerSize && a.textWidth == b.textWidth;
}

PaintItem::PaintItem(const PaintSnapshot &s)
    : PaintItem(s.kind, s.color, s.points.empty() ? QPointF(0, 0) : s.points.front(), s.width) {
    if (!s.points.empty()) points = s.points;
    cornerRadius = s.cornerRadius;
    arrowStyle = s.arrowStyle;
    watermark = s.watermark;
    measurement = s.measurement;
    text = s.text;
    fontSize = s.fontSize;
    face = s.face;
    fontName = s.fontName;
    outlineColor = s.outline;
    outlineWeight = s.outlineWeight;
    rectangularEffect = s.rectangularEffect;
    effectOpacity = s.effectOpacity;
    effectStrength = s.effectStrength;
    bold = s.bold;
    italic = s.italic;
    underline = s.underline;
    alignment = s.alignment;
    textBackdrop = s.textBackdrop;
    textBackground = s.textBackground;
    textWidth = s.textWidth;
    sticker = s.sticker;
    stickerRotation = s.stickerRotation;
    stickerMirrored = s.stickerMirrored;
    stickerSize = s.stickerSize;
}

EditState EditState::capture(const QRectF &selection, const std::vector<PaintItemRef> &items, qint64 nextNumber) {
    EditState state{selection, {}, nextNumber};
    state.items.reserve(items.size());
    for (const auto &item : items) state.items.emplace_back(*item);
    return state;
}

std::vector<PaintItemRef> EditState::rebuildItems() const {
    std::vector<PaintItemRef> out;
    out.reserve(items.size());
    for (const auto &s : items) out.push_back(std::make_shared<PaintItem>(s));
    return out;
}

} // namespace tessaron
