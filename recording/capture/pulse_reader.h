#pragma once

// What every recording session shares: one sound source of PulseAudio read
// in a thread of its own, and the hop back to the main thread.

#include "recording/capture/sound_clock.h"
#include "recording/engine/media_support.h"

#include <QCoreApplication>
#include <QString>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tessaron {

// Runs `fn` on the main thread unless the session is gone by then.
inline void onMainThread(const std::shared_ptr<std::atomic<bool>> &alive, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, fn = std::move(fn)] {
            if (alive->load()) fn();
        },
        Qt::QueuedConnection);
}

// Runs `fn` on the main thread and waits for its answer on this one; none
// when `stopping` is set first (the session is going).
template <typename T>
std::optional<T> askMainThread(const std::shared_ptr<std::atomic<bool>> &alive, const std::atomic<bool> &stopping,
                               std::function<T()> fn) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    onMainThread(alive, [answer, fn = std::move(fn)] {
        T value = fn();
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(value);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    while (!answer->value && !stopping.load()) answer->ready.wait_for(lock, std::chrono::milliseconds(20));
    return answer->value;
}

// One sound source of PulseAudio, read in its own thread.
class PulseReader {
  public:
    PulseReader(const char *device, int track) : track_(track) {
        media::requireSoundLibraries();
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
    // Reads until stopped; the track's first sample is the one heard at
    // `start`. What the server kept since the stream opened (while the
    // encoder was set up) would put the sound late, and so would what sits
    // in its buffers when it is busy; and the device's clock runs apart from
    // the system's. Each read is placed by how long ago the server says its
    // sound was taken, and the track follows that clock (SoundClock).
    void run(std::chrono::steady_clock::time_point start, std::function<void(int, std::vector<float> &&)> deliver) {
        int error = 0;
        pa_simple_flush(stream_, &error);
        thread_ = std::thread([this, start, deliver = std::move(deliver)] {
            std::vector<float> buffer(2048);
            SoundClock clock(media::audioRate);
            while (!stopping_.load()) {
                int error = 0;
                if (pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) break;
                pa_usec_t latency = pa_simple_get_latency(stream_, &error);
                // A latency the server cannot tell, or past a second, is not to be trusted.
                if (latency == pa_usec_t(-1)) latency = 0;
                const auto taken =
                    std::chrono::steady_clock::now() - std::chrono::microseconds(std::min<pa_usec_t>(latency, 1000000));
                const double takenEnd = std::chrono::duration<double>(taken - start).count();
                std::vector<float> samples;
                samples.reserve(buffer.size() + 64);
                clock.add(buffer.data(), int(buffer.size() / 2), takenEnd, samples);
                if (samples.empty()) continue;
                deliver(track_, std::move(samples));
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

} // namespace tessaron
