#include "image/window/image_look_card.h"

#include "image/window/image_editor_style.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVariantAnimation>

namespace tessaron {

namespace {
constexpr double kRadius = 7;
constexpr int kGap = 7, kLineGap = 2, kTextInset = 2;

QColor toned(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QFont nameFont() {
    return AppFonts::pixels(12);
}
QFont hintFont() {
    return AppFonts::pixels(10);
}

// The height of `text` wrapped at words into `width`.
int wrappedHeight(const QFont &font, const QString &text, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text).height();
}
} // namespace

ImageLookCard::ImageLookCard(const QString &name, const QString &hint, QWidget *parent)
    : QAbstractButton(parent), name_(name), hint_(hint) {
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(name_);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(160);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        hover_ = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this] { refreshTexts(); });
    refreshTexts();
}

void ImageLookCard::refreshTexts() {
    setToolTip(L10n::image(ImageUIKey::shared_ai_selection_app) + name_ + L10n::image(ImageUIKey::look_undoHint));
    setAccessibleName(name_ + (isChecked() ? L10n::image(ImageUIKey::look_selected) : QString()));
    setAccessibleDescription(hint_);
    update();
}

void ImageLookCard::setPreview(const QImage &image) {
    preview_ = image;
    update();
}

void ImageLookCard::setSelected(bool selected) {
    setChecked(selected);
}

QSize ImageLookCard::sizeHint() const {
    return {120, heightForWidth(width() > 0 ? width() : 120)};
}

QSize ImageLookCard::minimumSizeHint() const {
    return {40, heightForWidth(width() > 0 ? width() : 120)};
}

// Texts wrap rather than lose words: the row is narrow in the inspector.
int ImageLookCard::heightForWidth(int width) const {
    const int inner = std::max(1, width - 2 * kTextInset);
    return previewHeight + kGap + wrappedHeight(nameFont(), name_, inner) + kLineGap +
           wrappedHeight(hintFont(), hint_, inner);
}

void ImageLookCard::resizeEvent(QResizeEvent *event) {
    // The height follows the width the row gives: the texts wrap anew.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
    QAbstractButton::resizeEvent(event);
}

void ImageLookCard::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    animation_->stop();
    if (!QApplication::isEffectEnabled(Qt::UI_General)) {
        hover_ = 1;
        update();
    } else {
        animation_->setStartValue(hover_);
        animation_->setEndValue(1.0);
        animation_->start();
    }
    QAbstractButton::enterEvent(event);
}

void ImageLookCard::leaveEvent(QEvent *event) {
    hovered_ = false;
    animation_->stop();
    if (!QApplication::isEffectEnabled(Qt::UI_General)) {
        hover_ = 0;
        update();
    } else {
        animation_->setStartValue(hover_);
        animation_->setEndValue(0.0);
        animation_->start();
    }
    QAbstractButton::leaveEvent(event);
}

void ImageLookCard::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) update();
    QAbstractButton::changeEvent(event);
}

void ImageLookCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = imageEditorAccent(this);
    const bool selected = isChecked();

    const QRectF well(0, 0, width(), previewHeight);
    QPainterPath shape;
    shape.addRoundedRect(well, kRadius, kRadius);
    p.save();
    p.setClipPath(shape);
    p.fillPath(shape, toned(primary, 0.035));
    const QRectF inside = well.adjusted(5, 5, -5, -5);
    if (!preview_.isNull()) {
        // Fitted with its proportions, against the top-trailing corner.
        QSizeF fitted = QSizeF(preview_.size()).scaled(inside.size(), Qt::KeepAspectRatio);
        const QRectF target(inside.right() - fitted.width(), inside.top(), fitted.width(), fitted.height());
        p.drawImage(target, preview_);
    } else {
        QPainterPath empty;
        empty.addRoundedRect(well.adjusted(14, 14, -14, -14), 3, 3);
        p.fillPath(empty, toned(primary, 0.045));
    }
    if (selected) {
        const double side = 13; // the 12-point check's disc
        const QRectF disc(well.right() - 5 - side, well.top() + 5, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(disc);
        const int mark = int(side * 0.6);
        p.drawPixmap(QPointF(disc.center().x() - mark / 2.0, disc.center().y() - mark / 2.0),
                     symbolPixmap(QStringLiteral("checkmark"), mark, Qt::white, devicePixelRatioF()));
    }
    p.restore();
    const double borderAlpha = 0.06 + (0.18 - 0.06) * hover_;
    p.setPen(QPen(selected ? toned(accent, 0.75) : toned(primary, borderAlpha), 0.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath border;
    border.addRoundedRect(well.adjusted(0.25, 0.25, -0.25, -0.25), kRadius, kRadius);
    p.drawPath(border);

    // The name and the hint, wrapped at words.
    const int textWidth = std::max(1, width() - 2 * kTextInset);
    int y = previewHeight + kGap;
    QColor shownName = accent;
    if (!selected) {
        const QColor plain = toned(primary, 0.85);
        const auto lerp = [this](double a, double b) { return a + (b - a) * hover_; };
        shownName =
            QColor::fromRgbF(float(lerp(plain.redF(), accent.redF())), float(lerp(plain.greenF(), accent.greenF())),
                             float(lerp(plain.blueF(), accent.blueF())), float(lerp(plain.alphaF(), 1.0)));
    }
    const int nameHeight = wrappedHeight(nameFont(), name_, textWidth);
    p.setFont(nameFont());
    p.setPen(shownName);
    p.drawText(QRect(kTextInset, y, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, name_);
    y += nameHeight + kLineGap;
    p.setFont(hintFont());
    p.setPen(WorkspaceTheme::current(ThemeColor::secondaryText));
    p.drawText(QRect(kTextInset, y, textWidth, height() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, hint_);
}

} // namespace tessaron
