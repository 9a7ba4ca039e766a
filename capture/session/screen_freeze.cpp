#include "capture/session/screen_freeze.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaron {

xcb_connection_t *captureX11Connection() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

namespace {

int bitsPerPixel(const xcb_setup_t *setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

QRect nativeRect(QScreen *screen) {
    // Qt keeps a screen's origin in device pixels and scales only its size.
    const QRect g = screen->geometry();
    const qreal s = screen->devicePixelRatio();
    return QRect(g.topLeft(), QSize(int(std::lround(g.width() * s)), int(std::lround(g.height() * s))));
}

} // namespace

bool screenCaptureAllowed() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    const char *session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0 && !std::getenv("DISPLAY")) return false;
    return true;
}

QImage captureScreenImage(QScreen *screen) {
    if (!screen) return {};
    const QRect rect = nativeRect(screen);
    if (rect.width() <= 0 || rect.height() <= 0) return {};
    xcb_connection_t *c = captureX11Connection();
    if (!c) return {};
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_screen_t *root = xcb_setup_roots_iterator(setup).data;
    if (!root) return {};
    if (root->root_depth != 24 && root->root_depth != 32) return {};
    if (bitsPerPixel(setup, root->root_depth) != 32) return {};
    const auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, int16_t(rect.x()), int16_t(rect.y()),
                                      uint16_t(rect.width()), uint16_t(rect.height()), ~0u);
    xcb_get_image_reply_t *reply = xcb_get_image_reply(c, cookie, nullptr);
    if (!reply) return {};
    const int length = xcb_get_image_data_length(reply);
    const qsizetype stride = qsizetype(rect.width()) * 4;
    QImage image;
    if (length >= stride * rect.height() && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
        QImage view(xcb_get_image_data(reply), rect.width(), rect.height(), stride, QImage::Format_RGB32);
        image = view.copy(); // detach from the reply before freeing it
    }
    std::free(reply);
    if (image.isNull()) return {};
    image.setDevicePixelRatio(screen->devicePixelRatio());
    return image;
}

std::vector<FrozenScreen> freezeScreens() {
    std::vector<FrozenScreen> frozen;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return frozen;
    for (QScreen *screen : QGuiApplication::screens()) {
        QImage image = captureScreenImage(screen);
        if (image.isNull()) return {};
        frozen.push_back({screen, screen->geometry(), screen->devicePixelRatio(), std::move(image)});
    }
    return frozen;
}

bool isBlankScreenImage(const QImage &image) {
    if (image.isNull()) return false;
    const QImage thumb =
        image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < thumb.height(); ++y) {
        const uchar *line = thumb.constScanLine(y);
        for (int x = 0; x < thumb.width(); ++x)
            if (line[x] != 0) return false;
    }
    return true;
}

QRect selectionPixels(const QRectF &selection, qreal scale, const QSize &imageSize) {
    const QRectF n = selection.normalized();
    const QRect pixels(QPoint(int(std::lround(n.left() * scale)), int(std::lround(n.top() * scale))),
                       QPoint(int(std::lround(n.right() * scale)) - 1, int(std::lround(n.bottom() * scale)) - 1));
    return pixels.intersected(QRect(QPoint(0, 0), imageSize));
}

} // namespace tessaron
