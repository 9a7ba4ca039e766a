#include "capture/pixels/window_hover_outline.h"

#include "watermark/brand_stamp_value.h"
#include "appearance/desktop_motion.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tessaron {

WindowHoverOutlineView::WindowHoverOutlineView(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

const std::vector<QColor> &WindowHoverOutlineView::gradientColors() {
    static const std::vector<QColor> colors{QColor::fromRgbF(0.08f, 0.94f, 0.79f), QColor::fromRgbF(0.17f, 0.68f, 1.0f),
                                            QColor::fromRgbF(0.77f, 0.56f, 1.0f)};
    return colors;
}

bool WindowHoverOutlineView::systemReduceMotion() {
    if (qEnvironmentVariable("TESSARON_REDUCE_MOTION") == QLatin1String("1")) return true;
    return !animationsAllowed();
}

void WindowHoverOutlineView::update(const std::optional<QRectF> &windowRect) {
    if (!windowRect || windowRect->width() <= 4 || windowRect->height() <= 4) {
        hide();
        updateBreathing(true);
        return;
    }
    const QRectF frame = windowRect->adjusted(-6, -6, 6, 6);
    setGeometry(frame.toAlignedRect());
    pathRect_ = QRectF(QPointF(0, 0), frame.size()).adjusted(8, 8, -8, -8);
    radius_ = std::max(0.0, std::min({14.0, pathRect_.width() / 2, pathRect_.height() / 2}));
    show();
    QWidget::update();
    updateBreathing(systemReduceMotion());
}

bool WindowHoverOutlineView::breathing() const {
    return breathe_ && breathe_->state() == QAbstractAnimation::Running;
}

void WindowHoverOutlineView::updateBreathing(bool reduceMotion) {
    if (isVisible() && !reduceMotion) {
        if (breathing()) return;
        if (!breathe_) {
            breathe_ = new QVariantAnimation(this);
            breathe_->setStartValue(0.16);
            breathe_->setKeyValueAt(0.5, 0.62);
            breathe_->setEndValue(0.16);
            breathe_->setDuration(2800); // 1.4 s each way
            breathe_->setEasingCurve(QEasingCurve::InOutQuad);
            breathe_->setLoopCount(-1);
            connect(breathe_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                glowOpacity_ = v.toDouble();
                QWidget::update();
            });
        }
        breathe_->start();
        return;
    }
    if (breathe_) breathe_->stop();
    glowOpacity_ = kGlowBaseOpacity;
}

void WindowHoverOutlineView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateBreathing(systemReduceMotion());
}

void WindowHoverOutlineView::setUncovered(const std::optional<QRectF> &parentRect) {
    if (parentRect == uncovered_) return;
    uncovered_ = parentRect;
    QWidget::update();
}

void WindowHoverOutlineView::paintEvent(QPaintEvent *) {
    if (pathRect_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (uncovered_) p.setClipRegion(QRegion(rect()) - uncovered_->translated(-QPointF(pos())).toAlignedRect());
    QPainterPath path;
    path.addRoundedRect(pathRect_, radius_, radius_);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    const auto &colors = gradientColors();
    gradient.setColorAt(0, colors[0]);
    gradient.setColorAt(0.38, colors[1]);
    gradient.setColorAt(1, colors[2]);
    // Bottom to top: glow, contrast halo, white rim, core.
    p.setOpacity(glowOpacity_);
    p.strokePath(path, QPen(QBrush(gradient), 8));
    p.setOpacity(1);
    p.strokePath(path, QPen(QColor::fromRgbF(0, 0, 0, 0.28f), 5));
    p.strokePath(path, QPen(QColor::fromRgbF(1, 1, 1, 0.92f), 4));
    p.strokePath(path, QPen(QBrush(gradient), 2.6));
}

std::optional<QColor> surroundingColor(const QImage &image, const QRectF &rect, const QSizeF &space) {
    if (image.isNull() || !(space.width() > 0) || !(space.height() > 0)) return std::nullopt;
    const QRectF grownRect = rect.adjusted(-2, -2, 2, 2);
    const double sx = image.width() / space.width(), sy = image.height() / space.height();
    const QRectF scaled(grownRect.x() * sx, grownRect.y() * sy, grownRect.width() * sx, grownRect.height() * sy);
    const int x0 = static_cast<int>(std::floor(scaled.left())), y0 = static_cast<int>(std::floor(scaled.top()));
    const int x1 = static_cast<int>(std::ceil(scaled.right())), y1 = static_cast<int>(std::ceil(scaled.bottom()));
    const QRect R = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(image.rect());
    if (R.width() < 1 || R.height() < 1) return std::nullopt;
    const QRect strips[] = {QRect(R.left(), R.top(), R.width(), 1), QRect(R.left(), R.bottom(), R.width(), 1),
                            QRect(R.left(), R.top(), 1, R.height()), QRect(R.right(), R.top(), 1, R.height())};
    QMap<quint32, int> counts;
    for (const QRect &strip : strips) {
        const int w = std::min(strip.width(), 128), h = std::min(strip.height(), 128);
        QImage sampled(w, h, QImage::Format_RGBA8888_Premultiplied);
        if (sampled.isNull()) continue;
        sampled.fill(Qt::transparent);
        {
            QPainter p(&sampled);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QRect(0, 0, w, h), image, strip);
        }
        for (int y = 0; y < h; ++y) {
            const uchar *line = sampled.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                const uchar *px = line + 4 * x;
                if (px[3] < 240) continue;
                counts[(quint32(px[0]) << 16) | (quint32(px[1]) << 8) | px[2]]++;
            }
        }
    }
    if (counts.isEmpty()) return std::nullopt;
    quint32 best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) // ascending keys: ties keep the smaller
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    return QColor::fromRgbF(((best >> 16) & 0xff) / 255.0f, ((best >> 8) & 0xff) / 255.0f, (best & 0xff) / 255.0f,
                            1.0f);
}

std::optional<CaptureManuscriptPaper> manuscriptPaperFromRawValue(const QString &raw) {
    if (raw == QLatin1String("ruled")) return CaptureManuscriptPaper::ruled;
    if (raw == QLatin1String("grid")) return CaptureManuscriptPaper::grid;
    if (raw == QLatin1String("folded")) return CaptureManuscriptPaper::folded;
    return std::nullopt;
}

} // namespace tessaron
