#pragma once

// The pattern the Wayland painter (a test program) shows in the upper half
// of its full-screen window, in device pixels from its top-left corner.

#include <QRgb>

namespace tessaron::testing {

inline QRgb paintedPattern(int x, int y) {
    return qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x / 16 + y / 16) % 2) ? 0xe0 : 0x20);
}

} // namespace tessaron::testing
