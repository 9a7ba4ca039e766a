#pragma once

// The frames of one PipeWire video node (a screen cast the desktop portal
// opened), read on PipeWire's own thread and handed to whichever thread
// asks: the newest frame with the time it came, RGB32. The stream takes the
// raw formats a screen cast offers (BGRx, BGRA, RGBx, RGBA) in memory
// buffers, minds each buffer's stride, and follows the size when the
// source's size changes.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron::platform {

// Whether PipeWire's socket of this session takes a connection (the remote
// PIPEWIRE_REMOTE names, else "pipewire-0", in PIPEWIRE_RUNTIME_DIR or
// XDG_RUNTIME_DIR); a quick local check that waits on nothing.
bool pipeWireReachable();

class PipeWireStream {
  public:
    struct Frame {
        QImage image;               // RGB32, the source's size when it came
        double time = 0;            // seconds on the steady clock when it came
        std::uint64_t sequence = 0; // 1 for the first frame, one more for each after
    };

    // Connects to `node` on the remote `fd` (taken over, closed with the
    // stream), asking for at most `maxFps` frames a second; null where the
    // remote does not answer. Throws OnDemandLibraryUnavailable where PipeWire
    // cannot be loaded.
    static std::unique_ptr<PipeWireStream> open(int fd, std::uint32_t node, double maxFps = 30);
    virtual ~PipeWireStream() = default;

    // The newest frame after `after`, waiting up to `timeoutMs` for one;
    // none when none came or the stream ended.
    virtual std::optional<Frame> waitForFrame(std::uint64_t after, int timeoutMs) = 0;
    // The newest frame so far, if any.
    virtual std::optional<Frame> latest() const = 0;
    // The frames after `after` that are still kept, oldest first: the last
    // few that came (a second's worth at most, fewer of a large source), so
    // that a reader late on a busy machine still gets each one.
    virtual std::vector<Frame> framesAfter(std::uint64_t after) const = 0;
    // True once the source is gone or the stream failed.
    virtual bool ended() const = 0;
    // The size the source and this stream agreed on; empty before.
    virtual QSize size() const = 0;
};

} // namespace tessaron::platform
