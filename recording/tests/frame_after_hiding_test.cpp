// The recording's first frame once the recorder's own windows were hidden:
// taken from a stream of scripted frames on a clock of the test's own.
#include "recording/capture/frame_after_hiding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using tessaron::firstFrameAfterHiding;
using tessaron::platform::PipeWireStream;

namespace {

// Frames that come at set times; waiting moves the clock on.
class ScriptedStream final : public PipeWireStream {
  public:
    ScriptedStream(std::vector<double> times, double now) : now_(now) {
        for (double time : times) frames_.push_back({QImage(), time, frames_.size() + 1});
    }
    std::optional<Frame> waitForFrame(std::uint64_t after, int timeoutMs) override {
        const double until = now_ + timeoutMs / 1000.0;
        // The newest that came by then, as the real stream hands over.
        std::optional<Frame> newest;
        for (const Frame &frame : frames_)
            if (frame.sequence > after && frame.time <= until) {
                if (!newest) now_ = std::max(now_, frame.time);
                if (frame.time <= now_) newest = frame;
            }
        if (!newest) now_ = until;
        return newest;
    }
    std::optional<Frame> latest() const override {
        std::optional<Frame> newest;
        for (const Frame &frame : frames_)
            if (frame.time <= now_) newest = frame;
        return newest;
    }
    std::vector<Frame> framesAfter(std::uint64_t after) const override {
        std::vector<Frame> came;
        for (const Frame &frame : frames_)
            if (frame.sequence > after && frame.time <= now_) came.push_back(frame);
        return came;
    }
    bool ended() const override { return false; }
    QSize size() const override { return QSize(8, 8); }
    double now() const { return now_; }

  private:
    std::vector<Frame> frames_;
    double now_;
};

} // namespace

// The windows are hidden at 10 s. The compositor draws them fading out for
// its close animation; a frame of that time is never the first, whether the
// screen keeps changing or stands still once they are gone. Where the
// compositor sent nothing new at all, the newest frame there is starts it.
TEST(FrameAfterHiding, AFrameOfTheCompositorsCloseAnimationIsNotTheFirst) {
    constexpr double hidden = 10.0;
    std::vector<double> everyFrame; // a screen that changes at 60 frames a second
    for (int i = 0; i < 150; ++i) everyFrame.push_back(9.5 + i / 60.0);
    const double firstPastTheFade =
        *std::find_if(everyFrame.begin(), everyFrame.end(), [](double t) { return t > 10.3; });
    const struct {
        const char *name;
        std::vector<double> times;
        double first; // the time of the frame taken
    } cases[] = {
        {"a screen that keeps changing", everyFrame, firstPastTheFade},
        {"a still screen once the fade has ended", {9.9, 10.02, 10.05, 10.1, 10.15, 10.18}, 10.18},
        {"a frame just past the fade, then none", {9.9, 10.05, 10.12, 10.31}, 10.31},
        {"no new frame at all", {9.9}, 9.9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(c.times, hidden);
        std::atomic<bool> stopping = false;
        const auto frame = firstFrameAfterHiding(stream, hidden, stopping, [&] { return stream.now(); });
        ASSERT_TRUE(frame.has_value());
        EXPECT_NEAR(frame->time, c.first, 0.005);
    }
}

TEST(FrameAfterHiding, AStopEndsTheWaitWithoutAFrame) {
    ScriptedStream stream({9.9, 10.05}, 10.0);
    std::atomic<bool> stopping = true;
    EXPECT_FALSE(firstFrameAfterHiding(stream, 10.0, stopping, [&] { return stream.now(); }).has_value());
}
