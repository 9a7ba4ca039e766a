#include "recording/capture/frame_after_hiding.h"

namespace tessaron {

std::optional<platform::PipeWireStream::Frame> firstFrameAfterHiding(platform::PipeWireStream &stream, double hidden,
                                                                     const std::atomic<bool> &stopping,
                                                                     const std::function<double()> &now) {
    std::optional<platform::PipeWireStream::Frame> since;
    std::uint64_t seen = stream.latest() ? stream.latest()->sequence : 0;
    while (!stopping.load() && !stream.ended()) {
        if (auto frame = stream.waitForFrame(seen, 50)) {
            seen = frame->sequence;
            if (frame->time > hidden + kHiddenWindowGoneSeconds) return frame;
            if (frame->time > hidden) since = frame;
        }
        if (now() > hidden + kStillScreenSeconds) return since ? since : stream.latest();
    }
    return std::nullopt;
}

} // namespace tessaron
