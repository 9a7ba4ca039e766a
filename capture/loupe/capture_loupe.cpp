#include "capture/loupe/capture_loupe.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaron {

namespace {

constexpr double kCardWidth = 172;
constexpr double kCardHeight = 252;
constexpr double kMagnifierBox = 132;

bool finite(const QRectF &r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
           std::isfinite(r.right()) && std::isfinite(r.bottom());
}

QColor grey(double level, double alpha = 1) {
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b));
}

double area(const QRectF &r) {
    return r.isEmpty() ? 0 : r.width() * r.height();
}

struct TextLine {
    QString text;
    QRectF frame;
    bool monospaced;
    double startSize;
    double smallestSize;
    QColor colour;
};

QFont fontOf(const TextLine &line, double size, double dpi) {
    QFont font = line.monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    if (line.monospaced) font.setWeight(QFont::Medium);
    // Sizes are card units, which the painter's scale turns into view points.
    font.setPointSizeF(size * 72.0 / dpi);
    return font;
}

// Shrinks in half steps down to the smallest size, then cuts the tail.
void drawLine(QPainter &p, const TextLine &line) {
    if (line.text.isEmpty()) return;
    const double dpi = p.device() ? p.device()->logicalDpiY() : 96;
    double size = line.startSize;
    QFont font = fontOf(line, size, dpi);
    for (;;) {
        const QFontMetricsF metrics(font, p.device());
        const bool fits =
            metrics.horizontalAdvance(line.text) <= line.frame.width() && metrics.height() <= line.frame.height();
        if (fits || size <= line.smallestSize) break;
        size = std::max(line.smallestSize, size - 0.5);
        font = fontOf(line, size, dpi);
    }
    const QFontMetricsF metrics(font, p.device());
    const QString shown = metrics.elidedText(line.text, Qt::ElideRight, line.frame.width());
    p.save();
    p.setClipRect(line.frame, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(line.colour);
    p.drawText(line.frame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    p.restore();
}

// A soft shadow under the card: rings of falling strength around the shape.
void drawCardShadow(QPainter &p, const QRectF &card, double radius) {
    p.save();
    p.setPen(Qt::NoPen);
    const QRectF shadow = card.translated(0, 2);
    constexpr int kRings = 6;
    for (int i = kRings; i >= 1; --i) {
        const double grow = i * 0.75;
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(0.22 / kRings)));
        p.drawRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

} // namespace

QRectF loupeFrame(const QList<QRectF> &avoiding, const QRectF &bounds, const QPointF &anchor) {
    if (!finite(bounds) || !(bounds.width() > 0) || !(bounds.height() > 0)) return {};
    const double margin = std::min({bounds.width() / 8, 10.0, bounds.height() / 8});
    const QRectF space = bounds.adjusted(margin, margin, -margin, -margin);
    const double scale = std::min({space.width() / kCardWidth, space.height() / kCardHeight, 1.0});
    const double w = kCardWidth * scale, h = kCardHeight * scale;
    const double ax =
        std::isfinite(anchor.x()) ? std::clamp(anchor.x(), space.left(), space.right()) : space.center().x();
    const double ay =
        std::isfinite(anchor.y()) ? std::clamp(anchor.y(), space.top(), space.bottom()) : space.center().y();

    QList<QRectF> obstacles;
    for (const QRectF &r : avoiding) {
        if (!finite(r) || r.isEmpty()) continue;
        const QRectF grown = r.adjusted(-8, -8, 8, 8).intersected(space);
        if (!grown.isNull() && !grown.isEmpty()) obstacles << grown;
    }
    QList<double> xs{ax + 22, ax - w - 22, space.left(), space.right() - w};
    QList<double> ys{ay + 22, ay - h - 22, space.top(), space.bottom() - h};
    for (const QRectF &o : obstacles) xs << o.left() - w << o.right();
    for (const QRectF &o : obstacles) ys << o.top() - h << o.bottom();

    const QRectF pointer(ax - 9, ay - 9, 18, 18);
    QRectF best;
    double bestScore = std::numeric_limits<double>::infinity();
    int number = 0;
    for (double y : ys) {
        for (double x : xs) {
            const QRectF candidate(std::clamp(x, space.left(), std::max(space.left(), space.right() - w)),
                                   std::clamp(y, space.top(), std::max(space.top(), space.bottom() - h)), w, h);
            double overlap = 0;
            for (const QRectF &o : obstacles) overlap += area(o.intersected(candidate));
            const double dx = std::max({candidate.left() - ax, 0.0, ax - candidate.right()});
            const double dy = std::max({candidate.top() - ay, 0.0, ay - candidate.bottom()});
            const double score = std::hypot(dx, dy) + 1'000'000 * overlap +
                                 1'000'000 * area(pointer.intersected(candidate)) + 0.001 * number;
            if (score < bestScore) {
                bestScore = score;
                best = candidate;
            }
            ++number;
        }
    }
    return best;
}

QRectF loupeMagnifierRect(int side, double deviceScale) {
    const double d = std::max(deviceScale, 0.01);
    const double cell = std::floor(d * kMagnifierBox / std::max(side, 1)) / d;
    const double m = cell >= 1 / d ? side * cell : kMagnifierBox;
    return {(kCardWidth - m) / 2, (kMagnifierBox - m) / 2 + 8, m, m};
}

void drawCheckerboard(const QRectF &rect, QPainter &p, double cell) {
    if (rect.isEmpty() || !(cell > 0)) return;
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect, grey(0.28));
    const int rows = int(std::ceil(rect.height() / cell));
    const int columns = int(std::ceil(rect.width() / cell));
    const QColor light = grey(0.39);
    for (int i = 0; i < rows; ++i)
        for (int j = (i % 2 == 0) ? 0 : 1; j < columns; j += 2)
            p.fillRect(QRectF(rect.left() + j * cell, rect.top() + i * cell, cell, cell), light);
    p.restore();
}

void drawMagnifiedPixels(const QImage &crop, QPainter &p, const QRectF &r) {
    if (crop.isNull() || r.isEmpty()) return;
    const int n = crop.width();
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    drawCheckerboard(r, p, 6);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(r, crop);
    const double cell = r.width() / n;
    p.setRenderHint(QPainter::Antialiasing, false);
    if (cell >= 5) {
        QPainterPath grid;
        for (int i = 1; i < n; ++i) {
            grid.moveTo(r.left() + i * cell, r.top());
            grid.lineTo(r.left() + i * cell, r.bottom());
            grid.moveTo(r.left(), r.top() + i * cell);
            grid.lineTo(r.right(), r.top() + i * cell);
        }
        p.strokePath(grid, QPen(grey(1, 0.13), 0.5));
    }
    const QPointF mid = r.center();
    const QRectF centre(mid.x() - cell / 2, mid.y() - cell / 2, cell, cell);
    QPainterPath cross;
    cross.moveTo(mid.x(), r.top());
    cross.lineTo(mid.x(), std::max(r.top(), centre.top() - 3));
    cross.moveTo(mid.x(), std::min(centre.bottom() + 3, r.bottom()));
    cross.lineTo(mid.x(), r.bottom());
    cross.moveTo(r.left(), mid.y());
    cross.lineTo(std::max(r.left(), centre.left() - 3), mid.y());
    cross.moveTo(std::min(centre.right() + 3, r.right()), mid.y());
    cross.lineTo(r.right(), mid.y());
    QPainterPath square;
    square.addRect(centre);
    // A white line with a dark halo reads on any colour.
    for (const QPen &pen : {QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 2), QPen(Qt::white, 0.75)}) {
        p.strokePath(cross, pen);
        p.strokePath(square, pen);
    }
    p.setPen(QPen(grey(1, 0.28), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

void drawLockGlyph(QPainter &p, const QRectF &r) {
    const QColor colour = rgb(0.09, 0.41, 0.68);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shackle;
    shackle.moveTo(r.left() + 3, r.top() + 6);
    shackle.lineTo(r.left() + 3, r.top() + 4);
    shackle.cubicTo(r.left() + 3, r.top() - 0.5, r.right() - 3, r.top() - 0.5, r.right() - 3, r.top() + 4);
    shackle.lineTo(r.right() - 3, r.top() + 6);
    p.strokePath(shackle, QPen(colour, 1.4));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(r.left() + 1.5, r.top() + 5.5, 9, 7), 1.5, 1.5);
    p.restore();
}

QRectF drawCaptureLoupe(QPainter &p, const CaptureLoupeInput &in) {
    const QRectF frame = loupeFrame(in.avoiding, in.bounds, in.anchor);
    if (frame.isEmpty()) return {};
    const int n = in.crop.width();
    if (in.crop.isNull() || in.crop.height() != n || n % 2 == 0) return {};

    p.save();
    p.translate(frame.topLeft());
    const double scale = frame.width() / kCardWidth;
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF card(0, 0, kCardWidth, kCardHeight);
    drawCardShadow(p, card, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
    p.setPen(QPen(rgb(0.81, 0.83, 0.86), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);

    const QTransform device = p.deviceTransform();
    const QRectF magnifier = loupeMagnifierRect(n, std::hypot(device.m11(), device.m12()));
    drawMagnifiedPixels(in.crop, p, magnifier);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.16f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(magnifier.adjusted(-0.5, -0.5, 0.5, 0.5));

    const QRectF swatch(12, 147, 17, 17);
    {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(swatch, 4, 4);
        p.setClipPath(clip, Qt::IntersectClip);
        drawCheckerboard(swatch, p, 4);
        p.fillRect(swatch, in.color);
        p.restore();
    }
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.24f), 0.75));
    p.drawRoundedRect(swatch.adjusted(0.4, 0.4, -0.4, -0.4), 3.6, 3.6);

    drawLine(p,
             {ColorFormats::string(in.format, in.color), QRectF(35, 145, 125, 21), true, 12, 9, rgb(0.11, 0.15, 0.20)});
    drawLine(p, {in.coordinates, QRectF(12, 169, 148, 14), true, 10, 8, rgb(0.27, 0.33, 0.40)});
    drawLine(p, {in.source, QRectF(12, 187, in.locked ? 130 : 148, 13), false, 9.5, 8, rgb(0.40, 0.44, 0.52)});
    if (in.locked) drawLockGlyph(p, QRectF(148, 187, 12, 13));
    p.setPen(QPen(rgb(0.88, 0.90, 0.92), 0.5));
    p.drawLine(QPointF(12, 205), QPointF(160, 205));
    drawLine(p, {in.hint, QRectF(12, 211, 148, 14), false, 9.5, 8, rgb(0.21, 0.25, 0.32)});
    drawLine(p, {in.mode, QRectF(12, 230, 148, 14), false, 9, 8, rgb(0.40, 0.44, 0.52)});
    p.restore();
    return frame;
}

} // namespace tessaron
