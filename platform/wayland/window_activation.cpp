#include "platform/wayland/window_activation.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <cstring>
#include <string>

namespace tessaron::platform {

namespace {

struct Activation {
    xdg_activation_v1 *manager = nullptr;
};

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
        auto *a = static_cast<Activation *>(data);
        if (std::strcmp(interface, xdg_activation_v1_interface.name) != 0 || a->manager) return;
        a->manager =
            static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    },
    [](void *, wl_registry *, uint32_t) {},
};

const xdg_activation_token_v1_listener tokenListener = {
    [](void *data, xdg_activation_token_v1 *, const char *token) {
        *static_cast<std::string *>(data) = token ? token : "";
    },
};

} // namespace

bool requestActivation(QWidget *window) {
    if (!window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    QWindow *handle = window->windowHandle();
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!handle || !native) return false;
    auto *display = static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"));
    auto *surface = static_cast<wl_surface *>(native->nativeResourceForWindow("surface", handle));
    if (!display || !surface) return false;
    // Qt's connection, on a queue of our own: Qt's events stay Qt's, and the
    // surface to activate is one of this connection's.
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    Activation activation;
    wl_registry_add_listener(registry, &registryListener, &activation);
    bool asked = false;
    if (wl_display_roundtrip_queue(display, queue) >= 0 && activation.manager) {
        std::string token;
        xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation.manager);
        xdg_activation_token_v1_add_listener(request, &tokenListener, &token);
        // No seat or serial: no input of ours led here, and the compositor
        // weighs the request knowing so.
        xdg_activation_token_v1_commit(request);
        for (int i = 0; i < 4 && token.empty(); ++i)
            if (wl_display_roundtrip_queue(display, queue) < 0) break;
        xdg_activation_token_v1_destroy(request);
        if (!token.empty()) {
            xdg_activation_v1_activate(activation.manager, token.c_str(), surface);
            asked = wl_display_flush(display) >= 0;
        }
        xdg_activation_v1_destroy(activation.manager);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return asked;
}

void waitForCompositor() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display) return;
    // On a queue of our own, so that none of Qt's events is handled here;
    // what Qt has yet to send goes first.
    wl_event_queue *queue = wl_display_create_queue(display);
    wl_display_roundtrip_queue(display, queue);
    wl_event_queue_destroy(queue);
}

} // namespace tessaron::platform
