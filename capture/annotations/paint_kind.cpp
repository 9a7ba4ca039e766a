#include "capture/annotations/paint_kind.h"

#include <array>

namespace tessaron {

namespace {
struct KindRow {
    PaintKind kind;
    const char *raw;
    const char *symbol;
};
constexpr std::array<KindRow, 16> kKinds{{
    {PaintKind::none, "none", "cursorarrow"},
    {PaintKind::cover, "cover", "rectangle.fill"},
    {PaintKind::rect, "rect", "rectangle"},
    {PaintKind::ellipse, "ellipse", "circle"},
    {PaintKind::line, "line", "line.diagonal"},
    {PaintKind::arrow, "arrow", "arrow.up.right"},
    {PaintKind::pencil, "pencil", "pencil"},
    {PaintKind::highlighter, "highlighter", "highlighter"},
    {PaintKind::mosaic, "mosaic", "checkerboard.rectangle"},
    {PaintKind::blur, "blur", "drop.halffull"},
    {PaintKind::text, "text", "textformat"},
    {PaintKind::number, "number", "1.circle"},
    {PaintKind::sticker, "sticker", "face.smiling"},
    {PaintKind::magnifier, "magnifier", "plus.magnifyingglass"},
    {PaintKind::spotlight, "spotlight", "light.beacon.max"},
    {PaintKind::eraser, "eraser", "eraser"},
}};
} // namespace

namespace PaintKinds {
const std::vector<PaintKind> &allCases() {
    static const std::vector<PaintKind> all = [] {
        std::vector<PaintKind> v;
        for (const auto &row : kKinds) v.push_back(row.kind);
        return v;
    }();
    return all;
}
QString rawValue(PaintKind kind) {
    return QString::fromLatin1(kKinds[static_cast<size_t>(kind)].raw);
}
std::optional<PaintKind> fromRawValue(const QString &raw) {
    for (const auto &row : kKinds)
        if (raw == QLatin1String(row.raw)) return row.kind;
    return std::nullopt;
}
QString symbolName(PaintKind kind) {
    return QString::fromLatin1(kKinds[static_cast<size_t>(kind)].symbol);
}
bool isRegion(PaintKind kind) {
    return kind == PaintKind::magnifier || kind == PaintKind::spotlight;
}
bool sharesToolGroup(PaintKind button, PaintKind current) {
    if (button == PaintKind::mosaic) return current == PaintKind::mosaic || current == PaintKind::blur;
    if (button == PaintKind::eraser) return current == PaintKind::cover || current == PaintKind::eraser;
    return button == current;
}
} // namespace PaintKinds

namespace TextFaces {
const std::vector<TextFace> &allCases() {
    static const std::vector<TextFace> all{TextFace::sans, TextFace::serif, TextFace::mono};
    return all;
}
int rawValue(TextFace face) {
    return static_cast<int>(face);
}
std::optional<TextFace> fromRawValue(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<TextFace>(raw);
}
} // namespace TextFaces

namespace TextOutlineWeights {
const std::vector<TextOutlineWeight> &allCases() {
    static const std::vector<TextOutlineWeight> all{TextOutlineWeight::thin, TextOutlineWeight::medium,
                                                    TextOutlineWeight::thick};
    return all;
}
QString rawValue(TextOutlineWeight weight) {
    switch (weight) {
    case TextOutlineWeight::thin:
        return QStringLiteral("thin");
    case TextOutlineWeight::medium:
        return QStringLiteral("medium");
    case TextOutlineWeight::thick:
        return QStringLiteral("thick");
    }
    return {};
}
std::optional<TextOutlineWeight> fromRawValue(const QString &raw) {
    for (auto w : allCases())
        if (rawValue(w) == raw) return w;
    return std::nullopt;
}
double strokePercent(TextOutlineWeight weight) {
    switch (weight) {
    case TextOutlineWeight::thin:
        return 3;
    case TextOutlineWeight::medium:
        return 6;
    case TextOutlineWeight::thick:
        return 10;
    }
    return 6;
}
} // namespace TextOutlineWeights

namespace TextResizeHandles {
const std::vector<TextResizeHandle> &allCases() {
    static const std::vector<TextResizeHandle> all{TextResizeHandle::topLeft,    TextResizeHandle::topRight,
                                                   TextResizeHandle::bottomLeft, TextResizeHandle::bottomRight,
                                                   TextResizeHandle::left,       TextResizeHandle::right};
    return all;
}
bool isLeftSide(TextResizeHandle h) {
    return h == TextResizeHandle::topLeft || h == TextResizeHandle::bottomLeft || h == TextResizeHandle::left;
}
bool isTop(TextResizeHandle h) {
    return h == TextResizeHandle::topLeft || h == TextResizeHandle::topRight;
}
} // namespace TextResizeHandles

} // namespace tessaron
