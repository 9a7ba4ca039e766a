#pragma once

// Wheel turns sent as if by the user in a Wayland session, through the
// compositor's virtual pointer (wlroots' zwlr_virtual_pointer_v1, offered by
// sway, Hyprland and other wlroots desktops) on a connection of our own.
// Main thread only.

#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace tessaron::platform {

class VirtualPointer {
  public:
    // A pointer on the first seat of the compositor of `display` (empty: the
    // session's WAYLAND_DISPLAY); none when it cannot be reached or offers no
    // virtual pointers.
    static std::unique_ptr<VirtualPointer> connect(const QString &display = QString());
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer &) = delete;
    VirtualPointer &operator=(const VirtualPointer &) = delete;

    // Moves the pointer to `point`, in logical coordinates of the output
    // layout whose bounding box is `layout`, and turns the wheel `notches`
    // down there (up where below 0), then moves it on to `restAt` where
    // given; false for no notches or when the compositor has closed the
    // connection.
    bool scrollDown(QPointF point, const QRect &layout, int notches, std::optional<QPointF> restAt = std::nullopt);

    struct Private; // the protocol's listeners reach it

  private:
    VirtualPointer();
    std::unique_ptr<Private> d;
};

} // namespace tessaron::platform
