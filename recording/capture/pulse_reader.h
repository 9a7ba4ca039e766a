#pragma once

// What every recording session shares: one sound source of PulseAudio read
// in a thread of its own, and the hop back to the main thread.

#include "recording/engine/media_support.h"

#include <QCoreApplication>
#include <QString>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <atomic>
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

} // namespace tessaron
