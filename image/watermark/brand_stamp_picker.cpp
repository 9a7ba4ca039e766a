#include "image/watermark/brand_stamp_picker.h"

#include "watermark/brand_stamp.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tessaron {

namespace {
constexpr int kWidth = 75;
constexpr int kSurfaceHeight = 68;
constexpr int kSpacing = 7;

QColor primaryInk(const QWidget *w, double alpha) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

BrandStampThumbnail::BrandStampThumbnail(BrandStamp stamp, QWidget *parent) : QAbstractButton(parent), stamp_(stamp) {
    setObjectName(QStringLiteral("watermark.stamp.") + BrandStamps::rawValue(stamp));
    setAccessibleName(BrandStamps::title(stamp));
    setText(BrandStamps::title(stamp));
    setCursor(Qt::PointingHandCursor);
    setFont(AppFonts::body());
    setFixedWidth(kWidth);
    setCheckable(true);
    // A click never unchecks by itself: the picker sets the state from the style.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != selected_) setChecked(selected_);
    });
}

void BrandStampThumbnail::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    // The selected trait for assistive tools.
    setChecked(selected);
    update();
}

QSize BrandStampThumbnail::sizeHint() const {
    const QFontMetrics metrics(font());
    return {kWidth, kSurfaceHeight + kSpacing + 2 * metrics.height()};
}

QRectF BrandStampThumbnail::stampRect(BrandStamp stamp, const QSizeF &surface) {
    const double aspect = BrandStamps::aspectRatio(stamp);
    double e = surface.height() - 14;
    if (stamp == BrandStamp::label) e *= 2.15;
    const double g = std::min(surface.width() - 14, e);
    const QSizeF size(g, g / aspect);
    return {QPointF((surface.width() - size.width()) / 2, (surface.height() - size.height()) / 2), size};
}

void BrandStampThumbnail::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF surface(0, 0, width(), kSurfaceHeight);
    QPainterPath shape;
    shape.addRoundedRect(surface.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    p.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.94f));
    p.setPen(QPen(selected_ ? WorkspaceTheme::current(ThemeColor::accent) : primaryInk(this, 0.08), 1));
    p.drawPath(shape);
    BrandStamps::draw(stamp_, p, stampRect(stamp_, surface.size()));

    // The name, centred, at most two lines.
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QRectF names(0, kSurfaceHeight + kSpacing, width(), height() - kSurfaceHeight - kSpacing);
    const QFontMetricsF metrics(font());
    QTextLayout layout(text(), font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(names.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&p, names.topLeft());
}

BrandStampPicker::BrandStampPicker(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeLabel(L10n::image(ImageUIKey::watermark_stampPresets), AppFonts::Points::caption(), this,
                                {.tone = TextTone::secondary}));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (BrandStamp stamp : BrandStamps::allCases()) {
        auto *thumb = new BrandStampThumbnail(stamp, this);
        thumbnails_[stamp] = thumb;
        connect(thumb, &QAbstractButton::clicked, this, [this, stamp] {
            if (chosen) chosen(WatermarkStyle::stampPreset(stamp));
        });
        row->addWidget(thumb, 0, Qt::AlignTop);
    }
    row->addStretch(1);
    column->addLayout(row);
}

void BrandStampPicker::setStyle(const WatermarkStyle &style) {
    for (auto &[stamp, thumb] : thumbnails_)
        thumb->setSelected(style.content == WatermarkContent::stamp && style.stampOrRound() == stamp);
}

} // namespace tessaron
