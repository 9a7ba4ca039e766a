#include "knowledge_pages/blocks/block_pictures.h"

#include "knowledge_pages/blocks/math_image_renderer.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tessaron {

QImage blockPlaceholder(const QString &text, const QPalette &palette, qreal ratio) {
    const QSize size(260, 36);
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), 5, 5);
    QFont font = painter.font();
    font.setPointSizeF(10);
    painter.setFont(font);
    painter.drawText(QRectF(12, 0, size.width() - 24, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, size.width() - 24));
    return image;
}

QImage fittedPicture(QImage image, int width) {
    const qreal ratio = image.devicePixelRatio();
    if (image.width() / ratio <= width) return image;
    image = image.scaledToWidth(int(width * ratio), Qt::SmoothTransformation);
    image.setDevicePixelRatio(ratio);
    return image;
}

QImage formulaInText(const QImage &picture, bool display, const QFont &font, int width) {
    if (display) return fittedPicture(picture, width);
    // Pictures are typeset at 16 px; inline ones follow the text's size.
    const double scale = std::min(1.0, QFontInfo(font).pixelSize() / 14.0);
    QImage image =
        picture.scaled((QSizeF(picture.size()) * scale).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(picture.devicePixelRatio());
    image = fittedPicture(image, width);

    // The picture sits in the middle of its line (half an x-height above the
    // baseline); padding above or below puts the formula's baseline on the line's.
    bool known = false;
    const double ratio = image.devicePixelRatio();
    const double baseline = picture.text(QLatin1String(MathImageRenderer::baselineKey)).toDouble(&known) *
                            double(image.height()) / std::max(1, picture.height());
    const double height = image.height() / ratio;
    if (!known || baseline <= 0 || baseline > height) return image;
    const double halfX = QFontMetricsF(font).xHeight() / 2;
    const double shift = 2 * (height - baseline) - height + halfX;
    const double top = std::max(0.0, shift), bottom = std::max(0.0, -shift);
    QImage padded(QSizeF(image.width(), (height + top + bottom) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    padded.setDevicePixelRatio(ratio);
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawImage(QPointF(0, top), image);
    return padded;
}

} // namespace tessaron
