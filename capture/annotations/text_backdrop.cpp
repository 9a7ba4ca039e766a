#include "capture/annotations/text_backdrop.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaron::TextBackdrops {

const std::vector<TextBackdrop> &allCases() {
    static const std::vector<TextBackdrop> all{TextBackdrop::plain, TextBackdrop::marker, TextBackdrop::brush,
                                               TextBackdrop::tape};
    return all;
}

QString rawValue(TextBackdrop backdrop) {
    switch (backdrop) {
    case TextBackdrop::plain:
        return QStringLiteral("plain");
    case TextBackdrop::marker:
        return QStringLiteral("marker");
    case TextBackdrop::brush:
        return QStringLiteral("brush");
    case TextBackdrop::tape:
        return QStringLiteral("tape");
    }
    return {};
}

std::optional<TextBackdrop> fromRawValue(const QString &raw) {
    for (auto b : allCases())
        if (rawValue(b) == raw) return b;
    return std::nullopt;
}

QPainterPath unitPath(TextBackdrop backdrop) {
    QPainterPath p;
    switch (backdrop) {
    case TextBackdrop::plain:
        break;
    case TextBackdrop::marker:
        p.moveTo(2, 22);
        p.cubicTo(28, 17, 70, 25, 99, 18);
        p.lineTo(97, 91);
        p.cubicTo(70, 86, 27, 95, 0, 88);
        p.closeSubpath();
        break;
    case TextBackdrop::brush:
        p.moveTo(4, 17);
        p.cubicTo(30, 10, 74, 16, 98, 9);
        for (auto [x, y] : {std::pair{96, 22}, {100, 28}, {97, 43}, {99, 54}, {96, 72}, {98, 84}, {93, 91}})
            p.lineTo(x, y);
        p.cubicTo(70, 86, 25, 98, 1, 90);
        for (auto [x, y] : {std::pair{4, 78}, {0, 66}, {3, 51}, {1, 35}}) p.lineTo(x, y);
        p.closeSubpath();
        break;
    case TextBackdrop::tape:
        p.moveTo(1, 9);
        p.lineTo(99, 5);
        for (int i = 0; i < 8; ++i) p.lineTo(i % 2 == 0 ? 97 : 100, 15 + 10 * i);
        p.lineTo(99, 94);
        p.lineTo(1, 98);
        for (int i = 0; i < 8; ++i) p.lineTo(i % 2 == 0 ? 3 : 0, 88 - 10 * i);
        p.closeSubpath();
        break;
    }
    return p;
}

void draw(QPainter &painter, TextBackdrop backdrop, const QRectF &rect, const QColor &color,
          std::optional<double> opacity) {
    if (!(rect.width() > 0) || !(rect.height() > 0)) return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    if (backdrop == TextBackdrop::plain) {
        painter.fillRect(rect, color);
        painter.restore();
        return;
    }
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 100, rect.height() / 100);
    const double factor = opacity.value_or(backdrop == TextBackdrop::tape ? 0.24 : 0.3);
    QColor fill = color;
    fill.setAlphaF(std::clamp(color.alphaF() * factor, 0.0, 1.0));
    QPainterPath path = unitPath(backdrop);
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, fill);
    if (backdrop == TextBackdrop::brush) {
        QColor strand = color;
        strand.setAlphaF(std::clamp(color.alphaF() * 0.16, 0.0, 1.0));
        QPen pen(strand, 0.8);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const int ys[] = {12, 24, 36, 48, 60, 72, 84};
        const int starts[] = {2, 3, 4, 2, 3, 4, 2};
        const int ends[] = {95, 96, 97, 98, 95, 96, 97};
        for (int i = 0; i < 7; ++i) {
            QPainterPath s;
            s.moveTo(starts[i], ys[i]);
            s.cubicTo(33, ys[i] - 3, 68, ys[i] + 2, ends[i], ys[i] - 4);
            painter.drawPath(s);
        }
    }
    painter.restore();
}

} // namespace tessaron::TextBackdrops
