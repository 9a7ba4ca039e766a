#include "capture/tools/snip_tool_model.h"

#include "capture/annotations/system_colors.h"
#include "capture/tools/snip_change.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <cmath>

namespace tessaron {

namespace PaletteFormats {
const std::vector<PaletteFormat> &allCases() {
    static const std::vector<PaletteFormat> all{PaletteFormat::css, PaletteFormat::tailwind, PaletteFormat::swift,
                                                PaletteFormat::hex};
    return all;
}
QString title(PaletteFormat format) {
    switch (format) {
    case PaletteFormat::css:
        return L10n::capture(CaptureUIKey::palette_css);
    case PaletteFormat::tailwind:
        return QStringLiteral("Tailwind");
    case PaletteFormat::swift:
        return QStringLiteral("Swift");
    case PaletteFormat::hex:
        return L10n::capture(CaptureUIKey::palette_hex);
    }
    return {};
}
} // namespace PaletteFormats

namespace SnipChanges {
bool isText(const SnipChange &change, const QString &text) {
    const auto *s = std::get_if<QString>(&change);
    return s && *s == text;
}
} // namespace SnipChanges

SnipToolModel::SnipToolModel(QObject *parent)
    : QObject(parent), color_(SystemColors::red()), fontName_(QString::fromLatin1(PaintItem::kDefaultTextFont)) {}

const std::vector<QColor> &SnipToolModel::swatchColors() {
    static const std::vector<QColor> colors{SystemColors::red(),   SystemColors::orange(), SystemColors::yellow(),
                                            SystemColors::green(), SystemColors::blue(),   QColor(Qt::black),
                                            QColor(Qt::white)};
    return colors;
}

void SnipToolModel::select(PaintKind kind) {
    setKind(kind);
    toolDidChange();
    if (kind == PaintKind::cover) setBackgroundCover(true);
}

void SnipToolModel::toolDidChange() {
    if (kind_ == PaintKind::cover || kind_ == PaintKind::eraser) lastErasingTool = kind_;
    if (kind_ == PaintKind::mosaic || kind_ == PaintKind::blur) lastObscuringTool = kind_;
    emit changed();
}

void SnipToolModel::selectGroup(PaintKind kind) {
    if (kind == PaintKind::eraser)
        select(lastErasingTool);
    else if (kind == PaintKind::mosaic)
        select(lastObscuringTool);
    else
        select(kind);
}

void SnipToolModel::applyStyle(PaintItem &item) const {
    item.color = color_;
    item.fontSize = fontSize_;
    item.face = face_;
    item.fontName = fontName_;
    item.outlineColor = outlineColor_;
    item.outlineWeight = outlineWeight_;
    item.bold = bold_;
    item.italic = italic_;
    item.underline = underline_;
    item.alignment = alignment_;
    item.textBackground = textBackground_;
    item.textBackdrop = textBackdrop_;
}

void SnipToolModel::adoptStyle(const PaintItem &item) {
    setColor(item.color);
    setFontSize(item.fontSize);
    setFace(item.face);
    setFontName(item.fontName);
    setOutlineColor(item.outlineColor);
    setOutlineWeight(item.outlineWeight);
    setBold(item.bold);
    setItalic(item.italic);
    setUnderline(item.underline);
    setAlignment(item.alignment);
    setTextBackground(item.textBackground);
    setTextBackdrop(item.textBackdrop);
}

void SnipToolModel::resetTextStyle() {
    setColor(SystemColors::red());
    setOutlineColor(std::nullopt);
    setFontName(QString::fromLatin1(PaintItem::kDefaultTextFont));
    setFace(TextFace::sans);
    setOutlineWeight(TextOutlineWeight::medium);
    setBold(false);
    setItalic(false);
    setUnderline(false);
    setAlignment(Qt::AlignLeft);
    setTextBackground(std::nullopt);
    setTextBackdrop(TextBackdrop::plain);
}

double normalisedStickerAngle(double x) {
    if (!std::isfinite(x)) return 0;
    const double r = std::fmod(x, 360.0);
    if (r > 180) return r - 360;
    if (r < -180) return r + 360;
    return r;
}

} // namespace tessaron
