#include "platform/pipewire_stream.h"

#include <QRect>

#include "core/on_demand_libraries.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <QByteArray>

#include <cerrno>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaron::platform {

bool pipeWireReachable() {
    QByteArray path = qgetenv("PIPEWIRE_REMOTE");
    if (path.isEmpty()) path = "pipewire-0";
    if (!path.startsWith('/')) {
        QByteArray dir = qgetenv("PIPEWIRE_RUNTIME_DIR");
        if (dir.isEmpty()) dir = qgetenv("XDG_RUNTIME_DIR");
        if (dir.isEmpty()) return false;
        path = dir + '/' + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A listening socket takes it at once (or has a full backlog); a dead
    // server's socket file refuses.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const bool reachable = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return reachable;
}

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How the bytes of a format read as a QImage; RGB32 is what callers get.
std::optional<QImage::Format> imageFormat(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return QImage::Format_RGB32; // B, G, R, A in memory: 0xAARRGGBB on little-endian
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return QImage::Format_RGBX8888;
    default:
        return std::nullopt;
    }
}

class PwStream final : public PipeWireStream {
  public:
    PwStream() = default;
    ~PwStream() override {
        if (loop_) {
            pw_thread_loop_lock(loop_);
            if (stream_) {
                spa_hook_remove(&streamListener_);
                pw_stream_destroy(stream_);
            }
            if (registry_) {
                spa_hook_remove(&registryListener_);
                pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry_));
            }
            if (core_) {
                spa_hook_remove(&coreListener_);
                pw_core_disconnect(core_);
            }
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
        if (fd_ >= 0) ::close(fd_); // never handed to a core
    }

    bool connect(int fd, uint32_t node, double maxFps) {
        fd_ = fd;
        maxFps_ = std::max(2, int(maxFps + 0.5));
        loop_ = pw_thread_loop_new("tessaron-cast", nullptr);
        if (!loop_) return false;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_) return false;
        if (pw_thread_loop_start(loop_) != 0) return false;
        pw_thread_loop_lock(loop_);
        const bool ok = connectLocked(node, maxFps);
        pw_thread_loop_unlock(loop_);
        return ok;
    }

    std::optional<Frame> waitForFrame(std::uint64_t after, int timeoutMs) override {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return ended_ || (latest_ && latest_->sequence > after); });
        if (latest_ && latest_->sequence > after) return latest_;
        return std::nullopt;
    }
    std::optional<Frame> latest() const override {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    std::vector<Frame> framesAfter(std::uint64_t after) const override {
        std::lock_guard lock(mutex_);
        std::vector<Frame> frames;
        for (const Frame &frame : kept_)
            if (frame.sequence > after) frames.push_back(frame);
        return frames;
    }
    bool ended() const override {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    QSize size() const override {
        std::lock_guard lock(mutex_);
        return size_;
    }

  private:
    bool connectLocked(uint32_t node, double maxFps) {
        core_ = pw_context_connect_fd(context_, fd_, nullptr, 0);
        if (!core_) return false;
        fd_ = -1; // the core owns it now
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = [](void *self, uint32_t id, int, int, const char *) {
                if (id == PW_ID_CORE) static_cast<PwStream *>(self)->end();
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        // The node goes when the cast's session ends; the stream alone may not say so.
        node_ = node;
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        if (!registry_) return false;
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = [](void *self, uint32_t id) {
                auto *stream = static_cast<PwStream *>(self);
                if (id == stream->node_) stream->end();
            };
            return e;
        }();
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        stream_ = pw_stream_new(core_, "Tessaron screen recording",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) return false;
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void *self, pw_stream_state, pw_stream_state state, const char *) {
                static_cast<PwStream *>(self)->stateChanged(state);
            };
            e.param_changed = [](void *self, uint32_t id, const spa_pod *param) {
                static_cast<PwStream *>(self)->paramChanged(id, param);
            };
            e.process = [](void *self) { static_cast<PwStream *>(self)->process(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_rectangle defSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1),
                            maxSize = SPA_RECTANGLE(16384, 16384);
        const int fps = std::max(1, int(maxFps + 0.5));
        const spa_fraction defRate = SPA_FRACTION(uint32_t(fps), 1), minRate = SPA_FRACTION(0, 1),
                           oneRate = SPA_FRACTION(1, 1), maxRate = SPA_FRACTION(uint32_t(fps), 1);
        const spa_pod *params[1];
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate),
            // Sources that send frames as things change pace themselves by this one.
            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &oneRate, &maxRate)));
        const int rc = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        return rc == 0;
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        arrived_.notify_all();
    }

    void stateChanged(pw_stream_state state) {
        if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_PAUSED) wasConnected_ = true;
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && wasConnected_)) end();
    }

    void paramChanged(uint32_t id, const spa_pod *param) {
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        format_ = imageFormat(info.format);
        {
            std::lock_guard lock(mutex_);
            size_ = QSize(int(info.size.width), int(info.size.height));
        }
        uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod *params[3];
        params[0] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                       SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
                                       SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // A window's cast (GNOME's) comes in buffers of a larger size with
        // the window's part named in this region.
        params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        pw_stream_update_params(stream_, params, 3);
    }

    void process() {
        // Each buffer is a frame the source delivered, the older ones too
        // where this thread came late.
        while (pw_buffer *next = pw_stream_dequeue_buffer(stream_)) {
            copyFrame(next->buffer);
            pw_stream_queue_buffer(stream_, next);
        }
    }

    void copyFrame(spa_buffer *buffer) {
        if (!format_ || buffer->n_datas < 1) return;
        if (auto *header = static_cast<spa_meta_header *>(
                spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header))))
            if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return;
        const spa_data &data = buffer->datas[0];
        if (!data.data || !data.chunk || data.chunk->size == 0) return;
        QSize size;
        {
            std::lock_guard lock(mutex_);
            size = size_;
        }
        if (size.isEmpty()) return;
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : size.width() * 4;
        const uint64_t needed =
            uint64_t(data.chunk->offset) + uint64_t(stride) * uint64_t(size.height() - 1) + uint64_t(size.width()) * 4;
        if (needed > data.maxsize) return;
        const auto *bits = static_cast<const uint8_t *>(data.data) + data.chunk->offset;
        // Only the cropped part is the source's picture.
        if (auto *crop = static_cast<spa_meta_region *>(
                spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
            const QRect part(crop->region.position.x, crop->region.position.y, int(crop->region.size.width),
                             int(crop->region.size.height));
            if (!part.isEmpty() && QRect(QPoint(0, 0), size).contains(part)) {
                bits += qsizetype(part.y()) * stride + qsizetype(part.x()) * 4;
                size = part.size();
            }
        }
        if (spare_.size() != size || spare_.format() != *format_) spare_ = QImage(size, *format_);
        uchar *out = spare_.bits(); // a fresh copy when a caller still holds this one
        const qsizetype row = qsizetype(size.width()) * 4;
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(out + y * spare_.bytesPerLine(), bits + qsizetype(y) * stride, size_t(row));
        QImage image = *format_ == QImage::Format_RGB32 ? spare_ : spare_.convertToFormat(QImage::Format_RGB32);
        {
            std::lock_guard lock(mutex_);
            Frame frame{image, steadySeconds(), latest_ ? latest_->sequence + 1 : 1};
            latest_ = frame;
            kept_.push_back(std::move(frame));
            if (*format_ == QImage::Format_RGB32) spare_ = QImage(); // the frame's own now
            // A second's worth, and no more than about 128 MB of pictures.
            const qsizetype bytes = std::max<qsizetype>(image.sizeInBytes(), 1);
            const std::size_t most = std::size_t(std::clamp<qsizetype>((qsizetype(128) << 20) / bytes, 2, maxFps_));
            while (kept_.size() > most) {
                QImage gone = std::move(kept_.front().image);
                kept_.pop_front();
                // Its memory is the next copy's, unless a reader still holds it.
                if (*format_ == QImage::Format_RGB32 && gone.isDetached()) spare_ = std::move(gone);
            }
        }
        arrived_.notify_all();
    }

    int fd_ = -1;
    pw_thread_loop *loop_ = nullptr;
    pw_context *context_ = nullptr;
    pw_core *core_ = nullptr;
    pw_stream *stream_ = nullptr;
    pw_registry *registry_ = nullptr;
    uint32_t node_ = 0;
    spa_hook coreListener_{}, streamListener_{}, registryListener_{};
    bool wasConnected_ = false;
    int maxFps_ = 30;
    std::optional<QImage::Format> format_; // PipeWire's thread only
    QImage spare_;                         // PipeWire's thread only

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Frame> latest_;
    std::deque<Frame> kept_; // the last few, latest_ the last of them
    QSize size_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<PipeWireStream> PipeWireStream::open(int fd, std::uint32_t node, double maxFps) {
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::pipewire()) {
        if (fd >= 0) ::close(fd);
        throw OnDemandLibraryUnavailable(*failure);
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    auto stream = std::make_unique<PwStream>();
    if (!stream->connect(fd, node, maxFps)) return nullptr;
    return stream;
}

} // namespace tessaron::platform
