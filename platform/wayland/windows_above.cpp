#include "platform/wayland/windows_above.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>

#include <wayland-client.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace tessaron::platform {

namespace {

constexpr const char *kKeyboardProperty = "tessaron.aboveKeyboard";
// A popup of such a window (a menu) takes the keyboard while it is open.
constexpr int kPopupKeyboard = 100;
// Qt gives a window with this flag no shell surface of its own while this variable is set.
constexpr const char *kBypassVariable = "QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT";

struct LayerShell {
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    wl_display *wrapper = nullptr; // the display on our queue
    wl_registry *registry = nullptr;
    zwlr_layer_shell_v1 *shell = nullptr;
    quint32 version = 0;
};

LayerShell *g_shell = nullptr;
bool g_prepared = false;
class LayerSurface;
QList<LayerSurface *> g_surfaces; // every window's, while it lives
bool g_offered = false;

// Whether the session's compositor offers the layer shell, asked on a connection of our own.
bool layerShellOffered() {
    wl_display *display = wl_display_connect(nullptr);
    if (!display) return false;
    LayerShell probe;
    wl_registry *registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
                static_cast<LayerShell *>(data)->version = 1;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, &probe);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && probe.version > 0;
}

void *nativeResource(const char *name, QWindow *window) {
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForWindow(name, window) : nullptr;
}

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *s = static_cast<LayerShell *>(data);
        if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) != 0 || s->shell) return;
        s->version = std::min(version, 4u);
        s->shell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, s->version));
    },
    [](void *, wl_registry *, uint32_t) {},
};

// Qt's connection, with a queue of our own so that Qt's events stay Qt's.
LayerShell *connectShell() {
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native) return nullptr;
    auto *display = static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"));
    if (!display) return nullptr;
    auto *s = new LayerShell;
    s->display = display;
    s->queue = wl_display_create_queue(display);
    s->wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(s->wrapper), s->queue);
    s->registry = wl_display_get_registry(s->wrapper);
    wl_registry_add_listener(s->registry, &registryListener, s);
    if (wl_display_roundtrip_queue(display, s->queue) < 0 || !s->shell) {
        if (s->shell) zwlr_layer_shell_v1_destroy(s->shell);
        wl_registry_destroy(s->registry);
        wl_proxy_wrapper_destroy(s->wrapper);
        wl_event_queue_destroy(s->queue);
        delete s;
        return nullptr;
    }
    return s;
}

// One showing of a window as a layer surface: made at the window's first
// exposure, after Qt has made its surface and before anything is drawn on
// it; gone with that surface.
class LayerSurface : public QObject {
    Q_OBJECT
  public:
    LayerSurface(QWindow *window, int keyboard) : QObject(window), window_(window), keyboard_(keyboard) {
        g_surfaces.append(this);
        window->installEventFilter(this);
        // The compositor's later answers (a closed surface, a new size's configure) wait on our queue.
        answers_.setInterval(250);
        connect(&answers_, &QTimer::timeout, this, [] {
            if (g_shell) wl_display_dispatch_queue_pending(g_shell->display, g_shell->queue);
        });
        leaving_.setSingleShot(true);
        leaving_.setInterval(150);
        connect(&leaving_, &QTimer::timeout, this, [this] { dropKeyboard(); });
    }

    // From now on, and for the next showing (a window that now takes typing, say).
    void setKeyboard(int keyboard) { keyboard_ = keyboard; }
    bool holdsKeyboard() const { return layer_ && interactivity_ != ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE; }
    bool holdsForAWait() const { return keyboard_ == int(AboveKeyboard::holds); }
    ~LayerSurface() override {
        g_surfaces.removeOne(this);
        release();
    }

    // A window that takes the keyboard when clicked gives it back: the
    // compositor hands it to the window that had it before.
    void dropKeyboard() {
        leaving_.stop();
        setInteractivity(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    }

  public slots:
    void surfaceCreated() {
        release();
        if (!window_) return;
        auto *surface = static_cast<wl_surface *>(nativeResource("surface", window_));
        if (!surface || !g_shell) return;
        QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (QScreen *at = QGuiApplication::screenAt(window_->geometry().center())) screen = at;
        screen_ = screen;
        auto *output = screen
                           ? static_cast<wl_output *>(
                                 QGuiApplication::platformNativeInterface()->nativeResourceForScreen("output", screen))
                           : nullptr;
        // Menus and tips of such a window above it.
        const bool popup = keyboard_ == kPopupKeyboard || window_->type() == Qt::ToolTip;
        layer_ = zwlr_layer_shell_v1_get_layer_surface(
            g_shell->shell, surface, output, popup ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_TOP,
            "tessaron");
        static const zwlr_layer_surface_v1_listener listener = {
            [](void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t, uint32_t) {
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                static_cast<LayerSurface *>(data)->configured_ = true;
            },
            [](void *data, zwlr_layer_surface_v1 *) {
                // The compositor let the surface go (its output went away): so does the window.
                QPointer<QWindow> window = static_cast<LayerSurface *>(data)->window_.data();
                QTimer::singleShot(0, window, [window] {
                    if (window) window->hide();
                });
            },
        };
        zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
        answers_.start();
        zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        // Placed at the asked place, whatever panels keep for themselves.
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
        // Even a window that takes the keyboard when clicked starts without it: a
        // compositor that grants one on demand keeps it there once given (sway
        // does), and typing meant for the window the user works in is lost.
        // A popup holds it while open; so does a window made to hold it.
        interactivity_ = keyboard_ == kPopupKeyboard || keyboard_ == int(AboveKeyboard::holds)
                             ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                             : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, interactivity_);
        place(surface);
        // The first picture may be attached only once the compositor answered.
        for (int i = 0; i < 3 && !configured_; ++i)
            if (wl_display_roundtrip_queue(g_shell->display, g_shell->queue) < 0) break;
    }

    void release() {
        answers_.stop();
        leaving_.stop();
        if (layer_) zwlr_layer_surface_v1_destroy(layer_);
        layer_ = nullptr;
        configured_ = false;
    }

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Expose && !layer_ && window_ && window_->isVisible()) surfaceCreated();
        // Clicked, it takes the keyboard at once (Esc, Ctrl+C, its keys); the
        // pointer gone from it, it gives the keyboard back. A surface being
        // dragged lags behind the pointer, which leaves and enters it again:
        // only a pointer that stays away counts.
        if (keyboard_ == int(AboveKeyboard::onClick) && layer_) {
            if (event->type() == QEvent::MouseButtonPress) {
                leaving_.stop();
                setInteractivity(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
            } else if (event->type() == QEvent::Enter) {
                leaving_.stop();
            } else if (event->type() == QEvent::Leave &&
                       interactivity_ != ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE) {
                leaving_.start();
            }
        }
        // A compositor may hold a surface in place while a button is down on it (sway does):
        // the place a drag ended at is asked for again once the button is up.
        if (event->type() == QEvent::MouseButtonRelease && layer_) {
            QPointer<LayerSurface> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self || !self->layer_ || !self->window_) return;
                if (auto *surface = static_cast<wl_surface *>(nativeResource("surface", self->window_))) {
                    self->placeOrMove(surface);
                    wl_display_flush(g_shell->display);
                }
            });
        }
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && layer_) {
            if (auto *surface = static_cast<wl_surface *>(nativeResource("surface", window_))) {
                placeOrMove(surface);
                wl_display_flush(g_shell->display);
            }
        }
        return false;
    }

  private:
    void setInteractivity(quint32 interactivity) {
        if (!layer_ || interactivity == interactivity_ || !window_) return;
        auto *surface = static_cast<wl_surface *>(nativeResource("surface", window_));
        if (!surface) return;
        interactivity_ = interactivity;
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, interactivity);
        wl_surface_commit(surface);
        wl_display_flush(g_shell->display);
    }

    // A layer surface stays on the output it was made for: a window whose
    // middle went onto another output gets a new one there, whole, once no
    // button holds it (a drag keeps the pointer with the surface it began
    // on until the button is let go; until then it is cut at the edge).
    void placeOrMove(wl_surface *surface) {
        QScreen *now = QGuiApplication::screenAt(window_->geometry().center());
        if (!now || now == screen_ || QGuiApplication::mouseButtons() != Qt::NoButton) {
            place(surface);
            return;
        }
        const quint32 interactivity = interactivity_;
        release();
        // Unmapped first: a new role object takes a surface without a picture.
        wl_surface_attach(surface, nullptr, 0, 0);
        wl_surface_commit(surface);
        surfaceCreated();
        if (interactivity != interactivity_) setInteractivity(interactivity);
        // Its picture again, on the new surface.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == window_) widget->update();
    }

    void place(wl_surface *surface) {
        const QRect g = window_->geometry();
        const QPoint origin = screen_ ? screen_->geometry().topLeft() : QPoint();
        zwlr_layer_surface_v1_set_size(layer_, quint32(std::max(1, g.width())), quint32(std::max(1, g.height())));
        zwlr_layer_surface_v1_set_margin(layer_, g.y() - origin.y(), 0, 0, g.x() - origin.x());
        wl_surface_commit(surface);
        // Let the compositor's answers reach us: their acks keep later pictures in order.
        wl_display_dispatch_queue_pending(g_shell->display, g_shell->queue);
    }

    QPointer<QWindow> window_;
    QPointer<QScreen> screen_;
    int keyboard_; // an AboveKeyboard, or kPopupKeyboard
    zwlr_layer_surface_v1 *layer_ = nullptr;
    QTimer answers_;
    QTimer leaving_; // the pointer gone from a window that has the keyboard
    bool configured_ = false;
    quint32 interactivity_ = ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE;
};

// Before each showing of a window: one that asked to be kept above gets the
// flag that keeps Qt's shell surface off it and its layer surface once Qt has
// made its surface; any other window loses that flag, so that it keeps a
// shell surface as before.
class ShowWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() != QEvent::Show || !object->isWindowType()) return false;
        auto *window = static_cast<QWindow *>(object);
        QVariant wanted = window->property(kKeyboardProperty);
        // A menu or a tip of such a window: Qt would make it a window of the compositor's own.
        if (!wanted.isValid() && (window->type() == Qt::Popup || window->type() == Qt::ToolTip))
            for (QWindow *parent = window->transientParent(); parent; parent = parent->transientParent())
                if (parent->property(kKeyboardProperty).isValid()) {
                    wanted = window->type() == Qt::Popup ? kPopupKeyboard : int(AboveKeyboard::none);
                    break;
                }
        if (!wanted.isValid()) {
            if (window->flags() & Qt::BypassWindowManagerHint)
                window->setFlags(window->flags() & ~Qt::BypassWindowManagerHint);
            // A dialog (a save dialog a pin opened) gets the keyboard that a
            // clicked window holds; one held for a wait stays held (its
            // panel may be such a dialog).
            if (window->type() == Qt::Dialog)
                for (LayerSurface *layer : std::as_const(g_surfaces))
                    if (!layer->holdsForAWait()) layer->dropKeyboard();
            return false;
        }
        if (!(window->flags() & Qt::BypassWindowManagerHint))
            window->setFlags(window->flags() | Qt::BypassWindowManagerHint);
        auto *layer = window->findChild<LayerSurface *>(QString(), Qt::FindDirectChildrenOnly);
        if (!layer)
            layer = new LayerSurface(window, wanted.toInt());
        else
            layer->setKeyboard(wanted.toInt());
        // The platform window is Qt's QObject: its signal comes before it drops its surface.
        if (auto *platformWindow = dynamic_cast<QObject *>(window->handle()))
            QObject::connect(platformWindow, SIGNAL(wlSurfaceDestroyed()), layer, SLOT(release()),
                             Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        return false;
    }
};

} // namespace

void prepareWindowsAbove() {
    if (g_prepared) return;
    g_prepared = true;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !layerShellOffered()) return;
    g_offered = true;
    qputenv(kBypassVariable, "1");
    // Qt moves every top-level window to its screen's corner unless told not to
    // (read as Qt starts): a layer surface goes where its window says.
    qputenv("QT_WAYLAND_DISABLE_FIXED_POSITIONS", "1");
}

void startWindowsAbove() {
    if (g_shell || !g_offered || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    g_shell = connectShell();
    if (g_shell) qApp->installEventFilter(new ShowWatcher(qApp));
}

bool layerShellStarted() {
    return g_shell != nullptr;
}

bool keepAbove(QWidget *window, AboveKeyboard keyboard) {
    if (!window || !g_shell) return false;
    window->winId(); // makes the window handle, which carries the wish
    if (QWindow *handle = window->windowHandle()) {
        handle->setProperty(kKeyboardProperty, int(keyboard));
        return true;
    }
    return false;
}

bool keepsAbove(const QWidget *window) {
    const QWindow *handle = window && g_shell ? window->windowHandle() : nullptr;
    return handle && handle->property(kKeyboardProperty).isValid();
}

bool setAboveKeyboard(QWidget *window, AboveKeyboard keyboard) {
    QWindow *handle = window && g_shell ? window->windowHandle() : nullptr;
    if (!handle || !handle->property(kKeyboardProperty).isValid()) return false;
    handle->setProperty(kKeyboardProperty, int(keyboard));
    auto *layer = handle->findChild<LayerSurface *>(QString(), Qt::FindDirectChildrenOnly);
    if (!layer) return false;
    layer->setKeyboard(int(keyboard));
    if (keyboard != AboveKeyboard::none) return false;
    const bool held = layer->holdsKeyboard();
    layer->dropKeyboard();
    return held;
}

void setInputArea(QWidget *window, const QRect &area) {
    if (!window) return;
    window->winId();
    QWindow *handle = window->windowHandle();
    if (!handle) return;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Qt's Wayland window takes its mask as the surface's input region only.
        handle->setMask(area.isEmpty() ? QRegion() : QRegion(area));
        return;
    }
    // Qt's own mask is the bounding shape, which would cut away what is drawn
    // outside the area: the input shape is set on Qt's connection instead.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return;
    const auto id = xcb_window_t(window->winId());
    if (area.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
    } else {
        const xcb_rectangle_t r{qint16(area.x()), qint16(area.y()), quint16(area.width()), quint16(area.height())};
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 1, &r);
    }
    xcb_flush(c);
}

} // namespace tessaron::platform

#include "windows_above.moc"
