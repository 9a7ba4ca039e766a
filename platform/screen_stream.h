#pragma once

// A screen area or one window read over and over by one thread of its own
// (a recording), with the pointer's picture and the presses of every
// application's buttons. On X11 through a display connection of its own
// (MIT-SHM, XComposite, XFixes and XInput2 raw events).

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessaron::platform {

class ScreenStream {
  public:
    struct Target {
        QRect area;                    // device pixels of the root window, unless a window is named
        std::optional<quint32> window; // a window: its frame is what is read
        bool pointer = false;          // pointer() gives the pointer's picture
        bool presses = false;          // takePresses() counts button presses
    };
    struct Pointer {
        QImage image; // premultiplied ARGB
        QPoint position, hotspot;
    };

    // A stream of `target` on a connection of its own; null where no display
    // gives the screen.
    static std::unique_ptr<ScreenStream> open(const Target &target);
    virtual ~ScreenStream() = default;

    // False once the display connection has ended.
    virtual bool connected() = 0;
    // The target's pixels now, RGB32; a window's own pixels, covered parts
    // included. Null when it is gone or the server delivers nothing.
    virtual QImage grab() = 0;
    // Where the last grab's top-left corner stands on the screen.
    virtual QPoint origin() const = 0;
    // The pointer's picture and place on the screen; none unless asked for
    // and the server gives it.
    virtual std::optional<Pointer> pointer() = 0;
    // Button presses of any application since the last call.
    virtual int takePresses() = 0;

    // Frames of a screen area that the server writes straight into a few
    // buffers the caller then reads, with no copy between; false where the
    // server cannot (another machine, no MIT-SHM, a window target).
    virtual bool shareFrames() = 0;
    // A free buffer filled with the area; -1 when every one is still held, -2 when the grab failed.
    virtual int grabShared() = 0;
    // The pixels of a filled buffer, BGRA with an undefined fourth byte, held until released.
    virtual const uint8_t *sharedBits(int buffer) const = 0;
    virtual int sharedStride() const = 0;
    // The same buffer as an image over its pixels (valid until released).
    virtual QImage sharedImage(int buffer) = 0;
    // Any thread.
    virtual void releaseShared(int buffer) = 0;
};

} // namespace tessaron::platform
