#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/media_support.h"
#include "recording/project/recording_error.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace tessaron {

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> struct Reply {
    T *value;
    explicit Reply(T *v) : value(v) {}
    ~Reply() { std::free(value); }
    T *operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Runs `fn` on the main thread unless the session is gone by then.
void onMainThread(const std::shared_ptr<std::atomic<bool>> &alive, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, fn = std::move(fn)] {
            if (alive->load()) fn();
        },
        Qt::QueuedConnection);
}

struct Click {
    QPoint at;
    Clock::time_point when;
};

// One sound source of PulseAudio, read in its own thread.
class PulseReader {
  public:
    PulseReader(const char *device, int track) : track_(track) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, media::audioRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = 1024 * 8;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "Tessaron", PA_STREAM_RECORD, device, "Screen recording", &spec, nullptr,
                                &attr, &error);
        if (!stream_)
            throw media::MediaError(error, QStringLiteral("sound source: ") + QString::fromUtf8(pa_strerror(error)));
    }
    ~PulseReader() {
        stop();
        if (stream_) pa_simple_free(stream_);
    }
    // Reads until stopped; the track begins when this is called: what the
    // server kept since the stream opened (while the encoder was set up)
    // would put the sound late.
    void run(std::function<void(int, std::vector<float> &&)> deliver) {
        int error = 0;
        pa_simple_flush(stream_, &error);
        thread_ = std::thread([this, deliver = std::move(deliver)] {
            std::vector<float> buffer(2048);
            while (!stopping_.load()) {
                int error = 0;
                if (pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) break;
                deliver(track_, std::vector<float>(buffer));
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    pa_simple *stream_ = nullptr;
    int track_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// Frames of a screen area grabbed through MIT-SHM into a few segments of
// our own: the server writes each picture straight into memory the encoder
// then reads from, with no copy between; a frame whose segment the encoder
// still holds is dropped.
class SharedFrames {
  public:
    static constexpr int count = 4;
    SharedFrames(xcb_connection_t *c, QSize size) : c_(c), size_(size) {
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
    ~SharedFrames() { release(); }
    bool available() const { return !segments_.empty(); }

    // A free segment filled with the screen under `area`; -1 when none is free, -2 when the grab failed.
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
    // The pixels of a grabbed segment, BGRA with an undefined fourth byte.
    QImage image(int index) {
        return QImage(segments_[size_t(index)].address, size_.width(), size_.height(), size_.width() * 4,
                      QImage::Format_RGB32);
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

class X11RecordingSession : public RecordingSession {
  public:
    explicit X11RecordingSession(const CapturePlan &plan) : plan_(plan) {}
    ~X11RecordingSession() override {
        *alive_ = false;
        halt();
    }

    void start(const QString &path, Done done) override {
        path_ = path;
        auto alive = alive_;
        capture_ = std::thread([this, alive, done] {
            std::exception_ptr failure;
            try {
                open();
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [done, failure] { done(failure); });
            if (failure) return;
            runCapture();
        });
    }

    void stop(Done done) override {
        auto alive = alive_;
        std::thread([this, alive, done] {
            std::exception_ptr failure;
            try {
                halt();
                if (failure_) std::rethrow_exception(failure_);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [done, failure] { done(failure); });
        }).detach();
    }

    double recordedDuration() const override { return recorded_.load(); }

  private:
    void open() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (!connection_ || xcb_connection_has_error(connection_))
            throw RecordingError::unavailable(L10n::video(VideoUIKey::error_display));
        source_ = platform::makeX11ScreenSource(connection_);
        const xcb_setup_t *setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        if (plan_.source == CapturePlan::Source::window) {
            // The frame the window manager put around it is what is recorded;
            // kept in off-screen storage so that its own pixels can be read,
            // covered parts included.
            window_ = topLevelOf(plan_.window);
            xcb_composite_query_version_reply_t *version =
                xcb_composite_query_version_reply(connection_, xcb_composite_query_version(connection_, 0, 2), nullptr);
            std::free(version);
            xcb_composite_redirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(connection_);
        }
        if (plan_.cursor) {
            Reply<xcb_xfixes_query_version_reply_t> v(
                xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
            cursorAvailable_ = bool(v);
        }
        if (plan_.clicks) {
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
        const QImage first = grab();
        if (first.isNull())
            throw RecordingError::unavailable(L10n::video(
                plan_.source == CapturePlan::Source::window ? VideoUIKey::error_window : VideoUIKey::error_display));
        // A screen area recorded at its own size is read by the encoder where the server put it.
        if (plan_.source == CapturePlan::Source::screenArea && plan_.area.size() == plan_.size) {
            shared_ = std::make_unique<SharedFrames>(connection_, plan_.size);
            if (!shared_->available()) shared_.reset();
        }
        media::Mp4Writer::Video video;
        video.width = plan_.size.width();
        video.height = plan_.size.height();
        video.fps = plan_.fps;
        video.crf = 18;
        video.preset = "ultrafast";
        video.keyInterval = std::max(1, int(plan_.fps));
        int tracks = 0;
        if (plan_.systemAudio) readers_.push_back(std::make_unique<PulseReader>("@DEFAULT_MONITOR@", tracks++));
        if (plan_.microphone) {
            // Never the server's default as such: without a microphone that is a monitor of the output.
            const std::optional<QString> source =
                plan_.microphoneSource.isEmpty() ? microphoneSource() : std::optional(plan_.microphoneSource);
            if (!source) throw RecordingError::unavailable(L10n::video(VideoUIKey::microphone_unavailable));
            readers_.push_back(std::make_unique<PulseReader>(source->toUtf8().constData(), tracks++));
        }
        writer_ =
            std::make_unique<media::Mp4Writer>(path_, video, tracks, 192000, media::Mp4Writer::Layout::fragmented);
        started_ = Clock::now();
        for (auto &reader : readers_)
            reader->run([this](int track, std::vector<float> &&samples) {
                std::lock_guard lock(mutex_);
                audio_.emplace_back(track, std::move(samples));
                wake_.notify_one();
            });
        encoder_ = std::thread([this] { runEncoder(); });
    }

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

    QImage grab() {
        if (plan_.source == CapturePlan::Source::window) {
            Reply<xcb_get_geometry_reply_t> g(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
            if (!g) return {};
            QImage image = source_->windowImage(plan_.window,
                                                QSize(g->width + 2 * g->border_width, g->height + 2 * g->border_width));
            if (image.isNull()) image = source_->windowImage(plan_.window, QSize(g->width, g->height));
            if (image.isNull()) return {};
            // Where the window is now, for the cursor and the clicks.
            Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, window_, root_, 0, 0), nullptr));
            origin_ = at ? QPoint(at->dst_x, at->dst_y) : QPoint();
            return image.convertToFormat(QImage::Format_RGB32);
        }
        origin_ = plan_.area.topLeft();
        return source_->grab(plan_.area);
    }

    void drawPointer(QImage &frame) {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        QPoint pointer;
        if (cursorAvailable_) {
            Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
                xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
            if (cursor) {
                pointer = QPoint(cursor->x, cursor->y);
                const QImage image(
                    reinterpret_cast<const uchar *>(xcb_xfixes_get_cursor_image_cursor_image(cursor.value)),
                    cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
                lastPointer_ = pointer;
                painter.drawImage(QPoint(cursor->x - cursor->xhot, cursor->y - cursor->yhot) - origin_, image);
            }
        }
        // Presses seen since the last frame light up where the pointer is.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
                if (generic->extension == inputOpcode_ && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                    clicks_.push_back({lastPointer_, Clock::now()});
            }
            std::free(event);
        }
        const auto now = Clock::now();
        while (!clicks_.empty() && now - clicks_.front().when > std::chrono::milliseconds(500)) clicks_.pop_front();
        for (const auto &click : clicks_) {
            const double age = std::chrono::duration<double>(now - click.when).count() / 0.5;
            const double radius = 14 + 16 * age;
            QColor fill(255, 196, 0, int(110 * (1 - age)));
            QColor ring(255, 140, 0, int(230 * (1 - age)));
            painter.setBrush(fill);
            painter.setPen(QPen(ring, 3));
            painter.drawEllipse(QPointF(click.at - origin_), radius, radius);
        }
    }

    void runCapture() {
        const double interval = 1.0 / plan_.fps;
        for (int64_t k = 0; !stopping_.load(); ++k) {
            const auto due =
                started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * interval));
            std::this_thread::sleep_until(due);
            if (stopping_.load()) break;
            if (xcb_connection_has_error(connection_)) {
                fail(L10n::video(VideoUIKey::error_outputEnded));
                break;
            }
            if (shared_) {
                origin_ = plan_.area.topLeft();
                const int index = shared_->grab(root_, plan_.area);
                if (index == -1) {
                    std::lock_guard lock(mutex_);
                    ++dropped_;
                    continue;
                }
                if (index == -2) {
                    fail(L10n::video(VideoUIKey::error_display));
                    break;
                }
                QImage frame = shared_->image(index);
                drawPointer(frame);
                const double time = std::chrono::duration<double>(Clock::now() - started_).count();
                std::lock_guard lock(mutex_);
                frames_.push_back({QImage(), index, time});
                wake_.notify_one();
                continue;
            }
            QImage frame = grab();
            if (frame.isNull()) {
                fail(L10n::video(plan_.source == CapturePlan::Source::window ? VideoUIKey::error_window
                                                                             : VideoUIKey::error_display));
                break;
            }
            if (frame.size() != plan_.size)
                frame = frame.scaled(plan_.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            else
                frame = frame.copy(); // out of the shared segment before the next grab
            drawPointer(frame);
            const double time = std::chrono::duration<double>(Clock::now() - started_).count();
            std::lock_guard lock(mutex_);
            if (frames_.size() >= 4) {
                ++dropped_;
                continue;
            }
            frames_.push_back({std::move(frame), -1, time});
            wake_.notify_one();
        }
    }

    void runEncoder() {
        while (true) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !frames_.empty() || !audio_.empty() || encoderDone_; });
            if (frames_.empty() && audio_.empty() && encoderDone_) break;
            auto frames = std::move(frames_);
            auto audio = std::move(audio_);
            frames_.clear();
            audio_.clear();
            lock.unlock();
            try {
                for (auto &f : frames) {
                    const uint8_t *data[4] = {f.shared >= 0 ? shared_->bits(f.shared) : f.image.constBits(), nullptr,
                                              nullptr, nullptr};
                    const int linesize[4] = {f.shared >= 0 ? shared_->stride() : int(f.image.bytesPerLine()), 0, 0, 0};
                    writer_->writeVideo(data, linesize, f.time);
                    if (f.shared >= 0) shared_->free(f.shared);
                    f.shared = -1;
                    recorded_ = f.time + 1.0 / plan_.fps;
                }
                for (auto &[track, samples] : audio)
                    writer_->writeAudio(track, samples.data(), int(samples.size() / 2));
            } catch (const std::exception &e) {
                failure_ = std::current_exception();
                fail(L10n::describe(e));
                break;
            }
        }
    }

    void fail(const QString &reason) {
        if (reportedFailure_.exchange(true)) return;
        auto alive = alive_;
        onMainThread(alive, [this, reason] {
            if (unexpectedStop) unexpectedStop(reason);
        });
    }

    // Ends the capture and finishes the file; safe to call twice.
    void halt() {
        std::lock_guard once(haltMutex_);
        stopping_ = true;
        if (capture_.joinable()) capture_.join();
        for (auto &reader : readers_) reader->stop();
        {
            std::lock_guard lock(mutex_);
            encoderDone_ = true;
            wake_.notify_one();
        }
        if (encoder_.joinable()) encoder_.join();
        readers_.clear();
        frames_.clear();
        if (writer_) {
            try {
                writer_->finish();
            } catch (...) {
                if (!failure_) failure_ = std::current_exception();
            }
            writer_.reset();
        }
        shared_.reset();
        source_.reset();
        if (connection_) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
    }

    CapturePlan plan_;
    QString path_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0; // the recorded window's frame
    std::unique_ptr<platform::ScreenSource> source_;
    bool cursorAvailable_ = false;
    uint8_t inputOpcode_ = 0;
    QPoint origin_, lastPointer_;
    std::deque<Click> clicks_;
    std::unique_ptr<media::Mp4Writer> writer_;
    std::vector<std::unique_ptr<PulseReader>> readers_;
    std::thread capture_, encoder_;
    std::mutex mutex_, haltMutex_;
    std::condition_variable wake_;
    struct Frame {
        QImage image;    // a copy, or
        int shared = -1; // a segment of shared_
        double time = 0;
    };
    std::deque<Frame> frames_;
    std::unique_ptr<SharedFrames> shared_;
    std::deque<std::pair<int, std::vector<float>>> audio_;
    bool encoderDone_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reportedFailure_{false};
    std::atomic<double> recorded_{0};
    std::exception_ptr failure_;
    Clock::time_point started_;
    int dropped_ = 0;
};

} // namespace

std::unique_ptr<RecordingSession> makeX11RecordingSession(const CapturePlan &plan) {
    return std::make_unique<X11RecordingSession>(plan);
}

bool microphoneSourceAvailable() {
    return microphoneSource().has_value();
}

} // namespace tessaron
