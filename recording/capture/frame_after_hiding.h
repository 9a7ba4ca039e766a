#pragma once

// The first frame of a screen cast that no longer shows the recorder's own
// windows, hidden just before the recording's first frame counts.

#include "platform/pipewire_stream.h"

#include <atomic>
#include <functional>
#include <optional>

namespace tessaron {

// The compositor drops a hidden window only after its own close animation
// (GNOME Shell fades and shrinks it over 150 ms) and the frame or two it
// takes to hear of the hiding: a frame that came this long after the
// hiding no longer shows it.
inline constexpr double kHiddenWindowGoneSeconds = 0.3;
// A screen that does not change sends no more frames: the newest since the
// hiding is taken after this long.
inline constexpr double kStillScreenSeconds = 1.0;

// The first frame of `stream` without the windows hidden at `hidden`
// (seconds on `now`'s clock, the steady one the stream's frames carry);
// none when `stopping` was set or the stream ended first.
std::optional<platform::PipeWireStream::Frame> firstFrameAfterHiding(platform::PipeWireStream &stream, double hidden,
                                                                     const std::atomic<bool> &stopping,
                                                                     const std::function<double()> &now);

} // namespace tessaron
