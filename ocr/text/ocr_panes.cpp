#include "ocr/text/ocr_panes.h"

#include <algorithm>
#include <cstdlib>

namespace tessaron {

namespace {

// A colour change between neighbouring pixels that a border of one grey
// step, or two backgrounds of one dark theme, still make (sum over R, G, B).
constexpr int kEdgeContrast = 20;

int contrast(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

double medianLineHeight(const OcrLines &lines) {
    std::vector<double> heights;
    for (const auto &l : lines) heights.push_back(l.rect.height());
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + qsizetype(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

bool crossedByText(const OcrSeparator &s, const OcrLines &lines) {
    for (const auto &l : lines) {
        const double y = l.rect.center().y();
        if (y < s.top || y > s.bottom) continue;
        const double tolerance = 0.25 * l.rect.height();
        if (l.rect.left() < s.x - tolerance && l.rect.right() > s.x + tolerance) return true;
    }
    return false;
}

} // namespace

std::vector<OcrSeparator> findPaneSeparators(const QImage &source, const OcrLines &lines) {
    if (source.isNull() || lines.size() < 4) return {};
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    const double lineHeight = medianLineHeight(lines);
    const int shortest = int(std::max(24.0, 2.5 * lineHeight));
    if (height < shortest || width < 3) return {};
    std::vector<const QRgb *> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    std::vector<OcrSeparator> found;
    for (int x = 1; x < width; ++x) {
        int start = -1, last = -1;
        auto close = [&] {
            if (start >= 0 && last - start + 1 >= shortest)
                found.push_back({double(x), double(start), double(last + 1)});
            start = -1;
        };
        for (int y = 0; y < height; ++y) {
            if (contrast(rows[size_t(y)][x], rows[size_t(y)][x - 1]) <= kEdgeContrast) continue;
            // A rule across it (a table's grid) ends a run: that is a cell's edge.
            if (start >= 0 && y - last > 1) close();
            if (start < 0) start = y;
            last = y;
        }
        close();
    }
    // Both sides of a thin rule, or the shading of an edge, are one separator.
    std::sort(found.begin(), found.end(),
              [](const OcrSeparator &a, const OcrSeparator &b) { return a.x != b.x ? a.x < b.x : a.top < b.top; });
    std::vector<OcrSeparator> merged;
    for (const auto &s : found) {
        bool joined = false;
        for (auto it = merged.rbegin(); it != merged.rend() && s.x - it->x <= 3; ++it) {
            const double overlap = std::min(s.bottom, it->bottom) - std::max(s.top, it->top);
            if (overlap > 0.5 * std::min(s.bottom - s.top, it->bottom - it->top)) {
                it->top = std::min(it->top, s.top);
                it->bottom = std::max(it->bottom, s.bottom);
                joined = true;
                break;
            }
        }
        if (!joined) merged.push_back(s);
    }
    std::vector<OcrSeparator> out;
    for (const auto &s : merged)
        if (!crossedByText(s, lines)) out.push_back(s);
    return out;
}

} // namespace tessaron
