#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// What an annotation item is. Raw values (the case names) are stored by image
// documents and video projects; keep them stable.
enum class PaintKind {
    none,
    cover,
    rect,
    ellipse,
    line,
    arrow,
    pencil,
    highlighter,
    mosaic,
    blur,
    text,
    number,
    sticker,
    magnifier,
    spotlight,
    eraser
};

// System font face used when no font name resolves; integer raw values 0, 1, 2.
enum class TextFace { sans = 0, serif = 1, mono = 2 };

// Outline stroke: 3, 6 or 10 percent of the font size.
enum class TextOutlineWeight { thin, medium, thick };

enum class TextResizeHandle { topLeft, topRight, bottomLeft, bottomRight, left, right };

namespace PaintKinds {
const std::vector<PaintKind> &allCases();
QString rawValue(PaintKind kind);
std::optional<PaintKind> fromRawValue(const QString &raw);
// The toolbar symbol name (an icon of the bundled set).
QString symbolName(PaintKind kind);
// magnifier and spotlight: items defined by the rectangle of two points.
bool isRegion(PaintKind kind);
// mosaic matches mosaic and blur, eraser matches cover and eraser, any other
// kind only itself.
bool sharesToolGroup(PaintKind button, PaintKind current);
} // namespace PaintKinds

namespace TextFaces {
const std::vector<TextFace> &allCases();
int rawValue(TextFace face);
std::optional<TextFace> fromRawValue(int raw);
} // namespace TextFaces

namespace TextOutlineWeights {
const std::vector<TextOutlineWeight> &allCases();
QString rawValue(TextOutlineWeight weight);
std::optional<TextOutlineWeight> fromRawValue(const QString &raw);
// Stroke width in percent of the font size.
double strokePercent(TextOutlineWeight weight);
} // namespace TextOutlineWeights

namespace TextResizeHandles {
const std::vector<TextResizeHandle> &allCases();
bool isLeftSide(TextResizeHandle handle);
bool isTop(TextResizeHandle handle);
} // namespace TextResizeHandles

} // namespace tessaron
