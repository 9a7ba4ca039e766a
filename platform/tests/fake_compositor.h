#pragma once

// A Wayland compositor of the test's own, on a thread of its own: one output
// and shared memory, and a screen copy that is absent, fails every frame or
// never answers, so that a still has to come from the portal instead.

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QString>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <cstring>

namespace tessaron::testing {

class FakeCompositor {
  public:
    enum class Copy { absent, fails, silent };

    FakeCompositor(Copy copy, const QString &socket) : copy_(copy), socket_(socket) {}
    ~FakeCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) {
            wl_display_destroy_clients(display_);
            wl_display_destroy(display_);
        }
        ::unlink(socket_.toLocal8Bit().constData());
    }
    FakeCompositor(const FakeCompositor &) = delete;
    FakeCompositor &operator=(const FakeCompositor &) = delete;

    bool start() {
        const QByteArray path = socket_.toLocal8Bit();
        sockaddr_un address{};
        if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return false;
        }
        display_ = wl_display_create();
        if (!display_ || wl_display_add_socket_fd(display_, fd) != 0) return false;
        wl_display_init_shm(display_);
        wl_global_create(display_, &wl_output_interface, 3, nullptr, &bindOutput);
        if (copy_ != Copy::absent)
            wl_global_create(display_, &zwlr_screencopy_manager_v1_interface, 3, this, &bindManager);
        connected_.self = this;
        connected_.listener.notify = [](wl_listener *listener, void *) {
            ++reinterpret_cast<Connected *>(listener)->self->clients_;
        };
        wl_display_add_client_created_listener(display_, &connected_.listener);
        thread_ = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
        return true;
    }

    // The clients that connected so far.
    int clients() const { return clients_; }
    // The frames asked for so far.
    int frames() const { return frames_; }

  private:
    static void bindOutput(wl_client *client, void *, uint32_t version, uint32_t id) {
        wl_resource *output = wl_resource_create(client, &wl_output_interface, int(version), id);
        static const struct { void (*release)(wl_client *, wl_resource *); } outputRequests = {&destroyResource};
        wl_resource_set_implementation(output, &outputRequests, nullptr, nullptr);
        wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_NONE, "test", "test",
                                WL_OUTPUT_TRANSFORM_NORMAL);
        wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, 64, 48, 60000);
        if (version >= 2) wl_output_send_done(output);
    }

    struct ManagerRequests {
        void (*captureOutput)(wl_client *, wl_resource *, uint32_t, int32_t, wl_resource *);
        void (*captureOutputRegion)(wl_client *, wl_resource *, uint32_t, int32_t, wl_resource *, int32_t, int32_t,
                                    int32_t, int32_t);
        void (*destroy)(wl_client *, wl_resource *);
    };
    struct FrameRequests {
        void (*copy)(wl_client *, wl_resource *, wl_resource *);
        void (*destroy)(wl_client *, wl_resource *);
        void (*copyWithDamage)(wl_client *, wl_resource *, wl_resource *);
    };

    // The frame's events in the protocol's order: buffer, flags, ready, failed.
    static constexpr uint32_t kFailedEvent = 3;

    static void destroyResource(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }

    static void frameFor(wl_client *client, wl_resource *manager, uint32_t id) {
        static const FrameRequests frameRequests = {[](wl_client *, wl_resource *, wl_resource *) {}, &destroyResource,
                                                    [](wl_client *, wl_resource *, wl_resource *) {}};
        auto *self = static_cast<FakeCompositor *>(wl_resource_get_user_data(manager));
        ++self->frames_;
        wl_resource *frame =
            wl_resource_create(client, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(frame, &frameRequests, self, nullptr);
        if (self->copy_ == Copy::fails) wl_resource_post_event(frame, kFailedEvent);
    }

    static void bindManager(wl_client *client, void *data, uint32_t version, uint32_t id) {
        static const ManagerRequests managerRequests = {[](wl_client *client, wl_resource *manager, uint32_t id,
                                                           int32_t, wl_resource *) { frameFor(client, manager, id); },
                                                        [](wl_client *client, wl_resource *manager, uint32_t id,
                                                           int32_t, wl_resource *, int32_t, int32_t, int32_t,
                                                           int32_t) { frameFor(client, manager, id); },
                                                        &destroyResource};
        wl_resource *manager = wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, int(version), id);
        wl_resource_set_implementation(manager, &managerRequests, data, nullptr);
    }

    Copy copy_;
    QString socket_;
    wl_display *display_ = nullptr;
    struct Connected {
        wl_listener listener; // first: the listener's address is the whole's
        FakeCompositor *self;
    } connected_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> clients_{0};
    std::atomic<int> frames_{0};
};

} // namespace tessaron::testing
