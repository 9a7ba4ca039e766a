#include "ui/brand_icon.h"

#include "platform/app_paths.h"

#include <QPainter>

namespace tessaron {

BrandIcon::BrandIcon(double size, QWidget *parent) : QWidget(parent), size_(size) {
    setFixedSize(sizeHint());
    setAccessibleName(QString());
}

const QImage &BrandIcon::image() {
    static const QImage icon = [] {
        for (const char *name : {"AppIcon.png", "Branding/AppIcon.png"}) {
            QImage img(platform::resourcePath(QString::fromLatin1(name)));
            if (!img.isNull()) return img;
        }
        return QImage();
    }();
    return icon;
}

QSize BrandIcon::sizeHint() const {
    return QSize(qRound(size_), qRound(size_));
}

void BrandIcon::paintEvent(QPaintEvent *) {
    const QImage &icon = image();
    if (icon.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(icon.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), icon);
}

} // namespace tessaron
