#include "controls/authorization_toggle.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaron {

AuthorizationToggle::AuthorizationToggle(const QString &label, QWidget *parent) : QCheckBox(label, parent) {}

QSize AuthorizationToggle::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return QSize(20 + 8 + textWidth + 2, std::max(22, fontMetrics().height() + 4));
}

bool AuthorizationToggle::hitButton(const QPoint &pos) const {
    return rect().contains(pos);
}

void AuthorizationToggle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF box(1, (height() - 18) / 2.0, 18, 18);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    if (isChecked()) {
        p.fillPath(path, QColor(0x34, 0xc7, 0x59));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(box.left() + 4.5, box.center().y());
        tick.lineTo(box.left() + 8, box.bottom() - 4.5);
        tick.lineTo(box.right() - 4, box.top() + 4.5);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(palette().color(QPalette::PlaceholderText), 1.5));
        p.drawPath(path);
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(box.right() + 8, 0, width() - box.right() - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

} // namespace tessaron
