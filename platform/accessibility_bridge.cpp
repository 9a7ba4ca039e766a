// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <atspi/atspi.h>

#include "platform/accessibility_bridge.h"
#include "platform/wayland/compositor_windows.h"

#include "core/on_demand_libraries.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessaron::platform {

namespace {

// One owned GObject reference.
template <typename T> class Ref {
  public:
    Ref() = default;
    explicit Ref(T *object) : p_(object) {}
    Ref(const Ref &other) : p_(other.p_) {
        if (p_) g_object_ref(p_);
    }
    Ref &operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) g_object_unref(p_);
    }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T *p_ = nullptr;
};
using Element = Ref<AtspiAccessible>;

QString takeString(gchar *text) {
    QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

// The budget of one read: every request first checks it and is given at most
// 0.25 s of what remains.
class Budget {
  public:
    explicit Budget(double seconds) : seconds_(seconds) { clock_.start(); }
    double remaining() const { return seconds_ - double(clock_.nsecsElapsed()) / 1e9; }
    bool spent() const { return remaining() <= 0; }
    // False when the request must not be made.
    bool arm() const {
        const double left = remaining();
        if (left <= 0) return false;
        const int ms = std::max(1, int(std::min(left, 0.25) * 1000));
        atspi_set_timeout(ms, ms);
        return true;
    }

  private:
    QElapsedTimer clock_;
    double seconds_;
};

struct Failed {};

// A request that fails (error or budget) throws Failed.
template <typename F> auto guarded(const Budget &budget, F &&request) {
    if (!budget.arm()) throw Failed{};
    GError *error = nullptr;
    auto value = request(&error);
    if (error) {
        g_error_free(error);
        throw Failed{};
    }
    return value;
}

} // namespace

struct AccessibilityBridge::Private {
    QThread thread;
    QObject *worker = nullptr; // lives on `thread`
    // Bridge thread only.
    bool initialised = false;
    bool usable = false;
    AtspiEventListener *listener = nullptr;
    Element focused;
    std::optional<qint64> watched;
    QTimer *pump = nullptr;
    // Any thread.
    std::mutex mutex;
    std::function<void()> changed;
    std::atomic<qint64> watchedPid{0};

    bool ensure() {
        if (initialised) return usable;
        initialised = true;
        // Loaded with the first read; without it (a partial upgrade) nothing
        // is read, as when the desktop's accessibility is off.
        if (OnDemand::accessibility()) return false;
        GMainContext *context = g_main_context_get_thread_default();
        if (!context) {
            // Without GLib's event loop under Qt, this thread turns its own context.
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
            pump = new QTimer(worker);
            QObject::connect(pump, &QTimer::timeout, worker, [context] {
                while (g_main_context_iteration(context, FALSE)) {
                }
            });
            pump->start(20);
        }
        if (atspi_init() > 1) return false;
        atspi_set_main_context(context);
        listener = atspi_event_listener_new(&Private::onEvent, this, nullptr);
        GError *error = nullptr;
        for (const char *type : {"object:state-changed:focused", "object:text-selection-changed"}) {
            atspi_event_listener_register(listener, type, &error);
            if (error) g_clear_error(&error);
        }
        usable = true;
        return true;
    }

    static void onEvent(AtspiEvent *event, void *data) {
        auto *self = static_cast<Private *>(data);
        self->handle(event);
        g_boxed_free(atspi_event_get_type(), event);
    }

    void handle(AtspiEvent *event) {
        if (!event->source) return;
        const bool focus = std::strcmp(event->type, "object:state-changed:focused") == 0;
        if (focus && event->detail1 == 0) return; // focus leaving an element: the next gain follows
        if (focus) focused = Element(static_cast<AtspiAccessible *>(g_object_ref(event->source)));
        GError *error = nullptr;
        const qint64 pid = atspi_accessible_get_process_id(event->source, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        const qint64 target = watchedPid.load();
        if (!target || pid != target) return;
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            callback = changed;
        }
        if (callback) QMetaObject::invokeMethod(QCoreApplication::instance(), callback, Qt::QueuedConnection);
    }

    Element application(qint64 pid, const Budget &budget) {
        Element desktop(guarded(budget, [](GError **) { return atspi_get_desktop(0); }));
        if (!desktop) return {};
        const int count =
            guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(desktop.get(), e); });
        for (int i = 0; i < count; ++i) {
            Element app(
                guarded(budget, [&](GError **e) { return atspi_accessible_get_child_at_index(desktop.get(), i, e); }));
            if (!app) continue;
            GError *error = nullptr;
            const qint64 appPid = atspi_accessible_get_process_id(app.get(), &error);
            if (error) {
                g_error_free(error);
                continue;
            }
            if (appPid == pid) return app;
        }
        return {};
    }

    std::optional<std::pair<qint64, QString>> active(double seconds) {
        if (!ensure()) return std::nullopt;
        const Budget budget(seconds);
        try {
            Element desktop(guarded(budget, [](GError **) { return atspi_get_desktop(0); }));
            if (!desktop) return std::nullopt;
            const int count =
                guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(desktop.get(), e); });
            for (int i = 0; i < count; ++i) {
                try {
                    Element app(guarded(
                        budget, [&](GError **e) { return atspi_accessible_get_child_at_index(desktop.get(), i, e); }));
                    if (!app) continue;
                    const int windows =
                        guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(app.get(), e); });
                    for (int w = 0; w < std::min(windows, 64); ++w) {
                        Element window(guarded(
                            budget, [&](GError **e) { return atspi_accessible_get_child_at_index(app.get(), w, e); }));
                        if (!window || !budget.arm() || !hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
                        const qint64 pid =
                            guarded(budget, [&](GError **e) { return atspi_accessible_get_process_id(app.get(), e); });
                        const QString name = takeString(
                            guarded(budget, [&](GError **e) { return atspi_accessible_get_name(app.get(), e); }));
                        return std::pair<qint64, QString>(pid, name);
                    }
                } catch (const Failed &) {
                    // One application that does not answer leaves the others.
                    if (budget.spent()) throw;
                }
            }
        } catch (const Failed &) {
            // Out of time: the compositor may still say.
        }
        // No window says it is active (its state told late, or applications
        // too slow to answer on a loaded machine): the application of the
        // window the compositor has focused, where it says which.
        const std::optional<qint64> focused = focusedCompositorProcess();
        if (!focused) return std::nullopt;
        const Budget naming(seconds);
        try {
            if (const Element app = application(*focused, naming))
                return std::pair<qint64, QString>(*focused, takeString(guarded(naming, [&](GError **e) {
                    return atspi_accessible_get_name(app.get(), e);
                })));
        } catch (const Failed &) {
            // Not named in time: no application to ask.
        }
        return std::nullopt;
    }

    static bool hasState(AtspiAccessible *element, AtspiStateType state) {
        AtspiStateSet *set = atspi_accessible_get_state_set(element);
        const bool has = set && atspi_state_set_contains(set, state);
        if (set) g_object_unref(set);
        return has;
    }

    // The focused element: the last one that announced focus when it belongs
    // to this application and still has it; otherwise a bounded search of the
    // application's active window.
    Element focusedElement(const Element &app, qint64 pid, const Budget &budget) {
        if (focused) {
            GError *error = nullptr;
            const qint64 owner = atspi_accessible_get_process_id(focused.get(), &error);
            if (!error && owner == pid && budget.arm() && hasState(focused.get(), ATSPI_STATE_FOCUSED)) return focused;
            if (error) g_error_free(error);
        }
        std::vector<Element> stack;
        const int windows = guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(app.get(), e); });
        for (int i = windows - 1; i >= 0; --i) {
            Element window(
                guarded(budget, [&](GError **e) { return atspi_accessible_get_child_at_index(app.get(), i, e); }));
            if (window && budget.arm() && hasState(window.get(), ATSPI_STATE_ACTIVE)) stack.push_back(window);
        }
        int visited = 0;
        while (!stack.empty() && visited < 2000) {
            Element current = stack.back();
            stack.pop_back();
            ++visited;
            if (!budget.arm()) throw Failed{};
            if (hasState(current.get(), ATSPI_STATE_FOCUSED)) return current;
            const int children =
                guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(current.get(), e); });
            for (int i = std::min(children, 500) - 1; i >= 0; --i) {
                Element child(guarded(
                    budget, [&](GError **e) { return atspi_accessible_get_child_at_index(current.get(), i, e); }));
                if (child) stack.push_back(child);
            }
        }
        return {};
    }

    // The deepest element of the application under a screen point.
    Element elementAt(const Element &app, QPointF point, const Budget &budget) {
        const int x = int(point.x()), y = int(point.y());
        const int windows = guarded(budget, [&](GError **e) { return atspi_accessible_get_child_count(app.get(), e); });
        for (int i = 0; i < windows; ++i) {
            Element window(
                guarded(budget, [&](GError **e) { return atspi_accessible_get_child_at_index(app.get(), i, e); }));
            if (!window) continue;
            AtspiComponent *component = atspi_accessible_get_component_iface(window.get());
            if (!component) continue;
            const bool inside = guarded(budget, [&](GError **e) {
                return atspi_component_contains(component, x, y, ATSPI_COORD_TYPE_SCREEN, e);
            });
            g_object_unref(component);
            if (!inside) continue;
            Element current = window;
            for (int depth = 0; depth < 32; ++depth) {
                AtspiComponent *c = atspi_accessible_get_component_iface(current.get());
                if (!c) break;
                Element child(guarded(budget, [&](GError **e) {
                    return atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, e);
                }));
                g_object_unref(c);
                if (!child || child.get() == current.get()) break;
                current = child;
            }
            return current;
        }
        return {};
    }

    struct Found {
        Element element;
        QString text;
        int start = 0, end = 0;
        Element window;
    };

    // The nearest element of the chain above `candidate` with an acceptable
    // selection. Throws Failed when the whole read must end (budget, password field).
    std::optional<Found> search(const Element &candidate, std::vector<Element> &tried, const Budget &budget,
                                const std::function<bool(const QString &)> &accept) {
        std::vector<Element> chain;
        Element current = candidate;
        Element window;
        while (current) {
            if (chain.size() >= 32) return std::nullopt;
            if (std::any_of(chain.begin(), chain.end(), [&](const Element &e) { return e.get() == current.get(); }))
                return std::nullopt;
            const AtspiRole role =
                guarded(budget, [&](GError **e) { return atspi_accessible_get_role(current.get(), e); });
            if (role == ATSPI_ROLE_PASSWORD_TEXT) throw Failed{}; // never read around a password field
            if (role == ATSPI_ROLE_APPLICATION) break;
            chain.push_back(current);
            window = current;
            Element parent(guarded(budget, [&](GError **e) { return atspi_accessible_get_parent(current.get(), e); }));
            current = parent;
        }
        if (budget.spent()) throw Failed{};
        for (const Element &element : chain) {
            if (std::any_of(tried.begin(), tried.end(), [&](const Element &e) { return e.get() == element.get(); }))
                continue;
            if (budget.spent()) throw Failed{};
            tried.push_back(element);
            AtspiText *text = atspi_accessible_get_text_iface(element.get());
            if (!text) continue;
            Ref<AtspiText> owned(text);
            try {
                const int selections =
                    guarded(budget, [&](GError **e) { return atspi_text_get_n_selections(text, e); });
                if (selections <= 0) continue;
                AtspiRange *range = guarded(budget, [&](GError **e) { return atspi_text_get_selection(text, 0, e); });
                if (!range) continue;
                const int start = range->start_offset, end = range->end_offset;
                g_free(range);
                if (end <= start) continue;
                const QString value =
                    takeString(guarded(budget, [&](GError **e) { return atspi_text_get_text(text, start, end, e); }));
                if (accept(value)) return Found{element, value, start, end, window};
            } catch (const Failed &) {
                if (budget.spent()) throw;
            }
        }
        return std::nullopt;
    }

    std::optional<AccessibleSelection> read(qint64 pid, QPointF point, double seconds,
                                            const std::function<bool(const QString &)> &accept, bool *reachable) {
        if (reachable) *reachable = false;
        if (!ensure()) return std::nullopt;
        const Budget budget(seconds);
        try {
            const Element app = application(pid, budget);
            if (!app) return std::nullopt;
            if (reachable) *reachable = true;
            std::vector<Element> candidates;
            if (Element focus = focusedElement(app, pid, budget)) candidates.push_back(focus);
            try {
                if (Element under = elementAt(app, point, budget)) candidates.push_back(under);
            } catch (const Failed &) {
                if (budget.spent()) throw;
            }
            std::vector<Element> tried;
            for (const Element &candidate : candidates) {
                std::optional<Found> found = search(candidate, tried, budget, accept);
                if (!found) continue;
                AccessibleSelection result;
                result.text = found->text;
                try {
                    AtspiText *text = atspi_accessible_get_text_iface(found->element.get());
                    if (text) {
                        Ref<AtspiText> owned(text);
                        AtspiRect *rect = guarded(budget, [&](GError **e) {
                            return atspi_text_get_range_extents(text, found->start, found->end, ATSPI_COORD_TYPE_SCREEN,
                                                                e);
                        });
                        if (rect && rect->width > 0 && rect->height > 0)
                            result.bounds = QRectF(rect->x, rect->y, rect->width, rect->height);
                        g_free(rect);
                    }
                } catch (const Failed &) {
                }
                // GTK 4 tells no range's extents, yet each character's: the
                // first and the last span the selection's lines between them.
                // It tells them only relative to its window (it has no place
                // on a Wayland screen), which the caller places.
                if (!result.bounds) {
                    for (const AtspiCoordType space : {ATSPI_COORD_TYPE_SCREEN, ATSPI_COORD_TYPE_WINDOW}) {
                        try {
                            AtspiText *text = atspi_accessible_get_text_iface(found->element.get());
                            if (!text) break;
                            Ref<AtspiText> owned(text);
                            QRectF spanned;
                            for (const int offset : {found->start, found->end - 1}) {
                                AtspiRect *rect = guarded(budget, [&](GError **e) {
                                    return atspi_text_get_character_extents(text, offset, space, e);
                                });
                                if (rect && rect->width > 0 && rect->height > 0)
                                    spanned |= QRectF(rect->x, rect->y, rect->width, rect->height);
                                g_free(rect);
                            }
                            if (!spanned.isEmpty()) {
                                result.bounds = spanned;
                                result.boundsInWindow = space == ATSPI_COORD_TYPE_WINDOW;
                                break;
                            }
                        } catch (const Failed &) {
                            if (budget.spent()) break;
                        }
                    }
                }
                try {
                    if (found->window)
                        result.windowTitle = takeString(guarded(
                            budget, [&](GError **e) { return atspi_accessible_get_name(found->window.get(), e); }));
                } catch (const Failed &) {
                }
                return result;
            }
        } catch (const Failed &) {
        }
        return std::nullopt;
    }
};

AccessibilityBridge::AccessibilityBridge() : d(std::make_unique<Private>()) {
    d->thread.setObjectName(QStringLiteral("tovik.selection.read"));
    d->worker = new QObject();
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.start(QThread::HighPriority);
}

AccessibilityBridge::~AccessibilityBridge() {
    d->thread.quit();
    d->thread.wait();
}

void AccessibilityBridge::post(std::function<void()> work) {
    QMetaObject::invokeMethod(d->worker, std::move(work), Qt::QueuedConnection);
}

std::optional<AccessibleSelection>
AccessibilityBridge::readSelection(qint64 pid, QPointF point, double budgetSeconds,
                                   const std::function<bool(const QString &)> &accept, bool *reachable) {
    return d->read(pid, point, budgetSeconds, accept, reachable);
}

std::optional<std::pair<qint64, QString>> AccessibilityBridge::activeApplication(double budgetSeconds) {
    return d->active(budgetSeconds);
}

void AccessibilityBridge::watch(std::optional<qint64> pid) {
    d->watchedPid.store(pid.value_or(0));
    if (!pid) return;
    Private *p = d.get();
    // Starting the listeners makes the applications announce their changes.
    post([p] { p->ensure(); });
}

void AccessibilityBridge::setChanged(std::function<void()> changed) {
    std::lock_guard lock(d->mutex);
    d->changed = std::move(changed);
}

// ---- PRIMARY ---------------------------------------------------------------

namespace {
xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The process of the client that created the window (X-Resource), 0 when unknown.
qint64 clientPid(xcb_connection_t *c, xcb_window_t window) {
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_res_id);
    if (!extension || !extension->present) return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t *reply =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    qint64 pid = 0;
    if (reply) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1)
                pid = *xcb_res_client_id_value_value(it.data);
        }
    }
    std::free(reply);
    return pid;
}
} // namespace

std::optional<QString> primarySelectionOf(qint64 pid, int timeoutMs) {
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return std::nullopt;
    }
    std::optional<QString> result;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    const xcb_atom_t property = internAtom(c, "TESSARON_SELECTION");
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
    const xcb_window_t ownerWindow = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    if (it.data && ownerWindow != XCB_NONE && clientPid(c, ownerWindow) == pid) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          it.data->root_visual, 0, nullptr);
        xcb_convert_selection(c, window, XCB_ATOM_PRIMARY, utf8, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        QElapsedTimer clock;
        clock.start();
        bool answered = false, converted = false;
        while (!answered && clock.elapsed() < timeoutMs) {
            xcb_generic_event_t *event = xcb_poll_for_event(c);
            if (!event) {
                if (xcb_connection_has_error(c)) break;
                QThread::msleep(5);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                answered = true;
                converted = reinterpret_cast<xcb_selection_notify_event_t *>(event)->property != XCB_NONE;
            }
            std::free(event);
        }
        if (converted) {
            // Texts beyond the longest accepted one are refused by the caller anyway.
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
            if (reply && reply->format == 8 && reply->type != XCB_NONE)
                result = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                           xcb_get_property_value_length(reply));
            std::free(reply);
        }
        xcb_destroy_window(c, window);
    }
    xcb_disconnect(c);
    return result;
}

} // namespace tessaron::platform
