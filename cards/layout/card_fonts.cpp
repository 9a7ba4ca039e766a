#include "cards/layout/card_fonts.h"

#include "cards/document/capture_card_document.h"
#include "appearance/bundled_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace tessaron::cardfonts {

namespace {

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
    return BundledFonts::layoutFont(familyName, size * 72.0 / layoutDpi(), weight);
}

} // namespace

QFont system(double size, QFont::Weight weight) {
    static const QString sans = BundledFonts::faceFamily(BundledFonts::Face::sans);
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
        static const QString serif = BundledFonts::faceFamily(BundledFonts::Face::serif);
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

QFont kai(double size) {
    static const QString face = BundledFonts::faceFamily(BundledFonts::Face::kai);
    return face.isEmpty() ? system(size) : make(face, size, QFont::Normal);
}

QFont songBold(double size) {
    static const QString serif = BundledFonts::faceFamily(BundledFonts::Face::serif);
    return serif.isEmpty() ? system(size, QFont::Bold) : make(serif, size, QFont::Bold);
}

std::optional<QFont> typeface(CaptureCardTypeface face, double size, bool bold) {
    switch (face) {
    case CaptureCardTypeface::templateFace:
        return std::nullopt;
    case CaptureCardTypeface::wenkai:
    case CaptureCardTypeface::vanite:
        return kai(size);
    case CaptureCardTypeface::song: {
        static const QString serif = BundledFonts::faceFamily(BundledFonts::Face::serif);
        if (serif.isEmpty()) return system(size);
        return make(serif, size, bold ? QFont::Bold : QFont::Normal);
    }
    case CaptureCardTypeface::sans:
        return system(size, bold ? QFont::Bold : QFont::Normal);
    }
    return std::nullopt;
}

std::optional<QFont> documentFont(const CaptureCardDocument &document, double size, bool bold) {
    if (document.systemFontFamily && QFontDatabase::hasFamily(*document.systemFontFamily)) {
        const QFont regular = make(*document.systemFontFamily, size, QFont::Normal);
        if (!bold) return regular;
        const QFont heavy = make(*document.systemFontFamily, size, QFont::Bold);
        // A family without a bold face of its own keeps its regular face
        // rather than taking another family's bold.
        return QFontInfo(heavy).family() == QFontInfo(regular).family() ? heavy : regular;
    }
    if (!document.typeface) return std::nullopt;
    return typeface(*document.typeface, size, bold);
}

} // namespace tessaron::cardfonts
