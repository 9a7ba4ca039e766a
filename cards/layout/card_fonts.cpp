#include "cards/layout/card_fonts.h"

#include "ui/bundled_fonts.h"

#include <QFontInfo>

namespace tessaron::cardfonts {

namespace {

QString family(const char *file, const char *fallback) {
    BundledFonts::registerAll();
    const QString registered = BundledFonts::registeredFamily(QString::fromLatin1(file));
    return registered.isEmpty() ? QString::fromLatin1(fallback) : registered;
}

// Card geometry is in points of the drawing space, so a font of `size`
// must be `size` units tall whatever resolution text layout assumes.
double layoutDpi() {
    static const double dpi = [] {
        QFont probe;
        probe.setPointSizeF(72);
        const int pixels = QFontInfo(probe).pixelSize();
        return pixels > 0 ? double(pixels) : 72.0;
    }();
    return dpi;
}

QFont make(const QString &familyName, double size, QFont::Weight weight) {
    QFont font(familyName);
    font.setPointSizeF(size * 72.0 / layoutDpi());
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

} // namespace

QFont system(double size, QFont::Weight weight) {
    static const QString sans = family("NotoSansCJK-Regular.ttc", "Noto Sans CJK SC");
    return make(sans, size, weight);
}

QFont monospaced(double size, QFont::Weight weight) {
    return make(QStringLiteral("DejaVu Sans Mono"), size, weight);
}

QFont monospacedDigits(double size, QFont::Weight weight) {
    // Noto Sans CJK's digits already share one advance.
    return system(size, weight);
}

QFont title(CaptureCardStyle style, double size) {
    if (style == CaptureCardStyle::linen) {
        static const QString serif = family("NotoSerifCJK-Regular.ttc", "");
        if (!serif.isEmpty()) return make(serif, size, QFont::Bold);
    }
    return system(size, QFont::Bold);
}

QColor ink(CaptureCardStyle style) {
    return style == CaptureCardStyle::graphite ? QColor(241, 244, 241) : QColor(37, 60, 57);
}

QColor accent(CaptureCardStyle style) {
    return style == CaptureCardStyle::graphite ? QColor(141, 205, 193) : QColor(46, 117, 112);
}

QColor paper(CaptureCardStyle style) {
    switch (style) {
    case CaptureCardStyle::jade:
        return {237, 243, 240};
    case CaptureCardStyle::graphite:
        return {41, 44, 47};
    case CaptureCardStyle::linen:
        return {250, 246, 237};
    }
    return Qt::white;
}

} // namespace tessaron::cardfonts
