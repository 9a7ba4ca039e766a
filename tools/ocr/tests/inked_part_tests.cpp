// The part of the detector's input a page's ink lies in.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tools/ocr/text_detector.h"

namespace ocrtool::test {
namespace {

struct Paper {
    const char *name;
    cv::Scalar paper, ink;
};

// Ink blocks placed as fractions of the page: x, y, width, height.
struct Placement {
    const char *name;
    std::vector<cv::Rect2d> blocks;
    bool alone; // whether the detector looks at a part alone
};

TEST(InkedInputPart, TheDetectorLooksAtTheInkWithRoomOnItsGridWhereThatSavesWork) {
    const std::vector<Paper> papers = {{"black on white", {255, 255, 255}, {0, 0, 0}},
                                       {"grey on a terminal's black", {12, 12, 12}, {208, 208, 208}},
                                       {"white on blue", {160, 80, 20}, {255, 255, 255}}};
    const std::vector<Placement> placements = {
        {"a few lines at the top left", {{0.02, 0.08, 0.5, 0.3}}, true},
        {"a block in the middle", {{0.4, 0.4, 0.2, 0.1}}, true},
        {"a line at the bottom right", {{0.6, 0.9, 0.35, 0.04}}, true},
        {"lines over the whole page", {{0.02, 0.02, 0.96, 0.96}}, false},
        {"two corners far apart", {{0.01, 0.01, 0.1, 0.05}, {0.85, 0.9, 0.1, 0.05}}, false},
    };
    const std::vector<cv::Size> pages = {{760, 500}, {1520, 1000}, {990, 760}, {1440, 260}};
    for (const Paper &paper : papers)
        for (const Placement &placement : placements)
            for (const cv::Size &size : pages) {
                cv::Mat page(size, CV_8UC3, paper.paper);
                cv::Rect ink;
                for (const cv::Rect2d &b : placement.blocks) {
                    const cv::Rect r(int(b.x * size.width), int(b.y * size.height),
                                     std::max(1, int(b.width * size.width)), std::max(1, int(b.height * size.height)));
                    // Stems of letters, not a solid block.
                    for (int x = r.x; x < r.x + r.width; x += 3)
                        cv::rectangle(page, cv::Rect(x, r.y, 1, r.height), paper.ink, cv::FILLED);
                    ink = ink.empty() ? r : (ink | r);
                }
                const cv::Size input = detectionInputSize(size.width, size.height);
                const cv::Rect whole(0, 0, input.width, input.height);
                const cv::Rect part = inkedInputPart(page, input);
                const std::string what = std::string(paper.name) + ", " + placement.name + ", " +
                                         std::to_string(size.width) + "x" + std::to_string(size.height);
                EXPECT_EQ(part & whole, part) << what;
                if (!placement.alone) {
                    EXPECT_EQ(part, whole) << what;
                    continue;
                }
                EXPECT_LE(double(part.area()), (1 - kLeastSaving) * double(whole.area())) << what;
                // On the grid of the model's deepest maps, or at the input's edge.
                EXPECT_EQ(part.x % kModelGrid, 0) << what;
                EXPECT_EQ(part.y % kModelGrid, 0) << what;
                EXPECT_TRUE(part.width % kModelGrid == 0 || part.x + part.width == input.width) << what;
                EXPECT_TRUE(part.height % kModelGrid == 0 || part.y + part.height == input.height) << what;
                // The ink with its room, where the input has it.
                const double sx = double(input.width) / size.width, sy = double(input.height) / size.height;
                const cv::Rect room = cv::Rect(cv::Point(int(ink.x * sx) - kInkRoom, int(ink.y * sy) - kInkRoom),
                                               cv::Point(int(std::ceil((ink.x + ink.width) * sx)) + kInkRoom,
                                                         int(std::ceil((ink.y + ink.height) * sy)) + kInkRoom)) &
                                      whole;
                EXPECT_EQ(part & room, room) << what;
            }
}

TEST(InkedInputPart, APageWithoutInkIsLookedAtWhole) {
    // One colour, and marks fainter than ink (a shade, a selection's tint).
    const std::vector<cv::Scalar> marks = {{255, 255, 255}, {240, 240, 240}, {235, 245, 250}};
    for (size_t k = 0; k < marks.size(); ++k) {
        const cv::Scalar &mark = marks[k];
        cv::Mat page(500, 760, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(page, cv::Rect(100, 100, 200, 40), mark, cv::FILLED);
        const cv::Size input = detectionInputSize(page.cols, page.rows);
        EXPECT_EQ(inkedInputPart(page, input), cv::Rect(0, 0, input.width, input.height)) << "mark " << k;
    }
    EXPECT_EQ(inkedInputPart(cv::Mat(), {736, 480}), cv::Rect(0, 0, 736, 480));
}

TEST(InkedInputPart, AThinInputIsLookedAtWhole) {
    // A crop of a line widened to a window's width: its text is a small part
    // of the input, but its readings were set on the whole of it.
    for (int rows : {40, 64, 120, 180}) {
        cv::Mat page(rows, 1440, CV_8UC3, cv::Scalar(255, 255, 255));
        for (int x = 600; x < 840; x += 3) cv::rectangle(page, cv::Rect(x, rows / 3, 1, rows / 3), cv::Scalar(0, 0, 0));
        const cv::Size input = detectionInputSize(page.cols, page.rows);
        if (input.height >= kThinDetectionRows) continue;
        EXPECT_EQ(inkedInputPart(page, input), cv::Rect(0, 0, input.width, input.height)) << rows << " rows";
    }
}

} // namespace
} // namespace ocrtool::test
