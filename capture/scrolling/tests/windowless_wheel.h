#pragma once

// The wheel of a desktop that names no windows: each turn goes through.
#include "platform/screen_source.h"

#include <QImage>

#include <optional>

namespace tessaron::drawn {

class WindowlessWheel : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::scrollAutomatically;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int, const std::optional<QPoint> &, Qt::KeyboardModifiers) override { return true; }
};

} // namespace tessaron::drawn
