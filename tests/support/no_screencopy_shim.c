// Loaded into the program under test where a test puts a stand-in desktop
// portal on sway: hides the compositor's screen copy from every registry of
// the process, as a desktop without one (GNOME, KDE) offers none, so that
// the program's stills come from that portal; and the globals named in
// TESSARON_HIDDEN_GLOBALS, as a desktop without those.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client-core.h>

struct registry_listener {
    void (*global)(void *, struct wl_proxy *, uint32_t, const char *, uint32_t);
    void (*global_remove)(void *, struct wl_proxy *, uint32_t);
};

enum { kRegistries = 64 };
static struct {
    struct wl_proxy *proxy;
    const struct registry_listener *original;
} registries[kRegistries];
static unsigned next_slot;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const struct registry_listener *original_of(struct wl_proxy *proxy) {
    const struct registry_listener *found = NULL;
    pthread_mutex_lock(&lock);
    for (unsigned i = 0; i < kRegistries && !found; ++i)
        if (registries[i].proxy == proxy) found = registries[i].original;
    pthread_mutex_unlock(&lock);
    return found;
}

static void remember(struct wl_proxy *proxy, const struct registry_listener *original) {
    pthread_mutex_lock(&lock);
    unsigned slot = next_slot;
    for (unsigned i = 0; i < kRegistries; ++i)
        if (registries[i].proxy == proxy) slot = i;
    if (slot == next_slot) next_slot = (next_slot + 1) % kRegistries;
    registries[slot].proxy = proxy;
    registries[slot].original = original;
    pthread_mutex_unlock(&lock);
}

// Whether `interface` is one named in TESSARON_HIDDEN_GLOBALS (names
// separated by commas): a test's desktop without those either.
static int hidden_too(const char *interface) {
    const char *list = getenv("TESSARON_HIDDEN_GLOBALS");
    const size_t length = strlen(interface);
    while (list && *list) {
        const char *end = strchr(list, ',');
        const size_t n = end ? (size_t)(end - list) : strlen(list);
        if (n == length && strncmp(list, interface, n) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

static void global(void *data, struct wl_proxy *registry, uint32_t name, const char *interface, uint32_t version) {
    if (strcmp(interface, "zwlr_screencopy_manager_v1") == 0 || hidden_too(interface)) return;
    const struct registry_listener *original = original_of(registry);
    if (original && original->global) original->global(data, registry, name, interface, version);
}

static void global_remove(void *data, struct wl_proxy *registry, uint32_t name) {
    const struct registry_listener *original = original_of(registry);
    if (original && original->global_remove) original->global_remove(data, registry, name);
}

static const struct registry_listener wrapped = {global, global_remove};

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*next)(struct wl_proxy *, void (**)(void), void *);
    if (!next) next = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "wl_registry") == 0) {
        remember(proxy, (const struct registry_listener *)implementation);
        return next(proxy, (void (**)(void))&wrapped, data);
    }
    return next(proxy, implementation, data);
}
