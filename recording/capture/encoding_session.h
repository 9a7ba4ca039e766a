#pragma once

// What the recorders (the X server's and the desktop portal's) share: a
// capture thread feeding the segment encoder, the stop that ends it and
// finishes the file, and the one report of a capture that ended by itself.

#include "recording/capture/pulse_reader.h"
#include "recording/capture/recording_session.h"
#include "recording/capture/segment_encoder.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tessaron {

class EncodingSession : public RecordingSession {
  public:
    double recordedDuration() const override { return encoderReady_.load() ? encoder_->recorded() : 0; }

  protected:
    // First thing of the recorder's destructor: no callback reaches it any
    // more, and the capture ends while its stream is still there.
    void end() {
        *alive_ = false;
        halt();
    }

    // Tells `reason` through unexpectedStop, once, on the main thread.
    void fail(const QString &reason) {
        if (reportedFailure_.exchange(true)) return;
        onMainThread(alive_, [this, reason] {
            if (unexpectedStop) unexpectedStop(reason);
        });
    }

    // Ends the capture and finishes the file; safe to call twice.
    void halt() {
        std::lock_guard once(haltMutex_);
        stopping_ = true;
        if (capture_.joinable()) capture_.join();
        if (encoderReady_.load())
            if (std::exception_ptr failure = encoder_->finish(); failure && !failure_) failure_ = failure;
        releaseStream();
    }

    // The stop: halts off the main thread, then on it runs `then` and
    // answers `done` with the encoder's failure, if any.
    void stopInBackground(Done done, std::function<void()> then = {}) {
        auto alive = alive_;
        std::thread([this, alive, done, then] {
            std::exception_ptr failure;
            try {
                halt();
                if (failure_) std::rethrow_exception(failure_);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [done, then, failure] {
                if (then) then();
                done(failure);
            });
        }).detach();
    }

    // Lets go of the source of frames, once the capture thread ended.
    virtual void releaseStream() = 0;

    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<SegmentEncoder> encoder_; // kept to the end, for its duration
    std::atomic<bool> encoderReady_{false};
    std::thread capture_;
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;

  private:
    std::mutex haltMutex_;
    std::atomic<bool> reportedFailure_{false};
};

} // namespace tessaron
