#include "image/window/image_editor_style.h"

#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "appearance/desktop_motion.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tessaron {

namespace {
constexpr int kSymbolPixels = 14, kSpacing = 5, kInset = 8, kMinimumHeight = 24;
constexpr double kRadius = 7;

QColor mixed(const QColor &from, const QColor &to, double t) {
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                            float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

bool reduceMotion() {
    return !animationsAllowed();
}
} // namespace

bool imageEditorDark(const QWidget *context) {
    const QPalette palette = context ? context->palette() : QApplication::palette();
    return WorkspaceTheme::appearanceOf(palette) == ThemeAppearance::dark;
}

QColor imageEditorAccent(const QWidget *context) {
    return imageEditorDark(context) ? QColor::fromRgbF(0.55f, 0.76f, 0.70f) : QColor::fromRgbF(0.25f, 0.46f, 0.42f);
}

ImageEditorActionButton::ImageEditorActionButton(const QString &symbol, const QString &title, QWidget *parent)
    : QPushButton(title, parent), symbol_(symbol) {
    setFont(AppFonts::label());
    setFlat(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!symbol_.isEmpty()) setIcon(symbolIcon(symbol_, palette().color(QPalette::ButtonText)));
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(140);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        hover_ = v.toDouble();
        update();
    });
}

void ImageEditorActionButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void ImageEditorActionButton::setSymbol(const QString &symbol) {
    symbol_ = symbol;
    setIcon(symbol_.isEmpty() ? QIcon() : symbolIcon(symbol_, palette().color(QPalette::ButtonText)));
    updateGeometry();
    update();
}

QSize ImageEditorActionButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 2 * kInset + metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty()) width += kSymbolPixels + (text().isEmpty() ? 0 : kSpacing);
    return {width, std::max(kMinimumHeight, metrics.height() + 8)};
}

void ImageEditorActionButton::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    animation_->stop();
    if (reduceMotion()) {
        hover_ = hovered ? 1 : 0;
        update();
        return;
    }
    animation_->setStartValue(hover_);
    animation_->setEndValue(hovered ? 1.0 : 0.0);
    animation_->start();
}

void ImageEditorActionButton::enterEvent(QEnterEvent *event) {
    setHovered(true);
    QPushButton::enterEvent(event);
}

void ImageEditorActionButton::leaveEvent(QEvent *event) {
    setHovered(false);
    QPushButton::leaveEvent(event);
}

bool ImageEditorActionButton::hitButton(const QPoint &pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(QPointF(pos));
}

QColor ImageEditorActionButton::foreground() const {
    const QColor accent = imageEditorAccent(this);
    const QColor plain = withAlpha(palette().color(QPalette::WindowText), 0.78);
    return selected_ ? accent : mixed(plain, accent, hover_);
}

QColor ImageEditorActionButton::background() const {
    const QColor accent = imageEditorAccent(this);
    double alpha = 0;
    if (selected_)
        alpha = 0.12;
    else if (isDown())
        alpha = 0.14;
    else
        alpha = 0.07 * hover_;
    return withAlpha(accent, alpha);
}

void ImageEditorActionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    const QColor fill = background();
    if (fill.alpha() > 0) p.fillPath(shape, fill);
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        p.setPen(QPen(withAlpha(imageEditorAccent(this), 0.6), 1));
        p.drawPath(shape.translated(0.5, 0.5));
    }
    const QColor ink = foreground();
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int symbolWidth = symbol_.isEmpty() ? 0 : kSymbolPixels + (text().isEmpty() ? 0 : kSpacing);
    int x = (width() - textWidth - symbolWidth) / 2;
    if (!symbol_.isEmpty()) {
        const QPixmap pixmap = symbolPixmap(symbol_, kSymbolPixels, ink, devicePixelRatioF());
        p.drawPixmap(QPoint(x, (height() - kSymbolPixels) / 2), pixmap);
        x += symbolWidth;
    }
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tessaron
