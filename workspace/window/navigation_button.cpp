#include "workspace/window/navigation_button.h"

#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaron {

NavigationButton::NavigationButton(QWidget *parent) : QAbstractButton(parent), titleFont_(AppFonts::body()) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void NavigationButton::setSymbol(const QString &symbol) {
    symbol_ = symbol;
    // Read and drawn while the rest of the window is made, not in its first paint.
    readSymbolAhead(symbol, symbolPixels_);
    update();
}

void NavigationButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void NavigationButton::setIconFrame(int width, int symbolPixels) {
    iconFrame_ = width;
    symbolPixels_ = symbolPixels;
    if (!symbol_.isEmpty()) readSymbolAhead(symbol_, symbolPixels_);
    updateGeometry();
    update();
}

void NavigationButton::setHorizontalPadding(int padding) {
    padding_ = padding;
    updateGeometry();
    update();
}

void NavigationButton::setBadge(const QString &badge) {
    badge_ = badge;
    update();
}

void NavigationButton::setDot(bool dot) {
    dot_ = dot;
    update();
}

void NavigationButton::setTitleFont(const QFont &font) {
    titleFont_ = font;
    updateGeometry();
}

void NavigationButton::setShowsTitle(bool shows) {
    showsTitle_ = shows;
    updateGeometry();
    update();
}

void NavigationButton::setSecondaryForeground(bool secondary) {
    secondary_ = secondary;
    update();
}

void NavigationButton::setFixedRowHeight(int height) {
    rowHeight_ = height;
    updateGeometry();
}

double NavigationButton::backgroundOpacity(bool selected, bool pressed, bool hovering) {
    if (selected) return pressed ? 0.18 : 0.1;
    if (pressed) return 0.08;
    return hovering ? 0.04 : 0.0;
}

QSize NavigationButton::sizeHint() const {
    int width = padding_ * 2 + iconFrame_;
    if (showsTitle_ && !text().isEmpty()) width += 8 + QFontMetrics(titleFont_).horizontalAdvance(text());
    return QSize(width, rowHeight_);
}

void NavigationButton::enterEvent(QEnterEvent *event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavigationButton::leaveEvent(QEvent *event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavigationButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QColor primary = palette().color(QPalette::WindowText);

    const double opacity = backgroundOpacity(selected_, isDown(), hovering_);
    if (opacity > 0) {
        QColor fill = selected_ ? accent : primary;
        fill.setAlphaF(float(opacity));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, fill);
    }
    if (hasFocus()) {
        QColor ring = accent;
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }

    QColor fg;
    if (selected_)
        fg = accent;
    else if (secondary_)
        fg = WorkspaceTheme::current(ThemeColor::secondaryText);
    else {
        fg = primary;
        fg.setAlphaF(0.8f);
    }

    const QRect iconRect(padding_, 0, iconFrame_, height());
    const QPixmap pm = symbolPixmap(symbol_, symbolPixels_, fg, devicePixelRatioF());
    if (!pm.isNull()) {
        const QPointF at(iconRect.center().x() + 1 - symbolPixels_ / 2.0, (height() - symbolPixels_) / 2.0);
        p.drawPixmap(at, pm);
    }
    if (dot_) {
        // 5 x 5 at the icon frame's top trailing corner, 5 left and 2 up.
        const double frameTop = (height() - symbolPixels_) / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(QRectF(iconRect.right() + 1 - 5 - 5, frameTop - 2, 5, 5));
    }

    if (!showsTitle_) return;
    int right = width() - padding_;
    if (!badge_.isEmpty()) {
        p.setFont(AppFonts::small());
        const QFontMetrics fm(AppFonts::small());
        const int bw = fm.horizontalAdvance(badge_) + 12;
        const int bh = fm.height() + 4;
        const QRectF capsule(right - bw, (height() - bh) / 2.0, bw, bh);
        QColor fill = accent;
        fill.setAlphaF(0.09f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(capsule, bh / 2.0, bh / 2.0);
        p.setPen(fg);
        p.drawText(capsule, Qt::AlignCenter, badge_);
        right = int(capsule.left()) - 6;
    }
    p.setFont(titleFont_);
    p.setPen(fg);
    const QRect textRect(iconRect.right() + 1 + 8, 0, right - iconRect.right() - 8, height());
    const QString shown = QFontMetrics(titleFont_).elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

Hairline::Hairline(bool vertical, double opacity, QWidget *parent) : QWidget(parent), opacity_(opacity) {
    if (vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
}

void Hairline::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(float(0.18 * opacity_));
    p.fillRect(rect(), c);
}

} // namespace tessaron
