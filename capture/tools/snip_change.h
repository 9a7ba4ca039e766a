#pragma once

// What the capture toolbar reports to its host (the capture overlay or the
// image editor). The toolbar performs no command itself.

#include "capture/annotations/paint_kind.h"
#include "imaging/pixel_ruler.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace tessaron {

// How a capture is finished.
enum class SnipFinishAction { copy, pin, save, ocr, cancel };

// Format of a colour-palette export.
enum class PaletteFormat { css, tailwind, swift, hex };

namespace PaletteFormats {
const std::vector<PaletteFormat> &allCases();
QString title(PaletteFormat format); // "capture.palette.css", "Tailwind", "Swift", "capture.palette.hex"
} // namespace PaletteFormats

// The further things that can be done with a capture.
struct SnipExtraAction {
    enum class Kind {
        palette,
        share,
        card,
        measure,
        vault,
        watermark,
        lastWatermark,
        editor,
        knowledge,
        createDocument,
        ask,
        scrolling,
        recording,
        redact
    };
    Kind kind = Kind::share;
    std::optional<PaletteFormat> palette; // only for Kind::palette

    static SnipExtraAction of(Kind kind) { return {kind, std::nullopt}; }
    static SnipExtraAction paletteExport(PaletteFormat format) { return {Kind::palette, format}; }
    friend bool operator==(const SnipExtraAction &, const SnipExtraAction &) = default;
};

// One `changed` value: a command or style text ("undo", "style",
// "pixelInspector", an installed font family ...), a tool, a ruler mode, a
// colour, or a stroke width.
using SnipChange = std::variant<QString, PaintKind, PixelRulerMode, QColor, double>;

// The texts the toolbar sends.
namespace SnipChanges {
inline const QString pixelInspector = QStringLiteral("pixelInspector");
inline const QString copyPixelColor = QStringLiteral("copyPixelColor");
inline const QString applyPixelColor = QStringLiteral("applyPixelColor");
inline const QString pixelFormat = QStringLiteral("pixelFormat");
inline const QString undo = QStringLiteral("undo");
inline const QString redo = QStringLiteral("redo");
inline const QString commitText = QStringLiteral("commitText");
inline const QString clear = QStringLiteral("clear");
inline const QString effect = QStringLiteral("effect");
inline const QString effectBegin = QStringLiteral("effectBegin");
inline const QString effectEnd = QStringLiteral("effectEnd");
inline const QString style = QStringLiteral("style");
inline const QString shapeStyle = QStringLiteral("shapeStyle");
inline const QString stickerStyle = QStringLiteral("stickerStyle");
inline const QString emphasisStyle = QStringLiteral("emphasisStyle");
inline const QString outline = QStringLiteral("outline");
inline const QString font = QStringLiteral("font");

// True when the value is the given text.
bool isText(const SnipChange &change, const QString &text);
} // namespace SnipChanges

// The three callbacks a host passes to the toolbar.
struct SnipToolbarCallbacks {
    std::function<void(SnipFinishAction)> finish;
    std::function<void(const SnipExtraAction &)> extra;
    std::function<void(const SnipChange &)> changed;
};

} // namespace tessaron
