#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/tests/test_helpers.h"

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

TEST(TesseractTiles, RefusesAndSizes) {
    struct Case {
        long long w, h, p;
        size_t tiles;
        double tileWidth, tileHeight;
    };
    const Case cases[] = {
        {48001, 10, 1536, 0, 0, 0},        {100, 0, 1536, 0, 0, 0},           {8001, 8000, 4096, 0, 0, 0},
        {8000, 8000, 4096, 28, 4096, 610}, {3000, 5000, 4096, 7, 3000, 833},  {5000, 1000, 1536, 4, 1536, 1000},
        {1953, 3000, 4096, 3, 1953, 1280}, {1954, 3000, 4096, 3, 1954, 1279}, {5000, 100, 100, 20, 256, 100},
        {5000, 100, 10000, 2, 4096, 100},  {100, 100, 1536, 1, 100, 100},
    };
    for (const auto &c : cases) {
        const auto tiles = TesseractTiles::plan(c.w, c.h, c.p);
        ASSERT_EQ(tiles.size(), c.tiles) << c.w << "x" << c.h;
        if (tiles.empty()) continue;
        EXPECT_EQ(tiles[0].owned.width(), c.tileWidth);
        EXPECT_EQ(tiles[0].owned.height(), c.tileHeight);
        double area = 0;
        for (const auto &t : tiles) area += t.owned.width() * t.owned.height();
        EXPECT_EQ(area, double(c.w) * double(c.h));
    }
    const auto small = TesseractTiles::plan(100, 100, 1536);
    EXPECT_EQ(small[0].rect, QRectF(0, 0, 100, 100));
    const auto wide = TesseractTiles::plan(5000, 1000, 1536);
    EXPECT_EQ(wide[1].rect, QRectF(1536 - 256, 0, 1536 + 512, 1000));
    EXPECT_EQ(wide[3].owned.width(), 392);
    const auto tall = TesseractTiles::plan(3000, 5000, 4096);
    EXPECT_EQ(tall[6].owned.height(), 2);
}

TEST(OcrTiles, Strips) {
    auto one = OcrTiles::strips(500, 1280);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].rect.height(), 1280);
    auto two = OcrTiles::strips(500, 1281);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].rect.y(), 1152);
    EXPECT_EQ(two[1].rect.height(), 129);
    EXPECT_EQ(two[1].ownedY, std::make_pair(1280.0, 1281.0));
    EXPECT_TRUE(OcrTiles::strips(0, 10).empty());
}

TEST(MergeTileLines, DuplicatesAndOrder) {
    // 80 % overlap of the same text: the more confident stays.
    OcrLines lines{line("Hello", 0, 0, 100, 20, 0.7), line("Hello", 20, 0, 100, 20, 0.9)};
    auto merged = mergeTileLines(lines);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].confidence, 0.9);
    // Equal confidences: the earlier in reading order stays.
    merged = mergeTileLines({line("Hi", 20, 0, 100, 20, 0.8), line("Hi", 0, 0, 100, 20, 0.8)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].rect.x(), 0);
    // Different texts never merge.
    EXPECT_EQ(mergeTileLines({line("a", 0, 0, 100, 20), line("b", 0, 0, 100, 20)}).size(), 2u);
    // Canonically equivalent texts are equal.
    EXPECT_EQ(mergeTileLines(
                  {line(QStringLiteral("caf\u00e9"), 0, 0, 100, 20), line(QStringLiteral("cafe\u0301"), 0, 0, 100, 20)})
                  .size(),
              1u);
    EXPECT_TRUE(mergeTileLines({}).empty());
}

TEST(OCRProgress, Percent) {
    EXPECT_EQ((OCRProgress{5, 10, false}).percent(), 50);
    EXPECT_EQ((OCRProgress{10, 10, false}).percent(), 99);
    EXPECT_EQ((OCRProgress{3, 0, false}).percent(), 99);
    EXPECT_EQ((OCRProgress{3, 1, false}).percent(), 99);
    EXPECT_EQ((OCRProgress{0, 0, false}).percent(), 0);
}

TEST(BlankImage, Detects) {
    QImage white(20, 20, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(isBlankImage(white));
    white.setPixel(3, 3, qRgb(0, 0, 0));
    EXPECT_FALSE(isBlankImage(white));
    // A grey page, blank or with one mark in its last row.
    QImage grey(30, 20, QImage::Format_Grayscale8);
    grey.fill(200);
    EXPECT_TRUE(isBlankImage(grey));
    grey.scanLine(19)[29] = 199;
    EXPECT_FALSE(isBlankImage(grey));
}

TEST(TableLayout, CellLookupAndGrid) {
    OcrTableLayout layout;
    layout.columns = {100, 200, 300};
    layout.rowBoundaries = {50, 80, 110};
    layout.bounds = QRectF(100, 50, 200, 60);
    using C = OcrTableLayout::Cell;
    EXPECT_EQ(layout.cell(QRectF(120, 55, 60, 20)), (C{0, 0}));
    EXPECT_EQ(layout.cell(QRectF(197, 55, 6, 20)), (C{0, 1}));
    EXPECT_EQ(layout.cell(QRectF(96, 55, 108, 20)), (C{0, 0}));
    EXPECT_FALSE(layout.cell(QRectF(95, 55, 60, 20)).has_value());
    EXPECT_FALSE(layout.cell(QRectF(290, 100, 20, 20)).has_value()); // centre on the right edge

    const OcrLines lines{line("a", 110, 55, 30, 20), line("b", 210, 55, 30, 20), line("$", 110, 85, 8, 20),
                         line("12", 120, 85, 20, 20), line("x|y", 210, 85, 40, 20)};
    const auto grid = OcrTableLayout::infer(lines, {100, 200, 300}, {50, 80, 110});
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->rows[1][0], QStringLiteral("$12"));
    EXPECT_EQ(grid->markdown(), QStringLiteral("| a | b |\n| --- | --- |\n| $12 | x\\|y |"));
    EXPECT_FALSE(OcrTableLayout::infer(lines, {100, 112, 300}, {50, 80, 110}).has_value()); // columns 12 px apart
    OcrLines overhang = lines;
    overhang.push_back(line("wide", 95, 60, 50, 10));
    EXPECT_FALSE(OcrTableLayout::infer(overhang, {100, 200, 300}, {50, 80, 110}).has_value());
}

TEST(OCRProgress, Text) {
    EXPECT_EQ((OCRProgress{0, 1, true}).text(), L10n::capture(CaptureUIKey::ocr_tableVerification));
    EXPECT_EQ((OCRProgress{5, 10, false}).text(), L10n::capture(CaptureUIKey::ocr_progress, {QStringLiteral("50")}));
}
