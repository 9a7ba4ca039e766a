#pragma once

// The writing half of a recording segment, whatever gives its pictures: the
// MP4 file, the sound sources read beside it and the thread that encodes
// what the capture hands over, in order.

#include "recording/capture/recording_session.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {

namespace media {
class Mp4Writer;
}
namespace platform {
class ScreenStream;
}
class PulseReader;

class SegmentEncoder {
  public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        QImage image;    // a picture of the video's size, or
        int shared = -1; // a buffer of the screen stream given to the constructor
        double time = 0; // seconds since started()
    };
    // Opens the file and the plan's sound sources and starts encoding; throws
    // a RecordingError when a sound source is missing. Frames with a shared
    // buffer are read from `sharedFrames` and handed back to it once written.
    SegmentEncoder(const QString &path, const CapturePlan &plan, platform::ScreenStream *sharedFrames = nullptr);
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder &) = delete;
    SegmentEncoder &operator=(const SegmentEncoder &) = delete;

    // The picture's time zero; the sound starts there too.
    Clock::time_point started() const { return started_; }
    // False, and nothing queued, when `bounded` and the encoder is behind by
    // a second's worth of frames (fewer of a large video, at least four):
    // a busy machine's late turns are caught up, a machine too slow for the
    // rate does not fill its memory.
    bool push(Frame frame, bool bounded = true);
    // Why encoding stopped early, once it has.
    std::optional<QString> failure() const;
    double recorded() const { return recorded_.load(); }
    // Stops the sound, writes what is queued and finishes the file; the
    // first failure on the way, if any. Safe to call twice.
    std::exception_ptr finish();

  private:
    void run();

    const CapturePlan plan_;
    platform::ScreenStream *shared_;
    std::unique_ptr<media::Mp4Writer> writer_;
    std::vector<std::unique_ptr<PulseReader>> readers_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Frame> frames_;
    std::size_t queueLimit_ = 4;
    std::deque<std::pair<int, std::vector<float>>> audio_;
    bool done_ = false;
    bool finished_ = false;
    std::optional<QString> failureReason_;
    std::exception_ptr failure_;
    std::atomic<double> recorded_{0};
    Clock::time_point started_;
};

} // namespace tessaron
