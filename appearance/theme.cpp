#include "appearance/theme.h"

#include "appearance/app_appearance.h"
#include "markdown/emoji_advances.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>

namespace tessaron {

namespace WorkspaceTheme {

QColor rgb(unsigned value) {
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

namespace {
QColor calibrated(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QColor adaptive(ThemeAppearance appearance, const QColor &light, unsigned dark, const QColor &highContrast) {
    if (appearance == ThemeAppearance::highContrast) return highContrast;
    if (appearance == ThemeAppearance::dark) return rgb(dark);
    return light;
}

bool highContrastDesktop() {
    const QString theme = QString::fromLocal8Bit(qgetenv("GTK_THEME"));
    return theme.contains(QLatin1String("HighContrast"), Qt::CaseInsensitive);
}
} // namespace

ThemeAppearance appearanceOf(const QPalette &palette) {
    if (highContrastDesktop()) return ThemeAppearance::highContrast;
    return palette.color(QPalette::Window).lightness() < 128 ? ThemeAppearance::dark : ThemeAppearance::light;
}

QColor color(ThemeColor which, ThemeAppearance appearance, const QPalette &palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor label = palette.color(QPalette::WindowText);
    switch (which) {
    case ThemeColor::accent:
        return appearance == ThemeAppearance::dark ? calibrated(0.46, 0.74, 0.70) : calibrated(0.18, 0.46, 0.44);
    case ThemeColor::canvas:
        return adaptive(appearance, calibrated(0.96, 0.97, 0.975), 0x292C2F, window);
    case ThemeColor::surface:
        return adaptive(appearance, palette.color(QPalette::Base), 0x34383B, window);
    case ThemeColor::secondaryText:
        return adaptive(appearance, withAlpha(label, 0.5), 0xB9BEC2, label);
    case ThemeColor::windowBackground:
        return adaptive(appearance, window, 0x292C2F, window);
    case ThemeColor::cardBackground:
        return adaptive(appearance, window, 0x34383B, window);
    case ThemeColor::hairline:
        if (appearance == ThemeAppearance::highContrast) return withAlpha(label, 0.55);
        if (appearance == ThemeAppearance::dark) return QColor(255, 255, 255, 26);
        return withAlpha(label, 0.06);
    }
    return window;
}

QColor current(ThemeColor which) {
    const QPalette palette = QGuiApplication::palette();
    return color(which, appearanceOf(palette), palette);
}

} // namespace WorkspaceTheme

namespace AppFonts {

namespace {
// The interface font or the monospaced one; emoji in either come from the
// colour emoji font.
QFont base(bool monospaced) {
    return markdown::withColourEmoji(monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                : QGuiApplication::font());
}

QFont make(double pixels, QFont::Weight weight, bool monospaced = false) {
    QFont f = base(monospaced);
    // Pixel sizes are whole numbers; a half size rounds up.
    f.setPixelSize(int(pixels + 0.5));
    f.setWeight(weight);
    return f;
}
} // namespace

#define TESSARON_APP_FONT(name, px, weight, mono)                                                                      \
    const QFont &name() {                                                                                              \
        static const QFont font = make(px, weight, mono);                                                              \
        return font;                                                                                                   \
    }
TESSARON_APP_FONT(pageTitle, 16, QFont::DemiBold, false)
TESSARON_APP_FONT(sectionTitle, 14, QFont::DemiBold, false)
TESSARON_APP_FONT(emphasis, 12.5, QFont::Medium, false)
TESSARON_APP_FONT(body, 12, QFont::Normal, false)
TESSARON_APP_FONT(label, 11, QFont::Normal, false)
TESSARON_APP_FONT(code, 12, QFont::Normal, true)
TESSARON_APP_FONT(caption, 10, QFont::Normal, false)
TESSARON_APP_FONT(captionCode, 10, QFont::Normal, true)
#undef TESSARON_APP_FONT

QFont points(double size, QFont::Weight weight, bool monospaced) {
    QFont f = base(monospaced);
    f.setPointSizeF(size);
    f.setWeight(weight);
    return f;
}

QFont pixels(double size, QFont::Weight weight, bool monospaced) {
    return make(size, weight, monospaced);
}

namespace Points {
const QFont &heading() {
    static const QFont font = points(12.5, QFont::Medium);
    return font;
}
const QFont &body() {
    static const QFont font = points(12);
    return font;
}
const QFont &caption() {
    static const QFont font = points(10);
    return font;
}
} // namespace Points

const QFont &small() {
    return caption();
}

} // namespace AppFonts

QLabel *makeLabel(const QString &text, const QFont &font, QWidget *parent, LabelOptions options) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    if (options.wraps) label->setWordWrap(true);
    label->setTextFormat(options.richText ? Qt::RichText : Qt::PlainText);
    if (options.selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (options.ink || options.tone == TextTone::secondary) {
        std::function<QColor()> ink = options.ink;
        if (!ink) ink = [] { return WorkspaceTheme::current(ThemeColor::secondaryText); };
        // The colour is fixed when set, so it is set again on an appearance switch.
        followAppearance(label, [label, ink] {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, ink());
            label->setPalette(palette);
        });
    } else if (options.tone == TextTone::placeholder) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

} // namespace tessaron
