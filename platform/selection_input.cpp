#include "platform/selection_input.h"

#include "platform/key_layout.h"
#include "platform/wayland/primary_selection_watcher.h"
#include "platform/wayland_session.h"
#include "platform/x11_display.h"

#include <QGuiApplication>
#include <QLineF>
#include <QScreen>
#include <QStyleHints>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tessaron::platform {

namespace {

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The modifier a key is, by its evdev code (X keycode - 8); 0 for other keys.
quint64 modifierOfKey(quint32 x11KeyCode) {
    switch (x11KeyCode - 8) {
    case 42:
    case 54:
        return SelectionModifiers::shift;
    case 29:
    case 97:
        return SelectionModifiers::command;
    case 56:
    case 100:
        return SelectionModifiers::option;
    case 125:
    case 126:
        return SelectionModifiers::control;
    default:
        return 0;
    }
}

quint64 modifiersOfState(uint16_t state) {
    quint64 m = 0;
    if (state & XCB_MOD_MASK_SHIFT) m |= SelectionModifiers::shift;
    if (state & XCB_MOD_MASK_CONTROL) m |= SelectionModifiers::command;
    if (state & XCB_MOD_MASK_1) m |= SelectionModifiers::option;
    if (state & XCB_MOD_MASK_4) m |= SelectionModifiers::control;
    return m;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

std::optional<quint32> cardinalProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                                        xcb_atom_t type) {
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
    std::optional<quint32> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

} // namespace

double devicePixelsPerPoint() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

bool selectionsWithheldBySession() {
    return waylandSession() && !selectionInputAvailable();
}

bool selectionInputAvailable() {
    if (isWaylandSession()) {
        // The compositor's offer does not change during the session.
        static const bool offered = PrimarySelectionWatcher::offered();
        return offered;
    }
    return !waylandSession() && x11Connection() != nullptr;
}

bool selectionInputGivesText() {
    return isWaylandSession() && selectionInputAvailable();
}

struct SelectionInput::Private {
    // What the reading thread saw of one event, with where the pointer and
    // modifiers were when it arrived: read later on a busy main thread, the
    // press of a quick drag would be placed where the drag had got to.
    struct Seen {
        uint16_t type = 0; // raw XI event type, or 0 for the active window changing
        quint32 detail = 0;
        quint32 time = 0;
        QPoint root;
        uint16_t mask = 0;
        bool placed = false;
    };

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    std::unique_ptr<PrimarySelectionWatcher> primary; // Wayland
    Handler handler;
    std::function<void()> activated;
    quint64 modifiers = 0;
    // The run of left presses, for the click count.
    int clicks = 0;
    QPointF lastPress;
    quint32 lastPressTime = 0;
    std::unique_ptr<QObject> receiver; // on the main thread: what the reader posts to
    std::thread reader;
    int wake[2] = {-1, -1};

    ~Private() {
        if (reader.joinable()) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake[1], &stop, 1);
            reader.join();
        }
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
        receiver.reset();
        if (connection) xcb_disconnect(connection);
    }

    void startReading() {
        if (::pipe2(wake, O_CLOEXEC) != 0) return;
        receiver = std::make_unique<QObject>();
        reader = std::thread([this] { readLoop(); });
    }

    void readLoop() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (true) {
            std::vector<Seen> batch;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                if (std::optional<Seen> seen = take(event)) batch.push_back(*seen);
                std::free(event);
            }
            if (!batch.empty())
                QMetaObject::invokeMethod(
                    receiver.get(),
                    [this, batch = std::move(batch)] {
                        for (const Seen &seen : batch) handle(seen);
                    },
                    Qt::QueuedConnection);
            if (xcb_connection_has_error(connection)) return;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    // On the reading thread.
    std::optional<Seen> take(xcb_generic_event_t *event) {
        const uint8_t kind = event->response_type & 0x7f;
        Seen seen;
        if (kind == XCB_PROPERTY_NOTIFY) {
            if (reinterpret_cast<xcb_property_notify_event_t *>(event)->atom != activeWindow) return std::nullopt;
            return seen;
        }
        if (kind != XCB_GE_GENERIC) return std::nullopt;
        auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        seen.type = generic->event_type;
        switch (seen.type) {
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE:
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            // Key and button raw events share their layout up to the detail.
            auto *raw = reinterpret_cast<xcb_input_raw_button_press_event_t *>(generic);
            seen.detail = raw->detail;
            seen.time = raw->time;
            break;
        }
        default:
            return std::nullopt;
        }
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (reply) {
            seen.root = QPoint(reply->root_x, reply->root_y);
            seen.mask = reply->mask;
            seen.placed = true;
        }
        std::free(reply);
        return seen;
    }

    // On the main thread.
    void handle(const Seen &seen) {
        if (seen.type == 0) {
            if (activated) activated();
            return;
        }
        SelectionInputEvent e;
        const QPointF pointer = seen.placed ? QPointF(seen.root) / devicePixelsPerPoint() : pointerLocation();
        switch (seen.type) {
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE: {
            const bool press = seen.type == XCB_INPUT_RAW_KEY_PRESS;
            if (const quint64 modifier = modifierOfKey(seen.detail)) {
                // Held state from the server: the other key of a pair may still be down.
                const quint64 held = seen.placed ? modifiersOfState(seen.mask) : heldModifiers();
                modifiers = press ? (modifiers | modifier) : (held & ~modifier);
                e.type = SelectionInputEvent::Type::flagsChanged;
            } else {
                e.type = press ? SelectionInputEvent::Type::keyDown : SelectionInputEvent::Type::keyUp;
                const std::optional<quint16> mac = macKeyCodeForX11KeyCode(seen.detail);
                e.keyCode = mac.value_or(0xffff);
                if (mac) e.character = keyCharacter(*mac).toLower();
            }
            break;
        }
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            const bool press = seen.type == XCB_INPUT_RAW_BUTTON_PRESS;
            const quint32 button = seen.detail;
            e.pointer = pointer;
            if (button >= 4 && button <= 7) {
                if (!press) return;
                e.type = SelectionInputEvent::Type::scrollWheel;
            } else if (button == 1) {
                e.type = press ? SelectionInputEvent::Type::leftDown : SelectionInputEvent::Type::leftUp;
                if (press) {
                    const double slop = 4.0;
                    const quint32 interval = quint32(QGuiApplication::styleHints()->mouseDoubleClickInterval());
                    const bool again = clicks > 0 && seen.time - lastPressTime <= interval &&
                                       QLineF(lastPress, e.pointer).length() <= slop;
                    clicks = again ? clicks + 1 : 1;
                    lastPress = e.pointer;
                    lastPressTime = seen.time;
                }
                e.clickCount = clicks;
            } else if (button == 3) {
                if (!press) return;
                e.type = SelectionInputEvent::Type::rightDown;
            } else {
                return;
            }
            break;
        }
        default:
            return;
        }
        e.modifiers = modifiers;
        e.time = seen.time;
        if (handler) handler(e);
    }
};

SelectionInput::SelectionInput() : d(std::make_unique<Private>()) {}
SelectionInput::~SelectionInput() = default;

std::unique_ptr<SelectionInput> SelectionInput::install(Handler handler, std::function<void()> activated) {
    if (!selectionInputAvailable()) return nullptr;
    std::unique_ptr<SelectionInput> input(new SelectionInput());
    Private &p = *input->d;
    if (isWaylandSession()) {
        // No pointer, keys or active window reach us there; the selection's text does.
        p.handler = std::move(handler);
        Private *raw = &p;
        p.primary = PrimarySelectionWatcher::start([raw](const QString &text) {
            SelectionInputEvent e;
            e.type = SelectionInputEvent::Type::primarySelection;
            e.keyCode = 0xffff;
            e.text = text;
            if (raw->handler) raw->handler(e);
        });
        if (!p.primary) return nullptr;
        return input;
    }
    int screenNumber = 0;
    p.connection = xcb_connect(nullptr, &screenNumber);
    if (!p.connection || xcb_connection_has_error(p.connection)) return nullptr;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(p.connection, &xcb_input_id);
    if (!extension || !extension->present) return nullptr;
    xcb_input_xi_query_version_reply_t *version =
        xcb_input_xi_query_version_reply(p.connection, xcb_input_xi_query_version(p.connection, 2, 2), nullptr);
    const bool ok = version && version->major_version >= 2;
    std::free(version);
    if (!ok) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(p.connection));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.data) return nullptr;
    p.root = it.data->root;
    p.activeWindow = atom(p.connection, "_NET_ACTIVE_WINDOW");
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                  XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    xcb_input_xi_select_events(p.connection, p.root, 1, &mask.head);
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(p.connection, p.root, XCB_CW_EVENT_MASK, &rootMask);
    xcb_flush(p.connection);
    p.handler = std::move(handler);
    p.activated = std::move(activated);
    p.modifiers = heldModifiers();
    p.startReading();
    if (!p.reader.joinable()) return nullptr;
    return input;
}

std::optional<ActiveApplication> activeApplication() {
    xcb_connection_t *c = x11Connection();
    if (!c || waylandSession()) return std::nullopt;
    static const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const std::optional<quint32> window = cardinalProperty(c, x11RootWindow(), active, XCB_ATOM_WINDOW);
    if (!window || !*window) return std::nullopt;
    const std::optional<quint32> pid = cardinalProperty(c, *window, pidAtom, XCB_ATOM_CARDINAL);
    if (!pid || !*pid) return std::nullopt;
    ActiveApplication app;
    app.pid = *pid;
    app.window = *window;
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (reply && reply->format == 8) {
        // Two NUL-terminated strings: instance, then class.
        const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        const QList<QByteArray> parts = value.split('\0');
        const QByteArray className = parts.size() > 1 && !parts[1].isEmpty() ? parts[1] : parts.value(0);
        app.identifier = QString::fromLocal8Bit(className);
        app.name = app.identifier;
    }
    std::free(reply);
    return app;
}

namespace {
struct PointerState {
    QPointF location;
    uint16_t mask = 0;
};
std::optional<PointerState> queryPointer() {
    xcb_connection_t *c = x11Connection();
    if (!c || waylandSession()) return std::nullopt;
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, x11RootWindow()), nullptr);
    if (!reply) return std::nullopt;
    const double scale = devicePixelsPerPoint();
    PointerState state{QPointF(reply->root_x / scale, reply->root_y / scale), reply->mask};
    std::free(reply);
    return state;
}
} // namespace

QPointF pointerLocation() {
    const std::optional<PointerState> state = queryPointer();
    return state ? state->location : QPointF();
}

bool mouseButtonsDown() {
    const std::optional<PointerState> state = queryPointer();
    return state && (state->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
}

quint64 heldModifiers() {
    const std::optional<PointerState> state = queryPointer();
    return state ? modifiersOfState(state->mask) : 0;
}

bool selectionPlacesWithinWindows() {
    return isWaylandSession();
}

} // namespace tessaron::platform
