// A Wayland window of a test's own that asks the compositor for an
// activation token (xdg_activation_v1), as a launcher the user clicked does
// before it starts a program: once a pointer button was pressed on it, it
// asks with that press's serial and prints the token on a line of its own.
// It stays until ended.
#define _GNU_SOURCE
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { kWidth = 240, kHeight = 160 };

struct client {
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct wl_seat *seat;
    struct xdg_wm_base *shell;
    struct xdg_activation_v1 *activation;
    struct wl_surface *surface;
    struct wl_buffer *buffer;
    int configured;
    int asked;
};

static void ping(void *data, struct xdg_wm_base *shell, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(shell, serial);
}
static const struct xdg_wm_base_listener shell_listener = {ping};

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    struct client *c = data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0)
        c->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1); // the pointer events below, no more
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        c->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(c->shell, &shell_listener, c);
    } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        c->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void token_done(void *data, struct xdg_activation_token_v1 *token, const char *value) {
    (void)data;
    printf("%s\n", value);
    fflush(stdout);
    xdg_activation_token_v1_destroy(token);
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

static void pointer_enter(void *d, struct wl_pointer *p, uint32_t s, struct wl_surface *w, wl_fixed_t x, wl_fixed_t y) {
    (void)d, (void)p, (void)s, (void)w, (void)x, (void)y;
}
static void pointer_leave(void *d, struct wl_pointer *p, uint32_t s, struct wl_surface *w) {
    (void)d, (void)p, (void)s, (void)w;
}
static void pointer_motion(void *d, struct wl_pointer *p, uint32_t t, wl_fixed_t x, wl_fixed_t y) {
    (void)d, (void)p, (void)t, (void)x, (void)y;
}
static void pointer_button(void *data, struct wl_pointer *pointer, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
    struct client *c = data;
    (void)pointer, (void)time, (void)button;
    if (state != WL_POINTER_BUTTON_STATE_PRESSED || !c->activation || c->asked) return;
    c->asked = 1;
    struct xdg_activation_token_v1 *token = xdg_activation_v1_get_activation_token(c->activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, c);
    xdg_activation_token_v1_set_serial(token, serial, c->seat);
    xdg_activation_token_v1_set_surface(token, c->surface);
    xdg_activation_token_v1_commit(token);
}
static void pointer_axis(void *d, struct wl_pointer *p, uint32_t t, uint32_t a, wl_fixed_t v) {
    (void)d, (void)p, (void)t, (void)a, (void)v;
}
static const struct wl_pointer_listener pointer_listener = {pointer_enter, pointer_leave, pointer_motion,
                                                            pointer_button, pointer_axis};

static void configure(void *data, struct xdg_surface *surface, uint32_t serial) {
    struct client *c = data;
    xdg_surface_ack_configure(surface, serial);
    if (c->configured) return;
    c->configured = 1;
    wl_surface_attach(c->surface, c->buffer, 0, 0);
    wl_surface_commit(c->surface);
}
static const struct xdg_surface_listener surface_listener = {configure};

static struct wl_buffer *grey_buffer(struct wl_shm *shm) {
    const int stride = kWidth * 4, size = stride * kHeight;
    const int fd = memfd_create("token-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
    uint32_t *pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return NULL;
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xff808080;
    munmap(pixels, (size_t)size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

int main(void) {
    struct client c = {0};
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) return 1;
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &c);
    wl_display_roundtrip(display);
    if (!c.compositor || !c.shm || !c.seat || !c.shell) return 1;
    if (!c.activation) {
        fprintf(stderr, "no xdg_activation_v1\n");
        return 2;
    }
    wl_pointer_add_listener(wl_seat_get_pointer(c.seat), &pointer_listener, &c);
    c.buffer = grey_buffer(c.shm);
    if (!c.buffer) return 1;
    c.surface = wl_compositor_create_surface(c.compositor);
    struct xdg_surface *surface = xdg_wm_base_get_xdg_surface(c.shell, c.surface);
    xdg_surface_add_listener(surface, &surface_listener, &c);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_set_title(toplevel, "Token client");
    wl_surface_commit(c.surface);
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
