#include "platform/screen_source.h"

#include "platform/x11_display.h"
#include "platform/portal_screen_source.h"
#include "platform/wayland_session.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tessaron::platform {

void makeOpaque(QImage &image) {
    if (image.isNull() || image.depth() != 32) return;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] |= 0xFF000000u;
    }
}

namespace {

class UnavailableScreenSource final : public WindowlessScreenSource {
  public:
    bool available() const override { return false; }
    QImage grab(const QRect &) override { return {}; }
};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// One round trip for every name: all requests go out before the first reply is read.
template <std::size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t *c, const std::array<const char *, N> &names) {
    std::array<xcb_intern_atom_cookie_t, N> cookies;
    for (std::size_t i = 0; i < N; ++i) cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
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

// Programs that set no _NET_WM_PID (Tk, Xaw, Motif) are still known to the
// server: X-Resource names the local process of the client that made the
// window. The request goes out now, the answer is read by clientProcess.
std::optional<xcb_res_query_client_ids_cookie_t> askClientProcess(xcb_connection_t *c, xcb_window_t window) {
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_res_id);
    if (!extension || !extension->present) return std::nullopt;
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &spec);
}

std::optional<qint32> clientProcess(xcb_connection_t *c,
                                    const std::optional<xcb_res_query_client_ids_cookie_t> &cookie) {
    if (!cookie) return std::nullopt;
    Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, *cookie, nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return qint32(*xcb_res_client_id_value_value(it.data));
    return std::nullopt;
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

// A text property in 8-bit form, empty when missing, of another format or not of `type` (any when NONE).
QByteArray textProperty(xcb_connection_t *c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 8 || (type != XCB_ATOM_NONE && reply->type != type)) return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool contains(const std::vector<uint32_t> &values, xcb_atom_t value) {
    return value != XCB_ATOM_NONE && std::find(values.begin(), values.end(), value) != values.end();
}

int bitsPerPixel(const xcb_setup_t *setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

int defaultScreenNumber() {
    const char *display = std::getenv("DISPLAY");
    if (!display) return 0;
    const char *dot = std::strrchr(display, '.');
    const char *colon = std::strrchr(display, ':');
    return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

// A shared memory segment attached to the server. The segments of the last
// grabs are kept, attached, between grabs: the server writing a screen into
// pages that already exist is several times faster than into fresh ones,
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

class X11ScreenSource final : public ScreenSource {
  public:
    explicit X11ScreenSource(xcb_connection_t *c) : c_(c) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

    bool available() const override { return c_ && screen_; }
    // An X server lets any client see, place and drive every window.
    bool offers(ScreenCapability capability) const override {
        switch (capability) {
        case ScreenCapability::desktopShortcuts:
        case ScreenCapability::pixelsThroughPortal:
        case ScreenCapability::scrollingAsked:
        case ScreenCapability::scrollingDeclined:
        case ScreenCapability::scrollingCancelled:
        case ScreenCapability::focusesWhatMaps:
            return false;
        default:
            return available();
        }
    }

    QImage grab(const QRect &rect) override {
        if (!available() || rect.width() <= 0 || rect.height() <= 0) return {};
        const xcb_setup_t *setup = xcb_get_setup(c_);
        if (screen_->root_depth != 24 && screen_->root_depth != 32) return {};
        if (bitsPerPixel(setup, screen_->root_depth) != 32) return {};
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return {};
        QImage image = sharedMemoryImage(rect);
        if (image.isNull()) image = socketImage(screen_->root, rect.topLeft(), rect.size());
        makeOpaque(image);
        return image;
    }

    std::vector<ScreenWindow> windows(const std::set<quint32> &excluded) override;

    bool compositingManagerRunning() override {
        if (!available()) return false;
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, uint16_t(name.size()), name.constData()), nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE) return false;
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom->atom), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
    }

    QImage windowImage(quint32 id, const QSize &expected) override;

    void showOnAllDesktops(quint32 id) override {
        if (!available() || !id) return;
        const uint32_t all = 0xFFFFFFFF;
        const auto [desktop] = atoms<1>(c_, {"_NET_WM_DESKTOP"});
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
        xcb_flush(c_);
    }

    void keepAboveOnAllDesktops(quint32 id) override {
        if (!available() || !id) return;
        const auto [state, sticky, above, desktop] =
            atoms<4>(c_, {"_NET_WM_STATE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_DESKTOP"});
        const auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = type;
            event.data.data32[0] = d0;
            event.data.data32[1] = d1;
            event.data.data32[2] = d2;
            event.data.data32[3] = 1; // from an application
            xcb_send_event(c_, 0, screen_->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&event));
        };
        send(state, 1, sticky, above);
        send(desktop, 0xFFFFFFFF, 0, 0);
        xcb_flush(c_);
    }

    std::vector<QString> titles(const std::vector<quint32> &ids) override;

    std::optional<qint32> activeWindowProcess() override {
        if (!available()) return std::nullopt;
        const auto [active, pid] = atoms<2>(c_, {"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
        const std::vector<uint32_t> window = cardinals(c_, askCardinals(c_, screen_->root, active));
        if (window.empty() || window.front() == 0) return std::nullopt;
        const std::vector<uint32_t> pids = cardinals(c_, askCardinals(c_, window.front(), pid));
        if (pids.empty()) return clientProcess(c_, askClientProcess(c_, window.front()));
        return qint32(pids.front());
    }

    void requestActivation(quint32 id) override { x11RequestActivation(id); }

    // Button 5 is one notch down, button 4 one up (notches below 0). The
    // server's pixels never hold the pointer: it stays where the wheel turned.
    // Modifiers are pressed as keys around the clicks, so the clicks carry
    // them in their state; a modifier the keyboard has no key for sends nothing.
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &,
                    Qt::KeyboardModifiers modifiers) override {
        if (!available()) return false;
        std::vector<xcb_keycode_t> keys;
        for (const auto &[modifier, keysym] : {std::pair{Qt::ShiftModifier, 0xffe1u},   // Shift_L
                                               std::pair{Qt::ControlModifier, 0xffe3u}, // Control_L
                                               std::pair{Qt::AltModifier, 0xffe9u}}) {  // Alt_L
            if (!(modifiers & modifier)) continue;
            const std::optional<xcb_keycode_t> key = keycodeOf(keysym);
            if (!key) return false;
            keys.push_back(*key);
        }
        if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
        const xcb_window_t root = screen_->root;
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(point.x()), int16_t(point.y()),
                            0);
        for (const xcb_keycode_t key : keys)
            xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        const uint8_t button = notches < 0 ? 4 : 5;
        for (int i = 0; i < std::abs(notches); ++i) {
            xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root, 0, 0, 0);
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, root, 0, 0, 0);
        return xcb_flush(c_) > 0;
    }

  private:
    // The first key of the keyboard's map that gives `keysym`, unshifted.
    std::optional<xcb_keycode_t> keycodeOf(xcb_keysym_t keysym) {
        const xcb_setup_t *setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, uint8_t(count)), nullptr));
        if (!map || map->keysyms_per_keycode == 0) return std::nullopt;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int length = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i < length; i += map->keysyms_per_keycode)
            if (syms[i] == keysym) return xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        return std::nullopt;
    }

    // The root window's pixels through a shared memory segment (the server
    // writes them straight into our memory instead of down the socket); null
    // where the server has no MIT-SHM or is on another machine.
    QImage sharedMemoryImage(const QRect &rect) {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c_, &xcb_shm_id);
        if (!extension || !extension->present) return {};
        const qsizetype stride = qsizetype(rect.width()) * 4;
        const size_t size = size_t(stride) * size_t(rect.height());
        Segment *segment = acquireSegment(c_, size);
        if (!segment) return {};
        const auto cookie =
            xcb_shm_get_image(c_, screen_->root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                              uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0);
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, nullptr));
        if (!reply || reply->size < size) {
            releaseSegment(segment);
            return {};
        }
        // The image holds the segment until its last copy is gone.
        return QImage(static_cast<uchar *>(segment->address), rect.width(), rect.height(), stride, QImage::Format_RGB32,
                      releaseSegment, segment);
    }

    // Pixels of a drawable down the socket, 24 or 32 bits deep.
    QImage socketImage(xcb_drawable_t drawable, const QPoint &origin, const QSize &size,
                       QImage::Format format = QImage::Format_RGB32) {
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(origin.x()), int16_t(origin.y()),
                          uint16_t(size.width()), uint16_t(size.height()), ~0u),
            nullptr));
        const qsizetype stride = qsizetype(size.width()) * 4;
        if (!reply || xcb_get_image_data_length(reply.get()) < stride * size.height()) return {};
        const QImage view(xcb_get_image_data(reply.get()), size.width(), size.height(), stride, format);
        return view.copy(); // detached from the reply before it is freed
    }

    bool compositeAvailable() {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c_, &xcb_composite_id);
        if (!extension || !extension->present) return false;
        Reply<xcb_composite_query_version_reply_t> version(
            xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 2), nullptr));
        return version && (version->major_version > 0 || version->minor_version >= 2);
    }

    // The child of the root window that holds `window` (its frame under a
    // reparenting window manager).
    xcb_window_t topLevel(xcb_window_t window) {
        for (int depth = 0; depth < 16; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
            if (!tree) return XCB_WINDOW_NONE;
            if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return window;
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    xcb_connection_t *c_ = nullptr;
    const xcb_screen_t *screen_ = nullptr;
};

std::vector<ScreenWindow> X11ScreenSource::windows(const std::set<quint32> &excluded) {
    std::vector<ScreenWindow> out;
    if (!available()) return out;
    const xcb_window_t root = screen_->root;
    const auto [stacking, extents, pid, type, dock, desktop, state, hidden, above] =
        atoms<9>(c_, {"_NET_CLIENT_LIST_STACKING", "_NET_FRAME_EXTENTS", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                      "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE",
                      "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"});
    if (stacking == XCB_ATOM_NONE) return out;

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
    const std::vector<uint32_t> list = cardinals(c_, askCardinals(c_, root, stacking)); // bottom to top
    std::vector<Pending> pending;
    pending.reserve(list.size());
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const xcb_window_t window = *it;
        if (excluded.count(window)) continue;
        pending.push_back({window, xcb_get_window_attributes(c_, window), xcb_get_geometry(c_, window),
                           xcb_translate_coordinates(c_, window, root, 0, 0), askCardinals(c_, window, type),
                           askCardinals(c_, window, state), askCardinals(c_, window, extents),
                           askCardinals(c_, window, pid),
                           xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
    }
    // Every reply is read, used or not, so none is left queued on the connection.
    for (const Pending &p : pending) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c_, p.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, p.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c_, p.origin, nullptr));
        const std::vector<uint32_t> types = cardinals(c_, p.types);
        const std::vector<uint32_t> states = cardinals(c_, p.states);
        const std::vector<uint32_t> frame = cardinals(c_, p.frame); // left, right, top, bottom
        const std::vector<uint32_t> pids = cardinals(c_, p.pids);
        QString owner = windowClass(c_, p.owner);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (contains(types, dock) || contains(types, desktop)) continue;
        if (contains(states, hidden)) continue;
        if (!geometry || !origin) continue;
        QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        if (frame.size() == 4) rect.adjust(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3]));
        ScreenWindow window;
        window.id = p.window;
        window.frame = rect;
        window.appClass = std::move(owner);
        window.above = contains(states, above);
        if (!pids.empty()) window.pid = qint32(pids.front());
        out.push_back(std::move(window));
    }
    // The processes of windows without _NET_WM_PID, all asked before any answer is read.
    std::vector<std::pair<ScreenWindow *, std::optional<xcb_res_query_client_ids_cookie_t>>> unnamed;
    for (ScreenWindow &window : out)
        if (!window.pid) unnamed.emplace_back(&window, askClientProcess(c_, window.id));
    for (const auto &[window, cookie] : unnamed) window->pid = clientProcess(c_, cookie);
    return out;
}

// The EWMH name in UTF-8, else the old WM_NAME; every question is sent
// before any answer is read: one round trip for all.
std::vector<QString> X11ScreenSource::titles(const std::vector<quint32> &ids) {
    std::vector<QString> out(ids.size());
    if (!available()) return out;
    const auto [netName, utf8] = atoms<2>(c_, {"_NET_WM_NAME", "UTF8_STRING"});
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    cookies.reserve(ids.size());
    for (quint32 id : ids)
        cookies.emplace_back(xcb_get_property(c_, 0, id, netName, utf8, 0, 1024),
                             xcb_get_property(c_, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
    for (size_t i = 0; i < ids.size(); ++i) {
        const QByteArray modern = textProperty(c_, cookies[i].first, utf8);
        const QByteArray old = textProperty(c_, cookies[i].second, XCB_ATOM_NONE);
        out[i] = (!modern.isEmpty() ? QString::fromUtf8(modern) : QString::fromLatin1(old)).trimmed();
    }
    return out;
}

QImage X11ScreenSource::windowImage(quint32 id, const QSize &expected) {
    if (!available() || id == 0 || !compositeAvailable()) return {};
    if (xcb_get_setup(c_)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return {};
    const xcb_window_t window = topLevel(id);
    if (window == XCB_WINDOW_NONE) return {};
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    // Fails with BadMatch when nothing redirects the window.
    if (xcb_generic_error_t *error =
            xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, window, pixmap))) {
        std::free(error);
        return {};
    }
    QImage image;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, pixmap), nullptr));
    if (geometry && (geometry->depth == 24 || geometry->depth == 32) &&
        std::abs(geometry->width - expected.width()) <= 1 && std::abs(geometry->height - expected.height()) <= 1) {
        const bool alpha = geometry->depth == 32;
        image = socketImage(pixmap, QPoint(0, 0), QSize(geometry->width, geometry->height),
                            alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (!alpha) makeOpaque(image);
    }
    xcb_free_pixmap(c_, pixmap);
    xcb_flush(c_);
    return image;
}

} // namespace

std::unique_ptr<ScreenSource> makeUnavailableScreenSource() {
    return std::make_unique<UnavailableScreenSource>();
}

std::unique_ptr<ScreenSource> makeX11ScreenSource(xcb_connection_t *connection) {
    if (!connection || xcb_connection_has_error(connection)) return makeUnavailableScreenSource();
    return std::make_unique<X11ScreenSource>(connection);
}

std::unique_ptr<ScreenSource> makeScreenSource() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) return makeX11ScreenSource(connection);
    if (!isWaylandSession()) return makeUnavailableScreenSource();
    return makePortalScreenSource(QDBusConnection::sessionBus(), qEnvironmentVariable("WAYLAND_DISPLAY"));
}

} // namespace tessaron::platform
