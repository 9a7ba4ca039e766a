#pragma once

// For benches: the time of single key presses into a shown text editor, each
// through Qt's key event, the edit, layout and a repaint of the viewport.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaron::testing {

// Median and 95th percentile of `keys` presses, in ms.
template <typename Editor> std::pair<double, double> timeKeyPresses(Editor *editor, int keys) {
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(editor, char('a' + i % 26));
        QCoreApplication::processEvents();
        editor->viewport()->repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

} // namespace tessaron::testing
