// Finding the text regions of a page with the detection model, and their
// reading order.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "tools/ocr/detection_bands.h"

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

// The regions with pieces of one line joined: where the map parts a line
// (a word whose descenders make one piece taller than the next), the crop
// of each piece reaches into the other's box, and each read would read the
// letters between ("XMLHttpRe", "pRequest"). Level pieces of a page sharing
// most of their rows whose crops so reach, with no blank between them a
// quarter of the smaller box's height wide (a word space, a cell's gap), are
// one region, both boxes' and crops' extent; others are as they were.
std::vector<Region> joinPiecesOfLines(const cv::Mat &page, std::vector<Region> regions);

// Row-wise reading order (steps on the crop top-left corners).
void sortReadingOrder(std::vector<Region> &regions);

// Joins pieces of large headings near the top of the page.
std::vector<Region> mergeHeadings(const std::vector<Region> &regions, cv::Size pageSize);

// The margin each side of a thin image (a crop of a line or two, short side
// under 256 pixels) gets before detection where its text comes near its
// edges (inkAtEdges: a crop whose edge cuts through the descenders, or a line
// on a few pixels of its own margin): the detector then misses letters at
// the edge and splits words apart, or finds a word or two of the line
// ("date" for eleven words on four pixels of margin). It sees such a
// crop at its long side's working width, so rows of margin add to its work
// while columns cost next to nothing; a crop of one line is widened to a
// window's width, where its text shows at the scale of a window's. The
// application's OCR path gives a thin image of several lines this margin
// itself and hands a crop of one line over as it is. None for other images.
cv::Size thinImageMargin(cv::Size image);

// Whether ink (a pixel more than a faint step away from the colour of most of
// the edge) lies within three pixels of an edge of a BGR image, or, in an
// image of one line (under 128 rows, wider than tall), within a fifth of its
// height. Text on a margin of its own wider than that reads as well without
// more.
bool inkAtEdges(const cv::Mat &page);

// The image on a margin of its own background (the colour most of its edge
// pixels have; of equal counts the smallest as 0xRRGGBB).
cv::Mat withMargin(const cv::Mat &page, cv::Size margin);

// The smaller model input a page is looked at first: that of the page at half
// its size, where that saves a third of the work or more; none otherwise.
cv::Size coarseDetectionInputSize(int width, int height);

// The height of the text kernel (the detector's box) the fifth smallest of a
// page's regions must reach in the model input for the coarse map to do.
constexpr double kSmallestCoarseText = 8;

// Whether the regions found on a map of inputSize for a page of pageSize are
// all tall enough there: at least three, and four in five of them at least
// kSmallestCoarseText high.
bool textLargeEnough(const std::vector<Region> &regions, cv::Size pageSize, cv::Size inputSize);

// The regions of a tall page looked at in overlapping bands (found[k] from
// bands[k], on the page's rows), each line once: of the regions of two
// bands over one line in their shared rows, those of one band stay, the band
// whose cut parts none of them, else the one the line's middle lies in
// (the shared rows parted halfway); a line in one band alone stays.
std::vector<Region> joinBands(const std::vector<std::vector<Region>> &found, const std::vector<layout::Band> &bands);

// Whether the detector's model runs on the calling thread alone for an input
// of this size: a thin one (a crop of a line or two, under kThinDetectionRows
// rows), where its maps are a few rows deep at most stages and the second
// thread gained nothing on the clock on the bench's crops but cost a tenth
// more of the program's processor time. Either way its output is the same.
constexpr int kThinDetectionRows = 256;
bool detectsOnOneThread(cv::Size input);

// Room (in the model's input) kept around a page's ink where the detector
// looks at that part of its input alone, and the grid of the model's
// deepest maps the part is laid on, so that its pixels meet the same
// filters there as in the whole input. With less room the map moved on the
// bench (a "·" lost in a heading at 160, more at 64); at this room every
// bench page reads as on the whole input. The part is looked at alone only
// where that saves a quarter of the work.
constexpr int kInkRoom = 224, kModelGrid = 32;
constexpr double kLeastSaving = 0.25;

// The part of the model input of a page (of inputSize) the detector looks
// at: where the page's ink (pixels a faint step off the colour of most of
// its edge) lies in a small part of it (a terminal's few lines, a dialog's
// text on a large window), that part with kInkRoom around it, on the grid
// of kModelGrid; the whole input otherwise, for a thin input (under
// kThinDetectionRows rows: a crop of a line or two), or where the page has
// no ink. Its map is 0 on the rest.
cv::Rect inkedInputPart(const cv::Mat &page, cv::Size inputSize);

// The whole detection: model (on a coarse map first where the page is large,
// see coarseDetectionInputSize; a tall page band by band, see
// layout::detectionBands), regions, order, heading merge.
std::vector<Region> detect(Model &detector, const cv::Mat &page);

} // namespace ocrtool
