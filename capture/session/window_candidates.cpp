#include "capture/session/window_candidates.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaron {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property, empty when it is missing or of another format.
std::vector<uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return {};
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

QString windowClass(xcb_connection_t *c, xcb_window_t window) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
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
    const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const QString fallbackOwner = L10n::capture(CaptureUIKey::window_application);

    const std::vector<uint32_t> windows = cardinals(c, root, stacking); // bottom to top
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t window = *it;
        if (excluded.count(window)) continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const std::vector<uint32_t> types = cardinals(c, window, type);
        if (contains(types, dock) || contains(types, desktop)) continue;
        const std::vector<uint32_t> states = cardinals(c, window, state);
        if (contains(states, hidden)) continue;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry) continue;
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!origin) continue;
        QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        const std::vector<uint32_t> frame = cardinals(c, window, extents); // left, right, top, bottom
        if (frame.size() == 4) rect.adjust(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3]));
        if (rect.width() < 20 || rect.height() < 20) continue;
        WindowCandidate candidate;
        candidate.rect = rect;
        candidate.windowID = window;
        candidate.level = contains(states, above) ? 1 : 0;
        const std::vector<uint32_t> pids = cardinals(c, window, pid);
        if (!pids.empty()) candidate.ownerPID = qint32(pids.front());
        candidate.owner = windowClass(c, window);
        if (candidate.owner.isEmpty()) candidate.owner = fallbackOwner;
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
