#include "tools/ocr/text_detector.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/model.h"
#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

cv::Size detectionInputSize(int width, int height) {
    const double w = width, h = height;
    const double longSide = std::max(w, h), shortSide = std::min(w, h);
    const double scale = std::max(std::min(2000.0 / longSide, 736.0 / shortSide), std::min(2000.0 / longSide, 1.0));
    const int modelHeight = std::max(32, 32 * static_cast<int>(std::round(h * scale / 32.0)));
    const int modelWidth = std::max(32, 32 * static_cast<int>(std::round(w * scale / 32.0)));
    return {modelWidth, modelHeight};
}

std::array<cv::Point2f, 4> ordered(const cv::RotatedRect &rectangle) {
    cv::Point2f points[4];
    rectangle.points(points);
    std::array<cv::Point2f, 4> p{points[0], points[1], points[2], points[3]};
    std::stable_sort(p.begin(), p.end(), [](const cv::Point2f &a, const cv::Point2f &b) { return a.x < b.x; });
    cv::Point2f tl, bl, tr, br;
    if (p[1].y < p[0].y) {
        tl = p[1];
        bl = p[0];
    } else {
        tl = p[0];
        bl = p[1];
    }
    if (p[3].y < p[2].y) {
        tr = p[3];
        br = p[2];
    } else {
        tr = p[2];
        br = p[3];
    }
    return {tl, tr, br, bl};
}

cv::Rect boxRectangle(const std::array<cv::Point2f, 4> &corners) {
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto &c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    int x = static_cast<int>(std::floor(minX)), y = static_cast<int>(std::floor(minY));
    return {x, y, static_cast<int>(std::floor(maxX)) - x + 1, static_cast<int>(std::floor(maxY)) - y + 1};
}

std::vector<Region> regionsFromProbabilities(const cv::Mat &probabilities, cv::Size pageSize) {
    const int modelW = probabilities.cols, modelH = probabilities.rows;
    const float pageW = static_cast<float>(pageSize.width), pageH = static_cast<float>(pageSize.height);
    cv::Mat mask;
    cv::compare(probabilities, 0.3, mask, cv::CMP_GT);
    cv::Mat dilated;
    cv::dilate(mask, dilated, cv::Mat::ones(2, 2, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    if (contours.size() > 10000) throw OcrFailure("Too many text regions");

    auto toPage = [&](cv::Point2f p, bool round) {
        float x = p.x / static_cast<float>(modelW) * pageW;
        float y = p.y / static_cast<float>(modelH) * pageH;
        if (round) {
            x = std::round(x);
            y = std::round(y);
        }
        return cv::Point2f(std::clamp(x, 0.0f, pageW - 1), std::clamp(y, 0.0f, pageH - 1));
    };
    std::vector<Region> regions;
    for (const auto &contour : contours) {
        cv::RotatedRect rect = cv::minAreaRect(contour);
        float w = rect.size.width, h = rect.size.height;
        if (std::min(w, h) < 3) continue;
        auto corners = ordered(rect);

        std::vector<cv::Point> polygon;
        for (const auto &c : corners) polygon.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
        cv::Rect area = cv::boundingRect(polygon) & cv::Rect(0, 0, modelW, modelH);
        if (area.empty()) continue;
        cv::Mat fill = cv::Mat::zeros(area.height, area.width, CV_8U);
        std::vector<cv::Point> shifted;
        for (const auto &p : polygon) shifted.emplace_back(p.x - area.x, p.y - area.y);
        cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1), cv::LINE_8);
        double score = cv::mean(probabilities(area), fill)[0];
        if (score < 0.5) continue;

        float d = w * h * 1.6f / (2.0f * (w + h));
        cv::RotatedRect enlarged(rect.center, cv::Size2f(w + 2 * d, h + 2 * d), rect.angle);
        if (std::min(enlarged.size.width, enlarged.size.height) < 5) continue;

        Region region;
        auto big = ordered(enlarged);
        for (int i = 0; i < 4; ++i) {
            region.crop[i] = toPage(big[i], true);
            region.box[i] = toPage(corners[i], false);
        }
        if (cv::norm(region.crop[0] - region.crop[1]) > 3 && cv::norm(region.crop[0] - region.crop[3]) > 3)
            regions.push_back(region);
    }
    return regions;
}

void sortReadingOrder(std::vector<Region> &regions) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const Region &a, const Region &b) { return a.crop[0].y < b.crop[0].y; });
    for (size_t i = 1; i < regions.size(); ++i) {
        for (size_t j = i; j > 0; --j) {
            const auto &cur = regions[j].crop[0];
            const auto &prev = regions[j - 1].crop[0];
            if (std::abs(cur.y - prev.y) < 10 && cur.x < prev.x)
                std::swap(regions[j], regions[j - 1]);
            else
                break;
        }
    }
}

std::vector<Region> mergeHeadings(const std::vector<Region> &regions, cv::Size pageSize) {
    const size_t n = regions.size();
    if (n < 3) return regions;
    std::vector<cv::Rect> rects;
    std::vector<int> heights;
    for (const auto &r : regions) {
        rects.push_back(boxRectangle(r.box));
        heights.push_back(rects.back().height);
    }
    std::sort(heights.begin(), heights.end());
    const float reference = static_cast<float>(heights[n / 2]);
    const float threshold = std::max(1.8f * reference, 40.0f);
    std::vector<Region> result;
    size_t i = 0;
    while (i < n) {
        const cv::Rect r = rects[i];
        if (static_cast<float>(r.height) < threshold || r.y > 0.55 * pageSize.height) {
            result.push_back(regions[i++]);
            continue;
        }
        cv::Rect united = r;
        size_t j = i + 1;
        for (; j < n; ++j) {
            const cv::Rect q = rects[j];
            int centreGap = std::abs((q.y + q.height / 2) - (r.y + r.height / 2));
            bool joins = centreGap <= 0.35 * r.height && q.height >= 0.65 * r.height && q.height <= 1.5 * r.height &&
                         q.x - (united.x + united.width) <= 4 * r.height;
            if (!joins) break;
            united |= q;
        }
        if (j == i + 1) {
            result.push_back(regions[i++]);
            continue;
        }
        const int padX = static_cast<int>(std::ceil(0.9 * united.height));
        const int padY = static_cast<int>(std::ceil(0.45 * united.height));
        cv::Rect padded(united.x - padX, united.y - padY, united.width + 2 * padX, united.height + 2 * padY);
        padded &= cv::Rect(0, 0, pageSize.width, pageSize.height);
        if (padded.empty()) padded = cv::Rect();
        auto corners = [](const cv::Rect &e) {
            return std::array<cv::Point2f, 4>{cv::Point2f(e.x, e.y), cv::Point2f(e.x + e.width, e.y),
                                              cv::Point2f(e.x + e.width, e.y + e.height),
                                              cv::Point2f(e.x, e.y + e.height)};
        };
        result.push_back(Region{corners(padded), corners(united)});
        i = j;
    }
    return result;
}

std::vector<Region> detect(Model &detector, const cv::Mat &page) {
    const cv::Size inputSize = detectionInputSize(page.cols, page.rows);
    cv::Mat resized;
    cv::resize(page, resized, inputSize, 0, 0, cv::INTER_LINEAR);
    runtime::Tensor output = detector.run(resized, 0);
    resized.release();
    const auto &shape = output.shape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1 || shape[2] != inputSize.height ||
        shape[3] != inputSize.width || output.type() != runtime::ElementType::float32)
        throw OcrFailure("Invalid detector output");
    cv::Mat probabilities(inputSize.height, inputSize.width, CV_32F, const_cast<float *>(output.data()));
    auto regions = regionsFromProbabilities(probabilities, page.size());
    sortReadingOrder(regions);
    return mergeHeadings(regions, page.size());
}

} // namespace ocrtool
