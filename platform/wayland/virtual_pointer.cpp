#include "platform/wayland/virtual_pointer.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QElapsedTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <poll.h>

namespace tessaron::platform {

struct VirtualPointer::Private {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    QElapsedTimer clock;

    ~Private() {
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager) zwlr_virtual_pointer_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    quint32 now() const { return quint32(clock.elapsed()); }
};

namespace {
const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *p = static_cast<VirtualPointer::Private *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !p->seat)
            p->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 && !p->manager)
            p->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, 2u)));
    },
    [](void *, wl_registry *, uint32_t) {},
};
} // namespace

VirtualPointer::VirtualPointer() : d(std::make_unique<Private>()) {}
VirtualPointer::~VirtualPointer() = default;

std::unique_ptr<VirtualPointer> VirtualPointer::connect(const QString &display) {
    const QByteArray name = display.toLocal8Bit();
    std::unique_ptr<VirtualPointer> pointer(new VirtualPointer());
    Private &p = *pointer->d;
    p.clock.start();
    p.display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!p.display) return nullptr;
    p.registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(p.registry, &registryListener, &p);
    // The compositor's globals arrive in one answer.
    if (wl_display_roundtrip(p.display) < 0 || !p.seat || !p.manager) return nullptr;
    p.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p.manager, p.seat);
    if (!p.pointer || wl_display_flush(p.display) < 0) return nullptr;
    return pointer;
}

bool VirtualPointer::scrollDown(QPointF point, const QRect &layout, int notches, std::optional<QPointF> restAt) {
    if (!d->pointer || layout.isEmpty() || notches == 0) return false;
    if (wl_display_get_error(d->display) != 0) return false;
    const quint32 time = d->now();
    const auto moveTo = [&](QPointF to) {
        // Absolute motion is a fraction of an extent: a fine grid keeps it exact for any logical point.
        constexpr int grid = 8;
        const QPointF inside(std::clamp(to.x() - layout.x(), 0.0, double(layout.width() - 1)),
                             std::clamp(to.y() - layout.y(), 0.0, double(layout.height() - 1)));
        zwlr_virtual_pointer_v1_motion_absolute(d->pointer, time, quint32(std::lround(inside.x() * grid)),
                                                quint32(std::lround(inside.y() * grid)), quint32(layout.width() * grid),
                                                quint32(layout.height() * grid));
        zwlr_virtual_pointer_v1_frame(d->pointer);
    };
    moveTo(point);
    // A frame for each notch, as a mouse wheel reports its clicks (15
    // degrees each), negative upwards: GTK 4 turns a frame of many notches
    // into one step of its view.
    const int each = notches < 0 ? -1 : 1;
    for (int k = 0; k < std::abs(notches); ++k) {
        zwlr_virtual_pointer_v1_axis_source(d->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(d->pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_double(15.0 * each), each);
        zwlr_virtual_pointer_v1_frame(d->pointer);
    }
    if (restAt) moveTo(*restAt);
    if (wl_display_flush(d->display) < 0) return false;
    // Take in what the compositor sent without waiting for it, so its errors are seen.
    while (wl_display_prepare_read(d->display) != 0)
        if (wl_display_dispatch_pending(d->display) < 0) return false;
    pollfd ready{wl_display_get_fd(d->display), POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) {
        if (wl_display_read_events(d->display) < 0) return false;
    } else {
        wl_display_cancel_read(d->display);
    }
    return wl_display_dispatch_pending(d->display) >= 0 && wl_display_get_error(d->display) == 0;
}

} // namespace tessaron::platform
