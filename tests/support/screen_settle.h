#pragma once

// Waiting in display tests until the screen as the server holds it stops
// changing, so that what was painted (an opening popover's last step among
// it) is in a picture taken next. A blinking caret may keep it from settling:
// after the limit the test goes on all the same.

#include "tests/support/wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>

namespace tessaron::testing {

inline void settleScreen(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    QImage last;
    waitUntil(
        [&] {
            QImage now = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const bool same = !last.isNull() && now == last;
            last = std::move(now);
            return same;
        },
        limit);
}

} // namespace tessaron::testing
