#include "cards/render/card_illustration.h"

#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

namespace tessaron {

namespace {

class Pen {
  public:
    Pen(QPainter &painter, const QColor &color, QPointF origin, double scale = 1)
        : p_(painter), color_(color), origin_(origin), scale_(scale) {}

    QPointF at(double a, double b) const { return origin_ + QPointF(a * scale_, b * scale_); }

    void stroke(const QPainterPath &path, double width = 1.4) const {
        QPen pen(color_, width, Qt::SolidLine, roundCaps_ ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin);
        p_.strokePath(path, pen);
    }
    void polyline(std::initializer_list<QPointF> points, double width = 1.4, bool closed = false) const {
        QPainterPath path;
        bool first = true;
        for (QPointF q : points) {
            const QPointF d = at(q.x(), q.y());
            if (first)
                path.moveTo(d);
            else
                path.lineTo(d);
            first = false;
        }
        if (closed) path.closeSubpath();
        stroke(path, width);
    }
    void circle(double cx, double cy, double diameter, double width = 1.4) const {
        QPainterPath path;
        const double r = diameter * scale_ / 2;
        path.addEllipse(at(cx, cy), r, r);
        stroke(path, width);
    }
    void setRoundCaps(bool round) { roundCaps_ = round; }

  private:
    QPainter &p_;
    QColor color_;
    QPointF origin_;
    double scale_;
    bool roundCaps_ = true;
};

using P = QPointF;

void bulb(const Pen &pen) {
    QPainterPath glass;
    glass.moveTo(pen.at(23, 43));
    glass.cubicTo(pen.at(22, 35), pen.at(12, 34), pen.at(14, 23));
    glass.cubicTo(pen.at(11, 1), pen.at(50, 1), pen.at(49, 23));
    glass.cubicTo(pen.at(51, 34), pen.at(41, 35), pen.at(40, 43));
    pen.stroke(glass);
    pen.polyline({P(23, 43), P(40, 43), P(39, 52), P(25, 52), P(23, 43)});
    pen.polyline({P(27, 56), P(36, 56)});
    pen.polyline({P(29, 43), P(26, 27), P(32, 31), P(38, 26), P(35, 43)}, 1.0);
    pen.polyline({P(5, 22), P(0, 20)});
    pen.polyline({P(9, 8), P(5, 3)});
    pen.polyline({P(32, 2), P(32, -3)});
    pen.polyline({P(53, 8), P(57, 3)});
    pen.polyline({P(58, 23), P(63, 21)});
}

void flag(const Pen &pen) {
    pen.polyline({P(15, 59), P(15, 8), P(18, 3)});
    pen.polyline({P(17, 9), P(36, 5), P(51, 13), P(39, 26), P(17, 23)}, 1.4, true);
    pen.polyline({P(35, 6), P(33, 23)}, 0.8);
    pen.polyline({P(5, 60), P(44, 60)}, 1.0);
    pen.polyline({P(47, 42), P(50, 38), P(53, 42), P(50, 46)}, 1.0, true);
}

void target(const Pen &pen) {
    pen.circle(30, 32, 50, 1.4);
    pen.circle(30, 32, 34, 1.0);
    pen.circle(30, 32, 16, 1.4);
    pen.polyline({P(30, 32), P(58, 4)});
    pen.polyline({P(49, 13), P(49, 3), P(58, -2), P(58, 4), P(64, 4), P(59, 13), P(49, 13)}, 1.0);
    pen.circle(30, 32, 3);
}

void book(const Pen &pen) {
    pen.polyline({P(31, 16), P(20, 10), P(4, 11), P(3, 48), P(18, 48), P(31, 54), P(45, 48), P(60, 49), P(59, 11),
                  P(44, 10), P(31, 16), P(31, 54)});
    pen.polyline({P(8, 53), P(18, 53), P(31, 59), P(45, 53), P(56, 54)}, 0.8);
    for (double r : {0.0, 7.0, 14.0}) {
        pen.polyline({P(9, 22 + r), P(20, 22 + r), P(25, 24 + r)}, 0.8);
        pen.polyline({P(37, 24 + r), P(44, 22 + r), P(54, 22 + r)}, 0.8);
    }
}

void computer(Pen pen) {
    pen.setRoundCaps(false);
    pen.polyline({P(12, 11), P(57, 15), P(52, 48), P(7, 43)}, 1.6, true);
    pen.polyline({P(15, 15), P(53, 18), P(49, 43), P(11, 39)}, 0.7, true);
    pen.polyline({P(7, 43), P(-9, 57), P(37, 65), P(52, 48)}, 1.6, true);
    pen.polyline({P(-9, 57), P(-8, 61), P(37, 69), P(39, 65)}, 0.9);
    pen.polyline({P(9, 47), P(38, 52)}, 0.7);
    pen.polyline({P(6, 50), P(36, 55)}, 0.7);
    pen.polyline({P(3, 53), P(34, 58)}, 0.7);
    pen.polyline({P(60, 4), P(64, -3)}, 1.3);
    pen.polyline({P(65, 11), P(72, 7)}, 1.3);
    pen.polyline({P(54, 1), P(53, -5)}, 1.3);
}

void pencil(const Pen &pen) {
    pen.polyline({P(9, 45), P(44, 7), P(55, 18), P(20, 56), P(5, 60), P(9, 45)}, 1.4, true);
    pen.polyline({P(12, 47), P(47, 10)}, 0.8);
    pen.polyline({P(17, 52), P(52, 15)}, 0.8);
    pen.polyline({P(9, 45), P(20, 56)});
    pen.polyline({P(7, 53), P(12, 58)});
    pen.polyline({P(22, 60), P(54, 60)}, 0.8);
    pen.polyline({P(48, 3), P(53, -1), P(62, 8), P(58, 13)}, 1.0);
}

void sprout(const Pen &pen) {
    pen.polyline({P(32, 56), P(31, 26)}, 1.5);
    QPainterPath leaves;
    leaves.moveTo(pen.at(31, 36));
    leaves.cubicTo(pen.at(10, 36), pen.at(9, 24), pen.at(6, 14));
    leaves.cubicTo(pen.at(25, 12), pen.at(31, 25), pen.at(31, 36));
    leaves.moveTo(pen.at(32, 26));
    leaves.cubicTo(pen.at(32, 10), pen.at(44, 4), pen.at(57, 6));
    leaves.cubicTo(pen.at(54, 24), pen.at(44, 28), pen.at(32, 26));
    pen.stroke(leaves);
    pen.polyline({P(14, 22), P(31, 37)});
    pen.polyline({P(48, 14), P(32, 27)});
    pen.polyline({P(10, 59), P(22, 55), P(40, 55), P(53, 59)}, 1.0);
}

void compass(const Pen &pen) {
    pen.circle(32, 32, 52, 1.4);
    pen.circle(32, 32, 44, 0.7);
    pen.polyline({P(23, 40), P(43, 19), P(36, 39), P(22, 47), P(23, 40)}, 1.4, true);
    pen.polyline({P(23, 40), P(36, 39), P(43, 19)}, 0.8);
    pen.polyline({P(32, 10), P(32, 14)}, 1.0);
    pen.polyline({P(32, 50), P(32, 54)}, 1.0);
    pen.polyline({P(10, 32), P(14, 32)}, 1.0);
    pen.polyline({P(50, 32), P(54, 32)}, 1.0);
    pen.polyline({P(27, 4), P(27, 0), P(37, 0), P(37, 4)}, 1.0);
}

} // namespace

void drawCardIllustration(QPainter &painter, CaptureCardIllustration illustration, const QColor &color,
                          QPointF topLeft) {
    using I = CaptureCardIllustration;
    if (illustration == I::automatic || illustration == I::none) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Pen pen(painter, color, topLeft);
    switch (illustration) {
    case I::bulb:
        bulb(pen);
        break;
    case I::flag:
        flag(pen);
        break;
    case I::target:
        target(pen);
        break;
    case I::book:
        book(pen);
        break;
    case I::computer:
        computer(Pen(painter, color, topLeft, 0.85));
        break;
    case I::pencil:
        pencil(pen);
        break;
    case I::sprout:
        sprout(pen);
        break;
    case I::compass:
        compass(pen);
        break;
    default:
        break;
    }
    painter.restore();
}

} // namespace tessaron
