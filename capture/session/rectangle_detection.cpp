#include "capture/session/rectangle_detection.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <cstdlib>

namespace tessaron {

namespace {
constexpr int kMaximumProposals = 24;
constexpr double kMinimumSize = 0.12;      // of the shorter image side
constexpr double kMinimumAspect = 0.15;    // shorter side / longer side
constexpr double kQuadratureTolerance = 8; // degrees from a right angle

// Quadrilaterals among the edges of the grey image, as bounding boxes.
std::vector<QRectF> proposals(const QImage &grey) {
    const cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar *>(grey.constBits()),
                       size_t(grey.bytesPerLine()));
    cv::Mat edges;
    cv::Canny(view, edges, 20, 60);
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 1);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const double minimumSide = kMinimumSize * std::min(grey.width(), grey.height());
    std::vector<std::pair<double, QRectF>> found;
    for (const auto &contour : contours) {
        std::vector<cv::Point> poly;
        cv::approxPolyDP(contour, poly, 0.02 * cv::arcLength(contour, true), true);
        if (poly.size() != 4 || !cv::isContourConvex(poly)) continue;
        bool square = true;
        for (int i = 0; i < 4 && square; ++i) {
            const cv::Point a = poly[(i + 3) % 4] - poly[i], b = poly[(i + 1) % 4] - poly[i];
            const double angle =
                std::abs(std::atan2(double(a.x) * b.y - double(a.y) * b.x, double(a.x) * b.x + double(a.y) * b.y)) *
                180 / M_PI;
            square = std::abs(angle - 90) <= kQuadratureTolerance;
        }
        if (!square) continue;
        const cv::Rect box = cv::boundingRect(poly);
        const double shorter = std::min(box.width, box.height), longer = std::max(box.width, box.height);
        if (shorter < minimumSide || longer <= 0 || shorter / longer < kMinimumAspect) continue;
        found.emplace_back(double(box.width) * box.height, QRectF(box.x, box.y, box.width, box.height));
    }
    // The largest first, like a detector that reports its strongest findings.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<QRectF> out;
    for (const auto &entry : found) {
        if (out.size() == size_t(kMaximumProposals)) break;
        // The two sides of a drawn border both close a contour: keep one.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const QRectF &r) {
            return std::abs(r.left() - entry.second.left()) <= 3 && std::abs(r.top() - entry.second.top()) <= 3 &&
                   std::abs(r.right() - entry.second.right()) <= 3 && std::abs(r.bottom() - entry.second.bottom()) <= 3;
        });
        if (!seen) out.push_back(entry.second);
    }
    return out;
}

// The strongest line within 12 of `at` along one axis, scored by the mean
// absolute difference to the previous line over the middle 60 % of the edge.
double refineEdge(const QImage &g, double at, bool vertical, const QRectF &r) {
    const int W = g.width(), H = g.height();
    const int x0 = int(at);
    const int sampleFrom =
        vertical ? std::max(1, int(r.top() + 0.2 * r.height())) : std::max(1, int(r.left() + 0.2 * r.width()));
    const int sampleTo = vertical ? std::min(H - 1, int(r.bottom() - 0.2 * r.height()))
                                  : std::min(W - 1, int(r.right() - 0.2 * r.width()));
    const int from = std::max(1, x0 - 12), to = std::min((vertical ? W : H) - 1, x0 + 12);
    if (from > to || sampleFrom >= sampleTo) return at;
    double best = 0;
    int bestLine = -1;
    for (int c = from; c <= to; ++c) {
        double sum = 0;
        int count = 0;
        for (int s = sampleFrom; s < sampleTo; s += 2) {
            const int a = vertical ? g.constScanLine(s)[c] : g.constScanLine(c)[s];
            const int b = vertical ? g.constScanLine(s)[c - 1] : g.constScanLine(c - 1)[s];
            sum += std::abs(a - b);
            ++count;
        }
        const double score = count ? sum / count : 0;
        if (score > best) {
            best = score;
            bestLine = c;
        }
    }
    return best >= 8 && bestLine >= 0 ? double(bestLine) : at;
}
} // namespace

QRectF refineEdges(const QImage &grey, const QRectF &r) {
    const double left = refineEdge(grey, r.left(), true, r);
    const double right = refineEdge(grey, r.right(), true, r);
    const double top = refineEdge(grey, r.top(), false, r);
    const double bottom = refineEdge(grey, r.bottom(), false, r);
    if (left < right && top < bottom) return QRectF(left, top, right - left, bottom - top);
    return r;
}

std::vector<QRectF> dropNestedDuplicates(const std::vector<QRectF> &candidates) {
    std::vector<QRectF> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const QRectF &c = candidates[i];
        const double area = c.width() * c.height();
        bool dropped = false;
        for (size_t j = 0; j < candidates.size() && !dropped; ++j) {
            if (i == j) continue;
            const QRectF &o = candidates[j];
            dropped = o.width() * o.height() > 1.15 * area && o.adjusted(-3, -3, 3, 3).contains(c) &&
                      (c.width() >= 0.75 * o.width() || c.height() >= 0.75 * o.height());
        }
        if (!dropped) kept.push_back(c);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const QRectF &a, const QRectF &b) { return a.width() * a.height() < b.width() * b.height(); });
    return kept;
}

std::vector<QRectF> refineRectangles(const QImage &grey, const std::vector<QRectF> &proposals) {
    const double maxArea = double(grey.width()) * grey.height() * 0.85;
    std::vector<QRectF> candidates;
    for (const QRectF &proposal : proposals) {
        const QRectF r = proposal.toAlignedRect();
        if (r.width() < 100 || r.height() < 70 || r.width() * r.height() >= maxArea) continue;
        candidates.push_back(refineEdges(grey, r));
    }
    return dropNestedDuplicates(candidates);
}

std::vector<QRectF> detectRectangles(const QImage &image, double width, double height) {
    if (image.isNull() || !std::isfinite(width) || !std::isfinite(height)) return {};
    const int W = int(std::round(width)), H = int(std::round(height));
    if (W < 2 || H < 2) return {};
    const QImage grey =
        image.convertToFormat(QImage::Format_Grayscale8).scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (grey.isNull()) return {};
    try {
        return refineRectangles(grey, proposals(grey));
    } catch (const std::exception &) {
        // OpenCV's errors (cv::Exception, whose type information stays in the
        // library until its first use).
        return {};
    }
}

} // namespace tessaron
