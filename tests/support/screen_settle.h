#pragma once

// Waiting in display tests until the screen as the server holds it stops
// changing, so that what was painted (an opening popover's last step among
// it) is in a picture taken next. A blinking caret may keep it from settling:
// after the limit the test goes on all the same.
//
// Only for pictures whose content is not known in advance (a screenshot for
// people, a place to point at): a picture that should show something known
// is looked at again until it does, with the test's usual wait.

#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>

namespace tessaron::testing {

// How long the screen has to stay the same to count as still. Two grabs a
// few milliseconds apart are equal as often as not while another process
// (the window manager, a compositor, a program under test) is kept from the
// processor, and its paint lands after them.
inline constexpr std::chrono::milliseconds kStillSpan{300};

inline void settleScreen(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    QImage last;
    QElapsedTimer unchanged;
    waitUntil(
        [&] {
            QImage now = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            if (last.isNull() || now != last) {
                last = std::move(now);
                unchanged.start();
                return false;
            }
            return unchanged.elapsed() >= kStillSpan.count();
        },
        limit);
}

} // namespace tessaron::testing
