// The steps of one OCR run that need no trained model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/detection_bands.h"
#include "tools/ocr/image_loader.h"
#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/line_text.h"
#include "tools/ocr/model.h"
#include "tools/ocr/ocr_failure.h"
#include "tools/ocr/ocr_output.h"
#include "tools/ocr/text_detector.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

using ::testing::ElementsAre;

TEST(DetectionScaling, ModelInputSizes) {
    struct Case {
        int width, height, modelWidth, modelHeight;
    };
    for (const auto &c : std::vector<Case>{{4000, 100, 2016, 64},
                                           {300, 200, 1120, 736},
                                           {1500, 1000, 1504, 992},
                                           {10, 10, 736, 736},
                                           {1920, 1080, 1920, 1088}}) {
        cv::Size size = detectionInputSize(c.width, c.height);
        EXPECT_EQ(size.width, c.modelWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.modelHeight) << c.width << "x" << c.height;
    }
}

TEST(ThinImages, GetAMarginOfTheirBackground) {
    // Wide at the sides, narrower above and below: the detector's work grows
    // with the rows. A line narrower than a window reaches that width.
    struct Case {
        cv::Size image, margin;
    };
    for (const Case &c : std::vector<Case>{{{1800, 200}, {50, 25}},
                                           {{1600, 72}, {18, 12}},
                                           {{1000, 36}, {220, 12}},
                                           {{100, 1000}, {25, 12}},
                                           {{1280, 800}, {0, 0}},
                                           {{300, 255}, {63, 31}},
                                           {{300, 256}, {0, 0}},
                                           {{0, 0}, {0, 0}}})
        EXPECT_EQ(thinImageMargin(c.image), c.margin) << c.image;
    // Light text on a dark card: the margin is the card's colour, not white;
    // the image itself stays where it was.
    cv::Mat card(30, 120, CV_8UC3, cv::Scalar(0x25, 0x21, 0x1f));
    cv::putText(card, "Dark card", {4, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255, 255, 255));
    const cv::Mat framed = withMargin(card, {16, 6});
    ASSERT_EQ(framed.size(), cv::Size(152, 42));
    EXPECT_EQ(framed.at<cv::Vec3b>(0, 0), cv::Vec3b(0x25, 0x21, 0x1f));
    EXPECT_EQ(framed.at<cv::Vec3b>(41, 151), cv::Vec3b(0x25, 0x21, 0x1f));
    EXPECT_EQ(cv::norm(framed(cv::Rect(16, 6, 120, 30)), card, cv::NORM_INF), 0);
    // Only a crop whose text reaches its edges is framed: text on a margin
    // of its own is read as it is.
    cv::Mat page(40, 160, CV_8UC3, cv::Scalar(0x25, 0x21, 0x1f));
    card.copyTo(page(cv::Rect(20, 5, 120, 30)));
    EXPECT_FALSE(inkAtEdges(page));
    EXPECT_TRUE(inkAtEdges(page(cv::Rect(20, 5, 120, 18)).clone())) << "cut through the letters";
    EXPECT_TRUE(inkAtEdges(page(cv::Rect(22, 0, 60, 40)).clone())) << "cut through the first letter";
    // Ink within a fifth of the short side of an edge: a line on a few
    // pixels of its own margin; farther in, a margin of its own.
    cv::Mat near(30, 200, CV_8UC3, cv::Scalar(255, 255, 255)), far(60, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    near(cv::Rect(20, 5, 160, 20)).setTo(cv::Scalar(20, 20, 20));
    far(cv::Rect(20, 20, 160, 20)).setTo(cv::Scalar(20, 20, 20));
    EXPECT_TRUE(inkAtEdges(near)) << "five rows of 30 above and below";
    EXPECT_FALSE(inkAtEdges(far)) << "twenty rows of 60 above and below";
    EXPECT_FALSE(inkAtEdges(cv::Mat(20, 80, CV_8UC3, cv::Scalar(255, 255, 255))));
    // Of edge colours seen as often, the smallest.
    cv::Mat halves(10, 10, CV_8UC3, cv::Scalar(255, 255, 255));
    halves(cv::Rect(0, 0, 5, 10)).setTo(cv::Scalar(0, 0, 200));
    EXPECT_EQ(withMargin(halves, {1, 1}).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 200));
}

TEST(DetectionGeometry, CornersAreOrderedFromTopLeftClockwise) {
    auto upright = ordered(cv::RotatedRect(cv::Point2f(50, 20), cv::Size2f(60, 10), 0));
    EXPECT_EQ(upright[0], cv::Point2f(20, 15));
    EXPECT_EQ(upright[1], cv::Point2f(80, 15));
    EXPECT_EQ(upright[2], cv::Point2f(80, 25));
    EXPECT_EQ(upright[3], cv::Point2f(20, 25));
    auto tilted = ordered(cv::RotatedRect(cv::Point2f(50, 50), cv::Size2f(60, 10), 10));
    EXPECT_LT(tilted[0].x, tilted[1].x);
    EXPECT_LT(tilted[0].y, tilted[3].y);
    EXPECT_LT(tilted[1].y, tilted[2].y);
    EXPECT_EQ(boxRectangle({cv::Point2f(1.5f, 2.2f), cv::Point2f(10.9f, 2.2f), cv::Point2f(10.9f, 7.0f),
                            cv::Point2f(1.5f, 7.0f)}),
              cv::Rect(1, 2, 10, 6));
}

Region regionAt(float x, float y, float w, float h) {
    Region r;
    r.crop = {cv::Point2f(x, y), cv::Point2f(x + w, y), cv::Point2f(x + w, y + h), cv::Point2f(x, y + h)};
    r.box = r.crop;
    return r;
}

TEST(DetectionOrder, RowsReadLeftToRightWithinTenPixels) {
    // The right word's top is 9 pixels higher: same row, read left to right.
    std::vector<Region> regions{regionAt(300, 91, 50, 20), regionAt(10, 100, 50, 20)};
    sortReadingOrder(regions);
    EXPECT_EQ(regions[0].crop[0].x, 10);
    // With a 10-pixel difference the higher word comes first.
    regions = {regionAt(10, 100, 50, 20), regionAt(300, 90, 50, 20)};
    sortReadingOrder(regions);
    EXPECT_EQ(regions[0].crop[0].x, 300);
}

// The pieces of "XMLHttpRequest" at 11 px as the map parted them: the
// first taller for its descenders, each crop reaching into the other's box.
TEST(DetectionOrder, PiecesOfOneLineWhoseCropsReachEachOtherJoin) {
    const auto piece = [](float x, float y, float w, float h, float grow) {
        Region r = regionAt(x, y, w, h);
        r.crop = {cv::Point2f(x - grow, y - grow), cv::Point2f(x + w + grow, y - grow),
                  cv::Point2f(x + w + grow, y + h + grow), cv::Point2f(x - grow, y + h + grow)};
        return r;
    };
    struct Case {
        const char *what;
        Region second;
        int blank; // blank columns between the two pieces' ink
        size_t regions;
    };
    const Region first = piece(21, 545, 42, 17, 6);
    const Case cases[] = {
        {"the next piece of the word", piece(67, 548, 37, 11, 5), 2, 1},
        {"the next word, a space apart", piece(67, 548, 37, 11, 5), 3, 2},
        {"a word past both crops' reach", piece(80, 548, 37, 11, 5), 2, 2},
        {"a line below", piece(67, 566, 37, 11, 5), 2, 2},
        {"a smaller sign beside a heading", piece(67, 552, 20, 6, 5), 2, 2},
    };
    for (const Case &c : cases) {
        // A stroke through both boxes, but for the blank between them.
        cv::Mat page(800, 200, CV_8UC3, cv::Scalar(255, 255, 255));
        page(cv::Rect(21, 552, 130, 2)).setTo(cv::Scalar(30, 30, 30));
        page(cv::Rect(64, 540, c.blank, 40)).setTo(cv::Scalar(255, 255, 255));
        const std::vector<Region> joined = joinPiecesOfLines(page, {first, c.second, regionAt(10, 700, 300, 14)});
        ASSERT_EQ(joined.size(), c.regions + 1) << c.what;
        if (c.regions == 1) {
            EXPECT_EQ(joined[0].box[0], cv::Point2f(21, 545)) << c.what;
            EXPECT_EQ(joined[0].box[2], cv::Point2f(104, 562)) << c.what;
            EXPECT_EQ(joined[0].crop[0], cv::Point2f(15, 539)) << c.what;
            EXPECT_EQ(joined[0].crop[2], cv::Point2f(109, 568)) << c.what;
        }
    }
}

TEST(DetectionOrder, HeadingPiecesNearTheTopMerge) {
    cv::Size page(1000, 1000);
    std::vector<Region> body;
    for (int i = 0; i < 5; ++i) body.push_back(regionAt(10, 300 + 30 * i, 400, 20));
    std::vector<Region> heading{regionAt(100, 50, 80, 44), regionAt(190, 52, 80, 44), regionAt(280, 50, 60, 44)};
    std::vector<Region> regions = heading;
    regions.insert(regions.end(), body.begin(), body.end());
    auto merged = mergeHeadings(regions, page);
    ASSERT_EQ(merged.size(), 6u);
    // The union 100..341 x 50..97, reported one pixel wider and taller.
    EXPECT_EQ(boxRectangle(merged[0].box), cv::Rect(100, 50, 242, 48));
    EXPECT_EQ(merged[0].crop[0], cv::Point2f(100 - 43, 50 - 22));

    // The same pieces below 55 % of the page height stay separate.
    std::vector<Region> low{regionAt(100, 600, 80, 44), regionAt(190, 602, 80, 44), regionAt(280, 600, 60, 44)};
    low.insert(low.end(), body.begin(), body.end());
    EXPECT_EQ(mergeHeadings(low, page).size(), 8u);
    // Fewer than three regions: never merged.
    EXPECT_EQ(mergeHeadings({heading[0], heading[1]}, page).size(), 2u);
}

TEST(DetectionRegions, BlobsOfTheProbabilityMapBecomeRegions) {
    cv::Mat p = cv::Mat::zeros(64, 128, CV_32F);
    p(cv::Rect(10, 20, 60, 12)) = 0.9f; // a line
    p(cv::Rect(100, 5, 2, 2)) = 0.9f;   // a speck, too small
    auto regions = regionsFromProbabilities(p, cv::Size(256, 128));
    ASSERT_EQ(regions.size(), 1u);
    cv::Rect box = boxRectangle(regions[0].box);
    EXPECT_NEAR(box.x, 20, 2);
    EXPECT_NEAR(box.y, 40, 2);
    EXPECT_NEAR(box.width, 122, 4);
    // The crop is the enlarged box, still inside the page.
    EXPECT_LT(regions[0].crop[0].x, regions[0].box[0].x);
    EXPECT_GE(regions[0].crop[0].x, 0);
}

TEST(Dictionary, EntriesFromMetadataText) {
    EXPECT_THAT(parseDictionary("a\r\nb\r\n"), ElementsAre("", "a", "b", " "));
    EXPECT_THAT(parseDictionary("a\n\nb"), ElementsAre("", "a", "", "b", " "));
    EXPECT_THAT(parseDictionary(""), ElementsAre("", " "));
}

TEST(Dictionary, ClassesFoundByTextAndCodePoints) {
    // Equal entries (an alphabet file's empty lines, a sign listed twice)
    // give the first class, as reading the entries from the start would.
    const Dictionary dictionary =
        parseDictionary("a\n\xE2\x82\xAC\n\n\xE4\xB8\xAD\na\nab\n\xC3\n\xF0\x9F\x98\x80\n\xE2\x82\xAC");
    struct Case {
        const char *entry;
        int32_t index, codePoint;
    };
    for (const Case &c : std::vector<Case>{{"", 0, -1},
                                           {"a", 1, 'a'},
                                           {"\xE2\x82\xAC", 2, 0x20AC},
                                           {"\xE4\xB8\xAD", 4, 0x4E2D},
                                           {"ab", 6, -1},
                                           {"\xC3", 7, -1},
                                           {"\xF0\x9F\x98\x80", 8, 0x1F600},
                                           {" ", 10, ' '}}) {
        EXPECT_EQ(dictionary.indexOf(c.entry), c.index) << c.entry;
        EXPECT_EQ(dictionary.codePoint(c.index), c.codePoint) << c.entry;
        EXPECT_EQ(dictionary.codePoint(c.index), singleCodePoint(dictionary[size_t(c.index)])) << c.entry;
    }
    EXPECT_EQ(dictionary.indexOf("b"), -1);
    EXPECT_EQ(dictionary.indexOf("a "), -1);
    EXPECT_EQ(dictionary.codePoint(-1), -1);
    EXPECT_EQ(dictionary.codePoint(int64_t(dictionary.size())), -1);
    // A copy finds the same classes once the original is gone.
    auto original = std::make_unique<Dictionary>(dictionary);
    const Dictionary copy = *original;
    original.reset();
    EXPECT_EQ(copy.indexOf("\xE2\x82\xAC"), 2);
    EXPECT_EQ(copy.indexOf("ab"), 6);
}

TEST(InputTensor, NarrowLinesArePaddedWithZeros) {
    cv::Mat line(48, 50, CV_8UC3, cv::Scalar(0, 255, 51));
    runtime::Tensor tensor = makeInputTensor(line, 320);
    EXPECT_THAT(tensor.shape(), ElementsAre(1, 3, 48, 320));
    const float *values = tensor.data();
    EXPECT_FLOAT_EQ(values[0], -1.0f);       // blue 0
    EXPECT_FLOAT_EQ(values[48 * 320], 1.0f); // green 255
    EXPECT_FLOAT_EQ(values[2 * 48 * 320], 51 / 127.5f - 1.0f);
    for (int x = 50; x < 320; ++x) EXPECT_EQ(values[x], 0.0f);
}

TEST(InputTensor, EveryByteTakesItsValueInEveryChannel) {
    // Column x holds byte x in blue, 255 - x in green, 7x mod 256 in red, on two rows.
    cv::Mat line(2, 256, CV_8UC3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x)
            line.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(255 - x), uchar(x * 7 % 256));
    for (int width : {256, 300}) {
        const runtime::Tensor tensor = makeInputTensor(line, width);
        ASSERT_THAT(tensor.shape(), ElementsAre(1, 3, 2, width));
        const float *values = tensor.data();
        const size_t plane = size_t(2) * width;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float expected = x < 256 ? float(line.at<cv::Vec3b>(y, x)[c]) / 127.5f - 1.0f : 0.0f;
                    EXPECT_EQ(values[c * plane + size_t(y) * width + x], expected)
                        << "channel " << c << ", row " << y << ", column " << x;
                }
    }
}

std::vector<float> frames(const std::vector<int> &best, int classes, float score = 0.9f) {
    std::vector<float> v(best.size() * classes, (1.0f - score) / float(classes - 1));
    for (size_t t = 0; t < best.size(); ++t) v[t * classes + best[t]] = score;
    return v;
}

TEST(CtcDecoding, RepeatsCollapseUnlessABlankSeparatesThem) {
    auto f = frames({0, 5, 5, 0, 5}, 8);
    auto glyphs = decodeGreedy(f.data(), 5, 8, 320, 100, 100);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].index, 5);
    EXPECT_DOUBLE_EQ(glyphs[0].center, 320.0 / 5 * 1.5);
    EXPECT_DOUBLE_EQ(glyphs[1].center, 320.0 / 5 * 4.5);
    f = frames({5, 5, 5}, 8);
    EXPECT_EQ(decodeGreedy(f.data(), 3, 8, 320, 100, 100).size(), 1u);
}

TEST(CtcDecoding, EachFramePicksTheFirstLargestClass) {
    struct Case {
        const char *label;
        int classes;
        std::vector<std::pair<int, float>> set; // class, value over the background
        int expected;
        float background = 0.001f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"one peak in the tail", 6625, {{6624, 0.9f}}, 6624},
        {"ties keep the first", 127, {{40, 0.5f}, {17, 0.5f}, {100, 0.5f}}, 17},
        {"tie inside one register", 17, {{9, 0.7f}, {10, 0.7f}}, 9},
        {"a value that is not a number is passed over", 127, {{3, nan}, {90, 0.8f}}, 90},
        {"not a number in the last full register", 127, {{112, nan}, {20, 0.8f}}, 20},
        {"blank first and not a number: blank", 127, {{0, nan}, {5, 0.9f}}, 0},
        {"signed zeros tie", 13, {{0, -1.0f}, {1, -0.0f}, {2, 0.0f}, {3, -0.5f}}, 1, -2.0f},
        {"blank largest", 6625, {{0, 0.95f}, {6000, 0.95f}}, 0},
    };
    for (const Case &c : cases) {
        std::vector<float> frame(size_t(c.classes), c.background);
        for (auto [k, v] : c.set) frame[size_t(k)] = v;
        auto glyphs = decodeGreedy(frame.data(), 1, c.classes, 320, 100, 100);
        if (c.expected == 0) {
            EXPECT_TRUE(glyphs.empty()) << c.label;
        } else {
            ASSERT_EQ(glyphs.size(), 1u) << c.label;
            EXPECT_EQ(glyphs[0].index, c.expected) << c.label;
            EXPECT_EQ(glyphs[0].score, frame[size_t(c.expected)]) << c.label;
        }
    }
}

TEST(Orientation, TurnOnlyWhenTheSecondValueIsClearlyAhead) {
    EXPECT_TRUE(needsHalfTurn(0.05f, 0.95f));
    EXPECT_TRUE(needsHalfTurn(0.09f, 0.91f));
    EXPECT_FALSE(needsHalfTurn(0.1f, 0.9f));
}

TEST(Orientation, ASampleOfThePagesLongestLinesDecidesWhetherItStandsUpright) {
    EXPECT_THAT(orientationSample({}), ElementsAre());
    EXPECT_THAT(orientationSample({1, 9, 2}), ElementsAre(0, 1, 2));
    EXPECT_THAT(orientationSample({1, 2, 3, 4, 5, 6, 7, 8}), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
    // A manual page: short options ("-g", "-l") beside their long texts;
    // the options are left out, ties keep page order.
    std::vector<double> manual;
    for (int k = 0; k < 10; ++k) manual.insert(manual.end(), {1.5, k == 3 ? 30.0 : 20.0});
    EXPECT_THAT(orientationSample(manual), ElementsAre(1, 3, 5, 7, 9, 11, 13, 15));
    EXPECT_THAT(orientationSample(std::vector<double>(20, 4.0)), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
    // A page of one turned line, or of a few, is turned; one wrong call
    // among four or more is the model's.
    struct Case {
        size_t turned, sampled;
        bool upright;
    };
    for (const Case &c : std::vector<Case>{{0, 1, true},
                                           {1, 1, false},
                                           {1, 3, false},
                                           {0, 3, true},
                                           {1, 4, true},
                                           {2, 4, false},
                                           {1, 8, true},
                                           {2, 8, false},
                                           {8, 8, false}})
        EXPECT_EQ(uprightPage(c.turned, c.sampled), c.upright) << c.turned << " of " << c.sampled;
}

TEST(DetectionScaling, LargePagesAreLookedAtCoarselyFirst) {
    // Half the size where that saves a third of the work: a window at scale
    // 2, or a whole screen; not a window at scale 1, which the detector
    // already sees at its smallest input.
    struct Case {
        int width, height, modelWidth, modelHeight;
    };
    for (const auto &c : std::vector<Case>{
             {1960, 1040, 1376, 736}, {1920, 1080, 1312, 736}, {980, 520, 0, 0}, {1720, 840, 0, 0}, {200, 40, 0, 0}}) {
        const cv::Size size = coarseDetectionInputSize(c.width, c.height);
        EXPECT_EQ(size, cv::Size(c.modelWidth, c.modelHeight)) << c.width << "x" << c.height;
    }
    // Text tall enough in the coarse map: four lines in five of its regions
    // at least kSmallestCoarseText high there (the map here is half the page).
    auto regionOfHeight = [](float height) {
        Region r;
        r.box = {cv::Point2f(10, 10), cv::Point2f(200, 10), cv::Point2f(200, 10 + height),
                 cv::Point2f(10, 10 + height)};
        r.crop = r.box;
        return r;
    };
    std::vector<Region> tall, mixed;
    for (int i = 0; i < 10; ++i) tall.push_back(regionOfHeight(20));
    for (int i = 0; i < 10; ++i) mixed.push_back(regionOfHeight(i < 3 ? 12 : 20));
    EXPECT_TRUE(textLargeEnough(tall, {2000, 1000}, {1000, 500}));
    EXPECT_FALSE(textLargeEnough(mixed, {2000, 1000}, {1000, 500}));
    EXPECT_FALSE(textLargeEnough({tall[0], tall[1]}, {2000, 1000}, {1000, 500}));
}

// A page far taller than wide is looked at in bands of the scale a page of
// one screen of its width gets: bands of one height covering the page, each
// at most kBandRows high and sharing at least kBandOverlap rows with the
// next, the text never shrunk more than the page's width asks, nor enlarged.
// A page of one screen, a wide one, one only a little past the detector's
// side (seen at three quarters of a band's scale or more) and a column
// narrower than the detector's short side, whose bands would be enlarged,
// are looked at whole, as before.
TEST(DetectionScaling, TallPagesAreLookedAtInBandsOfOneScreensScale) {
    struct Case {
        int width, height;
        size_t bands;
    };
    for (const Case &c : std::vector<Case>{{1000, 2000, 1},
                                           {1920, 1080, 1},
                                           {2560, 1600, 1},
                                           {2000, 2150, 1},
                                           {1000, 2150, 1},
                                           {1000, 2600, 1},
                                           {1000, 2700, 2},
                                           {400, 2400, 1},
                                           {400, 5000, 1},
                                           {735, 8000, 1},
                                           {736, 8000, 7},
                                           {800, 3000, 3},
                                           {1000, 8000, 7},
                                           {1400, 12000, 10},
                                           {1000, 20000, 16},
                                           {2560, 8000, 7},
                                           {300, 5000, 1},
                                           {40, 48000, 1},
                                           {0, 100, 0}}) {
        const std::string page = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::vector<layout::Band> bands = layout::detectionBands(c.width, c.height);
        ASSERT_EQ(bands.size(), c.bands) << page;
        if (bands.empty()) continue;
        EXPECT_EQ(bands.front().top, 0) << page;
        EXPECT_EQ(bands.back().bottom, c.height) << page;
        for (size_t k = 0; k < bands.size(); ++k) {
            EXPECT_EQ(bands[k].rows(), bands.front().rows()) << page << " band " << k;
            if (bands.size() > 1) {
                EXPECT_LE(bands[k].rows(), layout::kBandRows) << page << " band " << k;
            }
            if (k > 0) {
                EXPECT_GE(bands[k - 1].bottom - bands[k].top, layout::kBandOverlap) << page << " band " << k;
            }
        }
        // The scale the text is seen at: that of a band, never enlarged,
        // and on one band the page's own, as the model input of the page has it.
        const double scale = layout::textScale(c.width, c.height);
        EXPECT_DOUBLE_EQ(scale, layout::detectionScale(c.width, bands.front().rows())) << page;
        if (bands.size() > 1) {
            EXPECT_EQ(scale, std::min(1.0, 2000.0 / c.width)) << page;
        }
        if (bands.size() == 1) {
            EXPECT_EQ(detectionInputSize(c.width, c.height).height,
                      std::max(32, 32 * int(std::round(c.height * scale / 32.0))))
                << page;
        }
    }
}

// Of the lines in the rows two bands share, each stays once and whole: the
// reading of the band whose edge cuts no piece of it, else of the band the
// line's middle lies in (the shared rows parted halfway, at row 872 here); a
// sliver of a line cut off at a band's edge goes, though its box reaches
// rows of its own; a line one band parted into pieces keeps the pieces or
// the whole line, never both; a line of one band alone, and two lines side
// by side, stay.
TEST(DetectionBands, ALineInTheRowsTwoBandsShareStaysOnceAndWhole) {
    const std::vector<layout::Band> bands{{0, 1000}, {744, 1744}};
    struct Case {
        const char *name;
        std::vector<Region> upper, lower;
        std::vector<Region> kept;
    };
    const Region above = regionAt(20, 800, 300, 15), below = regionAt(20, 900, 300, 15);
    // Straddling the upper band's lower edge: cut there, whole below; and
    // straddling the lower band's upper edge: cut there, whole above.
    const Region acrossLowerEdge = regionAt(20, 990, 300, 15), cutAtLowerEdge = regionAt(20, 990, 300, 9);
    const Region acrossUpperEdge = regionAt(20, 738, 300, 15), cutAtUpperEdge = regionAt(20, 744, 300, 9);
    const Region leftPiece = regionAt(20, 801, 140, 14), rightPiece = regionAt(170, 800, 150, 15);
    const Region leftPieceLow = regionAt(20, 901, 140, 14), rightPieceLow = regionAt(170, 900, 150, 15);
    // A sliver the upper band's edge cut off a line, its box four rows high
    // and half above the whole line's box, its crop reaching the edge.
    Region sliver = regionAt(20, 994, 300, 4);
    sliver.crop = {cv::Point2f(14, 990), cv::Point2f(326, 990), cv::Point2f(326, 999), cv::Point2f(14, 999)};
    Region sliversLine = regionAt(20, 996, 300, 16);
    sliversLine.crop = {cv::Point2f(8, 983), cv::Point2f(332, 983), cv::Point2f(332, 1025), cv::Point2f(8, 1025)};
    const Region top = regionAt(20, 100, 300, 15), bottom = regionAt(20, 1500, 300, 15);
    const Region leftColumn = regionAt(20, 860, 200, 15), rightColumn = regionAt(500, 870, 200, 15);
    const std::vector<Case> cases{
        {"whole in both, its middle in the upper half", {above}, {above}, {above}},
        {"whole in both, its middle in the lower half", {below}, {below}, {below}},
        {"cut by the upper band's edge", {cutAtLowerEdge}, {acrossLowerEdge}, {acrossLowerEdge}},
        {"cut by the lower band's edge", {acrossUpperEdge}, {cutAtUpperEdge}, {acrossUpperEdge}},
        {"parted above the middle row", {leftPiece, rightPiece}, {above}, {leftPiece, rightPiece}},
        {"parted below the middle row", {leftPieceLow, rightPieceLow}, {below}, {below}},
        {"whole above, parted below", {above}, {leftPiece, rightPiece}, {above}},
        {"a sliver cut off above the line's box", {sliver}, {sliversLine}, {sliversLine}},
        {"in one band alone", {top}, {bottom}, {top, bottom}},
        {"side by side", {leftColumn, rightColumn}, {leftColumn, rightColumn}, {leftColumn, rightColumn}},
    };
    const auto rectangles = [](const std::vector<Region> &regions) {
        std::vector<cv::Rect> out;
        for (const Region &r : regions) out.push_back(boxRectangle(r.box));
        std::sort(out.begin(), out.end(), [](const cv::Rect &a, const cv::Rect &b) {
            return std::tie(a.y, a.x, a.height) < std::tie(b.y, b.x, b.height);
        });
        return out;
    };
    for (const Case &c : cases)
        EXPECT_EQ(rectangles(joinBands({c.upper, c.lower}, bands)), rectangles(c.kept)) << c.name;
}

TEST(LineCutting, StandingLinesAreTurned) {
    cv::Mat page(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_EQ(cutLine(page, regionAt(10, 10, 30, 60)).size(), cv::Size(60, 30));
    EXPECT_EQ(cutLine(page, regionAt(10, 10, 30, 44)).size(), cv::Size(30, 44));
}

// A box leaning by `rise` rows over its `width` (its left end higher for a
// positive rise), `height` rows tall, its top-left corner at (x, y).
Region leaningAt(float x, float y, float width, float height, float rise) {
    const float length = std::hypot(width, rise);
    const cv::Point2f along(width / length, -rise / length), across(rise / length, width / length);
    Region r;
    const cv::Point2f tl(x, y), tr = tl + along * length, br = tr + across * height, bl = tl + across * height;
    r.crop = {tl, tr, br, bl};
    r.box = r.crop;
    return r;
}

// On a page whose boxes lie level, as a screen's do, a box leaning a little
// (an underlined line's) is cut level: over all the columns it reached, as
// tall as it was, through its middle. A steep box, a page of too few level
// boxes, a page leaning as a whole and a box standing on end stay as they are.
TEST(LineCutting, ALeaningBoxOnALevelPageIsCutLevel) {
    struct Case {
        const char *what;
        std::vector<Region> regions;
        // Which region is looked at, and whether it comes out level.
        size_t checked;
        bool levelled;
    };
    const std::vector<Region> level{regionAt(10, 10, 200, 20), regionAt(10, 40, 150, 20), regionAt(10, 70, 180, 20)};
    const auto with = [&level](std::vector<Region> more) {
        std::vector<Region> all = level;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"leaning up by three rows over sixty", with({leaningAt(10, 103, 60, 20, 3)}), 3, true},
        {"leaning down by four rows over eighty", with({leaningAt(10, 100, 80, 24, -4)}), 3, true},
        {"leaning by a tenth and more", with({leaningAt(10, 100, 40, 20, 6)}), 3, false},
        {"a level box", with({regionAt(10, 100, 60, 20)}), 3, false},
        {"a box standing on end", with({leaningAt(10, 100, 3, 20, -60)}), 3, false},
        {"two level boxes are too few", {level[0], level[1], leaningAt(10, 103, 60, 20, 3)}, 2, false},
        {"a page leaning as a whole",
         {leaningAt(10, 13, 200, 20, 3), leaningAt(10, 43, 200, 20, 3), leaningAt(10, 73, 200, 20, 3), level[0]},
         0,
         false},
    };
    for (const Case &c : cases) {
        const std::vector<Region> out = levelledOnALevelPage(c.regions);
        ASSERT_EQ(out.size(), c.regions.size()) << c.what;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i == c.checked) continue;
            EXPECT_EQ(out[i].crop, c.regions[i].crop) << c.what << ": region " << i;
        }
        const Region &before = c.regions[c.checked], &after = out[c.checked];
        EXPECT_EQ(after.box, before.box) << c.what;
        if (!c.levelled) {
            EXPECT_EQ(after.crop, before.crop) << c.what;
            continue;
        }
        float left = before.crop[0].x, right = left, middle = 0;
        for (const cv::Point2f &p : before.crop) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            middle += p.y / 4;
        }
        const double height = std::hypot(before.crop[3].x - before.crop[0].x, before.crop[3].y - before.crop[0].y);
        EXPECT_EQ(after.crop[0].y, after.crop[1].y) << c.what;
        EXPECT_EQ(after.crop[2].y, after.crop[3].y) << c.what;
        EXPECT_EQ(after.crop[0].x, after.crop[3].x) << c.what;
        EXPECT_EQ(after.crop[0].x, left) << c.what;
        EXPECT_EQ(after.crop[1].x, right) << c.what;
        EXPECT_NEAR(after.crop[3].y - after.crop[0].y, height, 1.0) << c.what;
        EXPECT_NEAR((after.crop[0].y + after.crop[3].y) / 2, middle, 1.0) << c.what;
    }
}

// A crop reaching far above and below its letters is cut to their ink with a
// margin, every inked row kept; a tight crop, a crop with ink at its upper or
// lower edge (a neighbouring line's, or its own cut short), letters under
// ten rows (a lone dash among them) and a blank one stay as they are; a
// crop is never cut under half of its rows.
TEST(LineCutting, ALooseCropIsFittedToItsInk) {
    struct Case {
        const char *what;
        int rows;
        std::vector<cv::Rect> ink;
        // The rows expected, and the first of them in the crop (-1: unchanged).
        int fittedRows;
        int fittedFrom;
    };
    const Case cases[] = {
        {"letters in a crop twice their height", 24, {{4, 6, 40, 12}}, 16, 4},
        {"letters in a crop three times their height, half of it kept", 36, {{4, 12, 40, 12}}, 18, 9},
        {"letters set low in their crop", 30, {{4, 16, 40, 12}}, 16, 14},
        {"a descender and an underline below the letters",
         36,
         {{4, 10, 40, 12}, {10, 22, 3, 4}, {4, 27, 40, 1}},
         24,
         7},
        {"an accent above a capital", 40, {{4, 14, 40, 12}, {6, 11, 4, 2}}, 20, 8},
        {"a crop as tight as training's", 16, {{4, 2, 40, 12}}, 16, -1},
        {"a neighbour's descender at the upper edge", 30, {{4, 10, 40, 12}, {20, 0, 3, 3}}, 30, -1},
        {"letters cut by the lower edge", 30, {{4, 16, 40, 14}}, 30, -1},
        {"letters in a crop four times their height", 40, {{4, 15, 40, 10}}, 20, 10},
        {"a lone dash", 30, {{4, 14, 12, 2}}, 30, -1},
        {"no ink", 30, {}, 30, -1},
        {"small letters", 24, {{4, 8, 40, 9}}, 24, -1},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            const cv::Scalar paper = dark ? cv::Scalar(40, 30, 30) : cv::Scalar(255, 255, 255);
            const cv::Scalar ink = dark ? cv::Scalar(230, 230, 230) : cv::Scalar(20, 20, 20);
            cv::Mat line(c.rows, 48, CV_8UC3, paper);
            for (const cv::Rect &r : c.ink) cv::rectangle(line, r, ink, cv::FILLED);
            const cv::Mat fitted = fittedToInk(line);
            const std::string what = std::string(c.what) + (dark ? " (dark)" : "");
            ASSERT_EQ(fitted.rows, c.fittedRows) << what;
            EXPECT_EQ(fitted.cols, line.cols) << what;
            const int from = c.fittedFrom < 0 ? 0 : c.fittedFrom;
            // The very rows of the crop, every inked one among them.
            cv::Mat difference;
            cv::absdiff(fitted, line(cv::Range(from, from + fitted.rows), cv::Range::all()), difference);
            EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0) << what;
            cv::Mat outside = line.clone();
            outside(cv::Range(from, from + fitted.rows), cv::Range::all()).setTo(paper);
            cv::Mat grey;
            cv::cvtColor(outside, grey, cv::COLOR_BGR2GRAY);
            EXPECT_EQ(cv::countNonZero(dark ? grey > 128 : grey < 128), 0) << what << ": ink cut away";
        }
}

// A kana letter after the line's last ink is the crop's blank end, which
// the model read a kana's share in; a kana over ink, a Latin letter and a
// long-vowel mark stay.
TEST(LineEnds, AKanaPastTheLastInkIsDropped) {
    // ト, a, ー
    Dictionary dictionary{"", "\xE3\x83\x88", "a", "\xE3\x83\xBC", " "};
    const int32_t to = 1, a = 2, bar = 3;
    struct Case {
        const char *what;
        int32_t last;
        double centre;
        size_t kept;
    };
    // Letters of 12 rows end at column 40.
    const Case cases[] = {
        {"a kana well past the ink", to, 52, 2},        {"a kana over the last ink", to, 36, 3},
        {"a kana just after the ink", to, 44, 3},       {"a Latin letter past the ink", a, 52, 3},
        {"a long-vowel mark past the ink", bar, 52, 3},
    };
    for (const Case &c : cases) {
        cv::Mat line(20, 64, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(line, cv::Rect(4, 4, 37, 12), cv::Scalar(0, 0, 0), cv::FILLED);
        std::vector<Glyph> glyphs{{to, 0.9f, 10}, {to, 0.9f, 24}, {c.last, 0.3f, c.centre}};
        dropKanaPastInk(glyphs, dictionary, line);
        EXPECT_EQ(glyphs.size(), c.kept) << c.what;
    }
}

// An icon after a word that the model itself reads as a kana it doubts, with
// a share of signs on its frame, is dropped; a kana read surely there, a
// loop of a kana's with no sign beside it, ink that closes no paper and ink
// set close to the word stay.
TEST(IconReadAsKana, AnIconTheModelReadsAsADoubtfulKanaIsDropped) {
    // ヤ, マ, ゅ, ©
    Dictionary dictionary{"", "\xE3\x83\xA4", "\xE3\x83\x9E", "\xE3\x82\x85", "\xC2\xA9", " "};
    const int32_t ya = 1, ma = 2, yu = 3, copyright = 4;
    enum Shape { CircledPlus, OpenStroke, LoopWithTail };
    struct Case {
        const char *what;
        Shape shape;
        int gap;
        float score, signs;
        size_t kept;
    };
    // Letters of 12 rows in cells of 12 columns, the icon `gap` columns after them.
    const Case cases[] = {
        {"a circled plus read as a doubtful kana", CircledPlus, 8, 0.35f, 0.2f, 2},
        {"a kana read surely there", CircledPlus, 8, 0.95f, 0.02f, 3},
        {"a loop read as a doubtful kana", LoopWithTail, 8, 0.35f, 0.2f, 2},
        {"no sign beside the loop", LoopWithTail, 8, 0.35f, 0.0f, 3},
        {"ink that closes no paper", OpenStroke, 8, 0.35f, 0.2f, 3},
        {"ink set close to the word", CircledPlus, 1, 0.35f, 0.2f, 3},
    };
    const int64_t frameCount = 10, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(20, 80, CV_8UC3, cv::Scalar(255, 255, 255));
        for (int x : {4, 18}) cv::rectangle(line, cv::Rect(x, 4, 12, 12), cv::Scalar(0, 0, 0), cv::FILLED);
        const int icon = 30 + c.gap;
        if (c.shape == CircledPlus) {
            cv::circle(line, cv::Point(icon + 6, 10), 6, cv::Scalar(0, 0, 0), 1);
            cv::line(line, cv::Point(icon, 10), cv::Point(icon + 12, 10), cv::Scalar(0, 0, 0), 1);
            cv::line(line, cv::Point(icon + 6, 4), cv::Point(icon + 6, 16), cv::Scalar(0, 0, 0), 1);
        } else if (c.shape == LoopWithTail) {
            cv::circle(line, cv::Point(icon + 4, 11), 4, cv::Scalar(0, 0, 0), 1);
            cv::line(line, cv::Point(icon + 8, 11), cv::Point(icon + 11, 4), cv::Scalar(0, 0, 0), 1);
        } else {
            cv::rectangle(line, cv::Rect(icon, 4, 2, 12), cv::Scalar(0, 0, 0), cv::FILLED);
            cv::rectangle(line, cv::Rect(icon, 14, 12, 2), cv::Scalar(0, 0, 0), cv::FILLED);
        }
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *last = frames.data() + 7 * classCount;
        last[yu] = c.score, last[copyright] = c.signs, last[0] = 1.0f - c.score - c.signs;
        std::vector<Glyph> glyphs{{ya, 0.9f, 10, 1, 1}, {ma, 0.9f, 24, 3, 3}, {yu, c.score, icon + 6.0, 7, 7}};
        dropIconReadAsKana(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.size(), c.kept) << c.what;
    }
}

// An icon after a word drawn to a mirror that closes paper or is filled past
// the word's strokes (a gear, a circled plus, a star, a triangle, a heavy
// cross) is read as no kana, however the model scores it and whatever signs
// it gives beside; kana drawn to a mirror too, in strokes of the word's
// width (エ, ニ, a hollow box ロ, one with serifs at its corners), a loop
// that leans (ゆ) and a kana read surely there stay.
TEST(IconReadAsKana, AnIconDrawnToAMirrorIsReadAsNoKana) {
    // ヤ, マ, ロ
    Dictionary dictionary{"", "\xE3\x83\xA4", "\xE3\x83\x9E", "\xE3\x83\xAD", " "};
    const int32_t ya = 1, ma = 2, ro = 3;
    const cv::Scalar black(0, 0, 0);
    // The icon's ink in a cell of 12 columns from `x`, rows 4 to 15.
    using Draw = void (*)(cv::Mat &, int, const cv::Scalar &);
    struct Case {
        const char *what;
        Draw draw;
        float score;
        size_t kept;
    };
    const Case cases[] = {
        {"a gear",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::circle(m, cv::Point(x + 6, 10), 4, k, 2);
             for (const auto &[dx, dy] : {std::pair{0, -6}, {0, 6}, {-6, 0}, {6, 0}})
                 cv::rectangle(m, cv::Rect(x + 5 + dx, 9 + dy, 3, 3), k, cv::FILLED);
         },
         0.7f, 2},
        {"a circled plus",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::circle(m, cv::Point(x + 6, 10), 5, k, 1);
             cv::line(m, cv::Point(x + 1, 10), cv::Point(x + 11, 10), k, 1);
             cv::line(m, cv::Point(x + 6, 5), cv::Point(x + 6, 15), k, 1);
         },
         0.85f, 2},
        {"a filled triangle",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             const std::vector<cv::Point> corners{{x, 4}, {x + 11, 9}, {x + 11, 10}, {x, 15}};
             cv::fillConvexPoly(m, corners, k);
         },
         0.7f, 2},
        {"a heavy cross",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 3, 4, 6, 12), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 7, 12, 6), k, cv::FILLED);
         },
         0.7f, 2},
        {"three bars of the word's strokes, as エ",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 1, 4, 10, 2), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x + 5, 4, 2, 12), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 14, 12, 2), k, cv::FILLED);
         },
         0.7f, 3},
        {"two bars, as ニ",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 2, 5, 8, 2), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 13, 12, 2), k, cv::FILLED);
         },
         0.7f, 3},
        {"a hollow box",
         [](cv::Mat &m, int x, const cv::Scalar &k) { cv::rectangle(m, cv::Rect(x + 1, 5, 10, 10), k, 2); }, 0.7f, 3},
        {"a hollow box with serifs at its corners",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 1, 5, 10, 10), k, 2);
             for (const int cx : {x + 3, x + 8}) cv::rectangle(m, cv::Rect(cx, 7, 1, 1), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 4, 12, 1), k, cv::FILLED);
         },
         0.7f, 3},
        {"a loop that leans",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::circle(m, cv::Point(x + 4, 11), 4, k, 2);
             cv::line(m, cv::Point(x + 8, 11), cv::Point(x + 11, 4), k, 2);
         },
         0.7f, 3},
        {"a gear read surely as a kana",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::circle(m, cv::Point(x + 6, 10), 4, k, 2);
             for (const auto &[dx, dy] : {std::pair{0, -6}, {0, 6}, {-6, 0}, {6, 0}})
                 cv::rectangle(m, cv::Rect(x + 5 + dx, 9 + dy, 3, 3), k, cv::FILLED);
         },
         0.95f, 3},
    };
    const int64_t frameCount = 10, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        // Two letters of 12 rows drawn in strokes 2 columns wide, the icon a word space after them.
        cv::Mat line(20, 80, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const int x : {4, 18}) {
            cv::rectangle(line, cv::Rect(x, 4, 12, 2), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(x + 5, 4, 2, 12), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(x + 1, 10, 2, 6), black, cv::FILLED);
        }
        const int icon = 38;
        c.draw(line, icon, black);
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *last = frames.data() + 7 * classCount;
        last[ro] = c.score, last[0] = 1.0f - c.score;
        std::vector<Glyph> glyphs{{ya, 0.9f, 10, 1, 1}, {ma, 0.9f, 24, 3, 3}, {ro, c.score, icon + 6.0, 7, 7}};
        dropIconReadAsKana(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.size(), c.kept) << c.what;
    }
}

// A menu icon standing apart from the words is three solid bars as wide as
// it, evenly set; the model reads it "三" or "ミ" and the letter goes, with
// the space that parts it. Letters of bars (三's of three lengths, ミ's
// slants, 二, エ, 一) and bars set close to a word stay.
TEST(MenuBars, ThreeEvenBarsStandingApartAreReadAsNoLetter) {
    // 三, T, a space
    Dictionary dictionary{"", "\xE4\xB8\x89", "T", " "};
    const int32_t bars = 1, tee = 2, space = 3;
    const cv::Scalar black(0, 0, 0);
    // The sign's ink in a cell of 12 columns from `x`, rows 4 to 15.
    using Draw = void (*)(cv::Mat &, int, const cv::Scalar &);
    struct Shape {
        const char *what;
        Draw draw;
        bool dropped;
    };
    const Shape shapes[] = {
        {"three even bars",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             for (const int y : {5, 9, 13}) cv::rectangle(m, cv::Rect(x, y, 12, 2), k, cv::FILLED);
         },
         true},
        {"three bars of three lengths, as 三",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 2, 5, 8, 2), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x + 3, 9, 6, 2), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 13, 12, 2), k, cv::FILLED);
         },
         false},
        {"three slants, as ミ",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             for (const int y : {4, 8, 12}) cv::line(m, cv::Point(x + 1, y), cv::Point(x + 10, y + 3), k, 2);
         },
         false},
        {"three bars set unevenly",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             for (const int y : {4, 7, 14}) cv::rectangle(m, cv::Rect(x, y, 12, 2), k, cv::FILLED);
         },
         false},
        {"two bars, as 二",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             for (const int y : {6, 13}) cv::rectangle(m, cv::Rect(x, y, 12, 2), k, cv::FILLED);
         },
         false},
        {"bars joined by a stem, as エ",
         [](cv::Mat &m, int x, const cv::Scalar &k) {
             cv::rectangle(m, cv::Rect(x + 1, 4, 10, 2), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x + 5, 4, 2, 12), k, cv::FILLED);
             cv::rectangle(m, cv::Rect(x, 14, 12, 2), k, cv::FILLED);
         },
         false},
        {"one bar, as 一",
         [](cv::Mat &m, int x, const cv::Scalar &k) { cv::rectangle(m, cv::Rect(x, 9, 12, 2), k, cv::FILLED); }, false},
    };
    // Where the sign stands: at the line's start, between words or at its
    // end, a word space apart, or set close before a word.
    struct Place {
        const char *what;
        int sign, word, next;
        bool apart;
        const char *rest;
    };
    const Place places[] = {
        {"at the start", 4, 24, -1, true, "TT"},
        {"between words", 32, 4, 52, true, "TT TT"},
        {"at the end", 30, 4, -1, true, "TT"},
        {"set close before a word", 4, 17, -1, false, ""},
    };
    const auto letter = [&](cv::Mat &m, int x) {
        cv::rectangle(m, cv::Rect(x, 4, 10, 2), black, cv::FILLED);
        cv::rectangle(m, cv::Rect(x + 4, 4, 2, 12), black, cv::FILLED);
    };
    for (const Place &p : places)
        for (const Shape &shape : shapes) {
            cv::Mat line(20, 90, CV_8UC3, cv::Scalar(255, 255, 255));
            shape.draw(line, p.sign, black);
            std::vector<Glyph> glyphs;
            const auto word = [&](int x) {
                letter(line, x), letter(line, x + 12);
                glyphs.push_back({tee, 0.9f, x + 5.0, 0, 0});
                glyphs.push_back({tee, 0.9f, x + 17.0, 0, 0});
            };
            const auto sign = [&] { glyphs.push_back({bars, 0.8f, p.sign + 6.0, 0, 0}); };
            const auto blank = [&] { glyphs.push_back({space, 0.9f, 0, 0, 0}); };
            if (p.sign < p.word) {
                sign();
                if (p.apart) blank();
                word(p.word);
            } else {
                word(p.word), blank(), sign();
                if (p.next >= 0) blank(), word(p.next);
            }
            dropMenuBarsReadAsLetters(glyphs, dictionary, line);
            std::string read;
            for (const Glyph &g : glyphs) read += dictionary[size_t(g.index)];
            if (shape.dropped && p.apart)
                EXPECT_EQ(read, p.rest) << shape.what << ", " << p.what;
            else
                EXPECT_NE(read.find("\xE4\xB8\x89"), std::string::npos) << shape.what << ", " << p.what << ": " << read;
        }
}

// Toolbar icons drawn at three sizes are told by their ink: a check and an
// arrow; kana and signs the model reads on them (イ's stem, ノ's tail, シ's
// parted dots, レ's upright, く, マ's bar, ト, り, ネ, ー, √ with its bar)
// and a note (♪) are neither.
TEST(ToolbarIcons, IconsThatLeanOrStayOpenAreToldFromKanaByTheirInk) {
    using Stroke = std::vector<std::pair<double, double>>; // points in cells of the letters' height
    struct Shape {
        const char *what;
        std::vector<Stroke> strokes;
        ToolbarIcon icon;
        bool head = false; // a filled head at the foot (a note's)
    };
    const Shape shapes[] = {
        {"a check", {{{0, 0.55}, {0.35, 1}, {0.9, 0}}}, ToolbarIcon::Check},
        {"an arrow", {{{0, 0.5}, {1.2, 0.5}}, {{0.9, 0.3}, {1.2, 0.5}, {0.9, 0.7}}}, ToolbarIcon::Arrow},
        {"a note", {{{0.55, 0}, {0.55, 0.8}}, {{0.55, 0}, {0.85, 0.35}}}, ToolbarIcon::None, true},
        {"イ", {{{0.85, 0}, {0.1, 0.55}}, {{0.5, 0.3}, {0.5, 1}}}, ToolbarIcon::None},
        {"ノ", {{{0.8, 0}, {0.5, 0.6}, {0.05, 1}}}, ToolbarIcon::None},
        {"シ", {{{0.1, 0.1}, {0.25, 0.2}}, {{0.05, 0.4}, {0.2, 0.5}}, {{0.1, 1}, {0.9, 0.15}}}, ToolbarIcon::None},
        {"レ", {{{0.2, 0}, {0.2, 1}, {0.9, 0.4}}}, ToolbarIcon::None},
        {"く", {{{0.7, 0}, {0.2, 0.5}, {0.7, 1}}}, ToolbarIcon::None},
        {"マ", {{{0, 0.1}, {0.9, 0.1}, {0.4, 0.7}}, {{0.3, 0.45}, {0.7, 1}}}, ToolbarIcon::None},
        {"ト", {{{0.3, 0}, {0.3, 1}}, {{0.3, 0.4}, {0.8, 0.6}}}, ToolbarIcon::None},
        {"り", {{{0.2, 0.1}, {0.2, 0.6}}, {{0.7, 0}, {0.7, 0.6}, {0.4, 1}}}, ToolbarIcon::None},
        {"ネ",
         {{{0.45, 0}, {0.45, 0.15}}, {{0.1, 0.25}, {0.8, 0.25}, {0, 0.7}}, {{0.45, 0.4}, {0.45, 1}}},
         ToolbarIcon::None},
        {"ー", {{{0, 0.5}, {1, 0.5}}}, ToolbarIcon::None},
        {"√ with its bar", {{{0, 0.6}, {0.15, 0.5}, {0.35, 1}, {0.6, 0}, {1.1, 0}}}, ToolbarIcon::None},
    };
    for (const int rows : {12, 18, 24})
        for (const Shape &shape : shapes) {
            const int stroke = std::max(1, rows / 9);
            cv::Mat ink = cv::Mat::zeros(rows + 8, 2 * rows + 8, CV_8U);
            const auto at = [&](const std::pair<double, double> &p) {
                return cv::Point(4 + int(std::lround(p.first * (rows - 1))),
                                 4 + int(std::lround(p.second * (rows - 1))));
            };
            for (const Stroke &s : shape.strokes)
                for (size_t i = 1; i < s.size(); ++i) cv::line(ink, at(s[i - 1]), at(s[i]), cv::Scalar(1), stroke);
            if (shape.head)
                cv::ellipse(ink, at({0.36, 0.84}), cv::Size(rows / 4, std::max(2, rows / 7)), -20, 0, 360,
                            cv::Scalar(1), cv::FILLED);
            const cv::Rect box = cv::boundingRect(ink);
            EXPECT_EQ(toolbarIconOf(ink, box, stroke, rows), shape.icon) << shape.what << " at " << rows << " rows";
        }
    // An arrow's shaft two rows thick whose lower row is cut short: where the
    // head's lower arm leaves it (a pale pixel), or before the head on a
    // leaning line. It is still an arrow; a bar as thick is still none.
    struct Thick {
        const char *what;
        double lowerEnds; // where the lower row ends, a share of the shaft
        double gapAt;     // a paper pixel in the lower row there (0: none)
        bool head;
        ToolbarIcon icon;
    };
    const Thick thick[] = {
        {"a thick arrow cut where its head leaves the shaft", 1, 0.75, true, ToolbarIcon::Arrow},
        {"a thick arrow whose lower row ends short of its head", 0.6, 0, true, ToolbarIcon::Arrow},
        {"a thick bar", 1, 0, false, ToolbarIcon::None},
    };
    for (const int rows : {12, 18, 24})
        for (const Thick &t : thick) {
            const int width = rows + rows / 2, y = 4 + rows / 2, left = 4, right = left + width - 1;
            cv::Mat ink = cv::Mat::zeros(rows + 8, 2 * rows + 8, CV_8U);
            cv::line(ink, cv::Point(left, y), cv::Point(right, y), cv::Scalar(1), 1);
            cv::line(ink, cv::Point(left, y + 1), cv::Point(left + int(t.lowerEnds * (width - 1)), y + 1),
                     cv::Scalar(1), 1);
            if (t.gapAt > 0) ink.at<uint8_t>(y + 1, left + int(t.gapAt * (width - 1))) = 0;
            if (t.head) {
                const int reach = std::max(2, rows / 4);
                cv::line(ink, cv::Point(right - reach, y - reach), cv::Point(right, y), cv::Scalar(1), 1);
                cv::line(ink, cv::Point(right - reach, y + 1 + reach), cv::Point(right, y + 1), cv::Scalar(1), 1);
            }
            EXPECT_EQ(toolbarIconOf(ink, cv::boundingRect(ink), 2, rows), t.icon)
                << t.what << " at " << rows << " rows";
        }
}

// A ring quartered by a cross is told by its ink at every size from 10 to
// 24 rows, a plus's strokes reaching the ring or stopping a pixel short of
// it, a times's reaching it (at 9 rows its quarters are slivers of two
// pixels); a ring alone, one with a bar (①) or a letter (©) in it
// and a square box with a cross (田) are not, however near their strokes.
TEST(RingIcons, ACrossInARingIsToldWhereItsStrokesStopAPixelShort) {
    enum class Inside { Plus, Times, Bar, Letter, Nothing };
    const struct {
        const char *what;
        Inside inside;
        bool square;
        bool quartered;
    } shapes[] = {
        {"a circled plus", Inside::Plus, false, true},   {"a circled times", Inside::Times, false, true},
        {"a circled bar", Inside::Bar, false, false},    {"a circled letter", Inside::Letter, false, false},
        {"a ring alone", Inside::Nothing, false, false}, {"a box with a cross", Inside::Plus, true, false},
    };
    for (int rows = 10; rows <= 24; ++rows)
        for (const auto &shape : shapes)
            for (const int gap : {0, 1}) {
                // A diagonal kept a pixel clear of the ring by rows and columns stops two short along it.
                if (shape.inside == Inside::Times && gap > 0) continue;
                const int stroke = std::max(1, rows / 10), size = rows, pad = 4;
                const cv::Point centre(pad + size / 2, pad + size / 2);
                const int radius = size / 2;
                cv::Mat ring = cv::Mat::zeros(size + 2 * pad, size + 2 * pad, CV_8U), inside = ring.clone();
                if (shape.square)
                    cv::rectangle(ring, centre - cv::Point(radius, radius), centre + cv::Point(radius, radius),
                                  cv::Scalar(1), stroke);
                else
                    cv::circle(ring, centre, radius - stroke / 2, cv::Scalar(1), stroke);
                // The strokes end on the ring's middle, inside its stroke.
                const int reach = shape.square ? radius : radius - stroke / 2;
                switch (shape.inside) {
                case Inside::Plus:
                    cv::line(inside, centre - cv::Point(reach, 0), centre + cv::Point(reach, 0), cv::Scalar(1), stroke);
                    cv::line(inside, centre - cv::Point(0, reach), centre + cv::Point(0, reach), cv::Scalar(1), stroke);
                    break;
                case Inside::Times: {
                    const int d = int(std::lround(reach * 0.72));
                    cv::line(inside, centre - cv::Point(d, d), centre + cv::Point(d, d), cv::Scalar(1), stroke);
                    cv::line(inside, centre + cv::Point(-d, d), centre + cv::Point(d, -d), cv::Scalar(1), stroke);
                    break;
                }
                case Inside::Bar:
                    cv::line(inside, centre - cv::Point(0, reach), centre + cv::Point(0, reach), cv::Scalar(1), stroke);
                    break;
                case Inside::Letter:
                    cv::ellipse(inside, centre, cv::Size(radius / 2, radius / 2), 0, 45, 315, cv::Scalar(1), stroke);
                    break;
                case Inside::Nothing:
                    break;
                }
                // The inside's strokes kept `gap` pixels clear of the ring.
                cv::Mat near;
                cv::dilate(ring, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * gap + 1, 2 * gap + 1)));
                inside.setTo(0, near);
                const cv::Mat ink = ring | inside;
                EXPECT_EQ(drawnAsAQuarteredRing(ink, cv::boundingRect(ink)), shape.quartered)
                    << shape.what << " at " << rows << " rows, " << gap << " px from the ring";
            }
}

// A menu icon (☰) drawn at every height from 8 to 24 rows, its bars set on
// a quarter pixel after another and upright or leaning a tenth, so that
// they leave ragged rows of part of their width, is told by its ink; bars
// of three lengths (三), two bars (二), short leaning strokes or strokes
// falling to the right (ミ), bars joined by a stem (エ) or unevenly set are
// not.
TEST(MenuIcons, ThreeBarsOnAFractionOfAPixelAreToldFromLettersOfBars) {
    struct Bar {
        double from, to, top; // in shares of the width and the height
        double fall = 0;      // how far its right end stands below its left, in shares of the height
    };
    const struct {
        const char *what;
        std::vector<Bar> bars;
        bool stem;
        bool menu;
    } shapes[] = {
        {"a menu icon", {{0, 1, 0}, {0, 1, 0.4}, {0, 1, 0.8}}, false, true},
        {"bars of three lengths", {{0.15, 0.85, 0}, {0.2, 0.8, 0.4}, {0, 1, 0.8}}, false, false},
        {"two bars", {{0, 1, 0}, {0, 1, 0.8}}, false, false},
        {"short strokes", {{0, 0.55, 0}, {0.2, 0.75, 0.4}, {0.45, 1, 0.8}}, false, false},
        {"bars joined by a stem", {{0, 1, 0}, {0, 1, 0.4}, {0, 1, 0.8}}, true, false},
        {"bars unevenly set", {{0, 1, 0}, {0, 1, 0.25}, {0, 1, 0.8}}, false, false},
        {"strokes falling to the right", {{0, 1, 0, 0.25}, {0, 1, 0.4, 0.25}, {0, 1, 0.8, 0.25}}, false, false},
    };
    constexpr int fine = 8; // drawn this many times larger, then taken down to pixels
    for (int rows = 8; rows <= 24; ++rows)
        for (const auto &shape : shapes)
            for (const double lean : {0.0, 0.1})
                for (int quarter = 0; quarter < 4; ++quarter) {
                    const int wide = int(std::lround(1.1 * rows)), pad = 3;
                    const double h = rows * fine, w = wide * fine, barHigh = 0.2 * h;
                    cv::Mat big = cv::Mat::zeros((rows + 2 * pad) * fine, (wide + 2 * pad) * fine, CV_8U);
                    const double x0 = pad * fine, y0 = pad * fine + quarter * fine / 4.0;
                    // Leaning: the top of the glyph stands `lean` of its height to the right of its foot.
                    const auto at = [&](double x, double y) {
                        return cv::Point(int(std::lround(x0 + x + lean * (h - y))), int(std::lround(y0 + y)));
                    };
                    for (const Bar &bar : shape.bars) {
                        const double left = bar.from * w, right = bar.to * w, top = bar.top * h;
                        const double drop = bar.fall * h, high = barHigh;
                        const std::vector<cv::Point> corners{at(left, top), at(right, top + drop),
                                                             at(right, top + drop + high), at(left, top + high)};
                        cv::fillConvexPoly(big, corners, cv::Scalar(255));
                    }
                    if (shape.stem) {
                        const std::vector<cv::Point> corners{at(0.45 * w, 0), at(0.55 * w, 0), at(0.55 * w, h),
                                                             at(0.45 * w, h)};
                        cv::fillConvexPoly(big, corners, cv::Scalar(255));
                    }
                    cv::Mat small;
                    cv::resize(big, small, cv::Size(big.cols / fine, big.rows / fine), 0, 0, cv::INTER_AREA);
                    const cv::Mat ink = small >= 128;
                    EXPECT_EQ(drawnAsMenuBars(ink, cv::boundingRect(ink), rows + 2), shape.menu)
                        << shape.what << " at " << rows << " rows, leaning " << lean << ", " << quarter
                        << " quarters of a pixel down";
                }
}

// A note (♪) drawn at every size from 10 to 24 rows, its strokes one pixel
// wide, or two from 12 rows, is told by its ink; kana and letters with a stem and a hook
// or a stroke beside it (ト, り, レ, ル, オ, 子, J, 亅) and a note with no
// flag or an open head are not.
TEST(NoteIcons, ANoteIsToldFromKanaWithAStemByItsInk) {
    using Stroke = std::vector<std::pair<double, double>>; // points in cells of the letters' height
    struct Shape {
        const char *what;
        std::vector<Stroke> strokes;
        bool note;
        int head = 0; // a head at the foot: 0 none, 1 filled, 2 open
    };
    const Shape shapes[] = {
        {"a note", {{{0.55, 0}, {0.55, 0.8}}, {{0.55, 0}, {0.85, 0.35}, {0.8, 0.55}}}, true, 1},
        {"a note with no flag", {{{0.55, 0}, {0.55, 0.8}}}, false, 1},
        {"a note with an open head", {{{0.55, 0}, {0.55, 0.8}}, {{0.55, 0}, {0.85, 0.35}, {0.8, 0.55}}}, false, 2},
        {"ト", {{{0.3, 0}, {0.3, 1}}, {{0.3, 0.4}, {0.8, 0.6}}}, false},
        {"り", {{{0.2, 0.1}, {0.2, 0.6}}, {{0.7, 0}, {0.7, 0.6}, {0.4, 1}}}, false},
        {"レ", {{{0.2, 0}, {0.2, 1}, {0.9, 0.4}}}, false},
        {"ル", {{{0.3, 0}, {0.3, 0.6}, {0.05, 1}}, {{0.6, 0}, {0.6, 1}, {0.95, 0.6}}}, false},
        {"オ", {{{0, 0.3}, {0.9, 0.3}}, {{0.55, 0}, {0.55, 1}, {0.45, 0.95}}, {{0.5, 0.35}, {0.05, 0.9}}}, false},
        {"子",
         {{{0.1, 0.05}, {0.8, 0.05}, {0.5, 0.35}}, {{0.5, 0.35}, {0.5, 1}, {0.35, 0.9}}, {{0, 0.55}, {1, 0.55}}},
         false},
        {"J", {{{0.6, 0}, {0.6, 0.8}, {0.45, 1}, {0.15, 0.95}, {0.05, 0.8}}}, false},
        {"亅", {{{0.2, 0.05}, {0.55, 0.05}, {0.55, 1}, {0.35, 0.85}}}, false},
    };
    for (int rows = 10; rows <= 24; ++rows)
        for (const Shape &shape : shapes)
            for (const int stroke : {1, 2}) {
                // Two pixels are a third of a letter at 10 and 11 rows: no face draws so heavy.
                if (stroke > 1 && rows < 12) continue;
                cv::Mat ink = cv::Mat::zeros(rows + 8, 2 * rows + 8, CV_8U);
                const auto at = [&](const std::pair<double, double> &p) {
                    return cv::Point(4 + int(std::lround(p.first * (rows - 1))),
                                     4 + int(std::lround(p.second * (rows - 1))));
                };
                for (const Stroke &s : shape.strokes)
                    for (size_t i = 1; i < s.size(); ++i) cv::line(ink, at(s[i - 1]), at(s[i]), cv::Scalar(1), stroke);
                if (shape.head)
                    cv::ellipse(ink, at({0.4, 0.86}), cv::Size(std::max(2, rows / 5), std::max(2, rows / 8)), -20, 0,
                                360, cv::Scalar(1), shape.head == 1 ? cv::FILLED : 1);
                EXPECT_EQ(drawnAsANote(ink, cv::boundingRect(ink), rows), shape.note)
                    << shape.what << " at " << rows << " rows, strokes " << stroke << " px wide";
            }
}

// A kana (or "√") the model reads on a toolbar icon standing as a word of
// its own after a word becomes the sign a check or an arrow is; a Latin
// letter read there, a kana on a note, or an icon set close to the word
// stays as read.
TEST(ToolbarIcons, AKanaReadOnAToolbarIconIsReadAsTheIcon) {
    // ヤ, マ, く, ✓, →, √, a, a space
    Dictionary dictionary{
        "", "\xE3\x83\xA4", "\xE3\x83\x9E", "\xE3\x81\x8F", "\xE2\x9C\x93", "\xE2\x86\x92", "\xE2\x88\x9A", "a", " "};
    const int32_t ya = 1, ma = 2, ku = 3, sqrt = 6, a = 7, space = 8;
    const cv::Scalar black(0, 0, 0);
    using Draw = void (*)(cv::Mat &, int, const cv::Scalar &);
    struct Case {
        const char *what;
        Draw draw;
        int32_t read;
        int gap;
        const char *text;
    };
    const Draw check = [](cv::Mat &m, int x, const cv::Scalar &k) {
        cv::line(m, cv::Point(x, 10), cv::Point(x + 4, 15), k, 2);
        cv::line(m, cv::Point(x + 4, 15), cv::Point(x + 11, 4), k, 2);
    };
    const Draw arrow = [](cv::Mat &m, int x, const cv::Scalar &k) {
        cv::line(m, cv::Point(x, 10), cv::Point(x + 13, 10), k, 1);
        cv::line(m, cv::Point(x + 9, 7), cv::Point(x + 13, 10), k, 1);
        cv::line(m, cv::Point(x + 9, 13), cv::Point(x + 13, 10), k, 1);
    };
    const Draw note = [](cv::Mat &m, int x, const cv::Scalar &k) {
        cv::line(m, cv::Point(x + 7, 4), cv::Point(x + 7, 13), k, 1);
        cv::line(m, cv::Point(x + 7, 4), cv::Point(x + 11, 8), k, 1);
        cv::ellipse(m, cv::Point(x + 4, 14), cv::Size(3, 2), -20, 0, 360, k, cv::FILLED);
    };
    const Case cases[] = {
        {"a check read as a kana", check, ku, 8, "ヤマ ✓"},
        {"a check read as a root sign", check, sqrt, 8, "ヤマ ✓"},
        {"an arrow read as a kana", arrow, ku, 8, "ヤマ →"},
        {"a note read as a kana", note, ku, 8, "ヤマ く"},
        {"a check read as a Latin letter", check, a, 8, "ヤマ a"},
        {"a check set close to the word", check, ku, 1, "ヤマ く"},
    };
    for (const Case &c : cases) {
        // Two letters of 12 rows in strokes 2 columns wide, the icon `gap` columns after them.
        cv::Mat line(20, 80, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const int x : {4, 18}) {
            cv::rectangle(line, cv::Rect(x, 4, 12, 2), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(x + 5, 4, 2, 12), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(x + 1, 10, 2, 6), black, cv::FILLED);
        }
        const int icon = 30 + c.gap;
        c.draw(line, icon, black);
        std::vector<Glyph> glyphs{
            {ya, 0.9f, 10, 1, 1}, {ma, 0.9f, 24, 3, 3}, {space, 0.9f, 32, 5, 5}, {c.read, 0.6f, icon + 6.0, 7, 7}};
        readToolbarIcons(glyphs, dictionary, line);
        trimSpaces(glyphs, dictionary);
        std::string read;
        for (const Glyph &g : glyphs) read += dictionary[size_t(g.index)];
        EXPECT_EQ(read, c.text) << c.what;
    }
}

// A kana the model reads plain while giving its voiced form nearly as much
// takes the mark where its ink shows one rising at the top right; a mark the
// model barely gives, ink without the mark and letters under ten rows stay
// plain.
TEST(TiedVoicing, AKanaTiedWithItsVoicedFormTakesTheMarkItsInkShows) {
    // シ, ジ, ョ
    Dictionary dictionary{"", "\xE3\x82\xB7", "\xE3\x82\xB8", "\xE3\x83\xA7", " "};
    const int32_t shi = 1, ji = 2, yo = 3;
    struct Case {
        const char *what;
        bool mark;
        int rows;
        float voiced;
        int32_t expected;
    };
    const Case cases[] = {
        {"a tie and a mark", true, 12, 0.43f, ji},
        {"a tie and no mark", false, 12, 0.43f, shi},
        {"a mark the model barely gives", true, 12, 0.1f, shi},
        {"letters under ten rows", true, 6, 0.43f, shi},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(c.rows + 10, 48, CV_8UC3, cv::Scalar(255, 255, 255));
        // The letter's strokes, the mark above its right two fifths, then a small kana.
        cv::rectangle(line, cv::Rect(4, 6, 12, c.rows - 1), cv::Scalar(0, 0, 0), cv::FILLED);
        if (c.mark) cv::rectangle(line, cv::Rect(12, 3, 4, 2), cv::Scalar(0, 0, 0), cv::FILLED);
        cv::rectangle(line, cv::Rect(22, 6 + c.rows / 3, 9, c.rows - 1 - c.rows / 3), cv::Scalar(0, 0, 0), cv::FILLED);
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *letter = frames.data() + 2 * classCount;
        letter[shi] = 0.45f, letter[ji] = c.voiced, letter[0] = 1.0f - 0.45f - c.voiced;
        float *small = frames.data() + 5 * classCount;
        small[yo] = 0.9f, small[0] = 0.1f;
        std::vector<Glyph> glyphs{{shi, 0.45f, 10, 2, 2}, {yo, 0.9f, 26, 5, 5}};
        settleTiedVoicing(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << c.what;
        EXPECT_EQ(glyphs.back().index, yo) << c.what;
    }
}

// A ha-row kana's mark standing apart at its top right is read as its ink
// shows it: one part closing paper is the ring, two parts closing none the
// strokes. Strokes joined by faint pixels (a ring to the loose ink, two parts
// to its core), a form the model gives no share and letters under twelve
// rows keep the model's reading.
TEST(MarkByItsParts, APartedMarkIsReadAsItsInkShows) {
    // フ, ブ, プ
    Dictionary dictionary{"", "\xE3\x83\x95", "\xE3\x83\x96", "\xE3\x83\x97", " "};
    const int32_t bu = 2, pu = 3;
    enum class Mark { ring, strokes, joinedStrokes };
    struct Case {
        const char *what;
        Mark mark;
        int32_t read;
        float otherShare;
        int rows;
        int32_t expected;
    };
    const Case cases[] = {
        {"a ring read as the strokes", Mark::ring, bu, 0.1f, 16, pu},
        {"the strokes read as a ring", Mark::strokes, pu, 0.1f, 16, bu},
        {"strokes joined by faint pixels", Mark::joinedStrokes, bu, 0.1f, 16, bu},
        {"a ring the model gives no share", Mark::ring, bu, 0.0f, 16, bu},
        {"letters under twelve rows", Mark::ring, bu, 0.1f, 7, bu},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        // The letter's body under its mark's rows, the mark over its right third.
        const int markRows = c.rows / 4 + 1, top = 4, bodyTop = top + markRows + 1, width = c.rows + 2;
        cv::Mat line(bodyTop + c.rows + 6, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(line, cv::Rect(4, bodyTop, width - 4, 2), cv::Scalar(0, 0, 0), cv::FILLED);
        cv::rectangle(line, cv::Rect(4 + width - 6, bodyTop, 2, c.rows), cv::Scalar(0, 0, 0), cv::FILLED);
        const int right = 4 + width - 1;
        if (c.mark == Mark::ring) {
            cv::rectangle(line, cv::Rect(right - markRows, top, markRows + 1, markRows), cv::Scalar(0, 0, 0));
        } else {
            for (const int x : {right - markRows, right - 1})
                cv::rectangle(line, cv::Rect(x, top, 1, markRows), cv::Scalar(0, 0, 0), cv::FILLED);
            if (c.mark == Mark::joinedStrokes)
                for (const int y : {top, top + markRows - 1})
                    cv::rectangle(line, cv::Rect(right - markRows + 1, y, markRows - 2, 1), cv::Scalar(170, 170, 170),
                                  cv::FILLED);
        }
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *letter = frames.data() + 3 * classCount;
        letter[c.read] = 0.6f, letter[c.read == bu ? pu : bu] = c.otherShare, letter[0] = 0.4f - c.otherShare;
        std::vector<Glyph> glyphs{{c.read, 0.6f, 4 + width / 2.0, 3, 3}};
        settleMarkByItsParts(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << c.what;
    }
}

// A ha-row kana's ring run into its bar is read where it closes in paper: a
// ring of a pixel's paper at 12 rows, of nine at 20, read "ボ" with a share
// for "ポ". Two strokes pinching a grey pixel shut, or a white one at 20
// rows, a ring the model gives no share, a letter already read with its
// ring and letters under eight rows keep the model's reading.
TEST(FusedMarks, ARingRunIntoItsBarIsReadAsTheRing) {
    // ホ, ボ, ポ
    Dictionary dictionary{"", "\xE3\x83\x9B", "\xE3\x83\x9C", "\xE3\x83\x9D", " "};
    const int32_t bo = 2, po = 3;
    enum class Mark { ring, pinchedGrey, pinchedWhite };
    struct Case {
        const char *what;
        Mark mark;
        int rows;
        float ringShare;
        int32_t read, expected;
    };
    const Case cases[] = {
        {"a small ring", Mark::ring, 12, 0.05f, bo, po},
        {"a larger ring", Mark::ring, 20, 0.05f, bo, po},
        {"strokes pinching a grey pixel", Mark::pinchedGrey, 12, 0.05f, bo, bo},
        {"strokes pinching a white pixel at 20 rows", Mark::pinchedWhite, 20, 0.05f, bo, bo},
        {"a ring the model gives no share", Mark::ring, 12, 0.0f, bo, bo},
        {"a ring already read", Mark::ring, 12, 0.05f, po, po},
        {"letters under eight rows", Mark::ring, 7, 0.05f, bo, bo},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    const cv::Scalar black(0, 0, 0);
    for (const Case &c : cases) {
        const int x0 = 6, y0 = 5, w = c.rows, bar = y0 + int(std::lround(0.3 * c.rows));
        cv::Mat line(c.rows + 10, w + 16, CV_8UC3, cv::Scalar(255, 255, 255));
        // The bar across, the stem through it, the mark on the bar at the top right.
        cv::rectangle(line, cv::Rect(x0, bar, w, 2), black, cv::FILLED);
        cv::rectangle(line, cv::Rect(x0 + int(0.45 * w), y0 + 1, 2, c.rows - 1), black, cv::FILLED);
        const int size = c.rows >= 16 ? 5 : 3, left = x0 + w - 1 - size, top = bar - size;
        const auto grey = [&](int x, int y, int level) {
            line.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(level), uint8_t(level), uint8_t(level));
        };
        if (c.mark == Mark::ring) {
            cv::rectangle(line, cv::Rect(left, top, size, size), black, 1);
        } else {
            // Two strokes with what lies between them shut by ink, but one pixel.
            cv::rectangle(line, cv::Rect(left, top, 1, size), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(left + 2, top, 1, size), black, cv::FILLED);
            for (int y = top; y < bar; ++y) grey(left + 1, y, 0);
            grey(left + 1, top + 1, c.mark == Mark::pinchedGrey ? 190 : 255);
        }
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *letter = frames.data() + 3 * classCount;
        letter[c.read] = 0.8f, letter[c.read == bo ? po : bo] = c.ringShare, letter[0] = 0.2f - c.ringShare;
        std::vector<Glyph> glyphs{{c.read, 0.8f, x0 + w / 2.0, 3, 3}};
        settleFusedMarks(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << c.what;
    }
}

// Two strokes of a ha-row kana's mark standing on its bar, paper open
// between them from above down to the bar, are read as the strokes ("ボ"
// for "ポ", with a share for "ボ") at 13, 16 and 20 rows, upright or leaning.
// A ring, a ring on the bar drawn with a light top, one open at its top only, a mark
// cut off at the line's top, strokes the model gives no share, strokes under
// twelve rows and a letter already read with its strokes keep the model's
// reading.
TEST(FusedMarks, TwoStrokesOnTheBarAreReadAsTheStrokes) {
    // ホ, ボ, ポ
    Dictionary dictionary{"", "\xE3\x83\x9B", "\xE3\x83\x9C", "\xE3\x83\x9D", " "};
    const int32_t bo = 2, po = 3;
    enum class Mark { strokes, leaning, ring, lightTopRing, openTopRing, cutStrokes };
    struct Case {
        const char *what;
        Mark mark;
        int rows;
        float strokesShare;
        int32_t read, expected;
    };
    const Case cases[] = {
        {"strokes at 13 rows", Mark::strokes, 13, 0.05f, po, bo},
        {"strokes at 16 rows", Mark::strokes, 16, 0.05f, po, bo},
        {"strokes at 20 rows", Mark::strokes, 20, 0.05f, po, bo},
        {"leaning strokes at 20 rows", Mark::leaning, 20, 0.05f, po, bo},
        {"a ring", Mark::ring, 20, 0.05f, po, po},
        {"a ring with a light top", Mark::lightTopRing, 20, 0.05f, po, po},
        {"a ring open at its top only", Mark::openTopRing, 20, 0.05f, po, po},
        {"strokes cut off at the line's top", Mark::cutStrokes, 20, 0.05f, po, po},
        {"strokes the model gives no share", Mark::strokes, 20, 0.0f, po, po},
        {"strokes under twelve rows", Mark::strokes, 10, 0.05f, po, po},
        {"strokes already read", Mark::strokes, 20, 0.05f, bo, bo},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    const cv::Scalar black(0, 0, 0);
    for (const Case &c : cases) {
        // A mark cut off stands at the line's very top.
        const int x0 = 6, y0 = c.mark == Mark::cutStrokes ? 0 : 5, w = c.rows;
        const int size = c.rows >= 16 ? 5 : 3;
        const int bar = c.mark == Mark::cutStrokes ? size : y0 + int(std::lround(0.3 * c.rows));
        cv::Mat line(c.rows + 10, w + 16, CV_8UC3, cv::Scalar(255, 255, 255));
        // The bar across, the stem through it, the mark on the bar at the top right.
        cv::rectangle(line, cv::Rect(x0, bar, w, 2), black, cv::FILLED);
        cv::rectangle(line, cv::Rect(x0 + int(0.45 * w), y0 + 1, 2, c.rows - 1), black, cv::FILLED);
        const int left = x0 + w - 1 - size, top = bar - size;
        const auto grey = [&](int x, int y, int level) {
            line.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(level), uint8_t(level), uint8_t(level));
        };
        switch (c.mark) {
        case Mark::strokes:
        case Mark::cutStrokes:
            for (const int x : {left, left + 2}) cv::rectangle(line, cv::Rect(x, top, 1, size), black, cv::FILLED);
            break;
        case Mark::leaning:
            // Each stroke a column to the right a row further down.
            for (int y = top; y < bar; ++y)
                for (const int x : {left, left + 2}) grey(x + (y - top) / 3, y, 0);
            break;
        case Mark::ring:
            cv::rectangle(line, cv::Rect(left, top, size, size), black, 1);
            break;
        case Mark::lightTopRing:
            // Its foot the bar, so no paper is closed in above the bar; its
            // top a third of the way from paper to ink: light, yet ink.
            cv::rectangle(line, cv::Rect(left, top, size, size + 1), black, 1);
            for (int x = left + 1; x < left + size - 1; ++x) grey(x, top, 170);
            break;
        case Mark::openTopRing:
            cv::rectangle(line, cv::Rect(left, top, size, size), black, 1);
            for (int x = left + 1; x < left + size - 1; ++x) grey(x, top, 255);
            break;
        }
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *letter = frames.data() + 3 * classCount;
        letter[c.read] = 0.8f, letter[c.read == bo ? po : bo] = c.strokesShare, letter[0] = 0.2f - c.strokesShare;
        std::vector<Glyph> glyphs{{c.read, 0.8f, x0 + w / 2.0, 3, 3}};
        settleFusedMarks(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << c.what;
    }
}

// A ha-row kana read plain whose ink shows two strokes at its top right
// takes its voicing mark ("ブ" for "フ") where the model gives the marked form
// a share over the frames its ink spans, though it peaks on one frame with
// less: spread over the ink's frames on either side, or on its own frame
// alone. A share only on frames past a letter's width, or a letter drawn
// without the strokes, keeps the plain reading.
TEST(VoicingMarks, AMarkTheInkShowsIsTakenOnTheSharesOverItsInk) {
    // フ, ブ, プ
    Dictionary dictionary{"", "\xE3\x83\x95", "\xE3\x83\x96", "\xE3\x83\x97", " "};
    const int32_t fu = 1, bu = 2;
    struct Case {
        const char *what;
        bool strokes;
        std::vector<std::pair<int, float>> shares;
        int32_t expected;
    };
    const Case cases[] = {
        {"spread beside its peak", true, {{4, 0.001f}, {5, 0.001f}, {6, 0.001f}}, bu},
        {"on the ink's first and last frames", true, {{3, 0.0015f}, {7, 0.0015f}}, bu},
        {"on its own frame", true, {{5, 0.003f}}, bu},
        {"past a letter's width", true, {{10, 0.002f}, {11, 0.002f}}, fu},
        {"a letter without the strokes", false, {{4, 0.002f}, {6, 0.002f}}, fu},
    };
    const int64_t frameCount = 12, classCount = int64_t(dictionary.size());
    const cv::Scalar black(0, 0, 0);
    // Four columns a frame; the letter read on frame 5, its ink on columns 14-30.
    const int x0 = 14, w = 17, rows = 16, y0 = 4, bar = y0 + 4;
    for (const Case &c : cases) {
        cv::Mat line(rows + 10, 56, CV_8UC3, cv::Scalar(255, 255, 255));
        // フ: the bar, then its stroke down from the bar's right end.
        cv::rectangle(line, cv::Rect(x0, bar, w - 3, 2), black, cv::FILLED);
        for (int y = bar; y < y0 + rows; ++y) {
            const int x = x0 + w - 5 - (y - bar) * (w - 8) / rows;
            cv::rectangle(line, cv::Rect(x, y, 2, 1), black, cv::FILLED);
        }
        if (c.strokes)
            for (const int x : {x0 + w - 4, x0 + w - 2}) cv::rectangle(line, cv::Rect(x, y0, 1, 3), black, cv::FILLED);
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        frames[size_t(5 * classCount + fu)] = 0.9f;
        for (const auto &[t, share] : c.shares) frames[size_t(t * classCount + bu)] = share;
        std::vector<Glyph> glyphs{{fu, 0.9f, 4 * 5.5, 5, 5}};
        settleVoicingMarks(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << c.what;
    }
}

// Marks of faces that draw them beside the bar's end: a ring hung there,
// its hole reaching below the bar's top, is read as the ring ("ポ" for "ボ")
// at 12 to 24 rows; two strokes whose right one fades into the bar, its
// foot lighter than the deeper masks, are read as the strokes ("ボ" for
// "ポ") from 16 rows. The fading strokes at 12 rows, a hung ring the model
// gives no share and marks already read keep the model's reading.
TEST(FusedMarks, MarksBesideTheBarsEndAreReadAsTheyStand) {
    // ホ, ボ, ポ
    Dictionary dictionary{"", "\xE3\x83\x9B", "\xE3\x83\x9C", "\xE3\x83\x9D", " "};
    const int32_t bo = 2, po = 3;
    enum class Mark { hungRing, fadingStrokes };
    struct Case {
        Mark mark;
        int rows;
        float otherShare;
        int32_t read, expected;
    };
    std::vector<Case> cases;
    for (const int rows : {12, 14, 16, 20, 24}) cases.push_back({Mark::hungRing, rows, 0.05f, bo, po});
    for (const int rows : {16, 18, 20, 24}) cases.push_back({Mark::fadingStrokes, rows, 0.05f, po, bo});
    cases.push_back({Mark::fadingStrokes, 12, 0.05f, po, po});
    cases.push_back({Mark::hungRing, 20, 0.0f, bo, bo});
    cases.push_back({Mark::hungRing, 20, 0.05f, po, po});
    cases.push_back({Mark::fadingStrokes, 20, 0.05f, bo, bo});
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    const cv::Scalar black(0, 0, 0);
    for (const Case &c : cases) {
        const std::string what = std::string(c.mark == Mark::hungRing ? "a hung ring" : "fading strokes") + " at " +
                                 std::to_string(c.rows) + " rows, read " +
                                 (c.read == bo ? "with strokes" : "with the ring") + ", other share " +
                                 std::to_string(c.otherShare);
        const int x0 = 6, y0 = 5, w = c.rows, bar = y0 + int(std::lround(0.3 * c.rows));
        cv::Mat line(c.rows + 10, w + 16, CV_8UC3, cv::Scalar(255, 255, 255));
        const auto grey = [&](int x, int y, int level) {
            line.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(level), uint8_t(level), uint8_t(level));
        };
        // The stem through the bar; the mark at the bar's right end.
        cv::rectangle(line, cv::Rect(x0 + int(0.45 * w), y0 + 1, 2, c.rows - 1), black, cv::FILLED);
        if (c.mark == Mark::hungRing) {
            // The ring's box straddles the bar's top; the bar runs into its side.
            const int size = std::max(4, c.rows / 4), left = x0 + w - size;
            cv::rectangle(line, cv::Rect(x0, bar, left - x0 + 1, 2), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(left, bar - size / 2, size, size), black, 1);
        } else {
            // Two strokes standing on the bar, the right one's foot light.
            const int size = c.rows >= 16 ? 5 : 3, left = x0 + w - 1 - size, top = bar - size;
            cv::rectangle(line, cv::Rect(x0, bar, w, 2), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(left, top, 1, size), black, cv::FILLED);
            cv::rectangle(line, cv::Rect(left + 2, top, 1, size - 1), black, cv::FILLED);
            grey(left + 2, bar - 1, 170);
        }
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
        float *letter = frames.data() + 3 * classCount;
        letter[c.read] = 0.8f, letter[c.read == bo ? po : bo] = c.otherShare, letter[0] = 0.2f - c.otherShare;
        std::vector<Glyph> glyphs{{c.read, 0.8f, x0 + w / 2.0, 3, 3}};
        settleFusedMarks(glyphs, frames.data(), classCount, dictionary, line);
        EXPECT_EQ(glyphs.front().index, c.expected) << what;
    }
}

// A kana drawn alike in hiragana and katakana takes the script of the
// letters beside it, past a long-vowel mark; beside letters of both scripts,
// a Han character, a small hiragana vowel or nothing, and the plain へ after
// a katakana word (a particle), it keeps the model's reading.
TEST(TwinKana, AKanaDrawnAlikeInBothScriptsTakesItsNeighboursScript) {
    // ラ べ ベ ル す て ー へ メ 調 る ぅ ぺ ペ
    Dictionary dictionary{"",
                          "\xE3\x83\xA9",
                          "\xE3\x81\xB9",
                          "\xE3\x83\x99",
                          "\xE3\x83\xAB",
                          "\xE3\x81\x99",
                          "\xE3\x81\xA6",
                          "\xE3\x83\xBC",
                          "\xE3\x81\xB8",
                          "\xE3\x83\xA1",
                          "\xE8\xAA\xBF",
                          "\xE3\x82\x8B",
                          "\xE3\x81\x85",
                          "\xE3\x81\xBA",
                          "\xE3\x83\x9A"};
    enum : int32_t { ra = 1, be, Be, ru, su, te, bar, he, me, han, hru, smallU, pe, Pe };
    struct Case {
        const char *what;
        std::vector<int32_t> read;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"hiragana between katakana", {ra, be, ru}, {ra, Be, ru}},
        {"katakana between hiragana", {su, Be, te}, {su, be, te}},
        {"the ring's twin past a long-vowel mark", {pe, bar, ra}, {Pe, bar, ra}},
        {"hiragana after Han and before hiragana", {han, be, hru}, {han, be, hru}},
        {"between both scripts", {ra, be, te}, {ra, be, te}},
        {"beside a small hiragana vowel", {smallU, Be}, {smallU, Be}},
        {"alone", {be}, {be}},
        {"the plain particle after katakana", {me, bar, he, ra}, {me, bar, he, ra}},
    };
    for (const Case &c : cases) {
        std::vector<Glyph> glyphs;
        for (size_t k = 0; k < c.read.size(); ++k) glyphs.push_back({c.read[k], 0.9f, 10.0 + 12.0 * double(k)});
        readTwinKanaInTheirScript(glyphs, dictionary);
        std::vector<int32_t> got;
        for (const Glyph &g : glyphs) got.push_back(g.index);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// A Han character drawn as a katakana letter is (卜 and ト, 夕 and タ, 八 and
// ハ, 力 and カ, ...) reads as the letter where the glyphs next to it are
// katakana or nothing, one of them katakana, and the model gives the letter
// a share; beside Han, hiragana, a space or a counter, alone or with no
// share for the letter it stays. 力, a suffix after katakana (チーム力), stays
// at a word's end. Every pair in every such place.
TEST(HanTwins, AHanCharacterDrawnAsKatakanaIsReadAsItInAKatakanaWord) {
    const struct {
        const char *han, *kana;
        bool suffix;
    } twins[] = {{"卜", "ト", false}, {"夕", "タ", false}, {"八", "ハ", false}, {"力", "カ", true},
                 {"口", "ロ", false}, {"工", "エ", false}, {"二", "ニ", false}, {"儿", "ル", false},
                 {"才", "オ", false}, {"匕", "ヒ", false}};
    for (const auto &[han, kana, suffix] : twins) {
        // Han, its letter, ポ, ー, 場, の, a space, ヶ.
        Dictionary dictionary{"", han, kana, "ポ", "ー", "場", "の", " ", "ヶ"};
        const int32_t H = 1, K = 2, po = 3, bar = 4, ba = 5, no = 6, space = 7, ke = 8;
        const int64_t classes = int64_t(dictionary.size());
        struct Case {
            const char *what;
            std::vector<int32_t> read;
            float share;
            bool readAsKana;
        };
        const Case cases[] = {
            {"before katakana", {H, po}, 0.01f, true},
            {"after katakana past a long-vowel mark", {po, bar, H}, 0.01f, !suffix},
            {"at a word's end before a space", {po, H, space, po}, 0.01f, !suffix},
            {"a large share at a word's end", {po, H}, 0.4f, !suffix},
            {"between katakana", {po, H, po}, 0.01f, true},
            {"between katakana, a large share", {po, H, po}, 0.4f, true},
            {"a small share for the letter", {po, H}, 0.003f, !suffix},
            {"a small share before katakana", {H, po}, 0.003f, true},
            {"no share for the letter", {H, po}, 0.0f, false},
            {"after Han", {ba, H, po}, 0.01f, false},
            {"before hiragana", {po, H, no}, 0.01f, false},
            {"after a space", {po, space, H}, 0.01f, false},
            {"before a counter", {H, ke}, 0.01f, false},
            {"alone", {H}, 0.01f, false},
        };
        for (const Case &c : cases) {
            // Two frames a glyph; the letter's share on the Han glyph's second.
            std::vector<float> frames(c.read.size() * 2 * size_t(classes), 0.0f);
            std::vector<Glyph> glyphs;
            for (size_t k = 0; k < c.read.size(); ++k) {
                Glyph g{c.read[k], 0.9f, 6.0 + 12.0 * double(k)};
                g.firstFrame = int32_t(2 * k);
                g.lastFrame = int32_t(2 * k + 1);
                frames[(2 * k) * size_t(classes) + size_t(c.read[k])] = 0.9f;
                if (c.read[k] == H) frames[(2 * k + 1) * size_t(classes) + size_t(K)] = c.share;
                glyphs.push_back(g);
            }
            readHanTwinsAsKatakana(glyphs, frames.data(), int64_t(2 * c.read.size()), classes, dictionary);
            std::vector<int32_t> expected = c.read;
            if (c.readAsKana) std::replace(expected.begin(), expected.end(), H, K);
            std::vector<int32_t> got;
            for (const Glyph &g : glyphs) got.push_back(g.index);
            EXPECT_EQ(got, expected) << han << " " << c.what;
        }
    }
}

// The same kana letter read twice on one glyph's ink (the blank between two
// of its frames) is one letter; the same letter a cell away, two different
// letters that close and a Latin letter doubled stay.
TEST(KanaReadTwice, TheSameKanaOnOneGlyphsInkIsReadOnce) {
    // ヤ, マ, l
    Dictionary dictionary{"", "\xE3\x83\xA4", "\xE3\x83\x9E", "l", " "};
    const int32_t ya = 1, ma = 2, l = 3;
    struct Case {
        const char *what;
        std::vector<Glyph> glyphs;
        std::string expected;
    };
    // Letters of 12 rows, in cells of 12 columns.
    const Case cases[] = {
        {"a kana read twice on its ink", {{ya, 0.8f, 6}, {ya, 0.7f, 10}}, "\xE3\x83\xA4"},
        {"the second of a word read twice",
         {{ma, 0.9f, 8}, {ya, 0.8f, 18}, {ya, 0.7f, 22}},
         "\xE3\x83\x9E\xE3\x83\xA4"},
        {"the same kana a cell away", {{ya, 0.8f, 8}, {ya, 0.7f, 20}}, "\xE3\x83\xA4\xE3\x83\xA4"},
        {"two kana that close", {{ya, 0.8f, 6}, {ma, 0.7f, 10}}, "\xE3\x83\xA4\xE3\x83\x9E"},
        {"a Latin letter doubled", {{l, 0.8f, 6}, {l, 0.7f, 9}}, "ll"},
    };
    cv::Mat line(20, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int x : {4, 16, 28}) cv::rectangle(line, cv::Rect(x, 4, 8, 12), cv::Scalar(0, 0, 0), cv::FILLED);
    for (const Case &c : cases) {
        std::vector<Glyph> glyphs = c.glyphs;
        dropKanaReadTwice(glyphs, dictionary, line);
        std::string text;
        for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

// A kana read under half sure just after one read fairly, on a stroke of
// that letter's own ink (the right stroke of "ル" read again as "レ"), is
// dropped, the stroke a run of its own or not; a letter whose ink stands
// past the letter before's cell (a narrow kana read early) stays. Letters of
// 10 to 22 rows, the stroke at 0.3 or 0.4 of a height from the letter's
// centre, the doubtful reading 0.35 to 0.55 of a height from it.
TEST(KanaReadOnTheLetterBefore, AStrokeOfTheLetterBeforeIsNoLetterOfItsOwn) {
    // ル, レ, プ, ッ
    Dictionary dictionary{"", "\xE3\x83\xAB", "\xE3\x83\xAC", "\xE3\x83\x97", "\xE3\x83\x83", " "};
    const int32_t ru = 1, re = 2, pu = 3, small = 4;
    const auto drawn = [](cv::Mat &line, double from, double to, int rows) {
        const int left = int(std::lround(from)), right = int(std::lround(to));
        cv::rectangle(line, cv::Rect(left, 4, std::max(1, right - left), rows), cv::Scalar(0, 0, 0), cv::FILLED);
    };
    for (const int h : {10, 12, 14, 18, 22})
        for (const double read : {0.35, 0.45, 0.55}) {
            const double c = 2.0 * h;
            for (const double stroke : {0.3, 0.4}) {
                // "ル" drawn as two strokes, the right one a run of its own.
                cv::Mat line(h + 8, 5 * h, CV_8UC3, cv::Scalar(255, 255, 255));
                drawn(line, c - 0.4 * h, c - 0.1 * h, h);
                drawn(line, c + (stroke - 0.1) * h, c + (stroke + 0.1) * h, h);
                drawn(line, c + 0.75 * h, c + 1.45 * h, h);
                std::vector<Glyph> glyphs{{ru, 0.8f, c}, {re, 0.2f, c + read * h}, {pu, 0.9f, c + 1.1 * h}};
                dropKanaReadOnTheLetterBefore(glyphs, dictionary, line);
                std::string text;
                for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
                EXPECT_EQ(text, "\xE3\x83\xAB\xE3\x83\x97")
                    << h << " rows, the stroke at " << stroke << ", read at " << read;
            }
            for (const double own : {0.7, 0.8}) {
                // A narrow letter of its own after the cell of the one before.
                cv::Mat line(h + 8, 5 * h, CV_8UC3, cv::Scalar(255, 255, 255));
                drawn(line, c - 0.4 * h, c + 0.3 * h, h);
                drawn(line, c + (own - 0.15) * h, c + (own + 0.15) * h, h);
                drawn(line, c + 1.2 * h, c + 1.85 * h, h);
                std::vector<Glyph> glyphs{{ru, 0.8f, c}, {small, 0.2f, c + read * h}, {pu, 0.9f, c + 1.4 * h}};
                dropKanaReadOnTheLetterBefore(glyphs, dictionary, line);
                std::string text;
                for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
                EXPECT_EQ(text, "\xE3\x83\xAB\xE3\x83\x83\xE3\x83\x97")
                    << h << " rows, its own ink at " << own << ", read at " << read;
            }
        }
}

// A hyphen read straight after a katakana letter, or dashes read on one bar
// there, is the long-vowel mark where the bar is as long as a kana is wide
// and flat, and the word goes on in kana or ends; a hyphen before figures or
// letters, a short or tall one, or one after a Latin letter stays. Letters
// of 10 to 22 rows, each bar length, thickness, neighbour and dash count.
TEST(LongVowelMark, ALongBarAfterKatakanaReadAsAHyphenIsTheMark) {
    // コ, a, 1, ー, -, space
    Dictionary dictionary{"", "\xE3\x82\xB3", "a", "1", "\xE3\x83\xBC", "-", " "};
    const int32_t ko = 1, a = 2, one = 3, mark = 4, dash = 5, space = 6;
    // Letters drawn as outlines, as strokes leave most of a row paper; the
    // bar solid.
    const auto drawn = [](cv::Mat &line, double from, double to, int top, int rows, bool solid = false) {
        const int left = int(std::lround(from)), right = int(std::lround(to));
        cv::rectangle(line, cv::Rect(left, top, std::max(1, right - left), rows), cv::Scalar(0, 0, 0),
                      solid ? cv::FILLED : 1);
    };
    struct After {
        const char *what;
        int32_t glyph;
        bool mark;
    };
    const After afters[] = {{"the line's end", 0, true},
                            {"a space", space, true},
                            {"katakana", ko, true},
                            {"a figure", one, false},
                            {"a Latin letter", a, false}};
    for (const int h : {10, 12, 14, 18, 22})
        for (const int32_t before : {ko, a})
            for (const double length : {0.3, 0.7, 0.9})
                for (const bool flat : {true, false})
                    for (const After &after : afters)
                        for (const int dashes : {1, 2}) {
                            const double c = 1.5 * h;
                            cv::Mat line(h + 8, 6 * h, CV_8UC3, cv::Scalar(255, 255, 255));
                            drawn(line, c - 0.4 * h, c + 0.4 * h, 4, h);
                            const int thick = flat ? std::max(1, h / 10) : h / 2;
                            drawn(line, c + (1.0 - length / 2) * h, c + (1.0 + length / 2) * h, 4 + (h - thick) / 2,
                                  thick, true);
                            std::vector<Glyph> glyphs{{before, 0.9f, c}};
                            if (dashes == 1)
                                glyphs.push_back({dash, 0.8f, c + h});
                            else
                                glyphs.insert(glyphs.end(), {{dash, 0.6f, c + 0.9 * h}, {dash, 0.6f, c + 1.1 * h}});
                            if (after.glyph == space) {
                                glyphs.push_back({space, 0.9f, c + 1.8 * h});
                                drawn(line, c + 2.6 * h, c + 3.4 * h, 4, h);
                                glyphs.push_back({ko, 0.9f, c + 3 * h});
                            } else if (after.glyph != 0) {
                                drawn(line, c + 1.6 * h, c + 2.4 * h, 4, h);
                                glyphs.push_back({after.glyph, 0.9f, c + 2 * h});
                            }
                            std::vector<Glyph> expected = glyphs;
                            if (before == ko && length >= 0.6 && flat && after.mark) {
                                expected[1].index = mark;
                                if (dashes == 2) expected.erase(expected.begin() + 2);
                            }
                            readLongBarsAfterKatakanaAsTheMark(glyphs, dictionary, line);
                            std::string text, want;
                            for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
                            for (const Glyph &g : expected) want += dictionary[size_t(g.index)];
                            EXPECT_EQ(text, want)
                                << h << " rows, after " << dictionary[size_t(before)] << ", a bar of " << length
                                << (flat ? "" : ", tall") << ", before " << after.what << ", " << dashes << " dashes";
                        }
}

struct FakeReread {
    std::vector<Glyph> answer;
    int calls = 0;
    static std::vector<Glyph> read(void *context, int, int) {
        auto *self = static_cast<FakeReread *>(context);
        ++self->calls;
        return self->answer;
    }
};

TEST(DashRepair, ConfidentNumeralOneReplacesADoubtfulDash) {
    // Dictionary: 1 = 中, 2 = "—", 3 = 一, 4 = 文, 5 = "a"
    Dictionary dictionary{"", "\xE4\xB8\xAD", "\xE2\x80\x94", "\xE4\xB8\x80", "\xE6\x96\x87", "a", " "};
    std::vector<Glyph> line{{1, 0.99f, 10}, {2, 0.9f, 20}, {4, 0.99f, 30}};
    FakeReread confident{{{1, 0.99f, 5}, {3, 0.99f, 15}, {4, 0.99f, 25}}};
    auto glyphs = line;
    repairDashes(glyphs, dictionary, cv::Size(100, 48), &confident, FakeReread::read);
    EXPECT_EQ(glyphs[1].index, 3);
    EXPECT_FLOAT_EQ(glyphs[1].score, 0.99f);
    EXPECT_DOUBLE_EQ(glyphs[1].center, 20);
    EXPECT_EQ(lineTextOf(glyphs, dictionary)->text, "\xE4\xB8\xAD\xE4\xB8\x80\xE6\x96\x87");

    FakeReread doubtful{{{1, 0.99f, 5}, {3, 0.97f, 15}, {4, 0.99f, 25}}};
    glyphs = line;
    repairDashes(glyphs, dictionary, cv::Size(100, 48), &doubtful, FakeReread::read);
    EXPECT_EQ(glyphs[1].index, 2);

    // A dash next to a Latin letter is left alone.
    glyphs = {{5, 0.99f, 10}, {2, 0.5f, 20}, {4, 0.99f, 30}};
    FakeReread unused{{}};
    repairDashes(glyphs, dictionary, cv::Size(100, 48), &unused, FakeReread::read);
    EXPECT_EQ(unused.calls, 0);

    // Three qualifying triples: at most two re-reads.
    glyphs = {{1, .99f, 10}, {2, .5f, 20}, {1, .99f, 30}, {2, .5f, 40}, {1, .99f, 50}, {2, .5f, 60}, {1, .99f, 70}};
    FakeReread counter{{}};
    repairDashes(glyphs, dictionary, cv::Size(200, 48), &counter, FakeReread::read);
    EXPECT_EQ(counter.calls, 2);
}

// A line of letter-sized ink blocks, and the glyphs read from it: each entry
// of `text` is a block (a space entry is a glyph the model emitted over the
// blank before the next block), `blanks` the blank columns after each block.
struct BlockLine {
    cv::Mat image;
    std::vector<Glyph> glyphs;
};

BlockLine blockLine(const std::vector<int32_t> &text, const std::vector<int> &blanks, int32_t space, bool dark) {
    const int height = 20, width = 6;
    int columns = 4;
    for (int32_t entry : text) columns += entry == space ? 0 : width;
    for (int blank : blanks) columns += blank;
    BlockLine line{cv::Mat(height, columns + 4, CV_8UC3, dark ? cv::Scalar(30, 30, 30) : cv::Scalar(255, 255, 255)),
                   {}};
    int x = 4;
    size_t block = 0;
    for (int32_t entry : text) {
        if (entry == space) {
            line.glyphs.push_back({space, 0.9f, x - 1.0});
            continue;
        }
        cv::rectangle(line.image, cv::Rect(x, 4, width, 12), dark ? cv::Scalar(220, 220, 220) : cv::Scalar(0, 0, 0),
                      cv::FILLED);
        line.glyphs.push_back({entry, 0.9f, x + width / 2.0});
        // A blank after each piece but the last.
        if (block < blanks.size()) x += blanks[block++];
        x += width;
    }
    return line;
}

// The line read once its spaces are restored, against what it says.
void expectSpaced(BlockLine line, const Dictionary &dictionary, const std::string &expected, const std::string &what) {
    restoreWordSpaces(line.glyphs, dictionary, line.image);
    const auto text = lineTextOf(line.glyphs, dictionary);
    ASSERT_TRUE(text) << what;
    EXPECT_EQ(text->text, expected) << what;
}

TEST(WordSpaces, BlanksAsWideAsTheLinesSpacesBecomeSpaces) {
    Dictionary dictionary{"", "a", "b", "\xE4\xB8\xAD", " "};
    const int32_t a = 1, b = 2, han = 3, sp = 4;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        std::string expected;
    };
    const Case cases[] = {
        {"a dropped space measured against the line's own", {a, b, sp, a, b, a, b}, {1, 5, 1, 5, 1, 0}, "ab ab ab"},
        {"four-fifths of the spaces read still counts", {a, b, sp, a, b, a, b}, {1, 5, 1, 4, 1, 0}, "ab ab ab"},
        // Hinted 14-15 px text sets 3 px between letters ("i|n") beside 4-6 px word spaces.
        {"three-fifths of the spaces read stays closed", {a, b, sp, a, b, a, b}, {1, 5, 1, 3, 1, 0}, "ab abab"},
        {"the narrower spaces set the scale",
         {a, b, sp, a, b, sp, a, b, sp, a, b, a, b},
         {1, 4, 1, 8, 1, 8, 1, 4, 1, 0},
         "ab ab ab ab ab"},
        {"letter blanks stay closed", {a, b, sp, a, b, a, b}, {1, 5, 1, 1, 1, 0}, "ab abab"},
        {"no space to measure: a fifth of the height", {a, a, a, a}, {1, 6, 1, 0}, "aa aa"},
        {"monospaced letters set wide", {a, a, a, a}, {5, 5, 6, 0}, "aaaa"},
        {"only between Latin letters",
         {han, han, a, han},
         {6, 1, 6, 0},
         "\xE4\xB8\xAD\xE4\xB8\xAD"
         "a"
         "\xE4\xB8\xAD"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

TEST(WordSpaces, BlanksBetweenDigitsAndSignsOfATerminal) {
    Dictionary dictionary{"", "a", "4", "8", "0", "1", "2", ":", "$", "-", " ", "."};
    const int32_t a = 1, four = 2, eight = 3, zero = 4, one = 5, two = 6, colon = 7, dollar = 8, dash = 9, sp = 10,
                  stop = 11;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        std::string expected;
    };
    const Case cases[] = {
        // "48000 04 Mar" in a listing: a cell's width between the fields.
        {"fields of digits in columns",
         {four, eight, zero, zero, zero, zero, four, sp, a, a},
         {1, 1, 1, 1, 8, 1, 8, 1},
         "48000 04 aa"},
        {"a sign and a word apart, with no space read to measure",
         {dollar, a, a, a, a, dash, a},
         {9, 1, 1, 1, 9, 1},
         "$ aaaa -a"},
        {"a colon set in the middle of its cell", {one, zero, colon, one, two}, {1, 3, 3, 1}, "10:12"},
        // A proportional face sets a narrow "1" as far from the next digit as a space.
        {"a narrow digit beside another, alone on the line", {one, two, sp, a, a}, {8, 8, 1}, "12 aa"},
        {"digits closer than the spaces read", {four, zero, zero, sp, a, a}, {1, 5, 8, 1}, "400 aa"},
        // A stop put back where the model nearly read it may sit well after the word.
        {"no space before a closing mark", {a, a, a, a, stop}, {1, 1, 1, 9}, "aaaa."},
        // A number before a word is spaced as words are ("2025 Acme", "30 NOV").
        {"a year before a word", {two, zero, two, four, a, a}, {1, 1, 1, 5, 1}, "2024 aa"},
        {"a digit set close to its letters", {one, a, a, a}, {2, 1, 2}, "1aaa"},
        {"a number as close as its digits to a unit", {four, zero, a, a}, {1, 1, 1}, "40aa"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

TEST(WordSpaces, InkAndCentresOfSmallText) {
    Dictionary dictionary{"", "a", "b", " ", ","};
    const int32_t a = 1, b = 2, sp = 3, comma = 4;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        // Added to each glyph's centre (spaces included), where the model emitted it off its ink.
        std::vector<double> shifts;
        // A glyph whose block is drawn light grey, as a thin stem of small
        // text falls on two columns of half its darkness; -1 for none.
        int light;
        std::string expected;
    };
    const Case cases[] = {
        // "et l|ibrary": the "l" emitted in the word space before it.
        {"a letter emitted before its ink",
         {a, b, a, b, sp, a, b, a, b},
         {1, 1, 1, 8, 1, 1, 1, 0},
         {0, 0, 0, 0, 0, -7, 0, 0, 0},
         -1,
         "abab abab"},
        {"a mark emitted after its ink keeps the blank after it",
         {a, b, sp, a, comma, a},
         {1, 5, 1, 5, 0},
         {0, 0, 0, 0, 4, 0},
         -1,
         "ab a, a"},
        {"a light stem is ink", {a, b, sp, a, b, a, b, a, b}, {1, 5, 1, 1, 1, 1, 1, 0}, {}, 6, "ab ababab"},
        // "al|l 列": the second "l" emitted on the blank after its own ink.
        {"a letter emitted past its ink before the model's space",
         {a, b, a, b, sp, a, b},
         {1, 1, 1, 7, 1, 0},
         {0, 0, 0, 7, 0, 0, 0},
         -1,
         "abab ab"},
        {"a letter emitted past its ink keeps the space before it", {a, b, a, b}, {1, 6, 4}, {0, 0, 5, 0}, -1, "ab ab"},
        {"a letter emitted past its ink alone between the two", {a, b, a, b}, {1, 1, 6}, {0, 0, 0, 0}, -1, "aba b"},
    };
    for (const Case &c : cases) {
        BlockLine line = blockLine(c.text, c.blanks, sp, false);
        if (c.light >= 0) {
            const int x = static_cast<int>(line.glyphs[static_cast<size_t>(c.light)].center) - 3;
            cv::rectangle(line.image, cv::Rect(x, 4, 6, 12), cv::Scalar(170, 170, 170), cv::FILLED);
        }
        for (size_t k = 0; k < c.shifts.size() && k < line.glyphs.size(); ++k) line.glyphs[k].center += c.shifts[k];
        restoreWordSpaces(line.glyphs, dictionary, line.image);
        auto text = lineTextOf(line.glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A sign that opens a line ("+ added", "- removed", "✓ Saved") owns the
// line's first ink wherever the model emitted it: the blank after that ink
// is measured, and one as wide as a word's is a space, or as half of the
// line's own spaces (a face's space beside the sign's side bearings); an
// option's letter set close to its dash ("-g") stays joined.
TEST(WordSpaces, ASignOpeningTheLineIsMeasuredFromItsOwnInk) {
    Dictionary dictionary{"", "a", "b", " ", "+", "-", "\xE2\x9C\x93", "(", "1"};
    const int32_t a = 1, b = 2, sp = 3, plus = 4, dash = 5, tick = 6, paren = 7, one = 8;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        // Added to each glyph's centre, where the model emitted it off its ink.
        std::vector<double> shifts;
        std::string expected;
    };
    const Case cases[] = {
        {"emitted before its ink", {plus, a, b, a, b}, {6, 1, 1, 1}, {-5}, "+ abab"},
        {"emitted in the blank after its ink", {dash, a, b, a, b}, {6, 1, 1, 1}, {6}, "- abab"},
        {"emitted over the next letter's ink", {tick, a, b, a, b}, {6, 1, 1, 1}, {9}, "\xE2\x9C\x93 abab"},
        {"the model's own space stays one", {dash, sp, a, b, a, b}, {6, 1, 1, 1}, {-5}, "- abab"},
        {"an option's letter close to its dash", {dash, a, b, a, b}, {1, 1, 1, 1}, {-5}, "-abab"},
        {"an option in a monospaced face", {dash, a, b, a, b}, {3, 3, 3, 3}, {-5}, "-abab"},
        {"a bracket before its word", {paren, a, b, a, b}, {2, 1, 1, 1}, {6}, "(abab"},
        {"a digit after the sign is not a word", {dash, one, a, b}, {6, 1, 1}, {-5}, "-1ab"},
        {"only the line's first glyph", {a, b, dash, a, b}, {1, 1, 6, 1}, {0, 0, -5}, "ab-ab"},
        {"half the line's own spaces", {plus, a, b, sp, a, b}, {4, 2, 8, 2}, {}, "+ ab ab"},
        {"a sign set close beside the line's spaces", {dash, a, b, sp, a, b}, {2, 2, 8, 2}, {}, "-ab ab"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            for (size_t k = 0; k < c.shifts.size() && k < line.glyphs.size(); ++k) line.glyphs[k].center += c.shifts[k];
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

// Where the model gave the space a fifth of a frame between two glyphs and
// the blank won, a blank wider than the line's blanks between letters is a
// space: between Latin words, after a line's sign, and between Latin and Han,
// which are spaced only so. A blank no wider than the letters' stays closed.
TEST(WordSpaces, ASpaceTheModelAllButReadNeedsOnlyABlankWiderThanTheLetters) {
    Dictionary dictionary{"", "a", "b", " ", "+", "\xE4\xB8\xAD", "."};
    const int32_t a = 1, b = 2, sp = 3, plus = 4, han = 5, stop = 6;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        // The space's share before each glyph (from the second on).
        std::vector<float> shares;
        std::string expected;
        // The score of the spaces the model read.
        float spaceScore = 0.9f;
        // Added to each glyph's centre, where the model emitted it off its ink.
        std::vector<double> shifts = {};
    };
    const Case cases[] = {
        {"between words, all but read", {a, b, a, b}, {1, 3, 1}, {0, 0.3f, 0}, "ab ab"},
        // With no space read surely, a smaller share moves the blank needed
        // part of the way from a word space's (here 4.4) to the letters' (2).
        {"no space read surely, two thirds of the way", {a, b, a, b}, {1, 3, 1}, {0, 0.15f, 0}, "ab ab"},
        {"no space read surely, a third of the way", {a, b, a, b}, {1, 4, 1}, {0, 0.1f, 0}, "ab ab"},
        {"no space read surely, too narrow for a third", {a, b, a, b}, {1, 3, 1}, {0, 0.1f, 0}, "abab"},
        {"no space read surely, no share at all", {a, b, a, b}, {1, 4, 1}, {0, 0.04f, 0}, "abab"},
        {"beside a space read unsurely",
         {a, b, sp, a, b, a, b},
         {1, 6, 1, 4, 1},
         {0, 0, 0, 0.15f, 0},
         "ab ab ab",
         0.4f},
        // Where it read a space surely it knows this line's spaces ("note books").
        {"beside a space read surely", {a, b, sp, a, b, a, b}, {1, 6, 1, 4, 1}, {0, 0, 0, 0.15f, 0}, "ab abab"},
        {"between words, too faint", {a, b, a, b}, {1, 3, 1}, {0, 0.1f, 0}, "abab"},
        {"a blank as narrow as the letters'", {a, b, a, b}, {2, 2, 2}, {0, 0.5f, 0}, "abab"},
        {"beside the model's own spaces", {a, b, sp, a, b, a, b}, {1, 6, 1, 3, 1}, {0, 0, 0, 0.25f, 0}, "ab ab ab"},
        {"after the line's sign", {plus, a, b, a, b}, {3, 1, 1, 1}, {0.4f, 0, 0, 0}, "+ abab"},
        {"after the line's sign, too faint", {plus, a, b, a, b}, {3, 1, 1, 1}, {0.05f, 0, 0, 0}, "+abab"},
        {"Latin before Han", {a, b, han, han}, {1, 3, 1}, {0, 0.3f, 0}, "ab \xE4\xB8\xAD\xE4\xB8\xAD"},
        // The last Latin letter emitted past its ink, over the blank before Han.
        {"Latin before Han, its last letter read late",
         {a, b, han, han},
         {1, 3, 1},
         {0, 0.3f, 0},
         "ab \xE4\xB8\xAD\xE4\xB8\xAD",
         0.9f,
         {0, 5}},
        {"Han before Latin", {han, han, a, b}, {1, 3, 1}, {0, 0.3f, 0}, "\xE4\xB8\xAD\xE4\xB8\xAD ab"},
        {"Latin and Han the model did not doubt", {a, b, han, han}, {1, 6, 1}, {0, 0, 0}, "ab\xE4\xB8\xAD\xE4\xB8\xAD"},
        {"between Han", {han, han, han}, {1, 6}, {0.5f, 0.5f}, "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"},
        {"before a closing mark", {a, b, stop}, {1, 4}, {0, 0.5f}, "ab."},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            for (size_t k = 0, read = 0; k < line.glyphs.size(); ++k) {
                if (line.glyphs[k].index == sp) {
                    line.glyphs[k].score = c.spaceScore;
                    continue;
                }
                if (read > 0 && read - 1 < c.shares.size()) line.glyphs[k].spaceBefore = c.shares[read - 1];
                if (read < c.shifts.size()) line.glyphs[k].center += c.shifts[read];
                ++read;
            }
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

// After a comma the next word is set apart as words are, whatever opens it
// (an option's dash in "-a, --all", a bracket), and a currency sign from the
// word before it, by a blank wider than the letters' (a face sets those
// spaces narrow); a digit after a comma is a number's ("1,284"), and a sign
// set close stays joined.
TEST(WordSpaces, AfterACommaAWordIsSpacedWhateverOpensIt) {
    Dictionary dictionary{"", "a", "b", " ", ",", "-", "(", "1", "\xC2\xA5"};
    const int32_t a = 1, b = 2, sp = 3, comma = 4, dash = 5, paren = 6, one = 7, yen = 8;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        std::string expected;
    };
    const Case cases[] = {
        {"an option's dashes", {a, comma, dash, dash, a, b}, {1, 5, 1, 1, 1}, "a, --ab"},
        {"a bracket", {a, comma, paren, a, b}, {1, 5, 1, 1}, "a, (ab"},
        {"a digit", {one, comma, one, one}, {1, 5, 1}, "1,11"},
        {"a dash set close", {a, comma, dash, a}, {1, 1, 1}, "a,-a"},
        // A face sets the comma's space narrow: wider than the letters' blanks is enough.
        {"a narrow space after the comma", {a, b, comma, dash, dash, a, b}, {1, 1, 3, 1, 1, 1}, "ab, --ab"},
        // So it sets the space before a currency sign.
        {"a narrow space before a currency sign",
         {a, b, yen, one, one},
         {1, 3, 1, 1},
         "ab \xC2\xA5"
         "11"},
        {"a currency sign set close",
         {a, b, yen, one, one},
         {1, 1, 1, 1},
         "ab\xC2\xA5"
         "11"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

// A rule under the letters joins the words' ink: under the whole line, in
// two pieces at two depths (a Latin face and a CJK face each underline at
// their own), or under part of the line (a link), it is no letter's ink, and
// the blanks between the words above it are measured.
TEST(WordSpaces, RulesUnderTheLettersPartNoWords) {
    Dictionary dictionary{"", "a", "b", " "};
    const int32_t a = 1, b = 2, sp = 3;
    const std::vector<int32_t> text{a, b, a, b, a, b, a, b, a, b, a, b};
    const std::vector<int> blanks{1, 1, 1, 8, 1, 1, 1, 8, 1, 1, 1};
    struct Rule {
        int row, from, to;
    };
    struct Case {
        const char *what;
        std::vector<Rule> rules;
        std::string expected;
    };
    // Blocks run from column 4: words of 27 columns, 8 apart.
    const Case cases[] = {
        {"no rule", {}, "abab abab abab"},
        {"under the whole line", {{17, 4, 101}}, "abab abab abab"},
        {"in two pieces at two depths", {{17, 4, 50}, {18, 50, 101}}, "abab abab abab"},
        {"under the last two words", {{17, 39, 101}}, "abab abab abab"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(text, blanks, sp, dark);
            for (const Rule &rule : c.rules)
                cv::line(line.image, {rule.from, rule.row}, {rule.to - 1, rule.row},
                         dark ? cv::Scalar(220, 220, 220) : cv::Scalar(0, 0, 0));
            restoreWordSpaces(line.glyphs, dictionary, line.image);
            auto read = lineTextOf(line.glyphs, dictionary);
            ASSERT_TRUE(read) << c.what;
            EXPECT_EQ(read->text, c.expected) << c.what << (dark ? " (dark)" : "");
        }
}

// The recogniser reads a line without its rules: an underline or a
// strike-through a stroke's width thick goes, the strokes that cross it or
// rest on it stay, and what is no rule (a short stroke, a band of another
// shade, ink along the crop's edge) is left as drawn.
TEST(LinePreparation, RulesAreTakenOutAndStrokesKept) {
    // 22 rows: letters' stems at 10, 30 and 50 (rows 4-13), a descender at
    // 70 (rows 4-18); twice the height is 44 columns.
    const std::vector<cv::Rect> letters{{10, 4, 3, 10}, {30, 4, 3, 10}, {50, 4, 3, 10}, {70, 4, 3, 15}};
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        std::vector<cv::Point> paper, ink;
    };
    const Case cases[] = {
        {"no rule", {}, {}, {{11, 8}, {71, 16}}},
        {"an underline through a descender", {{8, 16, 93, 1}}, {{20, 16}, {60, 16}, {90, 16}}, {{71, 16}, {11, 8}}},
        {"an underline two rows thick", {{8, 16, 93, 2}}, {{20, 16}, {20, 17}, {90, 17}}, {{71, 16}, {71, 17}}},
        {"a strike-through", {{8, 9, 93, 1}}, {{20, 9}, {40, 9}, {90, 9}}, {{11, 9}, {31, 9}, {51, 9}}},
        {"a bowl resting on the underline", {{8, 16, 93, 1}, {80, 13, 7, 3}}, {{90, 16}}, {{83, 16}, {83, 14}}},
        {"a stroke shorter than twice the height", {{8, 16, 40, 1}}, {}, {{20, 16}, {40, 16}}},
        {"a band three rows thick", {{8, 16, 93, 3}}, {}, {{20, 16}, {20, 18}}},
        {"a band of another shade to the crop's edge", {{0, 15, 120, 7}}, {}, {{20, 16}, {20, 21}}},
        {"a rule along the crop's last row", {{8, 21, 93, 1}}, {}, {{20, 21}}},
        {"a rule along the crop's first row", {{8, 0, 93, 1}}, {}, {{20, 0}}},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            const cv::Scalar paper = dark ? cv::Scalar(30, 30, 30) : cv::Scalar(255, 255, 255),
                             ink = dark ? cv::Scalar(230, 230, 230) : cv::Scalar(0, 0, 0);
            cv::Mat line(22, 120, CV_8UC3, paper);
            for (const cv::Rect &r : letters) cv::rectangle(line, r, ink, cv::FILLED);
            for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, ink, cv::FILLED);
            const cv::Mat read = withoutRules(line);
            ASSERT_EQ(read.size(), line.size()) << c.what;
            const auto name = [&](cv::Point p) {
                return std::string(c.what) + (dark ? " (dark)" : "") + " at " + std::to_string(p.x) + "," +
                       std::to_string(p.y);
            };
            for (const cv::Point &p : c.paper) EXPECT_EQ(read.at<cv::Vec3b>(p), line.at<cv::Vec3b>(2, 0)) << name(p);
            for (const cv::Point &p : c.ink) EXPECT_EQ(read.at<cv::Vec3b>(p), line.at<cv::Vec3b>(p)) << name(p);
            // Where nothing is a rule, nothing changes.
            if (c.paper.empty()) {
                cv::Mat changed;
                cv::compare(read.reshape(1), line.reshape(1), changed, cv::CMP_NE);
                EXPECT_EQ(cv::countNonZero(changed), 0) << c.what << (dark ? " (dark)" : "");
            }
        }
}

// A short word's underline is shorter than twice the line's height, but it
// spans all of the word's ink with letters above it: it goes, the strokes
// that cross it stay. Marks made of bars alone ("=", "+", "T") and a rule
// under part of the word are no underline.
TEST(LinePreparation, AShortWordsUnderlineIsTakenOut) {
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        std::vector<cv::Point> paper, ink;
    };
    // 22 rows, 40 columns: stems at 8, 18 and 28 (rows 4-13), a bracket's
    // foot at 18 through the rule's row.
    const std::vector<cv::Rect> word{{8, 4, 3, 10}, {18, 4, 3, 15}, {28, 4, 3, 10}};
    const std::vector<Case> cases = {
        {"an underlined word", {{6, 16, 28, 1}}, {{12, 16}, {25, 16}}, {{19, 16}, {9, 8}}},
        {"an underline two rows thick", {{6, 16, 28, 2}}, {{12, 16}, {12, 17}}, {{19, 17}}},
        {"a rule under part of the word", {{6, 16, 16, 1}}, {}, {{12, 16}}},
    };
    const std::vector<Case> marks = {
        {"an equals sign", {{6, 8, 28, 2}, {6, 13, 28, 2}}, {}, {{12, 8}, {12, 13}}},
        {"a plus sign", {{6, 10, 28, 2}, {19, 3, 2, 16}}, {}, {{12, 10}}},
        {"a capital T", {{6, 4, 28, 2}, {19, 4, 2, 14}}, {}, {{12, 4}}},
        {"bars an icon stands on a rule", {{6, 16, 28, 1}, {6, 6, 10, 10}, {22, 9, 10, 7}}, {}, {{19, 16}}},
        // Two "2"s set close: their feet one bar, the strokes above resting on it.
        {"the feet of letters set close",
         {{6, 16, 28, 2}, {6, 4, 2, 12}, {16, 4, 2, 12}, {22, 4, 2, 12}, {31, 4, 2, 12}},
         {},
         {{12, 16}, {28, 16}}},
    };
    for (bool mark : {false, true})
        for (const Case &c : mark ? marks : cases) {
            cv::Mat line(22, 40, CV_8UC3, cv::Scalar(255, 255, 255));
            if (!mark)
                for (const cv::Rect &r : word) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
            for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
            const cv::Mat read = withoutRules(line);
            ASSERT_EQ(read.size(), line.size()) << c.what;
            for (const cv::Point &p : c.paper) EXPECT_EQ(read.at<cv::Vec3b>(p), cv::Vec3b(255, 255, 255)) << c.what;
            for (const cv::Point &p : c.ink) EXPECT_EQ(read.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << c.what;
        }
}

// Small letters read in a room three times their height keep a short
// word's underline measured by their ink, not the room: under a word of
// letters touching one another (9 px) it goes, crossed by a descender or
// passed by a letter's arm high above its end too. Bars an icon is drawn
// with, an equals sign, a box around bars, a box whose sides run through
// it and a stem standing on its end stay in the same room.
TEST(LinePreparation, AShortWordsUnderlineInARoomIsTakenOut) {
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        bool taken;
    };
    const cv::Rect rule{5, 20, 22, 1};
    const std::vector<Case> cases = {
        {"letters touching over it", {{6, 10, 20, 8}, rule}, true},
        {"letters apart over it", {{6, 10, 8, 8}, {17, 10, 9, 8}, rule}, true},
        {"an icon's bars", {{6, 10, 20, 2}, {6, 14, 20, 2}, rule}, false},
        {"an equals sign", {{6, 15, 20, 2}, rule}, false},
        {"a box around bars", {{5, 8, 1, 13}, {26, 8, 1, 13}, {5, 8, 22, 1}, {9, 13, 14, 2}, rule}, false},
        {"touching letters, a descender crossing it", {{6, 10, 20, 8}, {18, 18, 2, 6}, rule}, true},
        {"a box whose sides run through it",
         {{5, 8, 1, 16}, {26, 8, 1, 16}, {5, 8, 22, 1}, {9, 12, 14, 5}, rule},
         false},
        {"touching letters, an arm a column past its end", {{6, 10, 20, 8}, {27, 10, 1, 3}, rule}, true},
        {"touching letters, a stem down to its end a column past it", {{6, 10, 21, 8}, {27, 8, 1, 12}, rule}, false},
    };
    for (const Case &c : cases) {
        cv::Mat line(30, 34, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        const cv::Mat read = withoutRules(line);
        ASSERT_EQ(read.size(), line.size()) << c.what;
        EXPECT_EQ(read.at<cv::Vec3b>(20, 15), c.taken ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0)) << c.what;
        EXPECT_EQ(read.at<cv::Vec3b>(c.drawn.front().y, c.drawn.front().x + 1), cv::Vec3b(0, 0, 0)) << c.what;
    }
}

// At 9-10 px small letters are read in a room taller than they are wide,
// and a descender's tail ends on the underline ("x-y"): the rule still
// goes, measured by the ink, in a room of any height. Two feet resting on
// it (an icon's), a side resting on its end (a box's), bars and a sign
// made of bars stay.
TEST(LinePreparation, AShortWordsUnderlineInANarrowRoomIsTakenOut) {
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        bool taken;
    };
    const cv::Rect rule{5, 20, 22, 1}, letters{6, 10, 20, 8};
    const std::vector<Case> cases = {
        {"letters touching over it", {letters, rule}, true},
        {"letters apart over it", {{6, 10, 8, 8}, {17, 10, 9, 8}, rule}, true},
        {"a tail a column wide ending on it", {letters, {16, 18, 1, 2}, rule}, true},
        {"a tail three columns wide ending on it", {letters, {14, 18, 3, 2}, rule}, true},
        {"a tail ending on it, a descender crossing it", {letters, {10, 18, 2, 2}, {20, 18, 2, 6}, rule}, true},
        {"two feet resting on it", {letters, {9, 18, 2, 2}, {20, 18, 2, 2}, rule}, false},
        {"a side resting on its end", {letters, {5, 10, 1, 10}, rule}, false},
        {"an icon's bars", {{6, 10, 20, 2}, {6, 14, 20, 2}, rule}, false},
        {"an equals sign", {{6, 15, 20, 2}, rule}, false},
    };
    for (int height = 22; height <= 46; height += 4)
        for (const int width : {24, 34}) {
            for (const Case &c : cases) {
                cv::Mat line(height, width + 6, CV_8UC3, cv::Scalar(255, 255, 255));
                for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
                const cv::Mat read = withoutRules(line);
                const std::string where =
                    std::string(c.what) + ", room " + std::to_string(line.cols) + "x" + std::to_string(line.rows);
                ASSERT_EQ(read.size(), line.size()) << where;
                EXPECT_EQ(read.at<cv::Vec3b>(20, 24), c.taken ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0)) << where;
                EXPECT_EQ(read.at<cv::Vec3b>(c.drawn.front().y, c.drawn.front().x + 1), cv::Vec3b(0, 0, 0)) << where;
            }
        }
}

// A sign drawn from a fallback face is underlined a row off the word's rule:
// level pieces on two neighbouring rows, end to end, spanning the word, go
// as one rule, in rooms of any height. Pieces two rows apart, pieces with a
// gap between them, a piece under a letter's foot and a rule under part of
// the word stay.
TEST(LinePreparation, AnUnderlineInLevelPiecesARowApartIsTakenOut) {
    struct Case {
        const char *what;
        std::vector<cv::Rect> letters, pieces;
        bool taken;
    };
    const std::vector<cv::Rect> word{{6, 10, 8, 8}, {16, 8, 6, 10}, {26, 10, 8, 8}};
    const std::vector<Case> cases = {
        {"three pieces a row apart", word, {{5, 20, 10, 1}, {15, 19, 10, 1}, {25, 20, 10, 1}}, true},
        {"two pieces a row apart", word, {{5, 20, 15, 1}, {20, 19, 15, 1}}, true},
        {"pieces overlapping a column", word, {{5, 20, 11, 1}, {15, 19, 11, 1}, {25, 20, 10, 1}}, true},
        {"pieces two rows apart", word, {{5, 21, 10, 1}, {15, 19, 10, 1}, {25, 21, 10, 1}}, false},
        {"pieces with a gap between", word, {{5, 20, 8, 1}, {16, 19, 8, 1}, {27, 20, 8, 1}}, false},
        {"a piece under a letter's foot",
         {{6, 10, 8, 10}, {16, 8, 6, 10}, {26, 10, 8, 8}},
         {{5, 20, 10, 1}, {15, 19, 10, 1}, {25, 20, 10, 1}},
         false},
        {"pieces under part of the word", word, {{5, 20, 10, 1}, {15, 19, 10, 1}}, false},
    };
    for (int height = 26; height <= 46; height += 4)
        for (const Case &c : cases) {
            cv::Mat line(height, 40, CV_8UC3, cv::Scalar(255, 255, 255));
            for (const cv::Rect &r : c.letters) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
            for (const cv::Rect &r : c.pieces) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
            const cv::Mat read = withoutRules(line);
            const std::string where = std::string(c.what) + ", room 40x" + std::to_string(height);
            ASSERT_EQ(read.size(), line.size()) << where;
            for (const cv::Rect &r : c.pieces)
                EXPECT_EQ(read.at<cv::Vec3b>(r.y, r.x + r.width / 2),
                          c.taken ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0))
                    << where << ", the piece at " << r.x;
            for (const cv::Rect &r : c.letters)
                EXPECT_EQ(read.at<cv::Vec3b>(r.y + 1, r.x + 1), cv::Vec3b(0, 0, 0)) << where;
        }
}

// A round bracket's closing half read as a brace closes the round one left
// open ("crop(}", "((a}"); a round closing one after an open brace ("{a)")
// may be either misread and stays, as do pairs read right, a closing one
// with nothing open, and one whose own kind is open further out.
TEST(OpenBrackets, ABraceClosingAnOpenRoundBracketIsItsPartner) {
    const Dictionary dictionary{"", "(", ")", "{", "}", "a", " "};
    const std::pair<const char *, const char *> cases[] = {
        {"a(}", "a()"}, {"((a}", "((a)"}, {"{a)", "{a)"},   {"a(a) {a}", "a(a) {a}"},
        {"a}", "a}"},   {"{(}", "{(}"},   {"(a)}", "(a)}"},
    };
    for (const auto &[read, expected] : cases) {
        std::vector<Glyph> glyphs;
        for (const char *c = read; *c; ++c)
            glyphs.push_back({dictionary.indexOf(std::string(1, *c)), 0.9f, double(4 * (c - read))});
        closeOpenBrackets(glyphs, dictionary);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << read;
        EXPECT_EQ(text->text, expected) << read;
    }
}

// Dashes drawn as bars before a letter and read where the model put them
// (no frames): the rows of a `restoreDoubledDashes` table.
struct DrawnDashes {
    const char *what;
    std::vector<cv::Rect> bars;
    // A column of the bars drawn light grey, or -1.
    int light;
    std::vector<std::pair<int32_t, double>> read;
    std::string expected;
};

void expectDashesRead(const Dictionary &dictionary, const std::vector<DrawnDashes> &cases) {
    for (const DrawnDashes &c : cases) {
        cv::Mat line(20, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const cv::Rect &r : c.bars) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        if (c.light >= 0) line(cv::Rect(c.light, 9, 1, 2)).setTo(cv::Scalar(190, 190, 190));
        // A letter after the dashes.
        cv::rectangle(line, cv::Rect(21, 4, 6, 11), cv::Scalar(0, 0, 0), cv::FILLED);
        std::vector<Glyph> glyphs;
        for (const auto &[index, center] : c.read) glyphs.push_back({index, 0.9f, center});
        restoreDoubledDashes(glyphs, nullptr, 0, 0, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// The second dash of a pair the model read as one ("-all" for "--all") is
// put back where the ink shows two bars of one height and width side by
// side, or one bar parted by a lighter column (two dashes set close); a
// dash alone, a pair read whole and a bar beside a letter stay as read.
TEST(DoubledDashes, TheSecondDashOfAPairIsPutBack) {
    Dictionary dictionary{"", "-", "a", " "};
    const int32_t dash = 1, a = 2;
    expectDashesRead(
        dictionary,
        {
            {"two bars, one dash read", {{4, 9, 6, 2}, {11, 9, 6, 2}}, -1, {{dash, 14}, {a, 23}}, "--a"},
            {"two bars read late", {{4, 9, 6, 2}, {11, 9, 6, 2}}, -1, {{dash, 19}, {a, 24}}, "--a"},
            {"one bar parted by a light column", {{4, 9, 13, 2}}, 10, {{dash, 10}, {a, 23}}, "--a"},
            {"a dash alone", {{4, 9, 6, 2}}, -1, {{dash, 7}, {a, 23}}, "-a"},
            {"a long bar of one shade", {{4, 9, 13, 2}}, -1, {{dash, 10}, {a, 23}}, "-a"},
            {"two bars read as two", {{4, 9, 6, 2}, {11, 9, 6, 2}}, -1, {{dash, 7}, {dash, 14}, {a, 23}}, "--a"},
            {"bars of two heights", {{4, 9, 6, 2}, {11, 6, 6, 2}}, -1, {{dash, 14}, {a, 23}}, "-a"},
        });
}

// At the smallest sizes the model reads a dash before a word twice over one
// bar ("--removed" for "- removed"): two dashes read side by side over a
// single bar shorter than two dashes set close, of one shade, are one. Two
// bars, a bar parted by a lighter column, a pair set close into a bar over
// half the letters' height and a bar running into the letter after it stay
// two dashes.
TEST(DoubledDashes, ADashReadTwiceOverOneBarIsOne) {
    Dictionary dictionary{"", "-", "a", " "};
    const int32_t dash = 1, a = 2;
    expectDashesRead(
        dictionary,
        {
            {"one short bar read twice", {{4, 9, 5, 2}}, -1, {{dash, 6}, {dash, 10}, {a, 23}}, "-a"},
            {"read twice past its end", {{4, 9, 5, 2}}, -1, {{dash, 8}, {dash, 13}, {a, 23}}, "-a"},
            {"two bars", {{4, 9, 6, 2}, {11, 9, 6, 2}}, -1, {{dash, 7}, {dash, 14}, {a, 23}}, "--a"},
            {"one bar parted by a light column", {{4, 9, 13, 2}}, 10, {{dash, 7}, {dash, 13}, {a, 23}}, "--a"},
            {"a pair set close into a bar over half the letters' height",
             {{4, 9, 7, 2}},
             -1,
             {{dash, 6}, {dash, 10}, {a, 23}},
             "--a"},
            {"a bar as long as the letters are tall", {{4, 9, 12, 2}}, -1, {{dash, 7}, {dash, 13}, {a, 23}}, "--a"},
            {"a bar running into the letter", {{10, 9, 12, 2}}, -1, {{dash, 12}, {dash, 17}, {a, 23}}, "--a"},
        });
}

// At the smallest sizes a pair set close is one bar running into the letter
// after it ("--a"): where a frame after the dash read has a dash ahead of
// every letter, or the dash read over three frames has its share dip on
// the middle one, or over two falls on the last, and a column far lighter
// than the bar parts it, the second dash is put back; so it is where the
// parted bar opening the line is as long as two dashes set close (0.8 of
// the letter's height), whatever the frames. A bar of one shade (a dash or
// a long dash touching the letter), a frame that hardly has a dash beside a
// shorter bar, and a stroke the bar only meets (a letter's bar, not a
// dash's) stay as read.
TEST(DoubledDashes, APairRunIntoTheLetterAfterItIsParted) {
    Dictionary dictionary{"", "-", "a", " "};
    const int32_t blank = 0, dash = 1, a = 2;
    struct Case {
        const char *what;
        cv::Rect bar;
        // A column of the bar drawn light grey, or -1.
        int light;
        // The dash's share of frame 3, after the dash read on frame 2 or
        // between the two ends of a dash read over frames 2 to 4.
        float second;
        bool over;
        std::string expected;
        // The last frame of the dash read, where not 2 or 4.
        int32_t readTo = 0;
    };
    const Case cases[] = {
        {"parted, read over two frames falling at the end", {13, 9, 8, 2}, 16, 0.55f, false, "--a", 3},
        {"one shade, read over two frames falling at the end", {13, 9, 8, 2}, -1, 0.55f, false, "-a", 3},
        {"parted, read over two frames level", {13, 9, 8, 2}, 16, 0.85f, false, "-a", 3},
        {"a pair parted by a light column", {13, 9, 8, 2}, 16, 0.45f, false, "--a"},
        {"parted nearer the letter", {11, 9, 10, 2}, 16, 0.3f, false, "--a"},
        {"parted, read over frames dipping between", {13, 9, 8, 2}, 16, 0.6f, true, "--a"},
        {"a bar of one shade", {13, 9, 8, 2}, -1, 0.45f, false, "-a"},
        {"a long bar of one shade", {6, 9, 15, 2}, -1, 0.45f, false, "-a"},
        {"parted, a dash hardly read", {13, 9, 8, 2}, 16, 0.1f, false, "-a"},
        {"parted, read over frames level between", {13, 9, 8, 2}, 16, 0.85f, true, "-a"},
        {"parted, a bar as tall as a letter", {13, 4, 8, 11}, 16, 0.45f, false, "-a"},
        {"parted, a pair's length, a dash hardly read", {12, 9, 9, 2}, 16, 0.1f, false, "--a"},
        {"one shade, a pair's length, a dash hardly read", {12, 9, 9, 2}, -1, 0.1f, false, "-a"},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(20, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(line, c.bar, cv::Scalar(0, 0, 0), cv::FILLED);
        if (c.light >= 0) line(cv::Rect(c.light, c.bar.y, 1, c.bar.height)).setTo(cv::Scalar(190, 190, 190));
        cv::rectangle(line, cv::Rect(21, 4, 6, 11), cv::Scalar(0, 0, 0), cv::FILLED);
        // The dash read on frame 2, the letter on frame 5, blanks between.
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount + blank)] = 1.0f;
        const auto set = [&](int64_t t, int32_t cls, float share) {
            frames[size_t(t * classCount + blank)] = 1.0f - share;
            frames[size_t(t * classCount + cls)] = share;
        };
        set(2, dash, 0.9f);
        set(3, dash, c.second);
        if (c.over) set(4, dash, 0.85f);
        set(5, a, 0.95f);
        std::vector<Glyph> glyphs{{dash, 0.9f, double(c.bar.x + 1), 2,
                                   c.readTo ? c.readTo
                                   : c.over ? 4
                                            : 2},
                                  {a, 0.95f, 22.0, 5, 5}};
        restoreDoubledDashes(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// The frames of a drawn line, two columns to a frame, each blank but for
// the shares a case sets.
struct MarkLineFrames {
    MarkLineFrames(int64_t frameCount, int64_t classCount)
        : classCount(classCount), frames(size_t(frameCount * classCount), 0.0f) {
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount)] = 1.0f;
    }
    void set(int64_t t, int32_t index, float share) {
        frames[size_t(t * classCount)] = 1.0f - share;
        frames[size_t(t * classCount + index)] = share;
    }
    static Glyph glyph(int32_t index, int32_t frame) { return Glyph{index, 0.9f, 2.0 * (frame + 0.5), frame, frame}; }
    int64_t classCount;
    std::vector<float> frames;
};

// A comma the model lost on an underline, or took for a dash, after a letter
// ("-a --all", "-a- --all" for "-a, --all") is read where its ink is a small
// mark apart from the letter, its foot below the letter's, and the model
// gave the comma a share over it. A mark on the baseline (a stop), one the
// model read as a stop, a bar at the letters' middle (a dash) and a mark
// the model gave no share of a comma stay as read.
TEST(LowCommas, ACommaLostOrReadAsADashAfterALetterIsRead) {
    Dictionary dictionary{"", "-", "a", ",", ".", "l", " "};
    const int32_t dash = 1, a = 2, stop = 4, l = 5;
    struct Case {
        const char *what;
        // The mark after the letter.
        cv::Rect mark;
        // The glyphs read on the mark's frames (6 and 7), none, a dash or a stop.
        int32_t readOnMark;
        float commaShare;
        std::string expected;
    };
    const cv::Rect comma{13, 13, 2, 4}, onBaseline{13, 11, 2, 4}, bar{13, 10, 4, 2};
    const Case cases[] = {
        {"a comma lost", comma, -1, 0.02f, "a,-l"},
        {"a comma read as a dash", comma, dash, 0.02f, "a,-l"},
        {"a comma the model gave nothing", comma, -1, 0.0f, "a-l"},
        {"a mark on the baseline", onBaseline, -1, 0.02f, "a-l"},
        {"a mark read as a stop", comma, stop, 0.02f, "a.-l"},
        {"a dash after the letter", bar, dash, 0.02f, "a--l"},
    };
    const int64_t frameCount = 24, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        // "a" (its foot on row 14), the mark, a dash and a tall "l".
        cv::Mat line(20, 48, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const cv::Rect &r : {cv::Rect(4, 7, 6, 8), c.mark, cv::Rect(20, 10, 5, 2), cv::Rect(30, 3, 2, 12)})
            cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        MarkLineFrames f(frameCount, classCount);
        std::vector<float> &frames = f.frames;
        const auto set = [&](int64_t t, int32_t index, float share) { f.set(t, index, share); };
        const auto glyph = MarkLineFrames::glyph;
        std::vector<Glyph> glyphs{glyph(a, 2)};
        set(2, a, 0.9f);
        set(6, 3, c.commaShare);
        if (c.readOnMark >= 0) {
            glyphs.push_back(glyph(c.readOnMark, 6));
            set(6, c.readOnMark, 0.8f);
            frames[size_t(6 * classCount + 3)] = c.commaShare;
        }
        glyphs.push_back(glyph(dash, 10));
        set(10, dash, 0.9f);
        glyphs.push_back(glyph(l, 15));
        set(15, l, 0.9f);
        restoreLowCommas(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A full stop the model merged into the letter before it ("mainc") is read
// where the ink shows a small mark standing apart on that letter's foot
// between two letters and the model gave the stop a fifth of a frame over
// it or the frame ahead. A stop given little, a mark standing high, a mark
// as tall as a letter and a stop already read stay as read.
TEST(LowStops, AStopMergedIntoTheLetterBeforeItIsRead) {
    Dictionary dictionary{"", "n", "c", ".", "l", " "};
    const int32_t n = 1, c = 2, stop = 3, l = 4;
    struct Case {
        const char *what;
        cv::Rect mark;
        int64_t shareFrame;
        float share;
        bool readAsStop;
        std::string expected;
    };
    const cv::Rect onFoot{13, 12, 2, 3}, high{13, 7, 2, 3}, tall{13, 7, 2, 8};
    const Case cases[] = {
        {"a stop lost", onFoot, 6, 0.39f, false, "n.cl"},
        {"a stop given on the frame ahead", onFoot, 5, 0.39f, false, "n.cl"},
        {"a stop given little", onFoot, 6, 0.1f, false, "ncl"},
        {"a mark standing high", high, 6, 0.39f, false, "ncl"},
        {"a mark as tall as a letter", tall, 6, 0.39f, false, "ncl"},
        {"a stop already read", onFoot, 6, 0.39f, true, "n.cl"},
    };
    const int64_t frameCount = 24, classCount = int64_t(dictionary.size());
    for (const Case &k : cases) {
        // "n" and "c" (their feet on row 14), the mark between them, a tall "l".
        cv::Mat line(20, 48, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const cv::Rect &r : {cv::Rect(4, 7, 6, 8), k.mark, cv::Rect(20, 7, 6, 8), cv::Rect(30, 3, 2, 12)})
            cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        MarkLineFrames f(frameCount, classCount);
        std::vector<float> &frames = f.frames;
        const auto set = [&](int64_t t, int32_t index, float share) { f.set(t, index, share); };
        const auto glyph = MarkLineFrames::glyph;
        std::vector<Glyph> glyphs{glyph(n, 2)};
        set(2, n, 0.9f);
        set(k.shareFrame, stop, k.share);
        if (k.readAsStop) glyphs.push_back(glyph(stop, 6));
        glyphs.push_back(glyph(c, 10));
        set(10, c, 0.9f);
        glyphs.push_back(glyph(l, 15));
        set(15, l, 0.9f);
        restoreLowStops(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << k.what;
        EXPECT_EQ(text->text, k.expected) << k.what;
    }
}

// A small letter the model read together with the dash before it and the
// tall letter after it ("--ll" for "--all") is put back where the model gave
// it a share and the ink shows its body, taller than the dash and lower
// than the tall letter, between the two. A tall letter right after the
// dash, a letter the model did not doubt, a body as tall as the letter
// after it and a sliver too narrow for a letter stay as read.
TEST(LetterAfterDash, ASmallLetterBetweenADashAndATallOneIsPutBack) {
    Dictionary dictionary{"", "-", "a", "l", " "};
    const int32_t blank = 0, dash = 1, a = 2, l = 3;
    struct Case {
        const char *what;
        // The ink after the dash's bar, and the tall letter's stem.
        std::vector<cv::Rect> drawn;
        int stem;
        float share;
        int frame;
        std::string expected;
        // The small letter read before the dash too.
        bool before = false;
    };
    const cv::Rect body{13, 7, 5, 8};
    const Case cases[] = {
        {"a body between, doubted on the dash's frame", {body}, 20, 0.2f, 1, "-al"},
        {"a body touching the dash, doubted on the l's", {{10, 7, 6, 8}}, 18, 0.05f, 3, "-al"},
        {"the tall letter right after the dash", {}, 13, 0.2f, 1, "-l"},
        {"a body the model did not doubt", {body}, 20, 0.01f, 1, "-l"},
        {"a body as tall as the letter after it", {{13, 3, 5, 12}}, 20, 0.2f, 1, "-l"},
        {"a sliver, no letter's width", {{13, 7, 1, 8}}, 16, 0.2f, 1, "-l"},
        {"a body hanging below the l's foot", {{13, 7, 5, 11}}, 20, 0.2f, 1, "-l"},
        {"the letter read before the dash", {body}, 20, 0.2f, 1, "a-l", true},
    };
    const int64_t frameCount = 6, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(20, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(line, cv::Rect(4, 10, 6, 2), cv::Scalar(0, 0, 0), cv::FILLED);
        for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        cv::rectangle(line, cv::Rect(c.stem, 3, 2, 12), cv::Scalar(0, 0, 0), cv::FILLED);
        // The dash read on frame 1, the "l" on frame 3, blanks between.
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount + blank)] = 1.0f;
        frames[size_t(1 * classCount + blank)] = 0.0f;
        frames[size_t(1 * classCount + dash)] = 0.95f;
        frames[size_t(3 * classCount + blank)] = 0.0f;
        frames[size_t(3 * classCount + l)] = 0.95f;
        frames[size_t(c.frame * classCount + a)] = c.share;
        std::vector<Glyph> glyphs{{dash, 0.95f, 6.0, 1, 1}, {l, 0.95f, double(c.stem) + 1, 3, 3}};
        if (c.before) glyphs.insert(glyphs.begin(), Glyph{a, 0.95f, 1.0, 0, 0});
        restoreLetterAfterDash(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A tall stem the model lost after a dash that ends its line or stands
// before a space or a dash ("-", "--a" for "-l", "-l -a") is put back as the stem the model gave the
// most there, where the ink shows it past paper, a stroke wide, rising well
// above the bar and reaching below it. A stem read already, one no higher
// than the dash, one touching the dash or a letter, a block wider than a
// stroke and a letter read after the dash stay as read.
TEST(StemAfterDash, ATallStemLostAfterADashIsPutBack) {
    Dictionary dictionary{"", "-", "l", "I", "|", "1", " ", "a"};
    const int32_t blank = 0, dash = 1, l = 2, capitalI = 3, bar = 4, one = 5, space = 6, a = 7;
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        // The shares of the stems on the frame after the dash.
        std::vector<std::pair<int32_t, float>> shares;
        // Glyphs read after the dash.
        std::vector<std::pair<int32_t, double>> read;
        std::string expected;
    };
    const cv::Rect stem{12, 3, 2, 12}, word{28, 8, 4, 7};
    const Case cases[] = {
        {"a stem the model hardly saw", {stem}, {{l, 0.03f}, {capitalI, 0.01f}}, {}, "-l"},
        {"a stem the model took for a capital", {stem}, {{l, 0.02f}, {capitalI, 0.05f}}, {}, "-I"},
        {"a stem the model took for a one", {stem}, {{one, 0.04f}}, {}, "-1"},
        {"a stem before a space", {stem, word}, {{l, 0.03f}}, {{space, 20}, {a, 29}}, "-l a"},
        {"a stem before the next option's dash", {stem, {18, 10, 6, 2}}, {{l, 0.03f}}, {{dash, 21}}, "-l-"},
        {"a bar read on the stem", {stem}, {{bar, 0.9f}}, {{bar, 13}}, "-|"},
        {"a stem no higher than the dash", {{12, 8, 2, 7}, {20, 3, 2, 12}}, {{l, 0.03f}}, {{l, 21}}, "-l"},
        {"a stem touching the dash", {{10, 3, 2, 12}}, {{l, 0.03f}}, {}, "-"},
        {"a stem with a letter against it", {stem, {14, 8, 4, 7}}, {{l, 0.03f}}, {}, "-"},
        {"a block wider than a stroke", {{12, 3, 5, 12}}, {{l, 0.03f}}, {}, "-"},
        {"a letter read after the dash", {stem}, {{a, 0.9f}}, {{a, 13}}, "-a"},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(20, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::rectangle(line, cv::Rect(4, 10, 6, 2), cv::Scalar(0, 0, 0), cv::FILLED);
        for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        // The dash read on frame 1, the stems' shares on frame 2, what
        // follows from frame 4, two frames apart.
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount + blank)] = 1.0f;
        const auto set = [&](int64_t t, int32_t cls, float share) {
            frames[size_t(t * classCount + blank)] -= share;
            frames[size_t(t * classCount + cls)] = share;
        };
        set(1, dash, 0.95f);
        for (const auto &[cls, share] : c.shares) set(2, cls, share);
        std::vector<Glyph> glyphs{{dash, 0.95f, 6.0, 1, 1}};
        for (const auto &[index, center] : c.read) {
            const int32_t t = int32_t(2 * glyphs.size() + 2);
            set(t, index, 0.95f);
            glyphs.push_back({index, 0.95f, center, t, t});
        }
        restoreStemAfterDash(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// An "l" read together with the "i" after it ("ine" for "line" at 9 px) is
// put back where the model gave it a share before the "i" and the ink shows
// its stem left of the "i"'s dot, touching, a blank between letters apart
// or their feet joined, and after a space read on the paper before it. An
// "i" alone, an "l" the model hardly saw, a "d"'s stem with its bowl on its
// left, a stem lower than the dot (a "t"), a stem a word space away and one
// a space was read on stay as read.
TEST(StemBeforeI, AnLReadWithTheIAfterItIsPutBack) {
    Dictionary dictionary{"", "l", "i", "n", "d", " "};
    const int32_t blank = 0, l = 1, i = 2, n = 3, d = 4, space = 5;
    struct Case {
        const char *what;
        std::vector<cv::Rect> drawn;
        float share;
        std::vector<std::pair<int32_t, double>> read;
        std::string expected;
    };
    const cv::Rect dot{13, 3, 2, 2}, stem{13, 7, 2, 8}, letter{18, 7, 5, 8};
    const Case cases[] = {
        {"an l touching the i", {{11, 3, 2, 12}}, 0.3f, {{i, 12}, {n, 19}}, "lin"},
        {"an l a column from the i", {{10, 3, 2, 12}}, 0.2f, {{i, 12}, {n, 19}}, "lin"},
        {"an i alone", {}, 0.3f, {{i, 12}, {n, 19}}, "in"},
        {"an l the model hardly saw", {{11, 3, 2, 12}}, 0.05f, {{i, 12}, {n, 19}}, "in"},
        {"a d's stem, its bowl on its left", {{11, 3, 2, 12}, {7, 8, 4, 7}}, 0.3f, {{d, 7}, {i, 12}, {n, 19}}, "din"},
        {"a stem lower than the dot", {{11, 6, 2, 9}}, 0.3f, {{i, 12}, {n, 19}}, "in"},
        {"an l two columns from the i", {{9, 3, 2, 12}}, 0.2f, {{i, 12}, {n, 19}}, "lin"},
        {"an l whose foot touches the i's", {{9, 3, 2, 12}, {11, 14, 2, 1}}, 0.2f, {{i, 12}, {n, 19}}, "lin"},
        {"an l after a space read before it", {{9, 3, 2, 12}}, 0.2f, {{space, 8.5}, {i, 12}, {n, 19}}, " lin"},
        {"a stem a word space from the i", {{6, 3, 2, 12}}, 0.2f, {{i, 12}, {n, 19}}, "in"},
        {"a stem a space was read on", {{9, 3, 2, 12}}, 0.2f, {{space, 9.5}, {i, 12}, {n, 19}}, " in"},
    };
    const int64_t frameCount = 8, classCount = int64_t(dictionary.size());
    for (const Case &c : cases) {
        cv::Mat line(20, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        for (const cv::Rect &r : c.drawn) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        for (const cv::Rect &r : {dot, stem, letter}) cv::rectangle(line, r, cv::Scalar(0, 0, 0), cv::FILLED);
        // Each glyph on a frame of its own, two frames apart; "l" shares the
        // first frame of the "i".
        std::vector<float> frames(size_t(frameCount * classCount), 0.0f);
        for (int64_t t = 0; t < frameCount; ++t) frames[size_t(t * classCount + blank)] = 1.0f;
        std::vector<Glyph> glyphs;
        for (const auto &[index, center] : c.read) {
            const int32_t t = int32_t(2 * glyphs.size() + 1);
            frames[size_t(t * classCount + blank)] = 0.0f;
            frames[size_t(t * classCount + index)] = index == i ? 1.0f - c.share : 0.95f;
            if (index == i) frames[size_t(t * classCount + l)] = c.share;
            glyphs.push_back({index, frames[size_t(t * classCount + index)], center, t, t});
        }
        restoreStemBeforeI(glyphs, frames.data(), frameCount, classCount, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A crop cut well above and below its letters: after a sign beyond ASCII
// ("✓ Saved") a blank is measured against the letters' own height, so a CJK
// face's narrow Latin space stays one; after an ASCII sign (an option's
// dash) and between letters the crop's height still sets the scale.
TEST(WordSpaces, AfterASignAloneTheLettersHeightSetsTheScale) {
    Dictionary dictionary{"", "a", "b", " ", "\xE2\x9C\x93", "-", "\xC2\xA9", "1", "\xE2\x82\xAC"};
    const int32_t a = 1, b = 2, sp = 3, tick = 4, dash = 5, copyright = 6, one = 7, euro = 8;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        std::string expected;
    };
    const Case cases[] = {
        {"a tick before a word", {tick, a, b, a, b}, {4, 1, 1, 1}, "\xE2\x9C\x93 abab"},
        {"a space a fifth of the letters' height", {tick, a, b, a, b}, {3, 1, 1, 1}, "\xE2\x9C\x93 abab"},
        {"a copyright sign before a year", {copyright, one, one, one, one}, {4, 1, 1, 1}, "\xC2\xA9 1111"},
        // A CJK face's Latin space is barely wider than its digits' blanks.
        {"a narrow space beside wide blanks between digits",
         {copyright, one, one, one, one},
         {4, 2, 2, 2},
         "\xC2\xA9 1111"},
        {"a tick set close",
         {tick, a, b, a, b},
         {1, 1, 1, 1},
         "\xE2\x9C\x93"
         "abab"},
        {"an option's dash", {dash, a, b, a, b}, {4, 1, 1, 1}, "-abab"},
        {"between letters", {a, b, a, b}, {1, 4, 1}, "abab"},
        {"a currency sign before its amount",
         {euro, one, one, one, one},
         {4, 1, 1, 1},
         "\xE2\x82\xAC"
         "1111"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            BlockLine line = blockLine(c.text, c.blanks, sp, dark);
            // Twenty rows more above and below the twelve of the letters.
            cv::copyMakeBorder(line.image, line.image, 20, 20, 0, 0, cv::BORDER_REPLICATE);
            expectSpaced(line, dictionary, c.expected, std::string(c.what) + (dark ? " (dark)" : ""));
        }
}

// A quote's two ticks before a word whose last letters touch give as many
// runs of ink as glyphs, one place out of step: the capital would be
// measured on a tick and every small letter of the line would stand taller.
TEST(Capitals, RunsOutOfStepWithTheGlyphsMeasureNothing) {
    Dictionary dictionary{"", "\"", "O", "c", "t", "m", "e", " ", "M", "E"};
    cv::Mat line(32, 110, CV_8UC1, cv::Scalar(255));
    // Columns [x0, x1) inked from row y0 down to the baseline, or to y1.
    const auto ink = [&line](int x0, int x1, int y0, int y1 = 24) {
        cv::rectangle(line, cv::Point(x0, y0), cv::Point(x1 - 1, y1), cv::Scalar(0), cv::FILLED);
    };
    ink(10, 13, 5, 12), ink(15, 18, 5, 12); // the quote's ticks
    ink(22, 37, 5);                         // O
    ink(40, 50, 11), ink(50, 57, 7);        // c and t touching
    ink(70, 85, 11), ink(88, 99, 11);       // m e
    std::vector<Glyph> glyphs;
    for (auto [index, center] :
         std::vector<std::pair<int32_t, double>>{{1, 13.5}, {2, 29}, {3, 45}, {4, 53}, {7, 62}, {5, 77}, {6, 93}})
        glyphs.push_back({index, 0.9f, center});
    restoreCapitals(glyphs, dictionary, line);
    const auto text = lineTextOf(glyphs, dictionary);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "\"Oct me");
}

// A lone small letter among three capitals or more that stands as tall as
// they do is one of them ("MOSt"), unless a descender makes it so tall
// ("gRPC", "jQRS").
TEST(Capitals, ADescenderIsNoCapitalsHeight) {
    Dictionary dictionary{"", "M", "O", "S", "t", "g", "R", "P", "C", "j", "Q", "T", "k"};
    struct Letter {
        int32_t index;
        // Rows the letter's ink spans; the baseline is row 24.
        int top, bottom;
    };
    struct Case {
        const char *what;
        std::vector<Letter> letters;
        std::string expected;
    };
    const Case cases[] = {
        {"an ascender as tall as the capitals", {{1, 5, 24}, {2, 5, 24}, {3, 5, 24}, {4, 5, 24}}, "MOST"},
        {"a descender before capitals", {{5, 11, 30}, {6, 5, 24}, {7, 5, 24}, {8, 5, 24}}, "gRPC"},
        {"a descender after capitals", {{6, 5, 24}, {7, 5, 24}, {8, 5, 24}, {9, 11, 30}}, "RPCj"},
        {"an ascender shorter than the capitals", {{6, 5, 24}, {11, 5, 24}, {7, 5, 24}, {12, 9, 24}}, "RTPk"},
    };
    for (const Case &c : cases) {
        cv::Mat line(36, 12 + 16 * int(c.letters.size()), CV_8UC1, cv::Scalar(255));
        std::vector<Glyph> glyphs;
        for (size_t k = 0; k < c.letters.size(); ++k) {
            const int x = 6 + 16 * int(k);
            cv::rectangle(line, cv::Point(x, c.letters[k].top), cv::Point(x + 9, c.letters[k].bottom), cv::Scalar(0),
                          cv::FILLED);
            glyphs.push_back({c.letters[k].index, 0.9f, x + 5.0});
        }
        restoreCapitals(glyphs, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A capital "I" and a small "l" are one stem, the small one up to the
// ascender, above the capitals and digits: an "I" a pixel taller than the
// line's other capitals and digits is an "l" ("ls(1)"); one as tall as they
// are, or with none beside it to measure by, stays a capital.
TEST(Capitals, AnITallerThanTheCapitalsIsASmallL) {
    Dictionary dictionary{"", "I", "l", "s", "(", ")", "1", "T", "n", "2"};
    const int32_t capitalI = 1, small = 2, s = 3, open = 4, close = 5, one = 6, t = 7, n = 8, two = 9;
    struct Letter {
        int32_t index;
        // Rows the glyph's ink spans; the baseline is row 24.
        int top, bottom;
    };
    struct Case {
        const char *what;
        std::vector<Letter> letters;
        std::string expected;
    };
    const Case cases[] = {
        {"above a digit", {{capitalI, 4, 24}, {s, 11, 24}, {open, 3, 27}, {one, 5, 24}, {close, 3, 27}}, "ls(1)"},
        {"above capitals", {{t, 6, 24}, {capitalI, 4, 24}, {t, 6, 24}}, "TlT"},
        {"as tall as a digit", {{capitalI, 5, 24}, {n, 11, 24}, {two, 5, 24}}, "In2"},
        {"as tall as a capital", {{capitalI, 6, 24}, {t, 6, 24}}, "IT"},
        {"nothing to measure by", {{capitalI, 4, 24}, {s, 11, 24}, {n, 11, 24}}, "Isn"},
        {"an l read as itself", {{small, 4, 24}, {s, 11, 24}, {one, 5, 24}}, "ls1"},
    };
    for (const Case &c : cases) {
        cv::Mat line(36, 12 + 16 * int(c.letters.size()), CV_8UC1, cv::Scalar(255));
        std::vector<Glyph> glyphs;
        for (size_t k = 0; k < c.letters.size(); ++k) {
            const int x = 6 + 16 * int(k);
            cv::rectangle(line, cv::Point(x, c.letters[k].top), cv::Point(x + 4, c.letters[k].bottom), cv::Scalar(0),
                          cv::FILLED);
            glyphs.push_back({c.letters[k].index, 0.9f, x + 2.0});
        }
        restoreCapitals(glyphs, dictionary, line);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A glyph's frame: its class, and the runner-up with its share.
struct LookalikeFrame {
    int32_t top, second = 0;
    float share = 0;
};

// The line settleStemLookalikes() makes of glyphs each on a frame of its
// own, a blank frame after it.
std::string settledLookalikes(const Dictionary &dictionary, const std::vector<LookalikeFrame> &glyphFrames) {
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    std::vector<float> frames;
    for (const LookalikeFrame &f : glyphFrames) {
        std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
        frame[static_cast<size_t>(f.second)] += f.share;
        frame[static_cast<size_t>(f.top)] += 1.0f - f.share;
        frames.insert(frames.end(), frame.begin(), frame.end());
        std::vector<float> blank(static_cast<size_t>(classes), 0.0f);
        blank[0] = 1;
        frames.insert(frames.end(), blank.begin(), blank.end());
    }
    const int64_t count = static_cast<int64_t>(2 * glyphFrames.size());
    std::vector<Glyph> glyphs =
        decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
    settleStemLookalikes(glyphs, frames.data(), classes, dictionary);
    const auto text = lineTextOf(glyphs, dictionary);
    return text ? text->text : std::string("(no line)");
}

// A command's name before its options ("ls --all") reads with its small
// stem where "l" is the runner-up of a stem read at the line's start; prose,
// a dash alone, a figure after the dash, capitals and a name elsewhere in
// the line keep what the model read.
TEST(StemLookalikes, ACommandsNameBeforeItsOptionsReadsByItsWord) {
    Dictionary dictionary{"", "I", "l", "s", "a", " ", "-", "S", "1"};
    const int32_t I = 1, l = 2, s = 3, a = 4, sp = 5, dash = 6, S = 7, one = 8;
    struct Case {
        const char *what;
        std::vector<LookalikeFrame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"a name before an option", {{I, l, 0.25f}, {s}, {sp}, {dash}, {a}}, "ls -a"},
        {"a name before a long option", {{I, l, 0.25f}, {s}, {sp}, {dash}, {dash}, {a}}, "ls --a"},
        {"a longer name", {{I, l, 0.25f}, {s}, {a}, {sp}, {dash}, {a}}, "lsa -a"},
        {"a stem the model hardly doubted", {{I, l, 0.02f}, {s}, {sp}, {dash}, {a}}, "Is -a"},
        {"a dash alone after it", {{I, l, 0.25f}, {s}, {sp}, {dash}, {sp}, {a}}, "Is - a"},
        {"a figure after the dash", {{I, l, 0.25f}, {s}, {sp}, {dash}, {one}}, "Is -1"},
        {"capitals", {{I, l, 0.25f}, {S}, {sp}, {dash}, {a}}, "IS -a"},
        {"a word alone", {{I, l, 0.25f}, {s}}, "Is"},
        {"a word later in the line", {{a}, {sp}, {I, l, 0.25f}, {s}, {sp}, {dash}, {a}}, "a Is -a"},
    };
    for (const Case &c : cases) EXPECT_EQ(settledLookalikes(dictionary, c.frames), c.expected) << c.what;
}

// A manual page's reference whose stems the model split between lookalikes
// reads "ls(1)" where the runner-up has half the glyph's share, or where "l"
// is the name's first stem's runner-up (a face draws "I" and "l" alike);
// prose and other words keep what the model read.
TEST(StemLookalikes, AReferenceOfAManualPageReadsByItsWord) {
    Dictionary dictionary{"", "I", "l", "1", "(", ")", "s", "a", " ", "/", "S", "x", "|", "t"};
    const int32_t I = 1, l = 2, one = 3, open = 4, close = 5, s = 6, a = 7, sp = 8, slash = 9, S = 10, x = 11, bar = 12,
                  t = 13;
    struct Case {
        const char *what;
        std::vector<LookalikeFrame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"a capital all but tied", {{I, l, 0.45f}, {s}, {open}, {one}, {close}}, "ls(1)"},
        {"a capital with a third for the stem", {{I, l, 0.35f}, {s}, {open}, {one}, {close}}, "ls(1)"},
        {"a slash all but tied", {{slash, l, 0.4f}, {s}, {open}, {one}, {close}}, "ls(1)"},
        {"a bar all but tied", {{bar, l, 0.4f}, {s}, {open}, {one}, {close}}, "ls(1)"},
        {"the section read as a stem", {{l}, {s}, {open}, {l, one, 0.45f}, {close}}, "ls(1)"},
        {"both stems split", {{I, l, 0.45f}, {s}, {open}, {I, one, 0.4f}, {close}}, "ls(1)"},
        {"after a space", {{a}, {sp}, {I, l, 0.45f}, {s}, {open}, {one}, {close}}, "a ls(1)"},
        {"a capital the stem is runner-up to", {{I, l, 0.1f}, {s}, {open}, {one}, {close}}, "ls(1)"},
        {"a capital all but alone", {{I, l, 0.02f}, {s}, {open}, {one}, {close}}, "Is(1)"},
        {"a capital another letter is runner-up to", {{I, t, 0.2f}, {s}, {open}, {one}, {close}}, "Is(1)"},
        {"a sure stem in the brackets", {{I, l, 0.45f}, {s}, {open}, {l, one, 0.2f}, {close}}, "Is(l)"},
        {"prose", {{I, l, 0.45f}, {s}, {sp}, {a}, {t}}, "Is at"},
        {"a space before the brackets", {{I, l, 0.45f}, {s}, {sp}, {open}, {one}, {close}}, "Is (1)"},
        {"a letter in the brackets", {{I, l, 0.45f}, {s}, {open}, {a}, {close}}, "Is(a)"},
        {"capitals", {{I, l, 0.45f}, {S}, {open}, {one}, {close}}, "IS(1)"},
        {"a letter before it", {{x}, {I, l, 0.45f}, {s}, {open}, {one}, {close}}, "xIs(1)"},
        {"a stem alone", {{I, l, 0.45f}, {open}, {one}, {close}}, "I(1)"},
    };
    for (const Case &c : cases) EXPECT_EQ(settledLookalikes(dictionary, c.frames), c.expected) << c.what;
}

TEST(SentenceStops, AStopTheModelNearlyReadIsPutBack) {
    Dictionary dictionary{"", "a", "E", " ", ".", "1"};
    const int32_t a = 1, cap = 2, sp = 3, one = 5;
    // Each frame: its winning class, and the share "." has in it.
    struct Frame {
        int32_t top;
        float stop;
    };
    struct Case {
        const char *what;
        std::vector<Frame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"before a space and a capital", {{a, 0}, {0, 0.3f}, {sp, 0}, {cap, 0}}, "a. E"},
        {"the stop in the space's frame", {{a, 0}, {sp, 0.2f}, {cap, 0}}, "a. E"},
        {"at the line's end", {{a, 0}, {0, 0}, {0, 0.2f}}, "a."},
        {"too faint", {{a, 0}, {0, 0.1f}, {sp, 0}, {cap, 0}}, "a E"},
        {"before a small letter", {{a, 0}, {0, 0.3f}, {sp, 0}, {a, 0}}, "a a"},
        {"without a space", {{a, 0}, {0, 0.3f}, {cap, 0}}, "aE"},
        {"after a digit", {{one, 0}, {0, 0.3f}, {sp, 0}, {cap, 0}}, "1 E"},
        {"a stop read already", {{a, 0}, {4, 0.9f}, {sp, 0}, {cap, 0}}, "a. E"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const Case &c : cases) {
        std::vector<float> frames;
        for (const Frame &f : c.frames) {
            std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
            frame[4] = f.stop;
            frame[static_cast<size_t>(f.top)] = std::max(frame[static_cast<size_t>(f.top)], 1.0f - f.stop);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        const int64_t count = static_cast<int64_t>(c.frames.size());
        std::vector<Glyph> glyphs =
            decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
        restoreSentenceStops(glyphs, frames.data(), count, classes, dictionary);
        auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
        for (size_t k = 1; k < glyphs.size(); ++k) EXPECT_LE(glyphs[k - 1].center, glyphs[k].center) << c.what;
    }
}

// A currency sign the model read as blank before an amount is put back: as
// the euro or pound itself where their own classes carry the frame, as the
// element sign (told from the ink later) where their lookalikes do.
TEST(UnreadSigns, ASignBeforeAnAmountIsPutBackFromItsFrame) {
    Dictionary dictionary{"", "1", "2", "a", " ", "\xE2\x88\x88", "\xCE\xB5", "f", "E", "\xE2\x82\xAC", "\xC2\xA3"};
    const int32_t one = 1, two = 2, a = 3, sp = 4, element = 5, epsilon = 6, f = 7, cap = 8, euro = 9, pound = 10;
    // Each frame: its winning class, and shares of other classes beside it.
    struct Frame {
        int32_t top;
        std::vector<std::pair<int32_t, float>> others = {};
    };
    struct Case {
        const char *what;
        std::vector<Frame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"the euro's own class",
         {{0, {{euro, 0.3f}}}, {one}, {two}},
         "\xE2\x82\xAC"
         "12"},
        {"the pound's own class",
         {{0, {{pound, 0.3f}}}, {one}, {two}},
         "\xC2\xA3"
         "12"},
        {"both signs: the larger",
         {{0, {{euro, 0.1f}, {pound, 0.15f}}}, {one}},
         "\xC2\xA3"
         "1"},
        {"the euro and a lookalike",
         {{0, {{euro, 0.1f}, {element, 0.08f}}}, {one}},
         "\xE2\x82\xAC"
         "1"},
        {"lookalikes only",
         {{0, {{element, 0.1f}, {epsilon, 0.1f}}}, {one}},
         "\xE2\x88\x88"
         "1"},
        {"lookalikes outweigh the sign",
         {{0, {{euro, 0.05f}, {f, 0.1f}, {cap, 0.1f}}}, {one}},
         "\xE2\x88\x88"
         "1"},
        {"after a word and a space",
         {{a}, {sp}, {0, {{euro, 0.3f}}}, {one}},
         "a \xE2\x82\xAC"
         "1"},
        {"too faint", {{0, {{euro, 0.1f}}}, {one}}, "1"},
        {"not inside a number", {{one}, {0, {{euro, 0.3f}}}, {two}}, "12"},
        {"a sign read already",
         {{euro}, {one}},
         "\xE2\x82\xAC"
         "1"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const Case &c : cases) {
        std::vector<float> frames;
        for (const Frame &fr : c.frames) {
            std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
            float rest = 1.0f;
            for (const auto &[index, share] : fr.others) frame[static_cast<size_t>(index)] = share, rest -= share;
            frame[static_cast<size_t>(fr.top)] += rest;
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        const int64_t count = static_cast<int64_t>(c.frames.size());
        std::vector<Glyph> glyphs =
            decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
        restoreUnreadSigns(glyphs, frames.data(), classes, dictionary);
        auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
        for (size_t k = 1; k < glyphs.size(); ++k) EXPECT_LE(glyphs[k - 1].center, glyphs[k].center) << c.what;
    }
}

// The element sign or epsilon before a digit of Latin text is a currency
// sign told from its ink (a ring-like euro here), wherever it stands; an "E"
// only at a word's start, for "=E1" names a cell.
// The white bullet opening a list's line reads as itself where the model
// gave it a round letter: a hollow ring smaller than the small letters after
// it, clear of their top and of the baseline. A round letter, a zero, a
// filled dot, and a ring anywhere but before the line's first space stay.
TEST(Signs, AWhiteBulletOpeningALineIsNoLetter) {
    Dictionary dictionary{"", "o", "O", "0", "\xC2\xB0", " ", "a", "b"};
    const int32_t o = 1, O = 2, zero = 3, degree = 4, sp = 5, a = 6, b = 7;
    enum Shape { ring, tallRing, lowRing, dot, letter, tall, none };
    struct Case {
        const char *what;
        std::vector<std::pair<int32_t, Shape>> glyphs;
        std::string expected;
    };
    const Case cases[] = {
        {"a small ring read as o",
         {{o, ring}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "\xE2\x97\xA6 abaa"},
        {"read as a capital",
         {{O, ring}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "\xE2\x97\xA6 abaa"},
        {"read as a zero",
         {{zero, ring}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "\xE2\x97\xA6 abaa"},
        {"read as a degree sign",
         {{degree, ring}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "\xE2\x97\xA6 abaa"},
        {"a ring as tall as the small letters",
         {{o, tallRing}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "o abaa"},
        {"a ring on the baseline",
         {{o, lowRing}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}},
         "o abaa"},
        {"a filled dot", {{o, dot}, {sp, none}, {a, letter}, {b, tall}, {a, letter}, {a, letter}}, "o abaa"},
        {"no space after it", {{o, ring}, {a, letter}, {b, tall}, {a, letter}, {a, letter}}, "oabaa"},
        {"after a word",
         {{a, letter}, {sp, none}, {o, ring}, {sp, none}, {a, letter}, {b, tall}, {a, letter}},
         "a o aba"},
    };
    for (const Case &c : cases)
        for (bool dark : {false, true}) {
            const cv::Scalar paper = dark ? cv::Scalar(40, 40, 40) : cv::Scalar(255, 255, 255),
                             ink = dark ? cv::Scalar(230, 230, 230) : cv::Scalar(0, 0, 0);
            // One glyph a cell of 12 columns; small letters from row 10 to
            // the baseline at row 21, a tall one from row 4.
            cv::Mat line(30, 12 * int(c.glyphs.size()) + 8, CV_8UC3, paper);
            std::vector<Glyph> glyphs;
            for (size_t k = 0; k < c.glyphs.size(); ++k) {
                const int x = 4 + 12 * int(k);
                switch (c.glyphs[k].second) {
                case ring:
                    cv::circle(line, {x + 5, 15}, 3, ink, 1);
                    break;
                case tallRing:
                    cv::ellipse(line, {x + 5, 15}, {4, 5}, 0, 0, 360, ink, 2);
                    break;
                case lowRing:
                    cv::circle(line, {x + 5, 18}, 3, ink, 1);
                    break;
                case dot:
                    cv::circle(line, {x + 5, 15}, 3, ink, cv::FILLED);
                    break;
                case letter:
                    cv::rectangle(line, cv::Rect(x + 1, 10, 8, 12), ink, cv::FILLED);
                    break;
                case tall:
                    cv::rectangle(line, cv::Rect(x + 1, 4, 8, 18), ink, cv::FILLED);
                    break;
                case none:
                    break;
                }
                glyphs.push_back({c.glyphs[k].first, 0.9f, x + 5.0});
            }
            restoreSigns(glyphs, dictionary, line);
            auto text = lineTextOf(glyphs, dictionary);
            ASSERT_TRUE(text) << c.what;
            EXPECT_EQ(text->text, c.expected) << c.what << (dark ? " (dark)" : "");
        }
}

TEST(Signs, AnElementSignBeforeADigitIsTheEuro) {
    Dictionary dictionary{"", "1", "a", "=", " ", "\xE2\x88\x88", "\xCE\xB5", "E"};
    const int32_t one = 1, a = 2, eq = 3, sp = 4, element = 5, epsilon = 6, cap = 7;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::string expected;
    };
    const Case cases[] = {
        {"at a word's start",
         {element, one},
         "\xE2\x82\xAC"
         "1"},
        {"after a word, its space lost",
         {a, a, element, one},
         "aa\xE2\x82\xAC"
         "1"},
        {"after an equals sign",
         {a, eq, epsilon, one},
         "a=\xE2\x82\xAC"
         "1"},
        {"after a space",
         {a, sp, element, one},
         "a \xE2\x82\xAC"
         "1"},
        {"between digits it stays",
         {one, element, one},
         "1\xE2\x88\x88"
         "1"},
        {"before a letter it stays",
         {element, a},
         "\xE2\x88\x88"
         "a"},
        {"a capital after an equals sign stays", {eq, cap, one}, "=E1"},
    };
    for (const Case &c : cases) {
        // One glyph a cell of 12 columns; a ring for the sign (its foot is
        // no bar, as a pound's is), a block for the others.
        cv::Mat line(24, 12 * int(c.text.size()) + 8, CV_8UC3, cv::Scalar(255, 255, 255));
        std::vector<Glyph> glyphs;
        for (size_t k = 0; k < c.text.size(); ++k) {
            const int x = 4 + 12 * int(k);
            if (c.text[k] == element || c.text[k] == epsilon)
                cv::circle(line, cv::Point(x + 5, 12), 5, cv::Scalar(0, 0, 0), 2);
            else if (c.text[k] != sp)
                cv::rectangle(line, cv::Rect(x + 1, 6, 8, 12), cv::Scalar(0, 0, 0), cv::FILLED);
            glyphs.push_back({c.text[k], 0.9f, x + 5.0});
        }
        restoreSigns(glyphs, dictionary, line);
        auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// A frame led by one class: it holds 0.55, a second class 0.3 (the blank
// when `second` is 0), and the blank the rest; a `top` of -1 is a blank frame.
struct LeadingFrame {
    int32_t top;
    int32_t second = 0;
};

std::vector<float> framesLeadBy(const std::vector<LeadingFrame> &led, int64_t classes) {
    std::vector<float> frames;
    for (const LeadingFrame &f : led) {
        std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
        if (f.top < 0) {
            frame[0] = 1;
        } else {
            frame[static_cast<size_t>(f.top)] = 0.55f;
            frame[static_cast<size_t>(f.second)] += 0.3f;
            frame[0] += 0.15f;
        }
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}

// A kana the model gives Latin text is read again as its frames' best class
// that is not kana; kana among Japanese stays as read.
TEST(StrayKana, AKanaInLatinTextIsReadAgainFromItsFrames) {
    // ロ カ ー ・ are kana, 中 and 一 Han, 。 full-width punctuation, · the middle dot.
    Dictionary dictionary{"",
                          "a",
                          "1",
                          "0",
                          "-",
                          " ",
                          "\xE4\xB8\xAD",
                          "\xE3\x80\x82",
                          "\xE3\x83\xAD",
                          "\xE3\x82\xAB",
                          "\xE3\x83\xBC",
                          "\xE4\xB8\x80",
                          "\xE3\x83\xBB",
                          "\xC2\xB7"};
    const int32_t a = 1, one = 2, zero = 3, dash = 4, sp = 5, han = 6, stop = 7, ro = 8, ka = 9, bar = 10, yi = 11,
                  kanaDot = 12, dot = 13;
    struct Case {
        const char *what;
        std::vector<LeadingFrame> frames;
        std::string expected;
    };
    const Case cases[] = {
        // Latin around: the kana becomes what its frames lean to next.
        {"at the line's start, before digits", {{ro, zero}, {-1}, {one}, {-1}, {one}}, "011"},
        {"in the middle of a word", {{a}, {-1}, {ro, one}, {-1}, {a}}, "a1a"},
        {"at the line's end, touching the digit before", {{one}, {-1}, {zero}, {ro, zero}}, "100"},
        {"over three frames, by their sum", {{one}, {-1}, {ro, one}, {ro, zero}, {ro, zero}, {-1}}, "10"},
        {"its frames lean to the blank: it goes", {{one}, {-1}, {ro}, {-1}, {one}}, "11"},
        {"a second kana class is passed over", {{a}, {-1}, {ro, ka}, {-1}, {a}}, "aa"},
        {"a word of its own on a Latin line", {{a}, {sp}, {ro, one}, {sp}, {a}}, "a 1 a"},
        {"a Latin word beside a Japanese one", {{han}, {sp}, {a}, {-1}, {ro, zero}}, "\xE4\xB8\xAD a0"},
        {"a long-vowel mark alone among Latin", {{a}, {-1}, {bar, dash}, {-1}, {a}}, "a-a"},
        {"a long-vowel mark beside a digit only", {{bar, dash}, {-1}, {one}}, "-1"},
        // Han around and no kana letter: the ideograph it looks like.
        {"a long-vowel mark among Han", {{han}, {-1}, {bar, yi}, {-1}, {stop}}, "\xE4\xB8\xAD\xE4\xB8\x80\xE3\x80\x82"},
        {"a long-vowel mark alone in its word on a Han line",
         {{han}, {sp}, {bar, yi}, {sp}, {han}},
         "\xE4\xB8\xAD \xE4\xB8\x80 \xE4\xB8\xAD"},
        {"a kana middle dot between Han",
         {{han}, {-1}, {kanaDot, dot}, {-1}, {han}},
         "\xE4\xB8\xAD\xC2\xB7\xE4\xB8\xAD"},
        // Japanese around: as read.
        {"a run of kana in Latin text",
         {{a}, {-1}, {ro, one}, {-1}, {ka, one}, {-1}, {a}},
         "a\xE3\x83\xAD\xE3\x82\xAB"
         "a"},
        {"beside Han", {{one}, {-1}, {han}, {-1}, {ro, one}}, "1\xE4\xB8\xAD\xE3\x83\xAD"},
        {"Han elsewhere in its word",
         {{han}, {-1}, {a}, {-1}, {ro, one}},
         "\xE4\xB8\xAD"
         "a\xE3\x83\xAD"},
        {"before full-width punctuation", {{ro, one}, {-1}, {stop}}, "\xE3\x83\xAD\xE3\x80\x82"},
        {"alone in its word on a Japanese line", {{han}, {sp}, {ro, one}}, "\xE4\xB8\xAD \xE3\x83\xAD"},
        {"a long-vowel mark in katakana",
         {{ka}, {-1}, {bar, dash}, {-1}, {ro}},
         "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\xAD"},
        {"a kana and its long-vowel mark", {{ka, one}, {-1}, {bar, dash}}, "\xE3\x82\xAB\xE3\x83\xBC"},
        {"a long-vowel mark after kana beside Han",
         {{han}, {-1}, {ka}, {-1}, {bar, yi}},
         "\xE4\xB8\xAD\xE3\x82\xAB\xE3\x83\xBC"},
        {"a kana middle dot between katakana words",
         {{ka}, {-1}, {kanaDot, dot}, {-1}, {ro}},
         "\xE3\x82\xAB\xE3\x83\xBB\xE3\x83\xAD"},
        // A line of one kana says nothing of Latin around it: a label of its own.
        {"a line of one kana", {{-1}, {ro, one}, {-1}}, "\xE3\x83\xAD"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const Case &c : cases) {
        const std::vector<float> frames = framesLeadBy(c.frames, classes);
        const int64_t count = static_cast<int64_t>(c.frames.size());
        std::vector<Glyph> glyphs =
            decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
        rereadStrayKana(glyphs, frames.data(), classes, dictionary);
        auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
        for (const Glyph &g : glyphs) EXPECT_GT(g.score, 0.0f) << c.what;
        for (size_t k = 1; k < glyphs.size(); ++k) EXPECT_LT(glyphs[k - 1].center, glyphs[k].center) << c.what;
    }
}

// A full-width digit or letter on a line with no Han, kana or CJK punctuation
// (a code editor's line number) is its narrow form where that leads its
// frames after it; beside Han it stays, and it never becomes another character.
TEST(FullWidthForms, AFullWidthDigitInLatinTextIsItsNarrowForm) {
    // ５ Ａ 中 。
    Dictionary dictionary{"", "5", "A", "S", " ", "\xEF\xBC\x95", "\xEF\xBC\xA1", "\xE4\xB8\xAD", "\xE3\x80\x82", "a"};
    const int32_t five = 1, capital = 2, ess = 3, sp = 4, wideFive = 5, wideA = 6, han = 7, stop = 8, a = 9;
    struct Case {
        const char *what;
        std::vector<LeadingFrame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"a line number alone", {{-1}, {wideFive, five}, {-1}}, "5"},
        {"a full-width capital in a word", {{a}, {-1}, {wideA, capital}, {-1}, {a}}, "aAa"},
        {"after a space", {{a}, {sp}, {wideFive, five}}, "a 5"},
        {"its narrow form not next", {{-1}, {wideFive, ess}, {-1}}, "\xEF\xBC\x95"},
        {"nothing but the blank after it", {{-1}, {wideFive}, {-1}}, "\xEF\xBC\x95"},
        {"beside Han", {{han}, {-1}, {wideFive, five}}, "\xE4\xB8\xAD\xEF\xBC\x95"},
        {"before full-width punctuation", {{wideFive, five}, {-1}, {stop}}, "\xEF\xBC\x95\xE3\x80\x82"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const Case &c : cases) {
        const std::vector<float> frames = framesLeadBy(c.frames, classes);
        const int64_t count = static_cast<int64_t>(c.frames.size());
        std::vector<Glyph> glyphs =
            decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
        rereadFullWidthInLatin(glyphs, frames.data(), classes, dictionary);
        const auto text = lineTextOf(glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

// Kana letters the blank won on their frames ("キャン" for "キャンセル"): beside
// a kana letter, the frame where a kana letter holds 0.15 or more gives it
// back, one after the other where two were lost; before a long-vowel mark
// read surely as a word's first, one letter from any share. Too faint a
// share, one beside Latin, Han or an unsure kana only, and the letter
// beside it read once more, at either size ("ウィイ"), stay out.
TEST(UnreadKana, AKanaLetterTheBlankWonBesideAnotherIsPutBack) {
    // キ ャ ン セ ル are kana letters, ー the long-vowel mark, 中 Han.
    Dictionary dictionary{"",
                          "a",
                          " ",
                          "\xE3\x82\xAD",
                          "\xE3\x83\xA3",
                          "\xE3\x83\xB3",
                          "\xE3\x82\xBB",
                          "\xE3\x83\xAB",
                          "\xE3\x83\xBC",
                          "\xE4\xB8\xAD",
                          "\xE3\x82\xA3",
                          "\xE3\x82\xA4"};
    // ィ and イ: one letter, small and full size.
    const int32_t a = 1, ki = 3, ya = 4, n = 5, se = 6, ru = 7, bar = 8, han = 9, smallI = 10, i = 11;
    // Each frame: a class and its share, the blank the rest (or `other`, a
    // Latin letter, that much of it); a share under a half leaves the frame
    // to the blank. {0, 0} is a blank frame.
    struct Frame {
        int32_t top;
        float share;
        float other = 0;
    };
    struct Case {
        const char *what;
        std::vector<Frame> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"the last letter",
         {{ki, 0.9f}, {0, 0}, {ya, 0.9f}, {0, 0}, {ru, 0.3f}},
         "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xAB"},
        {"two lost in a row",
         {{ya, 0.9f}, {0, 0}, {n, 0.9f}, {0, 0}, {se, 0.35f}, {0, 0}, {ru, 0.25f}, {0, 0}},
         "\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"},
        {"the first letter", {{ki, 0.3f}, {0, 0}, {ya, 0.9f}}, "\xE3\x82\xAD\xE3\x83\xA3"},
        {"between two", {{ki, 0.9f}, {se, 0.17f}, {ru, 0.9f}}, "\xE3\x82\xAD\xE3\x82\xBB\xE3\x83\xAB"},
        {"two in one gap, in their order",
         {{ki, 0.9f}, {se, 0.25f}, {ru, 0.4f}},
         "\xE3\x82\xAD\xE3\x82\xBB\xE3\x83\xAB"},
        {"past the letter before trailing into the gap",
         {{ki, 0.9f}, {ki, 0.3f}, {0, 0}, {se, 0.2f}, {0, 0}, {ru, 0.9f}},
         "\xE3\x82\xAD\xE3\x82\xBB\xE3\x83\xAB"},
        {"too faint", {{ki, 0.9f}, {0, 0}, {ru, 0.1f}}, "\xE3\x82\xAD"},
        {"faint, in a cell left unread between two kana a cell apart",
         {{ki, 0.9f}, {0, 0}, {ya, 0.9f}, {0, 0}, {n, 0.9f}, {0, 0}, {se, 0.06f}, {0, 0}, {ru, 0.9f}},
         "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"},
        {"faint, between kana a pitch apart",
         {{ki, 0.9f}, {0, 0}, {ya, 0.9f}, {0, 0}, {n, 0.9f}, {se, 0.06f}, {ru, 0.9f}},
         "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x83\xAB"},
        {"faint, in a cell between unsure kana",
         {{ki, 0.45f, 0.3f},
          {0, 0},
          {ya, 0.45f, 0.3f},
          {0, 0},
          {n, 0.9f},
          {0, 0},
          {se, 0.06f},
          {0, 0},
          {ru, 0.45f, 0.3f}},
         "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x83\xAB"},
        {"the letter beside it again", {{ki, 0.9f}, {0, 0}, {ki, 0.4f}}, "\xE3\x82\xAD"},
        {"the letter beside it again at full size",
         {{ki, 0.9f}, {smallI, 0.9f}, {0, 0}, {i, 0.4f}},
         "\xE3\x82\xAD\xE3\x82\xA3"},
        {"the letter beside it again small", {{i, 0.9f}, {0, 0}, {smallI, 0.4f}}, "\xE3\x82\xA4"},
        {"beside Latin only", {{a, 0.9f}, {0, 0}, {ru, 0.4f}, {0, 0}, {a, 0.9f}}, "aa"},
        {"beside Han only", {{han, 0.9f}, {0, 0}, {ru, 0.4f}}, "\xE4\xB8\xAD"},
        {"beside a long-vowel mark only", {{bar, 0.9f}, {0, 0}, {ru, 0.4f}}, "\xE3\x83\xBC"},
        // A mark read first lengthens a letter left unread before it, even
        // a faint one ("ージョン" for "バージョン"); that letter only.
        {"faint, before a long-vowel mark read first",
         {{0, 0}, {ki, 0.08f}, {0, 0}, {bar, 0.95f}, {0, 0}, {se, 0.9f}, {0, 0}, {ru, 0.9f}},
         "\xE3\x82\xAD\xE3\x83\xBC\xE3\x82\xBB\xE3\x83\xAB"},
        {"one letter before a long-vowel mark read first",
         {{ki, 0.3f}, {0, 0}, {ya, 0.2f}, {0, 0}, {bar, 0.95f}, {ru, 0.9f}},
         "\xE3\x82\xAD\xE3\x83\xBC\xE3\x83\xAB"},
        {"before a long-vowel mark read unsurely",
         {{ki, 0.2f}, {0, 0}, {bar, 0.7f}, {ru, 0.9f}},
         "\xE3\x83\xBC\xE3\x83\xAB"},
        {"faint, before a long-vowel mark after a kana",
         {{ki, 0.9f}, {0, 0}, {ya, 0.08f}, {0, 0}, {bar, 0.95f}},
         "\xE3\x82\xAD\xE3\x83\xBC"},
        {"nothing read", {{0, 0}, {ru, 0.4f}, {0, 0}}, ""},
        // Toolbar icons read as kana: none read surely, none put back beside them.
        {"beside an unsure kana", {{ki, 0.45f, 0.3f}, {0, 0}, {ru, 0.4f}}, "\xE3\x82\xAD"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const Case &c : cases) {
        std::vector<float> frames;
        for (const Frame &f : c.frames) {
            std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
            frame[static_cast<size_t>(f.top)] += f.share;
            frame[static_cast<size_t>(a)] += f.other;
            frame[0] += 1.0f - f.share - f.other;
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        const int64_t count = static_cast<int64_t>(c.frames.size());
        std::vector<Glyph> glyphs =
            decodeGreedy(frames.data(), count, classes, 8 * int(count), 8 * int(count), 8 * int(count));
        restoreUnreadKana(glyphs, frames.data(), count, classes, dictionary);
        std::string text;
        for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
        EXPECT_EQ(text, c.expected) << c.what;
        for (size_t k = 1; k < glyphs.size(); ++k) EXPECT_LT(glyphs[k - 1].center, glyphs[k].center) << c.what;
    }
}

// A short word read with a letter left between two ("ヘプ" for "ヘルプ") has
// no gaps to tell its pitch by but the one that holds the lost letter: the
// letters' height is a pitch no wider than a kana's, so two kana 1.7 heights
// apart or more leave a cell between them, and a faint share there is its
// letter; closer, under 10 rows of letters, or with no ink of a letter's
// height between the two (a word space before an icon), it is not. Only a letter of
// the neighbours' script is put back so (a faint hiragana between katakana
// is their ink read again), and no letter with a voicing mark or ring,
// whose faint share is as often the other mark's. Generated over letter
// heights, the frames between the two, the letter and its share, on 8
// columns a frame.
TEST(UnreadKana, ACellLeftUnreadIsToldByTheLettersHeight) {
    // ヘ ル プ る ブ
    Dictionary dictionary{"", "\xE3\x83\x98", "\xE3\x83\xAB", "\xE3\x83\x97", "\xE3\x82\x8B", "\xE3\x83\x96"};
    const int32_t he = 1, ru = 2, pu = 3, hiraganaRu = 4, bu = 5;
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    const struct {
        int32_t letter;
        bool putBack;
    } letters[] = {{ru, true}, {hiraganaRu, false}, {bu, false}, {pu, false}};
    int cells = 0, notCells = 0;
    for (const auto &[letter, putBack] : letters)
        for (const int height : {8, 9, 10, 12, 14, 16, 20})
            for (int apart = 2; apart <= 5; ++apart)
                for (const float share : {0.04f, 0.08f, 0.12f})
                    for (const bool inked : {true, false}) {
                        // ヘ on frame 0, the faint letter in the middle, プ `apart` frames on.
                        const int64_t count = apart + 1;
                        std::vector<float> frames(size_t(count * classes), 0.0f);
                        const auto set = [&](int64_t t, int32_t c, float p) {
                            frames[size_t(t * classes + c)] = p;
                            frames[size_t(t * classes)] = 1.0f - p;
                        };
                        for (int64_t t = 0; t < count; ++t) set(t, 0, 0.0f);
                        set(0, he, 0.9f);
                        set(apart / 2, letter, share);
                        set(apart, pu, 0.9f);
                        // The line: each letter's ink `height` rows tall, the lost
                        // one filling the frames between the two but a pixel each
                        // side, drawn as strokes (no row inked along the word); a
                        // word space between the two leaves them bare.
                        const int width = 8 * int(count);
                        cv::Mat line(height + 8, width, CV_8UC3, cv::Scalar(255, 255, 255));
                        const auto strokes = [&](int from, int to) {
                            for (int y = 4; y < 4 + height; ++y)
                                for (int x = from; x < to; ++x)
                                    if ((x + y) % 3 != 0) line.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
                        };
                        strokes(1, 7);
                        strokes(8 * apart + 1, 8 * apart + 7);
                        if (inked) strokes(8, 8 * apart);
                        const std::string what = std::string(dictionary[size_t(letter)]) + ", " +
                                                 std::to_string(height) + " rows, " + std::to_string(apart) +
                                                 " frames apart, share " + std::to_string(share) +
                                                 (inked ? "" : ", no ink between");
                        std::vector<Glyph> glyphs = decodeGreedy(frames.data(), count, classes, width, width, width);
                        ASSERT_EQ(glyphs.size(), 2u) << what;
                        restoreUnreadKana(glyphs, frames.data(), count, classes, dictionary, line);
                        std::string text;
                        for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
                        const bool cell = inked && height >= 10 && 8.0 * apart >= 1.7 * height;
                        const std::string both = std::string(dictionary[size_t(he)]) + dictionary[size_t(pu)];
                        EXPECT_EQ(text, cell && putBack ? std::string(dictionary[size_t(he)]) +
                                                              dictionary[size_t(letter)] + dictionary[size_t(pu)]
                                                        : both)
                            << what;
                        // Without the line there is no pitch to tell a cell by.
                        std::vector<Glyph> alone = decodeGreedy(frames.data(), count, classes, width, width, width);
                        restoreUnreadKana(alone, frames.data(), count, classes, dictionary);
                        EXPECT_EQ(alone.size(), 2u) << what;
                        (cell ? cells : notCells) += putBack;
                    }
    // Both sides of the rule are in the table.
    EXPECT_GT(cells, 10);
    EXPECT_GT(notCells, 10);
}

// A letter the blank, a space or its neighbour won on its frames ("ine" for
// "line", "--ll" for "--all", "-" for "-l" at a line's end) is put back where
// the word's ink holds a stroke more than its glyphs and a frame gives the
// letter 0.15 or more (9 px text gives the "l" of "line" 0.16). Too faint a share, no stroke to spare, an echo of the
// letter beside it (in either case), an unsure glyph beside it, strokes
// from edge to edge of the crop and a word beside Han stay as read.
TEST(HiddenLetters, ALetterTheModelAllButReadOnAStrokeOfItsOwnIsPutBack) {
    Dictionary dictionary{"", "d", "i", "n", "e", "l", " ", "a", "-", "A", "\xE5\x88\x97"};
    const int32_t d = 1, i = 2, n = 3, e = 4, l = 5, space = 6, a = 7, dash = 8, capitalA = 9, han = 10;
    // Each frame: its class and share (0 is a blank frame), and a second
    // class's share; the blank holds the rest.
    struct Frame {
        int32_t top;
        float share = 1;
        int32_t second = 0;
        float secondShare = 0;
    };
    struct Case {
        const char *what;
        std::vector<Frame> frames;
        // Strokes of ink, first column and one past the last, on 8 columns a frame.
        std::vector<std::pair<int, int>> strokes;
        std::string expected;
        // Strokes from the crop's top row to its bottom one (an icon's).
        bool edgeToEdge = false;
    };
    // "d line": the "l" under frame 2, which the space won.
    const std::vector<std::pair<int, int>> dLine{{1, 7}, {18, 20}, {25, 27}, {33, 39}, {41, 47}};
    const Case cases[] = {
        {"after a space", {{d}, {0}, {space, 0.7f, l, 0.25f}, {i}, {n}, {e}}, dLine, "d line"},
        {"on a frame the blank won",
         {{d}, {0}, {space}, {0, 0.75f, l, 0.22f}, {i}, {n}, {e}},
         {{1, 7}, {25, 27}, {29, 31}, {41, 47}, {49, 55}},
         "d line"},
        {"in the first frame of the letter after it",
         {{dash}, {0}, {dash}, {l, 0.6f, a, 0.35f}, {0}, {l}},
         {{1, 6}, {17, 22}, {24, 30}, {33, 35}, {41, 43}},
         "--all"},
        {"at the line's end", {{dash}, {0, 0.75f, l, 0.25f}}, {{1, 6}, {10, 12}}, "-l"},
        {"a sixth of a frame", {{d}, {0}, {space, 0.8f, l, 0.16f}, {i}, {n}, {e}}, dLine, "d line"},
        {"too faint", {{d}, {0}, {space, 0.85f, l, 0.1f}, {i}, {n}, {e}}, dLine, "d ine"},
        {"no stroke to spare",
         {{d}, {0}, {space, 0.7f, l, 0.25f}, {i}, {n}, {e}},
         {{1, 7}, {25, 27}, {33, 39}, {41, 47}},
         "d ine"},
        {"the letter before, again",
         {{d}, {0, 0.6f, d, 0.35f}, {space}, {i}, {n}, {e}},
         {{1, 7}, {12, 14}, {25, 27}, {33, 39}, {41, 47}},
         "d ine"},
        {"the letter beside it in the other case",
         {{a, 0.6f, capitalA, 0.35f}, {0}, {e}},
         {{1, 7}, {10, 12}, {17, 23}},
         "ae"},
        {"an unsure glyph beside it",
         {{d}, {0}, {space, 0.7f, l, 0.25f}, {i, 0.4f, n, 0.3f}, {n}, {e}},
         dLine,
         "d ine"},
        {"ink from edge to edge", {{d}, {0}, {space, 0.7f, l, 0.25f}, {i}, {n}, {e}}, dLine, "d ine", true},
        {"a word beside Han", {{han}, {0, 0.7f, l, 0.25f}, {i}}, {{1, 4}, {5, 8}, {10, 12}, {25, 27}}, "\xE5\x88\x97i"},
    };
    const int64_t classes = static_cast<int64_t>(dictionary.size());
    for (const bool dark : {false, true})
        for (const Case &c : cases) {
            std::vector<float> frames;
            for (const Frame &f : c.frames) {
                std::vector<float> frame(static_cast<size_t>(classes), 0.0f);
                frame[static_cast<size_t>(f.top)] += f.share;
                frame[static_cast<size_t>(f.second)] += f.secondShare;
                frame[0] += 1.0f - f.share - f.secondShare;
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            const int64_t count = static_cast<int64_t>(c.frames.size());
            const int width = 8 * int(count);
            cv::Mat line(20, width, CV_8UC3, dark ? cv::Scalar(30, 30, 30) : cv::Scalar(255, 255, 255));
            for (const auto &[from, to] : c.strokes)
                cv::rectangle(line, c.edgeToEdge ? cv::Rect(from, 0, to - from, 20) : cv::Rect(from, 4, to - from, 12),
                              dark ? cv::Scalar(230, 230, 230) : cv::Scalar(0, 0, 0), cv::FILLED);
            std::vector<Glyph> glyphs = decodeGreedy(frames.data(), count, classes, width, width, width);
            restoreHiddenLetters(glyphs, frames.data(), count, classes, dictionary, line);
            std::string text;
            for (const Glyph &g : glyphs) text += dictionary[size_t(g.index)];
            EXPECT_EQ(text, c.expected) << c.what << (dark ? " (dark)" : "");
            for (size_t k = 1; k < glyphs.size(); ++k) EXPECT_LT(glyphs[k - 1].center, glyphs[k].center) << c.what;
        }
}

TEST(LineEnds, TheCropReachesACutMarkButNotANeighbour) {
    // A word of thin stems whose box ends at x = 100 (crop 20 rows high, so
    // the margin is 4 columns a side), and ink beyond it.
    struct Case {
        const char *what;
        int inkFrom, inkTo; // columns of ink right of the box
        int width;          // expected line width
        int paperFrom;      // first column of the line that must show paper only
    };
    const Case cases[] = {
        {"nothing beyond: paper at the end", 0, 0, 104, 100},
        {"a cut mark: its rest comes in, then paper", 98, 102, 104, 103},
        {"the line's last mark past the margin: it comes in whole, then paper", 98, 105, 108, 105},
        {"a neighbour's letter filling the margin: the crop's own edge", 98, 110, 100, -1},
    };
    for (const Case &c : cases) {
        cv::Mat page(40, 200, CV_8UC3, cv::Scalar(255, 255, 255));
        for (int x = 10; x + 2 <= 96; x += 6)
            cv::rectangle(page, cv::Rect(x, 12, 2, 16), cv::Scalar(0, 0, 0), cv::FILLED);
        if (c.inkTo > c.inkFrom)
            cv::rectangle(page, cv::Rect(c.inkFrom, 24, c.inkTo - c.inkFrom, 3), cv::Scalar(0, 0, 0), cv::FILLED);
        const cv::Mat line = cutLineWithEnds(page, regionAt(4, 10, 96, 20), 0.2);
        EXPECT_EQ(line.rows, 20) << c.what;
        ASSERT_EQ(line.cols, c.width) << c.what;
        cv::Mat grey;
        cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
        if (c.paperFrom >= 0) {
            EXPECT_EQ(cv::countNonZero(grey.colRange(c.paperFrom, line.cols) < 200), 0) << c.what;
            if (c.inkTo > c.inkFrom) {
                EXPECT_GT(cv::countNonZero(grey.colRange(100, c.paperFrom) < 200), 0) << c.what;
            }
        }
    }
    // Vertical and short regions are cut as they are.
    cv::Mat page(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_EQ(cutLineWithEnds(page, regionAt(10, 10, 30, 60), 0.2).size(), cv::Size(60, 30));
    EXPECT_EQ(cutLineWithEnds(page, regionAt(10, 10, 40, 30), 0.2).size(), cv::Size(40, 30));
}

TEST(WordSpaces, FullWidthMarksBetweenLatinWordsBecomeAscii) {
    Dictionary dictionary{"", "a", "1", "\xE4\xB8\xAD", " ", ",", "\xEF\xBC\x8C", ":", "\xEF\xBC\x9A", ";"};
    const int32_t a = 1, one = 2, han = 3, sp = 4, wide = 6, wideColon = 8;
    struct Case {
        const char *what;
        std::vector<int32_t> text;
        std::vector<int> blanks;
        std::string expected;
    };
    const Case cases[] = {
        // A monospaced ", ": the blank after the mark is a word space.
        {"between words, set wide", {a, a, wide, a, a}, {1, 1, 8, 1, 0}, "aa, aa"},
        {"before a space", {a, wide, sp, a}, {1, 4, 0}, "a, a"},
        {"after a digit, at the end", {one, wideColon}, {1, 0}, "1:"},
        {"after an ideograph it stays",
         {han, wide, a},
         {1, 1, 0},
         "\xE4\xB8\xAD\xEF\xBC\x8C"
         "a"},
        {"before an ideograph it stays", {a, wide, han}, {1, 1, 0}, "a\xEF\xBC\x8C\xE4\xB8\xAD"},
    };
    for (const Case &c : cases) {
        BlockLine line = blockLine(c.text, c.blanks, sp, false);
        restoreWordSpaces(line.glyphs, dictionary, line.image);
        auto text = lineTextOf(line.glyphs, dictionary);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->text, c.expected) << c.what;
    }
}

TEST(LineText, EmptyEntriesAddNothingButCountInConfidence) {
    Dictionary dictionary{"", "a", "", "b", " "};
    auto line = lineTextOf({{1, 1.0f, 0}, {2, 0.5f, 0}, {3, 0.0f, 0}}, dictionary);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "ab");
    EXPECT_FLOAT_EQ(line->confidence, 0.5f);
    EXPECT_FALSE(lineTextOf({{2, 0.9f, 0}}, dictionary).has_value());
    EXPECT_FALSE(lineTextOf({}, dictionary).has_value());
    Dictionary broken{"", "\xC3"};
    EXPECT_THROW(lineTextOf({{1, 0.9f, 0}}, broken), OcrFailure);
}

TEST(LineText, DigitConfidenceIsTheLeastSureLetterOrDigit) {
    Dictionary dictionary{"", "3", "4", "%", " ", "G", "\xE2\x80\x94"};
    struct Case {
        const char *what;
        std::vector<Glyph> glyphs;
        float digits;
    };
    const Case cases[] = {
        {"an unsure sign after sure digits", {{1, 1.0f, 0}, {2, 0.9f, 0}, {3, 0.5f, 0}}, 0.9f},
        {"an unsure digit", {{1, 0.4f, 0}, {2, 1.0f, 0}, {3, 1.0f, 0}}, 0.4f},
        {"a letter of a unit", {{1, 1.0f, 0}, {4, 0.2f, 0}, {5, 0.6f, 0}}, 0.6f},
        {"signs only", {{3, 0.9f, 0}, {6, 0.8f, 0}}, -1.0f},
    };
    for (const Case &c : cases) {
        auto line = lineTextOf(c.glyphs, dictionary);
        ASSERT_TRUE(line) << c.what;
        EXPECT_FLOAT_EQ(line->digitConfidence, c.digits) << c.what;
    }
}

TEST(Output, RectangleAngleAndJson) {
    Region r = regionAt(10, 20, 100, 30);
    r.crop[1] = cv::Point2f(110, 30); // top edge falls towards the right
    r.box = {cv::Point2f(12.7f, 22.1f), cv::Point2f(108.2f, 22.1f), cv::Point2f(108.2f, 47.9f),
             cv::Point2f(12.7f, 47.9f)};
    OutputLine line = outputLineFor(r, LineText{"Quote \"x\"\n\\", 0.75f});
    EXPECT_EQ(line.x, 12);
    EXPECT_EQ(line.y, 22);
    EXPECT_EQ(line.width, 97);
    EXPECT_EQ(line.height, 26);
    EXPECT_NEAR(line.angle, std::atan2(10.0, 100.0) * 180 / M_PI, 1e-4);
    EXPECT_GT(line.angle, 0);
    std::string json = encodeDocument({line});
    EXPECT_EQ(json.rfind("{\"schema\":1,\"lines\":[{\"text\":\"Quote \\\"x\\\"\\n\\\\\",\"confidence\":0.75,", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"x\":12,\"y\":22,\"width\":97,\"height\":26,\"angle\":"), std::string::npos);
    EXPECT_EQ(json.back(), '}');
    EXPECT_EQ(encodeDocument({}), "{\"schema\":1,\"lines\":[]}");
    line.digitConfidence = 0.5f;
    EXPECT_NE(encodeDocument({line}).find("\"confidence\":0.75,\"digitConfidence\":0.5,"), std::string::npos);
}

TEST(PageImage, PixelLimitsOnStoredSize) {
    EXPECT_TRUE(withinPixelLimits(48000, 1333));
    EXPECT_FALSE(withinPixelLimits(48001, 10));
    EXPECT_FALSE(withinPixelLimits(8001, 8000));
    EXPECT_TRUE(withinPixelLimits(8000, 8000));
    EXPECT_FALSE(withinPixelLimits(0, 10));
    EXPECT_FALSE(withinPixelLimits(10, 48001));
}

std::string pngHeader(uint32_t width, uint32_t height) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    b += std::string("\x08\x02\0\0\0", 5);
    b += std::string(4, '\0'); // checksum, not checked by the probe
    return b;
}

TEST(PageImage, BadFilesEndWithTheirMessage) {
    TemporaryFolder folder;
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(40, 60, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    writeFile(folder.file("empty.png"), "");
    writeFile(folder.file("text.png"), "just some words, not an image\n");
    writeFile(folder.file("truncated.png"), std::string(png.begin(), png.begin() + 60));
    // A header claiming 10,000 x 10,000 pixels: refused before any decoding.
    writeFile(folder.file("huge.png"), pngHeader(10000, 10000));
    writeFile(folder.file("wide.png"), pngHeader(48001, 1));
    struct Case {
        std::string file, message;
    };
    for (const auto &c : std::vector<Case>{{"missing.png", "Cannot open image"},
                                           {"empty.png", "Cannot open image"},
                                           {"text.png", "Cannot open image"},
                                           {"truncated.png", "Cannot decode image"},
                                           {"huge.png", "Image exceeds pixel limit"},
                                           {"wide.png", "Image exceeds pixel limit"}}) {
        try {
            loadPageImage(folder.file(c.file));
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const OcrFailure &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.file;
        }
    }
}

TEST(PageImage, TransparencyBecomesWhite) {
    TemporaryFolder folder;
    cv::Mat rgba(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    rgba.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 255); // opaque red
    rgba.at<cv::Vec4b>(0, 1) = cv::Vec4b(0, 0, 0, 128);   // half-transparent black
    rgba.row(2).setTo(cv::Scalar(10, 200, 30, 255));      // a wholly opaque row
    cv::imwrite(folder.file("alpha.png"), rgba);
    cv::Mat page = loadPageImage(folder.file("alpha.png"));
    ASSERT_EQ(page.type(), CV_8UC3);
    EXPECT_EQ(page.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(page.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
    EXPECT_NEAR(page.at<cv::Vec3b>(0, 1)[0], 127, 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(page.at<cv::Vec3b>(2, x), cv::Vec3b(10, 200, 30)) << x;
}

TEST(PageImage, EveryKindOfPngGivesThePagesPixels) {
    TemporaryFolder folder;
    // Colours on every row and column, odd sizes, so that a channel order,
    // row stride or padding fault shows.
    cv::Mat colour(37, 53, CV_8UC3);
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x)
            colour.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(7 * x + y), uchar(255 - 5 * y), uchar((x * y) % 256));
    cv::Mat grey, greyAsColour, deep, opaque;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, greyAsColour, cv::COLOR_GRAY2BGR);
    colour.convertTo(deep, CV_16UC3, 257.0);
    cv::cvtColor(colour, opaque, cv::COLOR_BGR2BGRA);
    struct Case {
        std::string file;
        cv::Mat written, expected;
    };
    for (const auto &c : std::vector<Case>{{"colour.png", colour, colour},
                                           {"grey.png", grey, greyAsColour},
                                           {"deep.png", deep, colour},
                                           {"opaque-alpha.png", opaque, colour}}) {
        ASSERT_TRUE(cv::imwrite(folder.file(c.file), c.written)) << c.file;
        cv::Mat page = loadPageImage(folder.file(c.file));
        ASSERT_EQ(page.type(), CV_8UC3) << c.file;
        ASSERT_EQ(page.size(), c.expected.size()) << c.file;
        EXPECT_EQ(cv::norm(page, c.expected, cv::NORM_INF), 0.0) << c.file;
    }
}

// A JPEG carrying an EXIF orientation of 6 (rotate 90 degrees clockwise to display).
std::string rotatedJpeg(const cv::Mat &image) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg);
    std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>((app1.size() + 2) >> 8);
    segment += static_cast<char>((app1.size() + 2) & 0xFF);
    segment += app1;
    std::string bytes(jpeg.begin(), jpeg.end());
    return bytes.substr(0, 2) + segment + bytes.substr(2);
}

TEST(PageImage, JpegOrientationIsApplied) {
    TemporaryFolder folder;
    writeFile(folder.file("turned.jpg"), rotatedJpeg(cv::Mat(30, 80, CV_8UC3, cv::Scalar(200, 200, 200))));
    cv::Mat page = loadPageImage(folder.file("turned.jpg"));
    EXPECT_EQ(page.size(), cv::Size(30, 80));
}

} // namespace
} // namespace ocrtool::test

namespace ocrtool::test {
namespace {

layout::PixelView viewOf(const cv::Mat &image) {
    return {image.data, image.cols, image.rows, image.step[0], image.channels()};
}

// A white image of `rows` rows with black boxes drawn on it.
cv::Mat drawn(int rows, const std::vector<cv::Rect> &ink) {
    cv::Mat image(rows, 120, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const cv::Rect &r : ink) cv::rectangle(image, r, cv::Scalar(0, 0, 0), cv::FILLED);
    return image;
}

TEST(CutLines, OnlyStemsAtTheLowerEdgeGetTheirLengthBack) {
    // Letters' bodies (rows 2-15), then only the stems of two descenders run on to the edge.
    struct Case {
        const char *what;
        std::vector<cv::Rect> ink;
        int rows;
    };
    const Case cases[] = {
        {"stems cut by the edge", {{10, 2, 90, 14}, {30, 16, 2, 4}, {70, 16, 3, 4}}, 2},
        {"paper below the line", {{10, 2, 90, 14}}, 0},
        {"a rule along the edge", {{10, 2, 90, 14}, {0, 16, 120, 4}}, 0},
        {"a line cut through its middle", {{10, 2, 90, 18}}, 0},
        {"a lone mark at the edge", {{30, 16, 2, 4}}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(layout::cutDescenderRows(viewOf(drawn(20, c.ink))), c.rows) << c.what;
    EXPECT_EQ(layout::cutDescenderRows(layout::PixelView{}), 0);
}

// A stem read for a one in a number (a time, an amount after its currency
// sign) is the one; a unit after the number, a road's name and words stay.
TEST(LineText, StemsAmongDigitsAreOnes) {
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"\u20ACl,250.00", u"\u20AC1,250.00"},
        {u"l,250.00", u"1,250.00"},
        {u"at l2:30", u"at 12:30"},
        {u"1I:45", u"11:45"},
        {u"\u00A3|2.50", u"\u00A312.50"},
        {u"2.5l", u"2.5l"},
        {u"I-95", u"I-95"},
        {u"ls(1)", u"ls(1)"},
        {u"Il 20", u"Il 20"},
        {u"l0:42 o'clock", u"10:42 o'clock"},
        {u"v1.2l", u"v1.2l"},
    };
    for (const auto &[read, expected] : cases)
        EXPECT_EQ(layout::digitsForLookalikes(read), expected)
            << std::string(read, read + std::char_traits<char16_t>::length(read));
}

TEST(CutLines, LettersTheCutChangedAreRestored) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Use siqn-in badqe", u"Use sign-in badge"},
        {u"Quarter queue", u"Quarter queue"},
        {u"[un 14, 2025", u"Jun 14, 2025"},
        {u"[a] [b]", u"[a] [b]"},
        {u"see [1]", u"see [1]"},
        {u"FAQ", u"FAQ"},
    };
    for (const auto &[read, expected] : cases)
        EXPECT_EQ(layout::descendersOfCutLine(read), expected) << std::string(read.begin(), read.end());
}

TEST(CutLines, HalfALineAtAnEdgeIsASliver) {
    // A whole line (rows 4-21) and below it the upper half of the next
    // (rows 30-37), cut by the lower edge.
    const cv::Mat image = drawn(38, {{10, 6, 90, 14}, {10, 30, 80, 8}});
    const layout::Rect whole{8, 2, 94, 22}, cut{8, 28, 84, 10};
    EXPECT_EQ(layout::edgeSlivers(viewOf(image), {whole, cut}), (std::vector<bool>{false, true}));
    // Ink clear of the edge: a small line of its own, not half of one.
    const cv::Mat clear = drawn(38, {{10, 6, 90, 14}, {10, 30, 80, 5}});
    EXPECT_EQ(layout::edgeSlivers(viewOf(clear), {whole, cut}), (std::vector<bool>{false, false}));
    // A lone line is never a sliver, nor is a line as tall as the others.
    EXPECT_EQ(layout::edgeSlivers(viewOf(image), {cut}), (std::vector<bool>{false}));
    EXPECT_EQ(layout::edgeSlivers(viewOf(image), {whole, {8, 18, 94, 20}}), (std::vector<bool>{false, false}));
}

TEST(CutLines, HalfALineAtABandsEdgeIsASliver) {
    // Three whole lines (letters 12 rows high, 20 apart), then a fourth
    // whose letters meet a band: a scroll bar under a sheet's last row, or a
    // header over a list's first. Letters are strokes, two columns of ink in
    // every four; each line is given as the detector's crop, four pixels
    // round its letters.
    using Colour = cv::Scalar;
    struct Case {
        const char *what;
        Colour paper, ink, band;
        int shown;  // rows of the fourth line's letters the band leaves
        int gap;    // rows of paper between those letters and the band
        bool above; // the band lies over the line, not under it
        bool rule;  // a rule two pixels wide drawn down the fourth line's left side
        int width;  // of the fourth line's letters
        bool expected;
    };
    const Colour white(255, 255, 255), black(20, 20, 20), grey(192, 192, 192);
    const Case cases[] = {
        {"a grey band under the letters' upper half", white, black, grey, 6, 0, false, false, 80, true},
        {"a band over the letters' lower half", white, black, grey, 6, 0, true, false, 80, true},
        {"a dark window's band", Colour(30, 30, 30), Colour(220, 220, 220), Colour(70, 70, 70), 7, 0, false, false, 60,
         true},
        {"a band lighter than the paper", Colour(200, 200, 200), black, white, 5, 0, false, false, 40, true},
        {"a short piece of a cut row", white, black, grey, 6, 0, false, false, 14, true},
        {"a small line clear of the band", white, black, grey, 4, 3, false, false, 80, false},
        {"a whole line on the band", white, black, grey, 12, 0, false, false, 80, false},
        {"a faint stripe, no band", white, black, Colour(245, 245, 245), 6, 0, false, false, 80, false},
        {"a narrow digit beside a cell's rule", white, black, grey, 4, 2, false, true, 4, false},
    };
    // A gutter's number on a grey of its own, beside the window's white: no band.
    {
        cv::Mat image(120, 200, CV_8UC3, white);
        for (int row = 0; row < 3; ++row)
            for (int k = 40; k < 160; k += 4)
                cv::rectangle(image, cv::Rect(k, 10 + 20 * row, 2, 12), black, cv::FILLED);
        cv::rectangle(image, cv::Rect(0, 0, 30, 120), grey, cv::FILLED);
        cv::rectangle(image, cv::Rect(12, 72, 2, 8), black, cv::FILLED);
        const std::vector<layout::Rect> lines{{36, 6, 128, 20}, {36, 26, 128, 20}, {36, 46, 128, 20}, {9, 68, 8, 14}};
        EXPECT_EQ(layout::edgeSlivers(viewOf(image), lines), (std::vector<bool>{false, false, false, false}));
    }
    for (const Case &c : cases) {
        cv::Mat image(120, 200, CV_8UC3, c.paper);
        auto letters = [&](int x, int y, int w, int h) {
            for (int k = x; k < x + w; k += 4) cv::rectangle(image, cv::Rect(k, y, 2, h), c.ink, cv::FILLED);
        };
        std::vector<layout::Rect> lines;
        const int first = c.above ? 50 : 10;
        for (int row = 0; row < 3; ++row) {
            letters(20, first + 20 * row, 120, 12);
            lines.push_back({16, double(first + 20 * row - 4), 128, 20});
        }
        if (!c.above) {
            // Rows 70.. hold the fourth line's letters; the band starts where they are cut.
            const int top = 70, edge = top + c.shown + c.gap;
            letters(20, top, c.width, c.shown);
            cv::rectangle(image, cv::Rect(0, edge, 200, 120 - edge), c.band, cv::FILLED);
            if (c.rule) cv::rectangle(image, cv::Rect(16, top - 4, 2, edge - top + 4), c.ink, cv::FILLED);
            lines.push_back({16, double(top - 4), double(c.width + 8), double(edge - top + 8)});
        } else {
            // The band covers the rows above `edge`; the letters' lower rows show under it.
            const int bottom = 42, edge = bottom - c.shown - c.gap;
            cv::rectangle(image, cv::Rect(0, 0, 200, edge), c.band, cv::FILLED);
            letters(20, edge + c.gap, c.width, c.shown);
            lines.push_back({16, double(edge - 4), double(c.width + 8), double(bottom - edge + 8)});
        }
        const std::vector<bool> slivers = layout::edgeSlivers(viewOf(image), lines);
        EXPECT_EQ(slivers, (std::vector<bool>{false, false, false, c.expected})) << c.what;
    }
}

// A line's ink mask, asked of the same pixels again, comes from memory: the
// steps built on it give what they give on a thread that never saw a line
// before, whatever was asked before them, also where a buffer asked of once
// was drawn on in place since, or equal pixels lie in another buffer or in
// part of a larger image.
TEST(LineSteps, StepsOverAnInkMaskFromMemoryGiveWhatAFreshOneGives) {
    struct Line {
        std::string what;
        cv::Mat image;
    };
    std::vector<Line> lines;
    for (int rows : {12, 18, 30})
        for (bool dark : {false, true})
            for (bool underlined : {false, true}) {
                const cv::Scalar paper = dark ? cv::Scalar(40, 30, 30) : cv::Scalar(255, 255, 255);
                const cv::Scalar ink = dark ? cv::Scalar(230, 230, 230) : cv::Scalar(20, 20, 20);
                cv::Mat line(rows, 8 * rows, CV_8UC3, paper);
                cv::putText(line, "Export gy", {2, rows * 3 / 4}, cv::FONT_HERSHEY_SIMPLEX, rows / 40.0, ink, 1);
                if (underlined) cv::line(line, {1, rows - 3}, {line.cols - 2, rows - 3}, ink, 1);
                lines.push_back(
                    {std::to_string(rows) + (dark ? " dark" : " light") + (underlined ? " underlined" : ""), line});
            }
    const auto steps = [](const cv::Mat &line) {
        bool inRoom = false;
        const cv::Mat fitted = fittedToInk(line, &inRoom);
        return std::make_tuple(fitted.clone(), withoutRules(line), inRoom);
    };
    const auto same = [](const cv::Mat &a, const cv::Mat &b) {
        if (a.size() != b.size() || a.type() != b.type()) return false;
        cv::Mat difference;
        cv::absdiff(a, b, difference);
        return cv::countNonZero(difference.reshape(1)) == 0;
    };
    const auto fresh = [&](const cv::Mat &line) {
        decltype(steps(line)) result;
        std::thread([&] { result = steps(line); }).join();
        return result;
    };
    const auto expectSame = [&](const cv::Mat &line, const std::string &what) {
        const auto [fitted, read, inRoom] = steps(line);
        const auto [freshFitted, freshRead, freshInRoom] = fresh(line);
        EXPECT_TRUE(same(fitted, freshFitted)) << what << ": fitted";
        EXPECT_TRUE(same(read, freshRead)) << what << ": rules taken out";
        EXPECT_EQ(inRoom, freshInRoom) << what;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const Line &l : lines) expectSame(l.image, l.what + (pass ? ", again" : ""));
    for (const Line &l : lines) {
        // Drawn on in place: the same buffer, other pixels.
        cv::Mat drawn = l.image.clone();
        expectSame(drawn, l.what + ", before drawing");
        cv::line(
            drawn, {drawn.cols / 2, 0}, {drawn.cols / 2, drawn.rows - 1},
            drawn.at<cv::Vec3b>(0, 0) == cv::Vec3b(255, 255, 255) ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255), 2);
        cv::line(
            drawn, {2, drawn.rows / 2}, {drawn.cols - 3, drawn.rows / 2},
            drawn.at<cv::Vec3b>(0, 0) == cv::Vec3b(255, 255, 255) ? cv::Scalar(0, 0, 0) : cv::Scalar(255, 255, 255), 1);
        expectSame(drawn, l.what + ", drawn on");
        // Equal pixels as part of a larger image, its rows not one run.
        cv::Mat larger(l.image.rows + 4, l.image.cols + 6, l.image.type(), cv::Scalar(128, 128, 128));
        l.image.copyTo(larger(cv::Rect(3, 2, l.image.cols, l.image.rows)));
        expectSame(larger(cv::Rect(3, 2, l.image.cols, l.image.rows)), l.what + ", part of a larger image");
    }
}

} // namespace
} // namespace ocrtool::test
