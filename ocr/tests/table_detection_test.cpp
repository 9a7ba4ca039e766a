#include "ocr/table/ocr_table_glyph_recovery.h"
#include "ocr/table/ocr_markdown_table.h"
#include "ocr/table/ocr_table_layout.h"
#include "ocr/table/ocr_table_presentation.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace tessaron;
using tessaron::testing::line;

namespace {

// A text-column table: rows of cells at fixed column x positions, 20 px
// tall lines 40 px apart; each cell text is 60 px wide.
OcrLines grid(const std::vector<QStringList> &rows, const std::vector<double> &xs, double top = 100,
              double width = 60) {
    OcrLines out;
    for (size_t r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size() && size_t(c) < xs.size(); ++c)
            if (!rows[r][c].isEmpty()) out.push_back(line(rows[r][c], xs[size_t(c)], top + 40 * double(r), width, 20));
    return out;
}

} // namespace

TEST(TableGeometry, FittingRowsIntoColumns) {
    const std::vector<double> seps{100, 200};
    struct Case {
        const char *name;
        OcrLines row;
        bool fits;
    } cases[] = {
        {"one per column", {line("a", 10, 0, 50, 10), line("b", 120, 0, 50, 10), line("c", 220, 0, 50, 10)}, true},
        {"gap left empty", {line("a", 10, 0, 50, 10), line("c", 220, 0, 50, 10)}, true},
        {"straddles a separator", {line("a", 90, 0, 50, 10)}, false},
        {"two in one column", {line("a", 10, 0, 30, 10), line("b", 50, 0, 30, 10)}, false},
        {"empty row", {}, false},
    };
    for (const auto &c : cases) EXPECT_EQ(OcrTableLayout::fit(c.row, 3, seps).has_value(), c.fits) << c.name;
    struct NumberCase {
        const char *text;
        bool number;
    } numbers[] = {{"$1,200.50", true}, {"-12", true},     {"\u221212", true}, {"45 %", true}, {"12 kg", true},
                   {"\u20AC7", true},   {"twelve", false}, {"12/04", false},   {"", false}};
    for (const auto &n : numbers)
        EXPECT_EQ(OcrTableLayout::endsWithNumber({line("x", 10, 0, 50, 10), line(n.text, 120, 0, 50, 10)}, 2, {100}),
                  n.number)
            << n.text;
}

TEST(TableGeometry, InferenceFindsTextColumnTables) {
    const std::vector<double> xs3{100, 300, 500};
    const std::vector<QStringList> three{
        {"Name", "City", "Age"}, {"Ann", "Oslo", "31"}, {"Bob", "", "45"}, {"Cy", "Rome", ""}, {"Di", "Bonn", "27"}};
    const auto table = OcrTableLayout::inferFromLineGeometry(grid(three, xs3));
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->rows.size(), 5u);
    EXPECT_EQ(table->rows[0], (QStringList{"Name", "City", "Age"}));
    EXPECT_EQ(table->rows[2], (QStringList{"Bob", "", "45"}));
    EXPECT_EQ(table->columns.front(), 97);

    struct Case {
        const char *name;
        OcrLines lines;
        bool table;
    };
    std::vector<QStringList> prose{
        {"Colour", "Red and warm"}, {"Size", "Quite large"}, {"Shape", "Round thing"}, {"Mood", "Calm today"}};
    std::vector<QStringList> prices{{"Item", "Price"}, {"Tea", "$3.50"}, {"Cake", "$4"}, {"Tip", "15%"}};
    std::vector<QStringList> five{
        {"a", "b", "c", "d", "e"}, {"1", "2", "", "", ""}, {"1", "2", "", "", ""}, {"1", "2", "", "", ""}};
    OcrLines running;
    for (int r = 0; r < 8; ++r) running.push_back(line("A whole line of running text", 100, 100 + 30 * r, 600, 20));
    OcrLines wide;
    for (int c = 0; c < 41; ++c)
        for (int r = 0; r < 3; ++r) wide.push_back(line("9", 10 + 40 * c, 100 + 40 * r, 10, 20));
    OcrLines fortyColumns;
    for (const auto &l : wide)
        if (l.rect.left() < 10 + 40 * 40) fortyColumns.push_back(l);
    OcrLines ragged = grid(three, xs3);
    // The last column's lines lie 20 px apart from each other on every edge.
    ragged[5].rect.translate(20, 0);
    ragged[7].rect.translate(40, 0);
    ragged[12].rect.translate(60, 0);
    Case cases[] = {
        {"running text", running, false},
        {"two columns of prose", grid(prose, {100, 300}), false},
        {"label and price pairs", grid(prices, {100, 300}), true},
        {"five columns with two filled cells", grid(five, {100, 200, 300, 400, 500}, 100, 20), false},
        {"41 pieces in a row", wide, false},
        {"40 pieces in a row", fortyColumns, true},
        {"a column without alignment", ragged, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OcrTableLayout::inferFromLineGeometry(c.lines).has_value(), c.table) << c.name;
}

TEST(TableGeometry, BlocksSplitAtProseAndLargeGaps) {
    const std::vector<double> xs{100, 300, 500};
    std::vector<QStringList> upper{{"A", "B", "C"}, {"1", "2", "3"}, {"4", "5", "6"}};
    std::vector<QStringList> lower{{"D", "E", "F"}, {"7", "8", "9"}, {"1", "2", "3"}, {"4", "5", "6"}};
    OcrLines lines = grid(upper, xs);
    lines.push_back(line("A paragraph that runs across every column of the page", 100, 230, 460, 20));
    for (auto l : grid(lower, xs, 280)) lines.push_back(l);
    auto table = OcrTableLayout::inferFromLineGeometry(lines);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->rows.front(), (QStringList{"D", "E", "F"})) << "more qualifying rows win";

    OcrLines gap = grid(upper, xs);
    for (auto l : grid(upper, xs, 100 + 80 + 20 * 8)) gap.push_back(l); // 8 h below the last row
    table = OcrTableLayout::inferFromLineGeometry(gap);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->rows.size(), 3u) << "a gap of more than 7 h splits; the upper of equals wins";
    EXPECT_LT(table->bounds.bottom(), 210);
}

namespace {

// A ruled table: a grid of 1-px black rules with text drawn in the cells.
QImage ruledTable(const std::vector<int> &xs, const std::vector<int> &ys, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    for (int x : xs) p.drawLine(x, ys.front(), x, ys.back());
    for (int y : ys) p.drawLine(xs.front(), y, xs.back(), y);
    return image;
}

} // namespace

TEST(TableRules, RulingLinesAndVerification) {
    // A rule of three pixels gives one position; positions come back in full-size pixels.
    std::vector<unsigned char> px(200 * 100, 255);
    for (int y = 0; y < 100; ++y)
        for (int x = 50; x < 53; ++x) px[size_t(y * 200 + x)] = 0;
    EXPECT_EQ(OcrTableLayout::rulingLines(true, 200, 100, px.data(), 1), (std::vector<double>{51}));
    EXPECT_EQ(OcrTableLayout::rulingLines(true, 200, 100, px.data(), 0.5), (std::vector<double>{102}));
    EXPECT_TRUE(OcrTableLayout::rulingLines(false, 200, 100, px.data(), 1).empty());

    // Rules on grain of one level, across and along (the long side sampled
    // every other pixel): a position is a rule where its pixel stands at
    // least 1.5 levels off its neighbours' mean in more than 58 % of the
    // samples. A rule one level darker than the grain's lighter level is
    // off by 1.5 or more three times in four; one level lighter, never.
    {
        const int w = 1300, h = 90;
        std::vector<unsigned char> grain(size_t(w) * h);
        quint32 seed = 11;
        for (auto &v : grain) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<unsigned char>(200 + (seed >> 31));
        }
        for (int y = 0; y < h; ++y) {
            grain[size_t(y * w + 300)] = 150;
            grain[size_t(y * w + 700)] = 199;
            grain[size_t(y * w + 900)] = 201;
        }
        for (int x = 0; x < w; ++x) {
            grain[size_t(40 * w + x)] = 100;
            grain[size_t(60 * w + x)] = 199;
        }
        EXPECT_EQ(OcrTableLayout::rulingLines(true, w, h, grain.data(), 1), (std::vector<double>{300, 700}));
        EXPECT_EQ(OcrTableLayout::rulingLines(false, w, h, grain.data(), 1), (std::vector<double>{40, 60}));
    }

    const std::vector<int> xs{20, 220, 420, 620}, ys{20, 60, 100, 140};
    const QImage image = ruledTable(xs, ys, {630, 200});
    OcrLines lines;
    const char *texts[3][3] = {{"Name", "Qty", "Price"}, {"Tea", "2", "3.50"}, {"Cake", "1", "4.00"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) lines.push_back(line(texts[r][c], xs[size_t(c)] + 10, ys[size_t(r)] + 10, 40, 20));
    const auto table = OcrTableLayout::verify(image, lines);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->rows[1], (QStringList{"Tea", "2", "3.50"}));
    EXPECT_NEAR(table->columns[1], 220, 1);
    EXPECT_NEAR(table->rowBoundaries[3], 140, 1);

    // In colour, the bitmap the rules are found in is the image in grey, and
    // that grey image itself gives the same rules.
    QImage tinted = image;
    for (int y = 0; y < tinted.height(); ++y)
        for (int x = 0; x < tinted.width(); ++x)
            tinted.setPixel(x, y, qRed(image.pixel(x, y)) > 128 ? qRgb(235, 240, 250) : qRgb(60, 90, 140));
    const QImage grey = tinted.convertToFormat(QImage::Format_Grayscale8);
    const OcrTableLayout::Rules inColour = OcrTableLayout::rules(tinted), inGrey = OcrTableLayout::rules(grey);
    EXPECT_EQ(inColour.grey, grey);
    EXPECT_EQ(inGrey.grey, grey);
    EXPECT_EQ(inGrey.xs, inColour.xs);
    EXPECT_EQ(inGrey.ys, inColour.ys);
    EXPECT_EQ(inColour.xs.size(), xs.size());
    // Qt's grey pixel for pixel, on greys alone and with one pixel of colour.
    QImage levels(300, 40, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < levels.height(); ++y)
        for (int x = 0; x < levels.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = int(seed >> 24);
            levels.setPixel(x, y, qRgb(v, v, v));
        }
    EXPECT_EQ(OcrTableLayout::greyOf(levels), levels.convertToFormat(QImage::Format_Grayscale8));
    levels.setPixel(299, 39, qRgb(200, 30, 90));
    EXPECT_EQ(OcrTableLayout::greyOf(levels), levels.convertToFormat(QImage::Format_Grayscale8));
    // A window's few thousand colours, and a photograph's more than the
    // distinct colours kept (it is converted whole).
    for (const quint32 palette : {5000u, 1u << 24}) {
        QImage colours(301, 211, QImage::Format_RGB32);
        for (int y = 0; y < colours.height(); ++y)
            for (int x = 0; x < colours.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                colours.setPixel(x, y, 0xFF000000u | (((seed >> 8) % palette) * 2654435761u & 0xFFFFFFu));
            }
        EXPECT_EQ(OcrTableLayout::greyOf(colours), colours.convertToFormat(QImage::Format_Grayscale8)) << palette;
    }

    OcrLines five(lines.begin(), lines.begin() + 5);
    EXPECT_FALSE(OcrTableLayout::verify(image, five).has_value()) << "five lines are never a table";
    EXPECT_FALSE(OcrTableLayout::verify(image.copy(0, 0, 40, 200), lines).has_value()) << "40 px wide";

    // The right border cut off by the capture: the image edge closes the last column.
    const QImage cut = ruledTable({20, 220, 420, 620}, ys, {700, 200}).copy(0, 0, 600, 200);
    const auto open = OcrTableLayout::verify(cut, lines);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->columns.back(), 600);
}

TEST(TableGlyphs, LoneDigitsAreRecoveredFromTheImagesOwnSamples) {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    p.setFont(font);
    p.setPen(Qt::black);
    // Column 1 holds the digit 7 in every body row; the recogniser read two
    // of them and missed one, and read another as the letter "l".
    const int rowsY[] = {10, 50, 90, 130, 170};
    p.drawText(QRect(0, rowsY[0], 100, 40), Qt::AlignCenter, QStringLiteral("Key"));
    p.drawText(QRect(100, rowsY[0], 100, 40), Qt::AlignCenter, QStringLiteral("N"));
    for (int r = 1; r < 4; ++r) {
        p.drawText(QRect(0, rowsY[r], 100, 40), Qt::AlignCenter, QStringLiteral("k%1").arg(r));
        p.drawText(QRect(100, rowsY[r], 100, 40), Qt::AlignCenter, r == 3 ? QStringLiteral("1") : QStringLiteral("7"));
    }
    p.end();
    OcrTableLayout layout;
    layout.columns = {0, 100, 200};
    layout.rowBoundaries = {10, 50, 90, 130, 170};
    layout.bounds = QRectF(0, 10, 200, 160);
    layout.rows = {{"Key", "N"}, {"k1", "7"}, {"k2", ""}, {"k3", "1"}, {"", ""}};
    const auto inkOf = [&](int r) {
        const auto grey = ocrGreyPixels(image);
        return OcrTableGlyphRecovery::glyph(image, grey.data(), QRectF(102, rowsY[r] + 2, 96, 36))->rect;
    };
    OcrLines lines{line("Key", 30, 18, 40, 24), line("N", 140, 18, 20, 24), line("k1", 30, 58, 30, 24),
                   line("k2", 30, 98, 30, 24), line("k3", 30, 138, 30, 24)};
    OcrLine seven = line("7", 0, 0, 0, 0, 0.8);
    seven.rect = inkOf(1);
    lines.push_back(seven);
    OcrLine letter = line("l", 0, 0, 0, 0, 0.5);
    letter.rect = inkOf(2);
    lines.push_back(letter);

    const auto recovered = OcrTableGlyphRecovery::recover(image, layout, lines);
    ASSERT_EQ(recovered.size(), lines.size());
    EXPECT_EQ(recovered.back().text, "7") << "the letter is replaced by the digit, appended last";
    EXPECT_GT(recovered.back().confidence, 0.91);
    for (const auto &l : recovered) EXPECT_NE(l.text, "l");
    EXPECT_TRUE(std::none_of(recovered.begin(), recovered.end(), [](const OcrLine &l) { return l.text == "1"; }))
        << "the 1 differs from every 7 sample and stays unread";

    lines[5].confidence = 0.79; // no sample left
    EXPECT_EQ(OcrTableGlyphRecovery::recover(image, layout, lines).back().text, "l");

    const auto grey = ocrGreyPixels(image);
    EXPECT_FALSE(OcrTableGlyphRecovery::glyph(image, grey.data(), QRectF(0, 10, 100, 40)).has_value())
        << "a wide smudge is never a digit";
}

TEST(TablePresentation, NumericColumnsAndWidths) {
    struct Case {
        const char *name;
        QStringList values;
        bool numeric;
    } cases[] = {
        {"prices and placeholders", {"$1,200", "\u2014", "N/A", "\u20AC3.50"}, true},
        {"percentages and sizes", {"12%", "3 MB", "-4.5", "7\u4E07"}, true},
        {"dates", {"12/04/2024", "13:45"}, false},
        {"text", {"apple", "pear"}, false},
    };
    for (const auto &c : cases) {
        QList<QStringList> rows{{"2024"}};
        for (const auto &v : c.values) rows << QStringList{v};
        EXPECT_EQ(OCRTablePresentation::column(0, rows, 3).numeric, c.numeric) << c.name;
    }
    EXPECT_EQ(OCRTablePresentation::column(0, {{"h"}, {"text"}}, 30).width, 340);
    EXPECT_EQ(OCRTablePresentation::column(0, {{"h"}, {"1"}}, 2).width, 84);

    // A text column, a compact one and a numeric one share the spare width 1.8 : 0.8 : 0.25.
    const QList<QStringList> rows{{"Description", "Kind", "N"}, {"A long description of something", "short", "1"}};
    const auto plan = OcrColumnWidth::columns(rows);
    const double base[] = {OCRTablePresentation::column(0, rows, plan[0].preferredEm).width,
                           OCRTablePresentation::column(1, rows, plan[1].preferredEm).width, 84};
    EXPECT_EQ(base[1], 140);
    const double spare = 956 - base[0] - base[1] - base[2];
    const auto cols = OCRTablePresentation::columns(rows, 956);
    ASSERT_EQ(cols.size(), 3);
    EXPECT_TRUE(cols[2].numeric);
    EXPECT_NEAR(cols[0].width, base[0] + spare * 1.8 / 2.85, 0.001);
    EXPECT_NEAR(cols[1].width, 140 + spare * 0.8 / 2.85, 0.001);
    EXPECT_NEAR(cols[2].width, 84 + spare * 0.25 / 2.85, 0.001);
    EXPECT_EQ(OCRTablePresentation::columns(rows, 100)[1].width, 140) << "never below the base width";
}

// The in-process recogniser reads a cell the first pass left empty; a
// cancelled caller gets a cancellation, not a partial list.
TEST(TableReread, EmptyCellsAreReadAgainWithTheRecogniser) {
    QImage image(620, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::black);
    const char *texts[3][3] = {{"Name", "Team", "Score"}, {"Ann", "Red", "42"}, {"Bob", "Blue", "77"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawText(QRect(10 + 200 * c, 10 + 60 * r, 200, 60), Qt::AlignCenter, QString::fromLatin1(texts[r][c]));
    p.end();
    OcrTableLayout layout;
    layout.columns = {10, 210, 410, 610};
    layout.rowBoundaries = {10, 70, 130, 190};
    layout.bounds = QRectF(10, 10, 600, 180);
    OcrLines lines;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(r == 2 && c == 0)) // "Bob" was missed; the first strip read finds it
                lines.push_back(line(texts[r][c], 80 + 200 * c, 28 + 60 * r, 60, 24));
    // A loaded machine may need more than the four seconds a recognition allows.
    const auto result = layout.rereadCells(image, lines, 120);
    ASSERT_GE(result.size(), lines.size() + 1);
    const auto bob = std::find_if(result.begin(), result.end(), [](const OcrLine &l) { return l.text == "Bob"; });
    ASSERT_NE(bob, result.end());
    EXPECT_EQ(layout.cell(bob->rect), (OcrTableLayout::Cell{2, 0}));
    EXPECT_FALSE(bob->table.has_value());
    EXPECT_EQ(result.front().text, "Name") << "the input lines come first, in order";
    EXPECT_EQ(std::count_if(result.begin(), result.end(), [](const OcrLine &l) { return l.text == "Ann"; }), 1)
        << "occupied cells get no second reading";

    OCRWork::Context cancelled;
    cancelled.cancellation = std::make_shared<CancellationSource>();
    cancelled.cancellation->cancel();
    OCRWork::Scope scope(cancelled);
    EXPECT_THROW(layout.rereadCells(image, lines), CancellationError);
}

TEST(TableRules, CellsReadAsOneLineArePartedAtTheirRule) {
    // A sheet drawn with its grid: a row-number column 40 wide, then
    // `columns` cells 100 wide, rows 30 high, the grid ending short of the
    // image's right edge. In the row `merged`, the cells `at` and `at + 1`
    // came back as one line ("3 v3.0"), as the program reads two cells whose
    // rule runs between them with little space on either side.
    // `next`, where set, is the second cell's text in that row, written
    // after the first with `joiner`.
    struct Case {
        const char *name;
        int columns, merged, at;
        bool expectSplit;
        const char *next = nullptr;
        const char *joiner = " ";
    };
    const Case cases[] = {
        {"a row number and its first cell", 5, 3, -1, true},
        {"two cells in the middle of a row", 5, 2, 1, true},
        {"the last two cells of a row", 5, 4, 3, true},
        {"the header's first two cells", 6, 0, 0, true},
        {"a row number and its first cell, three columns", 3, 1, -1, true},
        {"a lone dash after a cell's text, a space between", 5, 2, 1, true, "-"},
        {"a lone dash right after a cell's text", 5, 2, 1, true, "-", ""},
        {"a lone dash right after the last but one cell", 5, 4, 3, true, "-", ""},
        {"a lone dot right after a cell's text", 5, 1, 0, true, ".", ""},
    };
    for (const Case &c : cases) {
        const int left = 10, top = 20, width = 40 + 100 * c.columns, rows = 6;
        QImage image(width + 40, top + 30 * rows + 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.setPen(QColor(0xc8, 0xc8, 0xc8));
            for (int k = 0; k <= c.columns; ++k)
                p.drawLine(left + 40 + 100 * k, top, left + 40 + 100 * k, top + 30 * rows);
            p.drawLine(left, top, left, top + 30 * rows);
            for (int r = 0; r <= rows; ++r) p.drawLine(left, top + 30 * r, left + width, top + 30 * r);
        }
        // Cell k of a row (-1 the row number), and its text.
        const auto cellText = [&](int r, int k) {
            if (c.next && r == c.merged && k == c.at + 1) return QString::fromLatin1(c.next);
            return k < 0 ? QString::number(r) : QStringLiteral("v%1.%2").arg(r).arg(k);
        };
        auto cellLine = [&](int r, int k) {
            const double x = k < 0 ? left + 6 : left + 40 + 100 * k + 6;
            const QString text = cellText(r, k);
            return line(text, x, top + 30 * r + 6, k < 0 ? 16 : text.size() == 1 ? 10 : 50, 18);
        };
        OcrLines lines;
        for (int r = 0; r < rows; ++r)
            for (int k = -1; k < c.columns; ++k) {
                if (r == c.merged && k == c.at + 1) continue;
                OcrLine l = cellLine(r, k);
                if (r == c.merged && k == c.at) {
                    const OcrLine next = cellLine(r, k + 1);
                    l.text += QLatin1String(c.joiner) + next.text;
                    l.rect = l.rect.united(next.rect);
                }
                lines.push_back(l);
            }
        // A heading above the grid across a rule's place, where no rule is drawn.
        lines.push_back(line("Quarterly figures by shop", left + 20, 0, 300, 16));
        const auto rules = OcrTableLayout::rules(image);
        const OcrLines split = OcrTableLayout::splitAtRules(rules, lines);
        EXPECT_EQ(split.size(), lines.size() + (c.expectSplit ? 1 : 0)) << c.name;
        EXPECT_TRUE(std::any_of(split.begin(), split.end(), [](const OcrLine &l) {
            return l.text == QStringLiteral("Quarterly figures by shop");
        })) << c.name;
        const auto table = OcrTableLayout::verify(rules, split);
        ASSERT_TRUE(table.has_value()) << c.name;
        // Every column of the grid, the row numbers' too, and no blank one
        // for the white beyond the grid.
        ASSERT_EQ(table->rows.size(), size_t(rows)) << c.name;
        for (int r = 0; r < rows; ++r) {
            QStringList expected{QString::number(r)};
            for (int k = 0; k < c.columns; ++k) expected << cellText(r, k);
            EXPECT_EQ(table->rows[size_t(r)], expected) << c.name << ", row " << r;
        }
    }
}

TEST(TableRules, ALongTextOverAnEmptyCellIsPartedOnlyAtARuleDrawnThroughIt) {
    // Five cells 100 wide in rows 30 high. In row `row` the text of cell 0
    // runs on over `over` empty cells, whose rules the sheet leaves out under
    // it; where the program read the next cell's text with it, the line is
    // parted at the first rule drawn through it, and nowhere else.
    struct Case {
        const char *name;
        int row, over;
        bool withNext; // the next cell's text read on the same line
    };
    const Case cases[] = {
        {"over one cell, a middle row", 2, 1, true},  {"over two cells, a middle row", 3, 2, true},
        {"over one cell, the first row", 0, 1, true}, {"over one cell, the last row", 5, 1, true},
        {"over one cell, read alone", 2, 1, false},   {"over two cells, read alone", 4, 2, false},
    };
    for (const Case &c : cases) {
        const int left = 10, top = 20, columns = 5, rows = 6;
        QImage image(left + 100 * columns + 40, top + 30 * rows + 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.setPen(QColor(0xc8, 0xc8, 0xc8));
            for (int k = 0; k <= columns; ++k)
                for (int r = 0; r < rows; ++r)
                    if (!(r == c.row && k >= 1 && k <= c.over))
                        p.drawLine(left + 100 * k, top + 30 * r, left + 100 * k, top + 30 * (r + 1));
            for (int r = 0; r <= rows; ++r) p.drawLine(left, top + 30 * r, left + 100 * columns, top + 30 * r);
        }
        OcrLines lines;
        const QString run = QStringLiteral("a long note that runs on");
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k) {
                const double y = top + 30 * r + 6;
                if (r == c.row && k == 0) {
                    // Its characters equally wide, as the split takes them.
                    const double advance = (100.0 * (c.over + 1) - 10) / double(run.size());
                    OcrLine l = line(run, left + 6, y, advance * double(run.size()), 18);
                    if (c.withNext) {
                        l.text += QStringLiteral(" v%1.%2").arg(r).arg(c.over + 1);
                        l.rect.setWidth(advance * double(l.text.size()));
                    }
                    lines.push_back(l);
                } else if (!(r == c.row && (k <= c.over || (c.withNext && k == c.over + 1)))) {
                    lines.push_back(line(QStringLiteral("v%1.%2").arg(r).arg(k), left + 100 * k + 6, y, 50, 18));
                }
            }
        const auto rules = OcrTableLayout::rules(image);
        const OcrLines split = OcrTableLayout::splitAtRules(rules, lines);
        EXPECT_EQ(split.size(), lines.size() + (c.withNext ? 1 : 0)) << c.name;
        const auto table = OcrTableLayout::verify(rules, split);
        ASSERT_TRUE(table.has_value()) << c.name;
        ASSERT_EQ(table->rows.size(), size_t(rows)) << c.name;
        for (int r = 0; r < rows; ++r) {
            QStringList expected;
            for (int k = 0; k < columns; ++k)
                expected << (r == c.row && k == 0        ? run
                             : r == c.row && k <= c.over ? QString()
                                                         : QStringLiteral("v%1.%2").arg(r).arg(k));
            EXPECT_EQ(table->rows[size_t(r)], expected) << c.name << ", row " << r;
        }
    }
}

TEST(TableRules, OneWordReadAcrossARuleIsPartedAsItsInkIs) {
    // Cells of a sheet drawn in a real face at scales 1 and 2: in the middle
    // row the program read a code and the short value in the next cell as
    // one word, with no space or change of kind to part it by; its
    // characters go to either side of the rule as the ink does.
    struct Case {
        const char *first, *second;
    };
    const Case cases[] = {{"B06", "l"}, {"B23", "1"}, {"B14", "J"}, {"B231", "I"}, {"7", "42"}, {"SK-1", "IJ"}};
    for (int scale : {1, 2})
        for (const Case &c : cases) {
            const int s = scale, left = 10 * s, top = 10 * s, width = 60 * s, height = 20 * s, rows = 5, columns = 4;
            QImage image(left * 2 + width * columns, top * 2 + height * rows, QImage::Format_RGB32);
            image.fill(Qt::white);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(13 * s);
            OcrLines lines;
            {
                QPainter p(&image);
                p.setPen(QColor(0xc0, 0xc0, 0xc0));
                for (int k = 0; k <= columns; ++k)
                    p.drawLine(left + width * k, top, left + width * k, top + height * rows);
                for (int r = 0; r <= rows; ++r)
                    p.drawLine(left, top + height * r, left + width * columns, top + height * r);
                p.setPen(Qt::black);
                p.setFont(font);
                for (int r = 0; r < rows; ++r)
                    for (int k = 0; k < columns; ++k) {
                        const QRect cell(left + width * k + 3 * s, top + height * r, width - 6 * s, height);
                        const QString text = r == 2 && k == 1   ? QString::fromLatin1(c.first)
                                             : r == 2 && k == 2 ? QString::fromLatin1(c.second)
                                                                : QStringLiteral("v%1%2").arg(r).arg(k);
                        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, text);
                        const QRectF ink = p.boundingRect(cell, Qt::AlignLeft | Qt::AlignVCenter, text);
                        if (r == 2 && k == 2) {
                            // Read with the cell before it, the box across both.
                            OcrLine &merged = lines.back();
                            merged.text += text;
                            merged.rect.setRight(ink.right() + 4 * s);
                            continue;
                        }
                        lines.push_back(line(text, ink.left() - 4 * s, top + height * r + 2 * s, ink.width() + 8 * s,
                                             height - 4 * s));
                    }
            }
            const auto rules = OcrTableLayout::rules(image);
            const OcrLines split = OcrTableLayout::splitAtRules(rules, lines);
            const std::string name = std::string(c.first) + c.second + " at scale " + std::to_string(scale);
            const auto table = OcrTableLayout::verify(rules, split);
            ASSERT_TRUE(table.has_value()) << name;
            ASSERT_EQ(table->rows.size(), size_t(rows)) << name;
            EXPECT_EQ(table->rows[2].value(1), QString::fromLatin1(c.first)) << name;
            EXPECT_EQ(table->rows[2].value(2), QString::fromLatin1(c.second)) << name;
        }
}

TEST(TableRules, ASheetsGridWithoutTheBarsAroundIt) {
    // A spreadsheet window's rules as the whole image gives them: tool bars
    // and a formula bar over the grid, its column letters, numbered rows of
    // 17 pixels (scaled), then what the window's foot holds. The table is
    // the letters and the whole rows, each with its number; every column
    // holding data, and none that only has its letter.
    struct Case {
        const char *name;
        double scale;
        bool toolBars;      // rows of icons read across the columns over the grid
        bool formulaBar;    // a name box and a formula that fit in cells, over the letters
        int blankLettered;  // columns right of the data with only their letters
        bool cutRow;        // the last row cut by a scroll bar, the sheet's tabs under it
        bool statusBar;     // a line across the columns at the foot
        bool numberedBlank; // a numbered row without values after the data
        bool crossedInside; // a line across a rule in the middle of the data
        int rows;           // the whole rows expected, 0 for no table
    };
    const Case cases[] = {
        {"a grid alone", 1, false, false, 0, false, false, false, false, 6},
        {"under tool bars", 1, true, false, 0, false, false, false, false, 6},
        {"under tool bars at scale 2", 2, true, false, 0, false, false, false, false, 6},
        {"under a formula bar", 1, false, true, 0, false, false, false, false, 6},
        {"with columns only lettered", 1, true, false, 3, false, false, false, false, 6},
        {"a cut row and the tabs under it", 1, true, false, 2, true, true, false, false, 6},
        {"a cut row at scale 2", 2, true, true, 2, true, true, false, false, 6},
        {"a numbered row without values", 1, false, false, 0, false, false, true, false, 6},
        {"over a status bar", 1, true, false, 0, false, true, false, false, 6},
        {"a line across a rule inside", 1, true, false, 0, false, false, false, true, 6},
    };
    const QStringList data{"Bolts", "SK-1126", "617", "2.2"};
    for (const Case &c : cases) {
        const double s = c.scale, rowHeight = 17 * s, glyphs = 10 * s;
        // The row numbers' column (left of the first rule), then each lettered column.
        std::vector<double> xs{28 * s};
        for (int k = 0; k < int(data.size()) + c.blankLettered; ++k) xs.push_back(xs.back() + 62 * s);
        std::vector<double> ys;
        OcrLines lines;
        const auto cellLine = [&](const QString &text, double left, double top) {
            // The program's box reaches a little beyond its glyphs.
            return line(text, left + 2 * s, top + 2 * s, std::min(48 * s, 7 * s * double(text.size())), glyphs + 3 * s);
        };
        double y = 0;
        if (c.toolBars) {
            for (int bar = 0; bar < 2; ++bar) {
                ys.push_back(y);
                lines.push_back(
                    line(QStringLiteral("File Edit View Insert Format"), 4 * s, y + 6 * s, 230 * s, 14 * s));
                y += 30 * s;
            }
        }
        if (c.formulaBar) {
            ys.push_back(y);
            lines.push_back(cellLine(QStringLiteral("D7"), xs[0], y + 4 * s));
            lines.push_back(cellLine(QStringLiteral("24.8"), xs[2], y + 4 * s));
            y += 24 * s;
        }
        // The letters.
        ys.push_back(y);
        for (int k = 0; k + 1 < int(xs.size()); ++k)
            lines.push_back(cellLine(QString(QChar(u'A' + k)), xs[size_t(k)] + 20 * s, y));
        y += rowHeight;
        for (int row = 0; row < 6; ++row) {
            ys.push_back(y);
            lines.push_back(cellLine(QString::number(19 + row), 4 * s, y));
            for (int k = 0; k < int(data.size()); ++k) {
                if (c.crossedInside && row == 3 && k == 1) {
                    lines.push_back(
                        line(QStringLiteral("SK-1126 617 merged"), xs[1] + 2 * s, y + 2 * s, 100 * s, 13 * s));
                    continue;
                }
                if (c.crossedInside && row == 3 && k == 2) continue;
                lines.push_back(cellLine(data[k], xs[size_t(k)], y));
            }
            y += rowHeight;
        }
        if (c.numberedBlank) {
            ys.push_back(y);
            lines.push_back(cellLine(QStringLiteral("25"), 4 * s, y));
            y += rowHeight;
        }
        if (c.cutRow) {
            // The cut row's top, which the program does not read; the scroll
            // bar's arrows; the tabs, which fit in cells.
            ys.push_back(y);
            y += 8 * s + 1;
            ys.push_back(y);
            lines.push_back(line(QStringLiteral("<"), xs.back() - 20 * s, y + 2 * s, 8 * s, 10 * s));
            y += 14 * s;
            ys.push_back(y);
            lines.push_back(cellLine(QStringLiteral("+"), xs[0] + 10 * s, y + 2 * s));
            lines.push_back(cellLine(QStringLiteral("stock"), xs[1] + 4 * s, y + 2 * s));
            y += 22 * s;
        }
        if (c.statusBar) {
            ys.push_back(y);
            lines.push_back(
                line(QStringLiteral("Sheet 1 of 1    Default    English (USA)"), 4 * s, y + 4 * s, 260 * s, 14 * s));
            y += 22 * s;
        }
        ys.push_back(y);
        const std::vector<double> columns = OcrTableLayout::withLeftEdge(xs, lines);
        ASSERT_EQ(columns.front(), 0.0) << c.name << ": the row numbers stand left of the first rule";
        const auto table = OcrTableLayout::infer(lines, columns, ys);
        if (c.rows == 0) {
            EXPECT_FALSE(table.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(table.has_value()) << c.name;
        ASSERT_EQ(table->rows.size(), size_t(c.rows + 1)) << c.name;
        QStringList letters{QString()};
        for (int k = 0; k < int(data.size()); ++k) letters << QString(QChar(u'A' + k));
        EXPECT_EQ(table->rows.front(), letters) << c.name;
        for (int row = 0; row < c.rows; ++row) {
            // The line read across a rule is its first cell's, the cell it runs over empty.
            QStringList expected = QStringList{QString::number(19 + row)} + data;
            if (c.crossedInside && row == 3) {
                expected[2] = QStringLiteral("SK-1126 617 merged");
                expected[3] = QString();
            }
            EXPECT_EQ(table->rows[size_t(row + 1)], expected) << c.name << ", row " << row;
        }
    }
    // Without lines left of the first rule, the image's edge is no rule.
    const std::vector<double> xs{28, 90, 152, 214};
    EXPECT_EQ(OcrTableLayout::withLeftEdge(xs, {line("Bolts", 30, 0, 40, 13), line("617", 92, 0, 20, 13)}), xs);
}

TEST(TableRules, TextRunningOverEmptyCellsIsItsFirstCells) {
    // A grid of a row-number column and four cells 100 wide, rows 20 high:
    // the letters, then seven rows. In row `row` the text of cell `first`
    // runs on over the `over` cells after it (a sheet draws a long text over
    // its empty neighbours; or two cells read as one that nothing parts).
    struct Case {
        const char *name;
        int row, first, over;
        bool numbers = true; // the rows' numbers left of the grid
        bool filled = false; // the last cell it runs over holds its own text
        int rows = 8;        // the table's rows with the letters, 0 for none
        double start = 6;    // where it starts in its cell
    };
    const Case cases[] = {
        {"over the next cell", 3, 0, 1},
        {"over two cells", 2, 1, 2},
        {"into the last cell", 4, 2, 1},
        {"over every cell after the first", 5, 0, 3},
        {"the first row under the letters", 1, 0, 1},
        {"the last row", 7, 1, 1},
        {"starting right at its rule", 3, 1, 1, true, false, 8, 1},
        {"a grid without numbers", 3, 0, 1, false},
        {"a grid without numbers, its first row", 1, 1, 2, false},
        {"a grid without numbers, its last row", 7, 0, 2, false},
        // One line across the grid's foot with nothing beside it reads as a
        // status bar would: no row of the table.
        {"a grid without numbers, one line across its last row", 7, 0, 3, false, false, 7},
        {"over a cell holding text of its own", 3, 0, 1, true, true, 0},
    };
    const std::vector<double> rowBoundaries{0, 20, 40, 60, 80, 100, 120, 140, 160};
    for (const Case &c : cases) {
        std::vector<double> columns{40, 140, 240, 340, 440};
        if (c.numbers) columns.insert(columns.begin(), 0);
        const int offset = c.numbers ? 1 : 0;
        std::vector<QStringList> expected(8);
        OcrLines lines;
        for (int k = 0; k < 4; ++k) lines.push_back(line(QString(QChar(u'A' + k)), 40 + 100 * k + 45, 3, 9, 14));
        if (c.numbers) expected[0] << QString();
        for (int k = 0; k < 4; ++k) expected[0] << QString(QChar(u'A' + k));
        for (int r = 1; r < 8; ++r) {
            if (c.numbers) {
                lines.push_back(line(QString::number(r), 8, 20 * r + 3, 12, 14));
                expected[size_t(r)] << QString::number(r);
            }
            for (int k = 0; k < 4; ++k) {
                const QString text = QStringLiteral("v%1.%2").arg(r).arg(k);
                if (r == c.row && k == c.first) {
                    const QString run = QStringLiteral("a long note on row %1").arg(r);
                    const double left = 40 + 100 * k + c.start;
                    lines.push_back(line(run, left, 20 * r + 3, 100 * (c.over + 1) - c.start - 10, 14));
                    expected[size_t(r)] << run;
                } else if (r == c.row && k > c.first && k <= c.first + c.over) {
                    if (c.filled && k == c.first + c.over)
                        lines.push_back(line(text, 40 + 100 * k + 40, 20 * r + 3, 50, 14));
                    expected[size_t(r)] << QString();
                } else {
                    lines.push_back(line(text, 40 + 100 * k + 6, 20 * r + 3, 50, 14));
                    expected[size_t(r)] << text;
                }
            }
        }
        const auto table = OcrTableLayout::infer(lines, columns, rowBoundaries);
        if (c.rows == 0) {
            EXPECT_FALSE(table.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(table.has_value()) << c.name;
        ASSERT_EQ(table->rows.size(), size_t(c.rows)) << c.name << ": " << table->markdown().toStdString();
        for (int r = 0; r < c.rows; ++r)
            EXPECT_EQ(table->rows[size_t(r)], expected[size_t(r)]) << c.name << ", row " << r;
        if (c.row < c.rows) {
            // Its line is its first cell's, for a correction made to it.
            const auto run =
                std::find_if(lines.begin(), lines.end(), [](const OcrLine &l) { return l.text.startsWith("a long"); });
            ASSERT_NE(run, lines.end());
            EXPECT_EQ(table->cell(run->rect), (OcrTableLayout::Cell{c.row, c.first + offset})) << c.name;
        }
    }
}

TEST(TableRules, ARuleReadAsABracketIsNoPartOfItsCell) {
    const std::vector<double> columns{0, 60, 160, 260}, rows{0, 20, 40, 60, 80};
    struct Case {
        const char *read;
        double left; // of the box, past the cell's rule
        const char *cell;
    };
    const Case cases[] = {
        {"[Fittings", 61, "Fittings"},
        {"|Fittings", 62, "Fittings"},
        {"[a] note", 61, "[a] note"},
        {"[Fittings", 80, "[Fittings"},
        {"[", 61, "["},
        {"[1]", 61, "[1]"},
    };
    for (const Case &c : cases) {
        OcrLines lines{line("Item", 62, 3, 40, 13), line("Code", 162, 3, 40, 13)};
        for (int r = 1; r < 4; ++r) {
            lines.push_back(line(QString::number(r), 4, 20 * r + 3, 10, 13));
            lines.push_back(line(r == 2 ? QString::fromUtf8(c.read) : QStringLiteral("Bolts"), r == 2 ? c.left : 62,
                                 20 * r + 3, 60, 13));
            lines.push_back(line(QStringLiteral("K-%1").arg(r), 162, 20 * r + 3, 40, 13));
        }
        const auto table = OcrTableLayout::infer(lines, columns, rows);
        ASSERT_TRUE(table.has_value()) << c.read;
        EXPECT_EQ(table->rows[2][1], QString::fromUtf8(c.cell)) << c.read;
    }
}

TEST(TableRules, AScannedPagesGrainPartsNoLine) {
    // A page of prose with a scanner's grain over it, faint but in every
    // column: what the rules find in it parts none of its lines.
    QImage page(600, 320, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int level = 236 + int((seed >> 24) % 13) - 6;
            page.setPixel(x, y, qRgb(level, level, level));
        }
    OcrLines lines;
    for (int i = 0; i < 8; ++i)
        lines.push_back(
            line(QStringLiteral("the words of line %1 of the page run on across it").arg(i), 30, 20 + 36 * i, 540, 22));
    const auto rules = OcrTableLayout::rules(page);
    const OcrLines split = OcrTableLayout::splitAtRules(rules, lines);
    ASSERT_EQ(split.size(), lines.size()) << rules.xs.size() << " rules found";
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(split[i].text, lines[i].text);
}
