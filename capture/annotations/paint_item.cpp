#include "capture/annotations/paint_item.h"

#include "capture/annotations/annotation_arrow.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/bundled_fonts.h"

#include <QFontDatabase>
#include <QImage>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tessaron {

namespace {
const QSet<QString> &installedFamilies() {
    static const QSet<QString> families = [] {
        const QStringList list = QFontDatabase::families();
        return QSet<QString>(list.begin(), list.end());
    }();
    return families;
}

void registerFontsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { BundledFonts::registerAll(); });
}

QRectF rectOf(const QPointF &a, const QPointF &b) {
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

QRectF grown(const QRectF &r, double by) {
    return r.adjusted(-by, -by, by, by);
}
} // namespace

QPaintDevice *annotationTextDevice() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835); // 72 dpi
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

PaintItem::PaintItem(PaintKind kind, QColor c, QPointF point, double width)
    : points{point}, color(std::move(c)), lineWidth(width), kind_(kind) {
    if (kind == PaintKind::text) fontName = QString::fromLatin1(kDefaultTextFont);
}

void PaintItem::move(const QPointF &offset) {
    for (auto &p : points) p += offset;
}

QFont PaintItem::systemFont(TextFace face, double size, QFont::Weight weight) {
    QFont font;
    switch (face) {
    case TextFace::sans:
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        break;
    case TextFace::mono:
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        break;
    case TextFace::serif:
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::Serif);
        font.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
        break;
    }
    font.setPointSizeF(std::max(size, 0.5));
    font.setWeight(weight);
    return font;
}

QFont PaintItem::resolveFont(const std::optional<QString> &name, TextFace face, double size, QFont::Weight weight) {
    registerFontsOnce();
    if (!name) return systemFont(face, size, weight);
    auto make = [&](const QString &family) {
        QFont font(family);
        font.setPointSizeF(std::max(size, 0.5));
        font.setWeight(weight);
        return font;
    };
    // A PostScript name of our own fonts, registered under its family.
    const QString own = BundledFonts::registeredFamily(*name);
    if (!own.isEmpty()) return BundledFonts::withFallbacks(make(own));
    if (*name == QLatin1String(kDefaultTextFont) && installedFamilies().contains(QStringLiteral("Noto Serif CJK SC")))
        return make(QStringLiteral("Noto Serif CJK SC"));
    if (installedFamilies().contains(*name)) {
        QFont font = make(*name);
        if (weight >= QFont::DemiBold) font.setBold(true);
        return font;
    }
    return systemFont(face, size, weight);
}

QFont PaintItem::font(double size, QFont::Weight weight) const {
    QFont f = resolveFont(fontName, face, size, bold ? QFont::Bold : weight);
    if (bold) f.setBold(true);
    if (italic) f.setItalic(true); // synthesised as an oblique when the face has none
    return f;
}

QFont PaintItem::textFont() const {
    QFont f = font(fontSize, QFont::Medium);
    f.setUnderline(underline);
    return f;
}

QString PaintItem::fontTitle(const std::optional<QString> &name) {
    if (!name) return L10n::capture(CaptureUIKey::font_system).left(8);
    if (*name == QLatin1String(kDefaultTextFont) || *name == QLatin1String("Noto Serif CJK SC")) {
        static const QString noto = L10n::capture(CaptureUIKey::font_noto);
        return noto;
    }
    for (const auto &entry : BundledFonts::entries())
        if (entry.id == *name || entry.family == *name) return entry.label;
    return name->left(8);
}

void PaintItem::layoutText(QTextLayout &layout) const {
    // QTextLayout breaks lines only at the Unicode line separator.
    QString laidOut = text.isEmpty() ? QStringLiteral(" ") : text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(laidOut);
    // Sized for the 72-dpi text device, so that font points are canvas units.
    layout.setFont(QFont(textFont(), annotationTextDevice()));
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(textWidth, 1.0));
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

double PaintItem::measuredTextHeight() const {
    QTextLayout layout(QString(), QFont(), annotationTextDevice());
    layoutText(layout);
    return std::ceil(layout.boundingRect().height());
}

QRectF PaintItem::textBox() const {
    return QRectF(points.front(), QSizeF(textWidth, measuredTextHeight()));
}

QRectF PaintItem::badgeRect() const {
    const double r = std::max(6.0, 0.75 * fontSize);
    const QPointF p = points.front();
    return QRectF(p.x() - r, p.y() - 2.6 * r, 2 * r, 2.6 * r);
}

QRectF PaintItem::pointsRect() const {
    if (points.size() < 2) return QRectF();
    return rectOf(points[0], points[1]);
}

QRectF PaintItem::contentRect() const {
    if (PaintKinds::isRegion(kind_)) return pointsRect();
    if (kind_ == PaintKind::number) return badgeRect();
    if (kind_ == PaintKind::sticker) return QRectF(points.front(), QSizeF(stickerSize, stickerSize));
    return textBox();
}

QTransform PaintItem::stickerTransform() const {
    const QPointF c = points.front() + QPointF(stickerSize / 2, stickerSize / 2);
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(stickerRotation);
    t.translate(-c.x(), -c.y());
    return t;
}

QRectF PaintItem::bounds() const {
    if (kind_ == PaintKind::arrow && points.size() >= 2) {
        const AnnotationArrow arrow(arrowStyle, points[0], points[1], lineWidth);
        const QRectF box = arrow.boundingRect();
        return box.isNull() ? QRectF() : grown(box, lineWidth);
    }
    if (kind_ == PaintKind::text && !text.isEmpty()) return grown(textBox(), 2);
    if (kind_ == PaintKind::number && !text.isEmpty()) return grown(badgeRect(), 2);
    if (kind_ == PaintKind::sticker)
        return stickerTransform().mapRect(QRectF(points.front(), QSizeF(stickerSize, stickerSize)));
    if (PaintKinds::isRegion(kind_)) return pointsRect();
    if (points.empty()) return QRectF();
    double x0 = points[0].x(), x1 = x0, y0 = points[0].y(), y1 = y0;
    for (const auto &p : points) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return grown(QRectF(x0, y0, x1 - x0, y1 - y0), lineWidth);
}

std::vector<TextResizeHandle> PaintItem::resizeHandles() const {
    if (kind_ == PaintKind::text) return TextResizeHandles::allCases();
    return {TextResizeHandle::topLeft, TextResizeHandle::topRight, TextResizeHandle::bottomLeft,
            TextResizeHandle::bottomRight};
}

bool segmentHit(const QPointF &from, const QPointF &to, const QPointF &point, double tolerance) {
    const QPointF d = to - from;
    const double l2 = QPointF::dotProduct(d, d);
    double t = l2 > 0 ? QPointF::dotProduct(point - from, d) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = from + t * d;
    return std::hypot(point.x() - nearest.x(), point.y() - nearest.y()) <= tolerance;
}

bool PaintItem::hitTest(const QPointF &point, double tolerance) const {
    if (watermark) return false;
    if ((kind_ == PaintKind::line || kind_ == PaintKind::arrow) && points.size() >= 2) {
        const double t = std::max(tolerance, lineWidth / 2 + 2);
        if (kind_ == PaintKind::line) return segmentHit(points[0], points[1], point, t);
        return AnnotationArrow(arrowStyle, points[0], points[1], lineWidth).contains(point, t);
    }
    if (kind_ == PaintKind::sticker) {
        bool invertible = false;
        const QTransform inverse = stickerTransform().inverted(&invertible);
        if (!invertible) return false;
        return grown(QRectF(points.front(), QSizeF(stickerSize, stickerSize)), tolerance).contains(inverse.map(point));
    }
    if ((kind_ == PaintKind::rect || kind_ == PaintKind::ellipse) && points.size() >= 2) {
        // Outlines are hollow: a press inside one draws or picks what is under it.
        const double t = std::max(tolerance, lineWidth / 2 + 2);
        const QRectF r = pointsRect();
        if (!grown(r, t).contains(point)) return false;
        if (kind_ == PaintKind::rect) return !r.adjusted(t, t, -t, -t).contains(point);
        const double rx = r.width() / 2, ry = r.height() / 2;
        if (rx <= t || ry <= t) return true;
        const QPointF d = point - r.center();
        const double outer = std::pow(d.x() / (rx + t), 2) + std::pow(d.y() / (ry + t), 2);
        const double inner = std::pow(d.x() / (rx - t), 2) + std::pow(d.y() / (ry - t), 2);
        return outer <= 1 && inner >= 1;
    }
    return grown(bounds(), 4).contains(point);
}

} // namespace tessaron
