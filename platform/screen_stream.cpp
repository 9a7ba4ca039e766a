#include "platform/screen_stream.h"

#include "platform/screen_source.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <sys/shm.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tessaron::platform {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// A few segments of our own for frames of one size; a frame whose segment
// the caller still holds is not grabbed.
class SharedSegments {
  public:
    static constexpr int count = 4;
    SharedSegments(xcb_connection_t *c, QSize size) : c_(c), size_(size) {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
        if (!extension || !extension->present) return;
        const size_t bytes = size_t(size.width()) * 4 * size_t(size.height());
        for (int i = 0; i < count; ++i) {
            const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (id < 0) break;
            void *address = shmat(id, nullptr, 0);
            if (address == reinterpret_cast<void *>(-1)) {
                shmctl(id, IPC_RMID, nullptr);
                break;
            }
            const xcb_shm_seg_t seg = xcb_generate_id(c);
            xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
            // Removed once the last user detaches, also when we crash.
            shmctl(id, IPC_RMID, nullptr);
            if (error) {
                std::free(error);
                shmdt(address);
                break;
            }
            segments_.push_back({seg, static_cast<uchar *>(address)});
        }
        if (segments_.size() < 2) release();
    }
    ~SharedSegments() { release(); }
    bool available() const { return !segments_.empty(); }

    int grab(xcb_window_t root, const QRect &area) {
        int index = -1;
        {
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < segments_.size(); ++i)
                if (!segments_[i].busy) {
                    index = int(i);
                    break;
                }
            if (index < 0) return -1;
            segments_[size_t(index)].busy = true;
        }
        const auto cookie =
            xcb_shm_get_image(c_, root, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                              uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segments_[size_t(index)].id, 0);
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, nullptr));
        if (!reply || reply->size < uint32_t(area.width()) * 4 * uint32_t(area.height())) {
            free(index);
            return -2;
        }
        return index;
    }
    QImage image(int index) {
        return QImage(segments_[size_t(index)].address, size_.width(), size_.height(), stride(), QImage::Format_RGB32);
    }
    const uint8_t *bits(int index) const { return segments_[size_t(index)].address; }
    int stride() const { return size_.width() * 4; }
    void free(int index) {
        std::lock_guard lock(mutex_);
        segments_[size_t(index)].busy = false;
    }

  private:
    void release() {
        for (auto &segment : segments_) {
            xcb_shm_detach(c_, segment.id);
            shmdt(segment.address);
        }
        if (!segments_.empty()) xcb_flush(c_);
        segments_.clear();
    }
    struct Segment {
        xcb_shm_seg_t id = 0;
        uchar *address = nullptr;
        bool busy = false;
    };
    xcb_connection_t *c_;
    QSize size_;
    std::vector<Segment> segments_;
    std::mutex mutex_;
};

class X11ScreenStream final : public ScreenStream {
  public:
    explicit X11ScreenStream(const Target &target) : target_(target) {}
    ~X11ScreenStream() override {
        shared_.reset();
        source_.reset();
        if (connection_) xcb_disconnect(connection_);
    }

    bool open() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (!connection_ || xcb_connection_has_error(connection_)) return false;
        source_ = makeX11ScreenSource(connection_);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        if (target_.window) {
            // The frame the window manager put around it is what is read; kept
            // in off-screen storage so that its own pixels can be read,
            // covered parts included.
            frame_ = topLevelOf(*target_.window);
            Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
                connection_, xcb_composite_query_version(connection_, 0, 2), nullptr));
            xcb_composite_redirect_window(connection_, frame_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(connection_);
        }
        if (target_.pointer) {
            Reply<xcb_xfixes_query_version_reply_t> v(
                xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
            pointerAvailable_ = bool(v);
        }
        if (target_.presses) {
            const xcb_query_extension_reply_t *xi = xcb_get_extension_data(connection_, &xcb_input_id);
            if (xi && xi->present) {
                Reply<xcb_input_xi_query_version_reply_t> v(xcb_input_xi_query_version_reply(
                    connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr));
                if (v) {
                    inputOpcode_ = xi->major_opcode;
                    struct {
                        xcb_input_event_mask_t head;
                        uint32_t mask;
                    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
                    xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
                    xcb_flush(connection_);
                }
            }
        }
        return true;
    }

    bool connected() override { return !xcb_connection_has_error(connection_); }

    QImage grab() override {
        if (target_.window) {
            Reply<xcb_get_geometry_reply_t> g(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame_), nullptr));
            if (!g) return {};
            QImage image = source_->windowImage(*target_.window,
                                                QSize(g->width + 2 * g->border_width, g->height + 2 * g->border_width));
            if (image.isNull()) image = source_->windowImage(*target_.window, QSize(g->width, g->height));
            if (image.isNull()) return {};
            // Where the window is now, for the pointer and the presses.
            Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, frame_, root_, 0, 0), nullptr));
            origin_ = at ? QPoint(at->dst_x, at->dst_y) : QPoint();
            return image.convertToFormat(QImage::Format_RGB32);
        }
        origin_ = target_.area.topLeft();
        return source_->grab(target_.area);
    }

    QPoint origin() const override { return origin_; }

    std::optional<Pointer> pointer() override {
        if (!pointerAvailable_) return std::nullopt;
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
        if (!cursor) return std::nullopt;
        Pointer out;
        out.position = QPoint(cursor->x, cursor->y);
        out.hotspot = QPoint(cursor->xhot, cursor->yhot);
        out.image = QImage(reinterpret_cast<const uchar *>(xcb_xfixes_get_cursor_image_cursor_image(cursor.get())),
                           cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied)
                        .copy(); // out of the reply before it is freed
        return out;
    }

    int takePresses() override {
        int presses = 0;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
                if (inputOpcode_ && generic->extension == inputOpcode_ &&
                    generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                    ++presses;
            }
            std::free(event);
        }
        return presses;
    }

    bool shareFrames() override {
        if (target_.window) return false;
        if (!shared_) {
            shared_ = std::make_unique<SharedSegments>(connection_, target_.area.size());
            if (!shared_->available()) shared_.reset();
        }
        return shared_ != nullptr;
    }
    int grabShared() override {
        origin_ = target_.area.topLeft();
        return shared_->grab(root_, target_.area);
    }
    const uint8_t *sharedBits(int buffer) const override { return shared_->bits(buffer); }
    int sharedStride() const override { return shared_->stride(); }
    QImage sharedImage(int buffer) override { return shared_->image(buffer); }
    void releaseShared(int buffer) override { shared_->free(buffer); }

  private:
    // The child of the root window that holds `window`.
    xcb_window_t topLevelOf(xcb_window_t window) {
        for (int depth = 0; depth < 16; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
            if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root) return window;
            window = tree->parent;
        }
        return window;
    }

    Target target_;
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t frame_ = 0;
    std::unique_ptr<ScreenSource> source_;
    std::unique_ptr<SharedSegments> shared_;
    bool pointerAvailable_ = false;
    uint8_t inputOpcode_ = 0;
    QPoint origin_;
};

} // namespace

std::unique_ptr<ScreenStream> ScreenStream::open(const Target &target) {
    auto stream = std::make_unique<X11ScreenStream>(target);
    if (!stream->open()) return nullptr;
    return stream;
}

} // namespace tessaron::platform
