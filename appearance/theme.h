#pragma once

// The shared adaptive colours of the workspace window and the views inside it:
// one teal accent and a few background, text and border colours, worked out
// for the light, dark or high-contrast appearance they are drawn in.

#include <QColor>
#include <QFont>

#include <functional>

class QLabel;
class QPalette;
class QWidget;

namespace tessaron {

enum class ThemeAppearance { light, dark, highContrast };

enum class ThemeColor { accent, canvas, surface, secondaryText, windowBackground, cardBackground, hairline };

namespace WorkspaceTheme {
// The colour for an appearance, with the platform's semantic colours taken from `palette`.
QColor color(ThemeColor which, ThemeAppearance appearance, const QPalette &palette);
// The appearance of a palette: dark when its window colour is dark; high
// contrast when the desktop's theme asks for it (GTK_THEME naming a
// high-contrast theme).
ThemeAppearance appearanceOf(const QPalette &palette);
// The colour for the application's current palette.
QColor current(ThemeColor which);
// 0xRRGGBB as an opaque colour.
QColor rgb(unsigned value);
} // namespace WorkspaceTheme

// The fixed interface fonts, in logical pixels (the sizes the layout is drawn in).
namespace AppFonts {
const QFont &pageTitle();    // 16, semibold
const QFont &sectionTitle(); // 14, semibold
const QFont &emphasis();     // 12.5, medium
const QFont &body();         // 12, regular
const QFont &label();        // 11, regular
const QFont &code();         // monospaced 12
const QFont &caption();      // 10, regular
const QFont &small();        // the same font as caption
const QFont &captionCode();  // monospaced 10

// The roles in points, for the sheets, dialogs and pages drawn in points.
namespace Points {
const QFont &heading(); // 12.5 pt, medium
const QFont &body();    // 12 pt, regular
const QFont &caption(); // 10 pt, regular
} // namespace Points

// The interface font, or the monospaced one, at a size of a view's own.
QFont points(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QFont pixels(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);
} // namespace AppFonts

// How a label's text is toned: the text colour, the theme's secondary text
// colour, or the palette's placeholder role.
enum class TextTone { primary, secondary, placeholder };

struct LabelOptions {
    TextTone tone = TextTone::primary;
    bool wraps = false;
    // Labels show their text as it is; markup only where a view asks for it
    // (a file or a user's text must never become markup).
    bool richText = false;
    bool selectable = false; // by the mouse
    // A view's own text colour instead of the tone, read again on every
    // appearance switch.
    std::function<QColor()> ink = {};
};

// The one label maker of the interface: a label in a typography role (one of
// AppFonts, or the font a view derives from them), toned and wrapped as asked.
QLabel *makeLabel(const QString &text, const QFont &font, QWidget *parent = nullptr, LabelOptions options = {});

} // namespace tessaron
