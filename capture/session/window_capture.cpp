#include "capture/session/window_capture.h"

#include "capture/session/screen_freeze.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaron {

namespace {
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

int defaultScreenNumber() {
    const char *display = std::getenv("DISPLAY");
    if (!display) return 0;
    const char *dot = std::strrchr(display, '.');
    const char *colon = std::strrchr(display, ':');
    return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

bool compositeAvailable(xcb_connection_t *c) {
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_composite_id);
    if (!extension || !extension->present) return false;
    Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 2), nullptr));
    return version && (version->major_version > 0 || version->minor_version >= 2);
}

// The child of the root window that holds `window` (its frame under a
// reparenting window manager).
xcb_window_t topLevel(xcb_connection_t *c, xcb_window_t window) {
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return XCB_WINDOW_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}
} // namespace

bool compositingManagerRunning() {
    xcb_connection_t *c = captureX11Connection();
    if (!c) return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

QImage captureWindowImage(quint32 windowID, const QSize &frame, qreal scale) {
    xcb_connection_t *c = captureX11Connection();
    if (!c || windowID == 0 || !compositeAvailable(c)) return {};
    const xcb_window_t window = topLevel(c, windowID);
    if (window == XCB_WINDOW_NONE) return {};
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Fails with BadMatch when nothing redirects the window.
    if (xcb_generic_error_t *error =
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap))) {
        std::free(error);
        return {};
    }
    QImage image;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    const int w = geometry ? geometry->width : 0, h = geometry ? geometry->height : 0;
    const bool sizeMatches =
        std::abs(w - std::lround(frame.width() * scale)) <= 1 && std::abs(h - std::lround(frame.height() * scale)) <= 1;
    if (geometry && sizeMatches && (geometry->depth == 24 || geometry->depth == 32) &&
        xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr));
        const qsizetype stride = qsizetype(w) * 4;
        if (reply && xcb_get_image_data_length(reply.get()) >= stride * h) {
            const QImage view(xcb_get_image_data(reply.get()), w, h, stride,
                              geometry->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            image = view.copy();
            image.setDevicePixelRatio(scale);
        }
    }
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return image;
}

} // namespace tessaron
