#include "capture/session/screen_freeze.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>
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

// A shared memory segment attached to the server. The segments of the last
// captures are kept, attached, between captures: the server writing a screen
// into pages that already exist is several times faster than into fresh ones,
// whose every page must first be faulted in.
struct Segment {
    xcb_connection_t *connection = nullptr;
    xcb_shm_seg_t id = 0;
    void *address = nullptr;
    size_t size = 0;
    bool kept = false;
    std::atomic<bool> busy{true};
};

constexpr std::size_t kKeptSegments = 4;

std::mutex &segmentsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never freed: the kept segments live as long as the process and its X connection.
std::vector<Segment *> &keptSegments() {
    static auto *segments = new std::vector<Segment *>();
    return *segments;
}

void releaseSegment(void *info) {
    auto *segment = static_cast<Segment *>(info);
    if (segment->kept) {
        segment->busy.store(false, std::memory_order_release);
        return;
    }
    xcb_shm_detach(segment->connection, segment->id);
    xcb_flush(segment->connection);
    shmdt(segment->address);
    delete segment;
}

Segment *newSegment(xcb_connection_t *c, size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_void_cookie_t attached = xcb_shm_attach_checked(c, segment, uint32_t(id), 0);
    xcb_generic_error_t *error = xcb_request_check(c, attached);
    // Marked for removal at once: it goes when the last user detaches, also if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        return nullptr;
    }
    auto *out = new Segment;
    out->connection = c;
    out->id = segment;
    out->address = address;
    out->size = size;
    return out;
}

// A free kept segment of this size, or a new one (kept while there is room).
Segment *acquireSegment(xcb_connection_t *c, size_t size) {
    std::lock_guard lock(segmentsMutex());
    std::vector<Segment *> &kept = keptSegments();
    for (Segment *segment : kept) {
        bool expected = false;
        if (segment->connection == c && segment->size == size &&
            segment->busy.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return segment;
    }
    Segment *segment = newSegment(c, size);
    if (segment && kept.size() < kKeptSegments) {
        segment->kept = true;
        kept.push_back(segment);
    }
    return segment;
}

// The root window's pixels through a shared memory segment (the server
// writes them straight into our memory instead of down the socket); null
// where the server has no MIT-SHM or is on another machine.
QImage sharedMemoryImage(xcb_connection_t *c, xcb_window_t root, const QRect &rect) {
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (!extension || !extension->present) return {};
    const qsizetype stride = qsizetype(rect.width()) * 4;
    const size_t size = size_t(stride) * size_t(rect.height());
    Segment *segment = acquireSegment(c, size);
    if (!segment) return {};
    const auto cookie = xcb_shm_get_image(c, root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                          uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0);
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(c, cookie, nullptr);
    const bool complete = reply && reply->size >= size;
    std::free(reply);
    if (!complete) {
        releaseSegment(segment);
        return {};
    }
    // The image holds the segment until its last copy is gone.
    return QImage(static_cast<uchar *>(segment->address), rect.width(), rect.height(), stride, QImage::Format_RGB32,
                  releaseSegment, segment);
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
    if (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
        QImage image = sharedMemoryImage(c, root->root, rect);
        if (!image.isNull()) {
            image.setDevicePixelRatio(screen->devicePixelRatio());
            return image;
        }
    }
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
