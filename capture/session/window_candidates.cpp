#include "capture/session/window_candidates.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaron {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// One round trip for every name: all requests go out before the first reply is read.
template <std::size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t *c, const std::array<const char *, N> &names) {
    std::array<xcb_intern_atom_cookie_t, N> cookies;
    for (std::size_t i = 0; i < N; ++i) cookies[i] = xcb_intern_atom(c, 1, uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        out[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return out;
}

xcb_get_property_cookie_t askCardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 4096);
}

// The 32-bit values of a property, empty when it is missing or of another format.
std::vector<uint32_t> cardinals(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32) return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

QString windowClass(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 8) return {};
    const char *data = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // "instance\0class\0": the class names the application.
    const int first = int(strnlen(data, size_t(length)));
    if (first + 1 >= length) return QString::fromUtf8(data, first);
    return QString::fromUtf8(data + first + 1, int(strnlen(data + first + 1, size_t(length - first - 1))));
}

bool contains(const std::vector<uint32_t> &values, xcb_atom_t value) {
    return value != XCB_ATOM_NONE && std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

std::vector<WindowCandidate> WindowCandidate::list(const std::set<quint32> &excluded) {
    std::vector<WindowCandidate> out;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return out;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto [stacking, extents, pid, type, dock, desktop, state, hidden, above] =
        atoms<9>(c, {"_NET_CLIENT_LIST_STACKING", "_NET_FRAME_EXTENTS", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                     "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                     "_NET_WM_STATE_ABOVE"});
    if (stacking == XCB_ATOM_NONE) return out;
    const QString fallbackOwner = L10n::capture(CaptureUIKey::window_application);

    // Every question about every window is sent before any answer is read: on
    // a desktop with dozens of windows, one round trip each would hold up the
    // overlay by tens of milliseconds.
    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t types, states, frame, pids, owner;
    };
    const std::vector<uint32_t> windows = cardinals(c, askCardinals(c, root, stacking)); // bottom to top
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t window = *it;
        if (excluded.count(window)) continue;
        pending.push_back({window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                           xcb_translate_coordinates(c, window, root, 0, 0), askCardinals(c, window, type),
                           askCardinals(c, window, state), askCardinals(c, window, extents),
                           askCardinals(c, window, pid),
                           xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
    }
    // Every reply is read, used or not, so none is left queued on the connection.
    for (const Pending &p : pending) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
        const std::vector<uint32_t> types = cardinals(c, p.types);
        const std::vector<uint32_t> states = cardinals(c, p.states);
        const std::vector<uint32_t> frame = cardinals(c, p.frame); // left, right, top, bottom
        const std::vector<uint32_t> pids = cardinals(c, p.pids);
        QString owner = windowClass(c, p.owner);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (contains(types, dock) || contains(types, desktop)) continue;
        if (contains(states, hidden)) continue;
        if (!geometry || !origin) continue;
        QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        if (frame.size() == 4) rect.adjust(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3]));
        if (rect.width() < 20 || rect.height() < 20) continue;
        WindowCandidate candidate;
        candidate.rect = rect;
        candidate.windowID = p.window;
        candidate.level = contains(states, above) ? 1 : 0;
        if (!pids.empty()) candidate.ownerPID = qint32(pids.front());
        candidate.owner = owner.isEmpty() ? fallbackOwner : std::move(owner);
        out.push_back(std::move(candidate));
    }
    return out;
}

const WindowCandidate *WindowCandidate::topmost(const QPoint &point, const std::vector<WindowCandidate> &candidates) {
    for (const WindowCandidate &candidate : candidates)
        if (candidate.rect.contains(point)) return &candidate;
    return nullptr;
}

} // namespace tessaron
