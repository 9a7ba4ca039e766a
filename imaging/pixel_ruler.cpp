#include "imaging/pixel_ruler.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessaron {

namespace PixelRulerModes {
const std::vector<PixelRulerMode> &allCases() {
    static const std::vector<PixelRulerMode> all{PixelRulerMode::horizontal, PixelRulerMode::vertical,
                                                 PixelRulerMode::free, PixelRulerMode::area};
    return all;
}
QString rawValue(PixelRulerMode mode) {
    switch (mode) {
    case PixelRulerMode::horizontal:
        return QStringLiteral("横向");
    case PixelRulerMode::vertical:
        return QStringLiteral("纵向");
    case PixelRulerMode::free:
        return QStringLiteral("自由");
    case PixelRulerMode::area:
        return QStringLiteral("框选");
    }
    return {};
}
std::optional<PixelRulerMode> fromRawValue(const QString &raw) {
    for (auto m : allCases())
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}
QString title(PixelRulerMode mode) {
    switch (mode) {
    case PixelRulerMode::horizontal:
        return L10n::capture(CaptureUIKey::ruler_horizontal);
    case PixelRulerMode::vertical:
        return L10n::capture(CaptureUIKey::ruler_vertical);
    case PixelRulerMode::free:
        return L10n::capture(CaptureUIKey::ruler_free);
    case PixelRulerMode::area:
        return L10n::capture(CaptureUIKey::ruler_area);
    }
    return {};
}
} // namespace PixelRulerModes

long long PixelRulerReading::roundedLength() const {
    return std::llround(std::hypot(end.x() - start.x(), end.y() - start.y()));
}

QString PixelRulerReading::text() const {
    const QString L = QString::number(roundedLength());
    auto n = [](double v) { return QString::number(static_cast<long long>(v)); };
    const QString x0 = n(start.x()), y0 = n(start.y()), x1 = n(end.x()), y1 = n(end.y());
    const QString dash = QStringLiteral("\u2013");
    switch (mode) {
    case PixelRulerMode::free:
        return L10n::capture(CaptureUIKey::ruler_freeReading, {L, x0, y0, x1, y1});
    case PixelRulerMode::horizontal:
        return PixelRulerModes::title(mode) + QLatin1Char(' ') + L + QStringLiteral(" px · X ") + x0 + dash + x1 +
               QStringLiteral(" · Y ") + y0;
    case PixelRulerMode::vertical:
    case PixelRulerMode::area:
        return PixelRulerModes::title(mode) + QLatin1Char(' ') + L + QStringLiteral(" px · Y ") + y0 + dash + y1 +
               QStringLiteral(" · X ") + x0;
    }
    return {};
}

std::optional<PixelRulerReading> PixelRulerReading::automaticReading(const QImage &image, PixelRulerMode mode,
                                                                     int tolerance, const QPointF &point) {
    if (mode != PixelRulerMode::horizontal && mode != PixelRulerMode::vertical) return std::nullopt;
    if (image.isNull() || !std::isfinite(point.x()) || !std::isfinite(point.y())) return std::nullopt;
    if (point.x() < 0 || point.y() < 0 || point.x() >= image.width() || point.y() >= image.height())
        return std::nullopt;
    const bool horizontal = mode == PixelRulerMode::horizontal;
    const int fx = static_cast<int>(std::floor(point.x()));
    const int fy = static_cast<int>(std::floor(point.y()));
    const QRect cut = horizontal ? QRect(0, fy, image.width(), 1) : QRect(fx, 0, 1, image.height());
    // One row or column over opaque white, as 8-bit RGBA.
    QImage strip(cut.size(), QImage::Format_RGBA8888_Premultiplied);
    if (strip.isNull()) return std::nullopt;
    strip.fill(Qt::white);
    {
        QPainter p(&strip);
        p.drawImage(QPoint(0, 0), image, cut);
    }
    const int length = horizontal ? cut.width() : cut.height();
    auto px = [&](int i) -> const uchar * {
        return horizontal ? strip.constScanLine(0) + 4 * i : strip.constScanLine(i);
    };
    const int index = horizontal ? fx : fy;
    const uchar *ref = px(index);
    auto alike = [&](int i) {
        const uchar *c = px(i);
        for (int k = 0; k < 3; ++k)
            if (std::abs(int(c[k]) - int(ref[k])) > tolerance) return false;
        return true;
    };
    int first = index;
    while (first > 0 && alike(first - 1)) --first;
    int past = index + 1;
    while (past < length && alike(past)) ++past;
    PixelRulerReading r;
    r.mode = mode;
    r.start = horizontal ? QPointF(first, fy) : QPointF(fx, first);
    r.end = horizontal ? QPointF(past, fy) : QPointF(fx, past);
    r.reachesImageEdge = first == 0 || past == length;
    r.automatic = true;
    return r;
}

QPointF clampedPixelPoint(const QPointF &point, const QSizeF &limit) {
    auto clampAxis = [](double v, double max) {
        if (!std::isfinite(v) || v < 0) v = 0;
        v = std::min(v, max);
        return std::round(v);
    };
    return {clampAxis(point.x(), limit.width()), clampAxis(point.y(), limit.height())};
}

QRectF pixelAlignedRect(const QPointF &from, const QPointF &to, const QSizeF &limit) {
    auto axis = [](double a, double b, double max, double &lo, double &hi) {
        double big = std::max(a, b), small = std::min(a, b);
        big = std::abs(big - std::round(big)) <= 1e-6 ? std::round(big) : std::ceil(big);
        small = std::abs(small - std::round(small)) <= 1e-6 ? std::round(small) : std::floor(small);
        hi = std::min(big, max);
        lo = std::max(small, 0.0);
        if (hi < lo) hi = lo;
    };
    double x0, x1, y0, y1;
    axis(from.x(), to.x(), limit.width(), x0, x1);
    axis(from.y(), to.y(), limit.height(), y0, y1);
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void drawMeasurementAnnotation(QPainter &painter, const PixelRulerReading &reading, std::optional<long long> length,
                               const QPointF &origin, const QSizeF &scale, const QRectF &bounds) {
    const QPointF a(origin.x() + reading.start.x() * scale.width(), origin.y() + reading.start.y() * scale.height());
    const QPointF b(origin.x() + reading.end.x() * scale.width(), origin.y() + reading.end.y() * scale.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF d = b - a;
    const double len = std::max(std::hypot(d.x(), d.y()), 0.001);
    const QPointF t(-d.y() / len * 5, d.x() / len * 5);
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.moveTo(a - t);
    path.lineTo(a + t);
    path.moveTo(b - t);
    path.lineTo(b + t);
    painter.setPen(QPen(QColor::fromRgbF(0.9f, 0.16f, 0.2f, 1.0f), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    const long long n = length.value_or(reading.roundedLength());
    const QString label = QString::number(n) + QStringLiteral(" px");
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.0 * 72.0 / std::max(1, painter.device() ? painter.device()->logicalDpiY() : 72));
    const QFontMetricsF metrics(font, painter.device());
    const double w = metrics.horizontalAdvance(label), h = metrics.height();
    const QPointF m = (a + b) / 2;
    QPointF box = reading.mode == PixelRulerMode::vertical ? QPointF(m.x() + 10, m.y() - h / 2 - 3)
                                                           : QPointF(m.x() - w / 2 - 6, m.y() - h - 13);
    box.setX(std::max(box.x(), bounds.left() + 6));
    box.setY(std::max(box.y(), bounds.top() + 6));
    box.setX(std::min(box.x(), bounds.right() - w - 18));
    box.setY(std::min(box.y(), bounds.bottom() - h - 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1.0f, 0.98f, 0.98f, 0.68f));
    painter.drawRoundedRect(QRectF(box, QSizeF(w + 12, h + 6)), 4, 4);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.72f, 0.1f, 0.14f, 1.0f));
    painter.drawText(QRectF(box + QPointF(6, 3), QSizeF(w + 1, h)), Qt::AlignLeft | Qt::AlignTop, label);
    painter.restore();
}

void PixelRulerMark::draw(QPainter &painter, const std::vector<QPointF> &points, const QRectF &canvas) const {
    if (points.size() < 2) return;
    const QPointF p0 = points[0], p1 = points[1];
    PixelRulerReading reading;
    reading.start = p0;
    reading.end = p1;
    reading.mode = p0.x() == p1.x()   ? PixelRulerMode::vertical
                   : p0.y() == p1.y() ? PixelRulerMode::horizontal
                                      : PixelRulerMode::free;
    const long long n = std::llround(
        std::hypot(pixelsPerPoint.width() * (p1.x() - p0.x()), pixelsPerPoint.height() * (p1.y() - p0.y())));
    drawMeasurementAnnotation(painter, reading, n, QPointF(0, 0), QSizeF(1, 1), canvas);
}

QString pixelRegionText(const QRectF &region) {
    const auto whole = [](double v) { return QString::number(qint64(std::trunc(v))); };
    return whole(region.width()) + QStringLiteral(" × ") + whole(region.height()) + QStringLiteral(" px · X ") +
           whole(region.x()) + QStringLiteral(" · Y ") + whole(region.y());
}

} // namespace tessaron
