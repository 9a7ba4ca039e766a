// Finding the text regions of a page with the detection model, and their
// reading order.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

namespace ocrtool {

class Model;

struct Region {
    std::array<cv::Point2f, 4> crop; // enlarged box: TL, TR, BR, BL, whole pixels
    std::array<cv::Point2f, 4> box;  // detector's own box, same order
};

// The model input size for a page of width x height pixels.
cv::Size detectionInputSize(int width, int height);

// Corners of a rotated rectangle as top-left, top-right, bottom-right, bottom-left.
std::array<cv::Point2f, 4> ordered(const cv::RotatedRect &rectangle);

// Whole-pixel bounding rectangle of four corners (floor of the extremes).
cv::Rect boxRectangle(const std::array<cv::Point2f, 4> &corners);

// Regions from the probability map (rows x cols of the model input) of a page
// of pageSize, before ordering. Throws "Too many text regions".
std::vector<Region> regionsFromProbabilities(const cv::Mat &probabilities, cv::Size pageSize);

// Row-wise reading order (steps on the crop top-left corners).
void sortReadingOrder(std::vector<Region> &regions);

// Joins pieces of large headings near the top of the page.
std::vector<Region> mergeHeadings(const std::vector<Region> &regions, cv::Size pageSize);

// The whole detection: model, regions, order, heading merge.
std::vector<Region> detect(Model &detector, const cv::Mat &page);

} // namespace ocrtool
