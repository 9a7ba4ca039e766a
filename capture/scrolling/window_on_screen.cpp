#include "capture/scrolling/window_on_screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessaron {

namespace {
// A row found only by a run of pixels that differ: plain rows (margins, a
// background) would be found anywhere the same colour fills a line.
int changes(const QImage &image, int y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    int n = 0;
    for (int x = 1; x < image.width(); ++x) n += row[x] != row[x - 1] ? 1 : 0;
    return n;
}
} // namespace

std::optional<QRect> windowOnScreen(const QImage &screen, const QImage &window, const QRect &over) {
    if (screen.isNull() || window.isNull() || window.width() > screen.width() || window.height() > screen.height())
        return std::nullopt;
    const QImage a = screen.convertToFormat(QImage::Format_RGB32);
    const QImage w = window.convertToFormat(QImage::Format_RGB32);
    const int width = w.width(), height = w.height();
    // A few rows of many changes, spread over the window: any one found
    // places it, whichever of them drew anew.
    std::vector<std::pair<int, int>> ranked; // changes, row
    for (int y = 0; y < height; ++y) ranked.emplace_back(changes(w, y), y);
    std::sort(ranked.begin(), ranked.end(), [](const auto &l, const auto &r) { return l.first > r.first; });
    std::vector<int> keys;
    for (const auto &[n, y] : ranked) {
        if (n < 4 || keys.size() >= 5) break;
        if (std::none_of(keys.begin(), keys.end(), [&](int k) { return std::abs(k - y) < height / 8; }))
            keys.push_back(y);
    }
    // Tops and lefts at which the window would overlap `over`.
    const QRect within = over.isEmpty() ? a.rect() : over.intersected(a.rect());
    if (within.isEmpty()) return std::nullopt;
    const int firstTop = std::max(0, within.top() - height + 1),
              lastTop = std::min(a.height() - height, within.bottom());
    const int firstLeft = std::max(0, within.left() - width + 1),
              lastLeft = std::min(a.width() - width, within.right());
    const size_t bytes = size_t(width) * 4;
    const auto sameRow = [&](int wy, int ax, int ay) {
        return std::memcmp(w.constScanLine(wy), a.constScanLine(ay) + size_t(ax) * 4, bytes) == 0;
    };
    for (const int key : keys) {
        const auto *keyRow = reinterpret_cast<const QRgb *>(w.constScanLine(key));
        for (int top = firstTop; top <= lastTop; ++top) {
            const auto *row = reinterpret_cast<const QRgb *>(a.constScanLine(top + key));
            for (int x = firstLeft; x <= lastLeft; ++x) {
                if (row[x] != keyRow[0] || row[x + width - 1] != keyRow[width - 1] || !sameRow(key, x, top + key))
                    continue;
                int same = 0;
                for (int y = 0; y < height; ++y) same += sameRow(y, x, top + y) ? 1 : 0;
                if (same * 4 >= height * 3) return QRect(x, top, width, height);
            }
        }
    }
    return std::nullopt;
}

} // namespace tessaron
