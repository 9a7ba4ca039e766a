#include "appearance/brand_icon.h"

#include "platform/app_paths.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

#include <future>
#include <mutex>
#include <system_error>

namespace tessaron {

namespace {
// Read as PNG by Qt's own reader: a reader left to find the format loads
// every image plugin (and the libraries behind them) before the first window.
QImage readPNG(const QString &path) {
    if (!QFileInfo(path).isFile()) return {};
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QStringList brandImagePaths() {
    return {platform::resourcePath(QStringLiteral("AppIcon.png")),
            platform::resourcePath(QStringLiteral("Branding/AppIcon.png"))};
}

QImage readBrandImage(const QStringList &paths) {
    for (const QString &path : paths) {
        QImage img = readPNG(path);
        if (!img.isNull()) return img;
    }
    return QImage();
}

std::shared_future<QImage> &pendingImage() {
    static std::shared_future<QImage> pending;
    return pending;
}
std::once_flag g_started;
} // namespace

BrandIcon::BrandIcon(double size, QWidget *parent) : QWidget(parent), size_(size) {
    setFixedSize(sizeHint());
    setAccessibleName(QString());
}

void BrandIcon::prepareImage() {
    std::call_once(g_started, [] {
        try {
            // The paths are found here: the worker reads files only.
            pendingImage() = std::async(std::launch::async, &readBrandImage, brandImagePaths()).share();
        } catch (const std::system_error &) {
            // No thread to spare: image() reads it itself.
        }
    });
}

const QImage &BrandIcon::image() {
    static const QImage icon = [] {
        // Not prepared: read here, and no thread is started for it later.
        std::call_once(g_started, [] {});
        return pendingImage().valid() ? pendingImage().get() : readBrandImage(brandImagePaths());
    }();
    return icon;
}

QIcon BrandIcon::applicationIcon() {
    QIcon icon;
    const QString themeRoot = platform::resourcesDirectory() + QStringLiteral("/../icons/hicolor/");
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString file = themeRoot + QStringLiteral("%1x%1/apps/tessaron.png").arg(side);
        if (!QFileInfo::exists(file)) continue;
        if (const QImage image = readPNG(file); !image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull() && !image().isNull()) icon.addPixmap(QPixmap::fromImage(image()));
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
