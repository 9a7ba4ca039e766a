// Loaded into xdg-desktop-portal-wlr (0.7.0) on the headless test
// compositor. That portal starts a cast only once the compositor has named a
// DMA-BUF format for the copy as well as a shared-memory one; a compositor
// drawing in software (the test machine has no GPU) names none, so the
// portal would refuse every cast. This names the shared-memory format as
// the DMA-BUF one too; the portal, finding no GPU to allocate one, then
// falls back to shared memory, which is what the compositor copies into.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

struct frame_listener {
    void (*buffer)(void *, struct wl_proxy *, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void (*flags)(void *, struct wl_proxy *, uint32_t);
    void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*failed)(void *, struct wl_proxy *);
    void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void *, struct wl_proxy *);
};

static const struct frame_listener *original;
static uint32_t shm_format, shm_width, shm_height;
static int named_dmabuf;

static uint32_t drm_format(uint32_t shm) {
    if (shm == 0) return 0x34325241; // ARGB8888
    if (shm == 1) return 0x34325258; // XRGB8888
    return shm;
}

static void buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride) {
    shm_format = format;
    shm_width = width;
    shm_height = height;
    named_dmabuf = 0;
    original->buffer(data, frame, format, width, height, stride);
}
static void flags(void *data, struct wl_proxy *frame, uint32_t value) {
    original->flags(data, frame, value);
}
static void ready(void *data, struct wl_proxy *frame, uint32_t hi, uint32_t lo, uint32_t ns) {
    original->ready(data, frame, hi, lo, ns);
}
static void failed(void *data, struct wl_proxy *frame) {
    original->failed(data, frame);
}
static void damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    original->damage(data, frame, x, y, w, h);
}
static void linux_dmabuf(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height) {
    named_dmabuf = 1;
    original->linux_dmabuf(data, frame, format, width, height);
}
static void buffer_done(void *data, struct wl_proxy *frame) {
    if (!named_dmabuf) original->linux_dmabuf(data, frame, drm_format(shm_format), shm_width, shm_height);
    original->buffer_done(data, frame);
}

static const struct frame_listener wrapped = {buffer, flags, ready, failed, damage, linux_dmabuf, buffer_done};

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*next)(struct wl_proxy *, void (**)(void), void *);
    if (!next) next = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0 && wl_proxy_get_version(proxy) >= 3) {
        original = (const struct frame_listener *)implementation;
        return next(proxy, (void (**)(void))&wrapped, data);
    }
    return next(proxy, implementation, data);
}
