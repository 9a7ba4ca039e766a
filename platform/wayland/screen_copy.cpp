#include "platform/wayland/screen_copy.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTransform>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {

// The shared-memory layouts read here (wl_shm's names, little-endian words).
constexpr uint32_t kArgb = WL_SHM_FORMAT_ARGB8888;
constexpr uint32_t kXrgb = WL_SHM_FORMAT_XRGB8888;
constexpr uint32_t kAbgr = WL_SHM_FORMAT_ABGR8888;
constexpr uint32_t kXbgr = WL_SHM_FORMAT_XBGR8888;

bool readable(uint32_t format) {
    return format == kArgb || format == kXrgb || format == kAbgr || format == kXbgr;
}

struct Output {
    wl_output *output = nullptr;
    uint32_t outputVersion = 1;
    zxdg_output_v1 *xdg = nullptr;
    QPoint position; // wl_output's own, for a compositor without xdg-output
    int scale = 1;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    QPoint logicalPosition;
    QSize logicalSize;
    QString name;

    zwlr_screencopy_frame_v1 *frame = nullptr;
    bool offered = false; // a buffer kind we read was named
    uint32_t format = 0, width = 0, height = 0, stride = 0;
    wl_buffer *buffer = nullptr;
    void *data = MAP_FAILED;
    size_t size = 0;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;

    ~Output() {
        if (frame) zwlr_screencopy_frame_v1_destroy(frame);
        if (buffer) wl_buffer_destroy(buffer);
        if (data != MAP_FAILED) ::munmap(data, size);
        if (xdg) zxdg_output_v1_destroy(xdg);
        if (output) {
            if (outputVersion >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output);
            else
                wl_output_destroy(output);
        }
    }
    bool settled() const { return ready || failed; }
};

struct Copier {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    zxdg_output_manager_v1 *xdgManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;

    ~Copier() {
        outputs.clear();
        if (xdgManager) zxdg_output_manager_v1_destroy(xdgManager);
        if (manager) zwlr_screencopy_manager_v1_destroy(manager);
        if (shm) wl_shm_destroy(shm);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }
};

const wl_output_listener outputListener = {
    [](void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *, const char *,
       int32_t transform) {
        auto *o = static_cast<Output *>(data);
        o->position = QPoint(x, y);
        o->transform = transform;
    },
    [](void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {},
    [](void *, wl_output *) {},
    [](void *data, wl_output *, int32_t factor) { static_cast<Output *>(data)->scale = std::max(1, factor); },
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void *data, wl_output *, const char *name) {
        auto *o = static_cast<Output *>(data);
        if (o->name.isEmpty()) o->name = QString::fromUtf8(name);
    },
    [](void *, wl_output *, const char *) {},
#endif
};

const zxdg_output_v1_listener xdgOutputListener = {
    [](void *data, zxdg_output_v1 *, int32_t x, int32_t y) {
        static_cast<Output *>(data)->logicalPosition = {x, y};
    },
    [](void *data, zxdg_output_v1 *, int32_t w, int32_t h) {
        static_cast<Output *>(data)->logicalSize = {w, h};
    },
    [](void *, zxdg_output_v1 *) {},
    [](void *data, zxdg_output_v1 *, const char *name) { static_cast<Output *>(data)->name = QString::fromUtf8(name); },
    [](void *, zxdg_output_v1 *, const char *) {},
};

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *c = static_cast<Copier *>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && !c->shm) {
            c->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !c->manager) {
            c->manager = static_cast<zwlr_screencopy_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, std::min(version, 3u)));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !c->xdgManager) {
            c->xdgManager = static_cast<zxdg_output_manager_v1 *>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto output = std::make_unique<Output>();
            output->outputVersion = std::min(version, 3u);
            output->output =
                static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, output->outputVersion));
            wl_output_add_listener(output->output, &outputListener, output.get());
            c->outputs.push_back(std::move(output));
        }
    },
    [](void *, wl_registry *, uint32_t) {},
};

// Makes the shared-memory buffer the compositor named and asks for the copy.
void copyInto(Output &o, wl_shm *shm) {
    o.size = size_t(o.stride) * o.height;
    const int fd = ::memfd_create("tessaron-still", MFD_CLOEXEC);
    if (fd < 0 || o.size == 0 || ::ftruncate(fd, off_t(o.size)) != 0) {
        if (fd >= 0) ::close(fd);
        o.failed = true;
        return;
    }
    o.data = ::mmap(nullptr, o.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (o.data == MAP_FAILED) {
        ::close(fd);
        o.failed = true;
        return;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(o.size));
    o.buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(o.width), int32_t(o.height), int32_t(o.stride), o.format);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    zwlr_screencopy_frame_v1_copy(o.frame, o.buffer);
}

struct FrameContext {
    Output *output;
    wl_shm *shm;
};

const zwlr_screencopy_frame_v1_listener frameListener = {
    // buffer
    [](void *data, zwlr_screencopy_frame_v1 *frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
        auto *c = static_cast<FrameContext *>(data);
        Output &o = *c->output;
        const bool lastNamed =
            zwlr_screencopy_frame_v1_get_version(frame) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION;
        if (o.offered) return;
        if (!readable(format) || stride < width * 4) {
            if (lastNamed) o.failed = true;
            return;
        }
        o.offered = true;
        o.format = format;
        o.width = width;
        o.height = height;
        o.stride = stride;
        // Before version 3 the one buffer named is all there is.
        if (lastNamed) copyInto(o, c->shm);
    },
    // flags
    [](void *data, zwlr_screencopy_frame_v1 *, uint32_t flags) {
        static_cast<FrameContext *>(data)->output->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    // ready
    [](void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {
        static_cast<FrameContext *>(data)->output->ready = true;
    },
    // failed
    [](void *data, zwlr_screencopy_frame_v1 *) { static_cast<FrameContext *>(data)->output->failed = true; },
    // damage
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {},
    // linux_dmabuf: read back through shared memory only
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {},
    // buffer_done
    [](void *data, zwlr_screencopy_frame_v1 *) {
        auto *c = static_cast<FrameContext *>(data);
        if (!c->output->offered)
            c->output->failed = true;
        else
            copyInto(*c->output, c->shm);
    },
};

// Reads and handles the compositor's events until `done`, for no longer than
// the time left on `clock`.
template <typename Done> bool dispatchUntil(wl_display *display, const QElapsedTimer &clock, int timeoutMs, Done done) {
    const int fd = wl_display_get_fd(display);
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0) return false;
        if (done()) return true;
        if (wl_display_prepare_read(display) != 0) continue;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, int(left));
        if (n <= 0) {
            wl_display_cancel_read(display);
            if (n < 0 && errno != EINTR) return false;
            continue;
        }
        if (wl_display_read_events(display) < 0) return false;
    }
}

bool roundtrip(wl_display *display, const QElapsedTimer &clock, int timeoutMs) {
    bool answered = false;
    static const wl_callback_listener listener = {
        [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
    };
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &answered);
    const bool ok = dispatchUntil(display, clock, timeoutMs, [&] { return answered; });
    wl_callback_destroy(callback);
    return ok;
}

// The frame's rows as opaque RGB32, top row first.
QImage readFrame(const Output &o) {
    QImage image(int(o.width), int(o.height), QImage::Format_RGB32);
    if (image.isNull()) return image;
    const bool swapped = o.format == kAbgr || o.format == kXbgr;
    for (uint32_t y = 0; y < o.height; ++y) {
        const uint32_t row = o.yInvert ? o.height - 1 - y : y;
        const auto *from =
            reinterpret_cast<const uint32_t *>(static_cast<const uchar *>(o.data) + size_t(row) * o.stride);
        auto *to = reinterpret_cast<uint32_t *>(image.scanLine(int(y)));
        if (swapped) {
            for (uint32_t x = 0; x < o.width; ++x) {
                const uint32_t v = from[x];
                to[x] = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
            }
        } else {
            for (uint32_t x = 0; x < o.width; ++x) to[x] = from[x] | 0xff000000u;
        }
    }
    return image;
}

// The frame as the layout shows it. The buffer holds the layout's content
// mirrored (for the flipped transforms), then turned counter-clockwise by the
// transform's angle; both are undone here, in the reverse order.
QImage upright(const QImage &frame, int transform) {
    QImage image = frame;
    const int quarters = transform & 3;
    if (quarters) image = image.transformed(QTransform().rotate(90.0 * quarters));
    if (transform & 4) image = image.mirrored(true, false);
    return image;
}

} // namespace

QImage layOutOutputs(const std::vector<CopiedOutput> &outputs) {
    struct Placed {
        QImage image;
        QRect logical;
    };
    std::vector<Placed> placed;
    QRect layout;
    qreal scale = 0;
    for (const CopiedOutput &o : outputs) {
        if (o.frame.isNull() || o.logical.isEmpty()) continue;
        QImage image = upright(o.frame, o.transform);
        scale = std::max(scale, qreal(image.width()) / o.logical.width());
        layout |= o.logical;
        placed.push_back({std::move(image), o.logical});
    }
    if (placed.empty()) return {};
    // One output's still is its frame.
    if (placed.size() == 1) return placed.front().image;
    QImage still(int(std::lround(layout.width() * scale)), int(std::lround(layout.height() * scale)),
                 QImage::Format_RGB32);
    if (still.isNull()) return {};
    still.fill(Qt::black);
    // The scale the still's size gives, as its readers reckon the parts.
    const qreal k = qreal(still.width()) / layout.width();
    QPainter painter(&still);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Placed &p : placed) {
        const QRect target(QPoint(int(std::lround((p.logical.x() - layout.x()) * k)),
                                  int(std::lround((p.logical.y() - layout.y()) * k))),
                           QSize(int(std::lround(p.logical.width() * k)), int(std::lround(p.logical.height() * k))));
        if (target.size() == p.image.size())
            painter.drawImage(target.topLeft(), p.image);
        else
            painter.drawImage(QRectF(target), p.image);
    }
    painter.end();
    return still;
}

bool screenCopyOffered(const QString &display, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    Copier c;
    const QByteArray name = display.toLocal8Bit();
    c.display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!c.display) return false;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    return roundtrip(c.display, clock, timeoutMs) && c.manager && c.shm && !c.outputs.empty();
}

ScreenCopy copyScreens(const QString &display, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    Copier c;
    const QByteArray name = display.toLocal8Bit();
    c.display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!c.display) return {{}, {}, QStringLiteral("the compositor cannot be reached")};
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, &c);
    if (!roundtrip(c.display, clock, timeoutMs)) return {{}, {}, QStringLiteral("the compositor did not answer")};
    if (!c.manager) return {{}, {}, QStringLiteral("the compositor offers no screen copy"), true};
    if (!c.shm || c.outputs.empty()) return {{}, {}, QStringLiteral("the compositor has no outputs to copy")};
    if (c.xdgManager) {
        for (auto &o : c.outputs) {
            o->xdg = zxdg_output_manager_v1_get_xdg_output(c.xdgManager, o->output);
            zxdg_output_v1_add_listener(o->xdg, &xdgOutputListener, o.get());
        }
    }
    // The outputs' descriptions follow their binding.
    if (!roundtrip(c.display, clock, timeoutMs))
        return {{}, {}, QStringLiteral("the compositor did not describe its outputs")};

    // Every output's frame asked for at once, so that they show one moment.
    std::vector<FrameContext> contexts;
    contexts.reserve(c.outputs.size());
    for (auto &o : c.outputs) {
        contexts.push_back({o.get(), c.shm});
        o->frame = zwlr_screencopy_manager_v1_capture_output(c.manager, 0, o->output);
        zwlr_screencopy_frame_v1_add_listener(o->frame, &frameListener, &contexts.back());
    }
    const bool settled = dispatchUntil(c.display, clock, timeoutMs, [&] {
        return std::all_of(c.outputs.begin(), c.outputs.end(), [](const auto &o) { return o->settled(); });
    });
    if (!settled) return {{}, {}, QStringLiteral("the compositor did not copy its outputs in time")};

    std::vector<CopiedOutput> copied;
    std::vector<OutputStill> own;
    for (const auto &o : c.outputs) {
        if (o->failed) return {{}, {}, QStringLiteral("the compositor could not copy an output")};
        const bool turned = o->transform & 1;
        const QSize size = turned ? QSize(int(o->height), int(o->width)) : QSize(int(o->width), int(o->height));
        const QRect logical =
            o->logicalSize.isEmpty() ? QRect(o->position, size / o->scale) : QRect(o->logicalPosition, o->logicalSize);
        // Turned upright once, for its own still and the layout alike.
        QImage image = upright(readFrame(*o), o->transform);
        copied.push_back({image, WL_OUTPUT_TRANSFORM_NORMAL, logical});
        own.push_back({o->name, logical, std::move(image)});
    }
    QImage still = layOutOutputs(copied);
    if (still.isNull()) return {{}, {}, QStringLiteral("the copied outputs gave no still")};
    return {std::move(still), std::move(own), {}};
}

} // namespace tessaron::platform
