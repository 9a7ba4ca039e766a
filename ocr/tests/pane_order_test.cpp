#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/tests/table_screenshots.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_document.h"
#include "ocr/text/ocr_panes.h"
#include "ocr/text/ocr_reading_order.h"
#include "tests/support/reading_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QStringList textsOf(const OcrLines &lines) {
    QStringList out;
    for (const auto &l : lines) out << l.text;
    return out;
}

OcrLines reversed(OcrLines lines) {
    std::reverse(lines.begin(), lines.end());
    return lines;
}

// A settings window: a sidebar of items on rows of their own pitch beside a
// pane of labels and values whose rows happen to line up with some of them.
OcrLines settingsWindow() {
    return {line("General", 20, 30, 60, 18),
            line("Notifications", 245, 28, 140, 26),
            line("Notifications", 20, 64, 100, 18),
            line("Choose how and when", 245, 60, 390, 16),
            line("Appearance", 20, 99, 80, 18),
            line("Delivery", 245, 97, 70, 18),
            line("Privacy", 20, 134, 50, 18),
            line("Show banners", 245, 134, 95, 18),
            line("On", 845, 134, 22, 18),
            line("Accounts", 20, 169, 64, 18),
            line("Appear in the corner", 245, 155, 265, 14)};
}

QString withoutSpaces(QString text) {
    return text.remove(QLatin1Char(' '));
}

// Where each expected piece first appears in the text, after the previous one
// (word spaces aside: the program sometimes drops one in a heading).
void expectInOrder(const QString &read, const QStringList &pieces, const char *name) {
    const QString text = withoutSpaces(read);
    qsizetype at = 0;
    for (const QString &spaced : pieces) {
        const QString piece = withoutSpaces(spaced);
        const qsizetype found = text.indexOf(piece, at);
        EXPECT_GE(found, 0) << name << ": \"" << piece.toStdString() << "\" missing or out of order in\n"
                            << read.toStdString();
        if (found >= 0) at = found + piece.size();
    }
}

// A text without its blanks, full-width forms as their ASCII letters, as the
// bench compares readings with a window's text.
std::u32string compared(const QString &text) {
    std::u32string out;
    for (char32_t c : text.toUcs4()) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0x3000) continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        out += c;
    }
    return out;
}

using tessaron::testing::editDistance;
using tessaron::testing::orderFreeErrors;

// What the reading's order costs against the window's whole text, every
// character and its case counted, as a share of the text: its errors in
// order beyond those it has in any order.
double orderCost(const QString &read, const QString &truth) {
    const std::u32string a = compared(read), b = compared(truth);
    const double errors = double(editDistance(a, b)) - double(orderFreeErrors(a, b));
    return errors / double(std::max<size_t>(b.size(), 1));
}

} // namespace

TEST(OcrPaneOrder, SeparatorsPartPanes) {
    struct Case {
        const char *name;
        OcrLines lines;
        std::vector<OcrSeparator> separators;
        QStringList expected;
    };
    OcrTableLayout table;
    table.bounds = QRectF(200, 90, 400, 60);
    OcrLine cell = line("Order", 210, 100, 60, 18);
    cell.table = table;
    const Case cases[] = {
        {"without separators a sidebar window reads row by row",
         settingsWindow(),
         {},
         {"General", "Notifications", "Notifications", "Choose how and when", "Appearance", "Delivery", "Privacy",
          "Show banners", "On", "Appear in the corner", "Accounts"}},
        {"a sidebar's border reads the sidebar, then the pane",
         settingsWindow(),
         {{210, 0, 520}},
         {"General", "Notifications", "Appearance", "Privacy", "Accounts", "Notifications", "Choose how and when",
          "Delivery", "Show banners", "On", "Appear in the corner"}},
        {"three panes read left to right, a title bar above them first",
         {line("Mail", 400, 4, 40, 16), line("Inbox", 20, 30, 50, 16), line("Maria Lopez", 180, 30, 100, 16),
          line("Venue contract for June", 500, 30, 220, 20), line("Sent", 20, 56, 40, 16),
          line("Venue contract", 180, 50, 120, 16), line("Hi Sam,", 500, 60, 70, 16), line("Drafts", 20, 82, 50, 16),
          line("Build server", 180, 80, 100, 16), line("the signed contract", 500, 84, 300, 16)},
         {{160, 24, 400}, {470, 24, 400}},
         {"Mail", "Inbox", "Sent", "Drafts", "Maria Lopez", "Venue contract", "Build server", "Venue contract for June",
          "Hi Sam,", "the signed contract"}},
        {"a separator that text crosses parts nothing",
         {line("A wide heading across", 20, 10, 500, 20), line("left one", 20, 40, 80, 16),
          line("right one", 300, 40, 80, 16), line("left two", 20, 70, 80, 16), line("right two", 300, 70, 80, 16)},
         {{200, 0, 100}},
         {"A wide heading across", "left one", "right one", "left two", "right two"}},
        {"cards in two rows, their edges found per row, read card by card",
         {line("Overview", 20, 4, 80, 18), line("Users", 30, 40, 50, 14), line("18,442", 30, 60, 80, 24),
          line("up 6%", 30, 90, 50, 12), line("Revenue", 230, 40, 60, 14), line("$92,310", 230, 60, 90, 24),
          line("up 3%", 230, 90, 50, 12), line("Sign-ups", 30, 150, 60, 14), line("1,206", 30, 170, 70, 24),
          line("search", 30, 200, 50, 12), line("Tickets", 230, 150, 60, 14), line("37", 230, 170, 30, 24),
          line("waiting", 230, 200, 60, 12)},
         {{20, 30, 110}, {200, 30, 110}, {220, 30, 110}, {20, 140, 220}, {200, 140, 220}, {220, 140, 220}},
         {"Overview", "Users", "18,442", "up 6%", "Revenue", "$92,310", "up 3%", "Sign-ups", "1,206", "search",
          "Tickets", "37", "waiting"}},
        {"a code editor's gutter keeps each line number with its line",
         {line("1", 10, 20, 10, 16), line("#include <queue>", 60, 20, 160, 16), line("2", 10, 44, 10, 16),
          line("int id = 0;", 60, 44, 110, 16), line("3", 10, 68, 10, 16), line("return ready;", 60, 68, 130, 16)},
         {{40, 10, 100}},
         {"1", "#include <queue>", "2", "int id = 0;", "3", "return ready;"}},
        {"a gutter whose last number is cut by the view's edge keeps each number with its line",
         {line("1", 10, 20, 10, 16), line("#include <queue>", 60, 20, 160, 16), line("2", 10, 44, 10, 16),
          line("int id = 0;", 60, 44, 110, 16), line("3", 10, 68, 10, 16), line("return ready;", 60, 68, 130, 16),
          line("4.", 10, 92, 12, 8), line("} // namespace", 60, 92, 140, 8)},
         {{40, 10, 100}},
         {"1", "#include <queue>", "2", "int id = 0;", "3", "return ready;", "4.", "} // namespace"}},
        {"a symbol list beside the numbered lines reads first, then each number with its line",
         {line("Classes", 10, 20, 60, 16), line("1", 110, 20, 10, 16), line("#include <queue>", 160, 20, 160, 16),
          line("Structs", 10, 44, 60, 16), line("2", 110, 44, 10, 16), line("int id = 0;", 160, 44, 110, 16),
          line("Job", 10, 68, 30, 16), line("3", 110, 68, 10, 16), line("return ready;", 160, 68, 130, 16)},
         {{90, 10, 100}, {140, 10, 100}},
         {"Classes", "Structs", "Job", "1", "#include <queue>", "2", "int id = 0;", "3", "return ready;"}},
        {"a row whose middle falls on a separator's top reads whole above the panes",
         {line("A", 20, 55, 14, 16), line("B", 80, 56, 14, 15), line("C", 240, 55, 14, 16), line("D", 300, 56, 14, 15),
          line("North", 20, 80, 50, 16), line("Vans", 240, 80, 40, 16), line("South", 20, 110, 50, 16),
          line("Trucks", 240, 110, 50, 16)},
         {{200, 63.2, 300}},
         {"A", "B", "C", "D", "North", "South", "Vans", "Trucks"}},
        {"a separator with one line on a side parts nothing",
         {line("Search", 20, 40, 60, 16), line("right one", 300, 40, 80, 16), line("right two", 300, 70, 80, 16)},
         {{200, 0, 100}},
         {"Search", "right one", "right two"}},
        {"numbers one under another beside a blank line are a gutter's, not a wrapped caption",
         {line("3", 170, 157, 13, 18), line("#include <vector>", 208, 156, 142, 20), line("4", 169, 174, 14, 18),
          line("5", 169, 190, 13, 21), line("// Runs each job", 210, 190, 300, 20)},
         {},
         {"3", "#include <vector>", "4", "5", "// Runs each job"}},
        {"a chart's axis labels beside its legend part at the last bar, the labels above and under the bars with "
         "them",
         {line("Deliveries", 460, 76, 100, 17), line("250", 392, 99, 25, 16), line("200", 392, 131, 25, 16),
          line("150", 392, 163, 25, 15), line("Vans", 647, 160, 35, 18), line("100", 392, 196, 25, 15),
          line("Trucks", 647, 186, 45, 18), line("50", 399, 228, 18, 14), line("0", 408, 263, 7, 9),
          line("Jan Feb Mar", 425, 271, 188, 18)},
         {{424, 176, 266}, {556, 115, 266}, {612, 165, 266}},
         {"Deliveries", "250", "200", "150", "100", "50", "0", "Jan Feb Mar", "Vans", "Trucks"}},
        {"bars of a chart as high as its last one are no row of cells",
         {line("Deliveries", 460, 76, 100, 17), line("250", 392, 99, 25, 16), line("200", 392, 131, 25, 16),
          line("150", 392, 163, 25, 15), line("Vans", 647, 160, 35, 18), line("100", 392, 196, 25, 15),
          line("Trucks", 647, 186, 45, 18), line("50", 399, 228, 18, 14), line("0", 408, 263, 7, 9),
          line("Jan Feb Mar", 425, 271, 188, 18)},
         {{424, 176, 266}, {490, 167, 266}, {501, 167, 266}, {556, 115, 266}, {612, 165, 266}},
         {"Deliveries", "250", "200", "150", "100", "50", "0", "Jan Feb Mar", "Vans", "Trucks"}},
        {"a pane's tab beside the side bar's chooser reads with its pane, the tool bar above both",
         {line("File Edit View", 7, 2, 314, 21), line("tmp home", 348, 35, 120, 18), line("Lists", 3, 68, 34, 18),
          line("Documents", 166, 70, 95, 19), line("Places", 2, 96, 43, 18), line("Desktop", 13, 133, 55, 18),
          line("Drafts", 192, 156, 42, 18), line("notes.txt", 640, 158, 58, 15), line("Network", 13, 187, 58, 17),
          line("Root Instance", 404, 474, 95, 17), line("8 items", 4, 502, 57, 18), line("Free", 646, 502, 60, 17)},
         {{154, 101, 459}},
         {"File Edit View", "tmp home", "Lists", "Places", "Desktop", "Network", "Documents", "Drafts", "notes.txt",
          "Root Instance", "8 items", "Free"}},
        {"a header bar's title centred on the window stays above the panes",
         {line("Run", 25, 18, 30, 20), line("Application Class", 264, 19, 115, 18), line("x", 607, 20, 14, 15),
          line("Assistant", 26, 57, 106, 20), line("Info", 230, 57, 40, 20), line("Benchmark", 26, 80, 106, 20),
          line("Demonstrates", 230, 90, 200, 20)},
         {{212, 52, 415}},
         {"Run", "Application Class", "x", "Assistant", "Benchmark", "Info", "Demonstrates"}},
        {"a gutter's fold marks, alone or read beside a number, keep the numbers a gutter",
         {line("11", 21, 491, 42, 35), line("12", 23, 531, 40, 31), line("日", 69, 534, 25, 26),
          line("class Scheduler {", 111, 532, 272, 32), line("13", 22, 569, 40, 32), line("public:", 141, 570, 115, 33),
          line("14", 21, 605, 42, 35), line("void add(Job job)", 172, 606, 600, 33), line("18 [", 22, 645, 53, 33),
          line("while (ready) {", 172, 646, 500, 33)},
         {{95, 480, 690}},
         {"11", "12", "日", "class Scheduler {", "13", "public:", "14", "void add(Job job)", "18 [",
          "while (ready) {"}},
        {"a tall value beside a setting's title and its description reads after the title",
         {line("Keep old versions", 24, 179, 102, 15), line("7 days", 516, 185, 44, 22),
          line("Older copies of a changed note", 24, 197, 267, 16), line("Upload originals", 24, 236, 140, 15),
          line("Off", 536, 244, 22, 16), line("Full-size files use more space", 24, 256, 247, 13)},
         {},
         {"Keep old versions", "7 days", "Older copies of a changed note", "Upload originals", "Off",
          "Full-size files use more space"}},
        {"a recognised table across a separator stays one",
         {cell, line("Total", 500, 100, 50, 18), line("#10482", 210, 125, 60, 18), line("1,240.00", 500, 125, 70, 18)},
         {{400, 80, 160}},
         {"Order", "Total", "#10482", "1,240.00"}},
    };
    for (const auto &c : cases) {
        OcrLines lines = c.lines;
        lines.front().separators = c.separators;
        EXPECT_EQ(textsOf(ocrReadingOrder(lines)), c.expected) << c.name;
        OcrLines shuffled = reversed(c.lines);
        shuffled.front().separators = c.separators;
        const OcrLines ordered = ocrReadingOrder(shuffled);
        EXPECT_EQ(textsOf(ordered), c.expected) << c.name << " (given reversed)";
        // The separators stay with the lines, on the first.
        EXPECT_EQ(ordered.front().separators, c.separators) << c.name;
    }
}

TEST(OcrPaneOrder, AGuttersFoldMarkReadOnItsNumberKeepsTheGutterWithOrWithoutASpace) {
    // An editor's gutter: numbers, a fold mark read beside one of them with
    // or without a space between (the recogniser's call on a narrow gap),
    // an edge, then the code. Each number reads with its line either way.
    const QStringList marks{"[", "]", "日", "⊟", ">", "|", "▾"};
    for (const double scale : {1.0, 2.0})
        for (const int rows : {4, 7})
            for (const int marked : {1, rows - 1})
                for (const QString &mark : marks)
                    for (const QString &between : {QString(), QStringLiteral(" ")}) {
                        OcrLines lines;
                        QStringList expected;
                        for (int r = 0; r < rows; ++r) {
                            const double y = scale * (40 + 20 * r), h = scale * 16;
                            const QString number = QString::number(11 + r) + (r == marked ? between + mark : QString());
                            lines.push_back(line(number, scale * 10, y, scale * (r == marked ? 26 : 18), h));
                            const QString code = QStringLiteral("call(%1);").arg(r);
                            lines.push_back(line(code, scale * 60, y, scale * 90, h));
                            expected << number << code;
                        }
                        lines.front().separators = {{scale * 48, scale * 30, scale * (50 + 20 * rows)}};
                        EXPECT_EQ(textsOf(ocrReadingOrder(lines)), expected)
                            << "scale " << scale << ", " << rows << " rows, mark '" << mark.toStdString() << "' on row "
                            << marked << (between.isEmpty() ? " glued" : " spaced");
                    }
}

TEST(OcrPaneOrder, NumbersWithTheirOwnSignsBesideAnEdgeAreNoGutter) {
    // A column of amounts ("40%", "3.", "12:") beside an edge is no gutter's
    // line numbers: the glued sign a fold mark may be read as is not one a
    // number is written with.
    for (const QString &sign : {QStringLiteral("%"), QStringLiteral("."), QStringLiteral(":")}) {
        OcrLines lines;
        const QStringList left{"40" + sign, "95" + sign, "20" + sign}, right{"Alpha", "Beta", "Gamma"};
        for (int r = 0; r < 3; ++r) {
            lines.push_back(line(left[r], 10, 40 + 40 * r, 30, 16));
            lines.push_back(line(right[r], 200, 40 + 40 * r, 60, 16));
        }
        lines.front().separators = {{120, 30, 170}};
        EXPECT_EQ(textsOf(ocrReadingOrder(lines)), left + right) << sign.toStdString();
    }
}

TEST(OcrPaneOrder, FindsBordersAndBackgroundsButNotShortEdges) {
    // A window: a grey sidebar with a border, a white pane with a button and
    // a field, a dark card standing on the pane.
    QImage image(900, 500, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 210, 500, QColor(0xf3, 0xf4, 0xf6));
        p.fillRect(210, 0, 1, 500, QColor(0xd9, 0xdc, 0xe1));
        p.fillRect(250, 300, 120, 30, QColor(0xee, 0xee, 0xee));  // a button
        p.fillRect(600, 200, 200, 240, QColor(0x2f, 0x5b, 0xea)); // a card
    }
    OcrLines lines;
    for (int i = 0; i < 8; ++i) lines.push_back(line(QStringLiteral("Item %1").arg(i), 20, 30 + 35 * i, 70, 18));
    for (int i = 0; i < 5; ++i) lines.push_back(line(QStringLiteral("Card %1").arg(i), 620, 220 + 40 * i, 90, 18));
    lines.push_back(line("Heading across the pane", 250, 30, 600, 24));
    const auto separators = findPaneSeparators(image, lines);
    std::vector<double> xs;
    for (const auto &s : separators) xs.push_back(s.x);
    // The sidebar's border (both sides of the rule as one) and the card's two
    // edges; the button is too short. The card's edges are not crossed by
    // the heading, which stands above them.
    EXPECT_EQ(xs, (std::vector<double>{210, 600, 800}));
    ASSERT_FALSE(separators.empty());
    EXPECT_EQ(separators.front().top, 0);
    EXPECT_EQ(separators.front().bottom, 500);
    // A grey image (a scanned page) is read as it is, as its colour form is.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const auto greySeparators = findPaneSeparators(grey, lines);
    EXPECT_FALSE(greySeparators.empty());
    EXPECT_EQ(greySeparators, findPaneSeparators(grey.convertToFormat(QImage::Format_RGB32), lines));
    // A line across an edge keeps it from parting anything.
    lines.push_back(line("A line across the border", 150, 470, 200, 18));
    for (const auto &s : findPaneSeparators(image, lines)) EXPECT_NE(s.x, 210);
    EXPECT_TRUE(findPaneSeparators(QImage(), lines).empty());
    // Two cards one above the other: each edge of each card is a run of its
    // own, from the card's top to its bottom.
    QImage stacked(400, 500, QImage::Format_RGB32);
    stacked.fill(Qt::white);
    {
        QPainter p(&stacked);
        p.fillRect(100, 20, 200, 180, QColor(0x2f, 0x5b, 0xea));
        p.fillRect(100, 260, 200, 220, QColor(0x2f, 0x5b, 0xea));
    }
    OcrLines cards;
    for (int i = 0; i < 4; ++i) cards.push_back(line(QStringLiteral("Card %1").arg(i), 120, 40 + 120 * i, 90, 18));
    std::vector<std::array<double, 3>> runs;
    for (const auto &s : findPaneSeparators(stacked, cards)) runs.push_back({s.x, s.top, s.bottom});
    EXPECT_EQ(runs,
              (std::vector<std::array<double, 3>>{{100, 20, 200}, {100, 260, 480}, {300, 20, 200}, {300, 260, 480}}));
}

TEST(OcrPaneOrder, RowsOfCellsReadAcrossAndCardsOneByOne) {
    // A grid of `columns` cells a row, `rows` rows, each cell `width` wide
    // with its rules (one run at each rule, per row, as the image gives
    // them) or, with a `gap`, a card of its own edges and background between
    // cards. Each cell holds its `lines` (a day's number, its events); a
    // cell listed in `blank` holds none (a month's first days).
    struct Layout {
        const char *name;
        int columns, rows, lines;
        double width, gap;
        std::vector<int> blank;
        bool across; // read row of text by row of text, or cell by cell
    };
    const Layout layouts[] = {
        {"a calendar's weeks of seven days, a number and an event in each", 7, 2, 2, 100, 0, {}, true},
        {"a calendar's weeks, numbers alone", 7, 3, 1, 100, 0, {}, true},
        {"a calendar whose month begins on a Wednesday", 7, 2, 2, 100, 0, {0, 1}, true},
        {"a calendar of a work week", 5, 2, 2, 140, 0, {}, true},
        {"three tiles a row, a title and a caption each", 3, 2, 2, 200, 0, {}, true},
        {"cards side by side, a stack of lines in each", 3, 1, 5, 220, 20, {}, false},
        {"cards side by side, a title and a caption in each", 3, 2, 2, 220, 20, {}, false},
        {"two settings cards side by side", 2, 1, 7, 380, 20, {}, false},
        {"cells of stacks of lines", 4, 1, 4, 150, 0, {}, false},
    };
    for (const Layout &g : layouts) {
        OcrLines lines;
        std::vector<OcrSeparator> separators;
        QStringList across, byCell;
        for (int r = 0; r < g.rows; ++r) {
            const double top = 40 + r * (30.0 * g.lines + 30), bottom = top + 30.0 * g.lines + 20;
            std::vector<QStringList> rowsOfText(size_t(g.lines));
            for (int c = 0; c < g.columns; ++c) {
                const double left = 10 + c * (g.width + g.gap);
                separators.push_back({left, top, bottom});
                if (g.gap > 0 || c == g.columns - 1) separators.push_back({left + g.width, top, bottom});
                if (std::find(g.blank.begin(), g.blank.end(), c) != g.blank.end() && r == 0) continue;
                for (int k = 0; k < g.lines; ++k) {
                    const QString text = QStringLiteral("r%1c%2 line %3").arg(r).arg(c).arg(k);
                    lines.push_back(line(text, left + 8, top + 10 + 30 * k, std::min(90.0, g.width - 16), 18));
                    rowsOfText[size_t(k)] << text;
                    byCell << text;
                }
            }
            for (const QStringList &texts : rowsOfText) across << texts;
        }
        lines.push_back(line("Heading over the grid", 10, 4, 300, 24));
        across.prepend(QStringLiteral("Heading over the grid"));
        byCell.prepend(QStringLiteral("Heading over the grid"));
        OcrLines given = reversed(lines);
        given.front().separators = separators;
        EXPECT_EQ(textsOf(ocrReadingOrder(given)), g.across ? across : byCell) << g.name;
    }
}

TEST(OcrPaneOrder, ADrawnTablesRulesPartNoRowsWherePanesStillPart) {
    // A table drawn with rules (a terminal's box-drawn table): `columns`
    // cells a row, `rows` rows under a header row, each cell's text set one
    // character in from its rule, in a fixed-width face. The rules between columns run from under
    // the header to the foot rule (a rule across ends a run), the outer ones
    // down the whole table; `missing` rules were not found (their glyphs
    // leave gaps). `pane` sets the whole in a window instead: each column a
    // pane of its own edges, background between them, as far apart.
    struct Layout {
        const char *name;
        int columns, rows;
        std::vector<int> missing;
        bool across;
        bool panes = false;
        bool openFoot = false; // the rules go on far below the last row
    };
    const Layout layouts[] = {
        {"two columns", 2, 4, {}, true},
        {"three columns", 3, 5, {}, true},
        {"four columns, one inner rule not found", 4, 6, {1}, true},
        {"five columns, the rules beside the last column not found", 5, 4, {4, 5}, true},
        {"four columns, only the left border and one inner rule found", 4, 6, {1, 2, 4}, true},
        {"two panes side by side, each with its edges, rows level", 2, 4, {}, false, true},
        {"three panes, rows level", 3, 5, {}, false, true},
        {"a pane's edges going on down the window, rows level", 3, 3, {}, false, false, true},
    };
    const double pitch = 20, height = 15, width = 130;
    for (const Layout &g : layouts) {
        OcrLines lines;
        std::vector<OcrSeparator> separators;
        QStringList across, byColumn;
        std::vector<QStringList> columns(size_t(g.columns));
        const double top = 40, headerBottom = top + pitch + 6, foot = top + pitch * (g.rows + 1) + 12;
        for (int r = 0; r <= g.rows; ++r)
            for (int c = 0; c < g.columns; ++c) {
                // Words of a terminal's fixed-width face, 8 pixels a character.
                static const char *const words[] = {"Modified",   "libssl.so.3", "12 KB",   "running", "www-data",
                                                    "2024-05-14", "mmap.c",      "8080",    "build",   "Owner",
                                                    "willow",     "Status",      "fill.il", "beta",    "Port"};
                const QString text = QStringLiteral("%1 %2").arg(QLatin1String(words[(r * 4 + c * 3) % 15])).arg(r);
                const double y = r == 0 ? top + 2 : headerBottom + 4 + (r - 1) * pitch;
                lines.push_back(line(text, 20 + c * width, y, 8.0 * double(text.size()), height));
                across << text;
                columns[size_t(c)] << text;
            }
        for (const QStringList &column : columns) byColumn << column;
        const double end = g.openFoot ? foot + 300 : foot;
        for (int k = 0; k <= g.columns; ++k) {
            if (std::find(g.missing.begin(), g.missing.end(), k) != g.missing.end()) continue;
            const double x = 10 + k * width;
            if (g.panes) {
                if (k < g.columns) separators.push_back({x, top - 6, end});
                if (k > 0) separators.push_back({x - 30, top - 6, end});
            } else {
                const bool outer = k == 0 || k == g.columns;
                separators.push_back({x, outer || g.openFoot ? top - 6 : headerBottom, end});
            }
        }
        lines.push_back(line("$ report --table", 10, 4, 140, height));
        across.prepend(QStringLiteral("$ report --table"));
        byColumn.prepend(QStringLiteral("$ report --table"));
        OcrLines given = reversed(lines);
        given.front().separators = separators;
        EXPECT_EQ(textsOf(ocrReadingOrder(given)).join(QStringLiteral(" / ")).toStdString(),
                  (g.across ? across : byColumn).join(QStringLiteral(" / ")).toStdString())
            << g.name;
    }
}

TEST(OcrPaneOrder, BlocksUnderLabelsOfTheirOwnReadOneByOne) {
    // Blocks side by side, `apart` from each other (lines up to 140 wide),
    // each under a label in capitals (an invoice's sender, addressee and
    // payment), then a table of four rows under a header, a wider gap
    // between them. `labelHeight` against the lines' 20, `pitch` from line to
    // line (24: the text's leading; more: a table's padded rows); `lines`
    // lines in each block; `cell` makes every block's second line a cell's
    // value (a bare number, set at the label's left or right-aligned under
    // it), every line a code in capitals, or the lines of each block two
    // values taken in turn. Blocks read one by one, label first, where they
    // are such blocks; otherwise row by row.
    struct Layout {
        const char *name;
        int blocks;
        std::vector<int> lines;
        double labelHeight;
        const char *label; // %1 is the block's number
        enum { words, number, rightAligned, capitals, repeated } cell;
        bool byBlock;
        double pitch = 24, apart = 260;
    };
    const Layout layouts[] = {
        {"an invoice's three blocks under smaller labels", 3, {3, 3, 3}, 16, "BLOCK %1", Layout::words, true},
        {"two blocks of two lines", 2, {2, 2}, 15, "FROM %1", Layout::words, true},
        {"blocks of as many lines as their text has", 3, {2, 4, 3}, 16, "PART %1", Layout::words, true},
        {"four blocks of five lines", 4, {5, 5, 5, 5}, 16, "FIELD %1", Layout::words, true},
        // A table's rows stand apart by their cells' padding, its columns a
        // cell's padding from each other, and its values repeat down a column.
        {"a table's header as high as its padded rows", 3, {3, 3, 3}, 20, "COLUMN %1", Layout::words, false, 34},
        {"a smaller header over padded rows", 3, {3, 3, 3}, 15, "NAME %1", Layout::words, false, 33},
        {"rows padded by a third of their height", 4, {4, 4, 4, 4}, 16, "STATUS %1", Layout::words, false, 30},
        {"columns a cell's padding apart", 4, {3, 3, 3, 3}, 16, "TITLE %1", Layout::words, false, 24, 170},
        {"a header as high, columns close", 4, {4, 4, 4, 4}, 20, "CITY %1", Layout::words, false, 24, 165},
        {"columns that repeat their values", 3, {4, 4, 4}, 16, "ROLE %1", Layout::repeated, false},
        {"repeated values under a header as high", 3, {3, 3, 3}, 20, "STATE %1", Layout::repeated, false},
        {"a header in small letters", 3, {3, 3, 3}, 16, "Column %1", Layout::words, false},
        {"a table with a column of numbers", 3, {3, 3, 3}, 16, "ITEM %1", Layout::number, false},
        {"numbers set right under their header", 3, {3, 3, 3}, 16, "AMOUNT DUE %1", Layout::rightAligned, false},
        {"a header over codes in capitals", 3, {3, 3, 3}, 16, "CODE %1", Layout::capitals, false},
        // Labels as high as the lines under them: blocks where those end at
        // different rows (a table's rows fill each column, as above).
        {"labels as high over blocks of their own lengths", 3, {2, 4, 3}, 20, "PART %1", Layout::words, true},
        {"labels as high over two blocks", 2, {3, 2}, 20, "FROM %1", Layout::words, true},
        {"labels as high over four blocks", 4, {3, 4, 2, 4}, 19, "FIELD %1", Layout::words, true},
        // As many lines in each block, at the text's leading, a wide gutter
        // between them: blocks, whether the labels are smaller, as high or
        // a little higher (bold capitals' boxes).
        {"labels as high over blocks of as many lines", 3, {3, 3, 3}, 20, "BILL TO %1", Layout::words, true},
        {"labels as high over two blocks of two lines", 2, {2, 2}, 20, "SHIP TO %1", Layout::words, true},
        {"labels a little higher over blocks of four", 3, {4, 4, 4}, 22, "DETAILS %1", Layout::words, true},
        {"labels as high over blocks at a looser leading", 3, {3, 3, 3}, 20, "FROM %1", Layout::words, true, 28},
        {"labels as high over blocks closer together", 2, {3, 3}, 20, "PAYMENT %1", Layout::words, true, 24, 180},
        // Larger than that they are headings, and the rows read across.
        {"headings larger than their lines", 3, {3, 3, 3}, 26, "PART %1", Layout::words, false},
    };
    // With and without an invoice's number and dates stacked right of a
    // tall title (a gutter down to the blocks beside them): read after the
    // title, top first, then the blocks.
    for (const bool beside : {false, true})
        for (const Layout &g : layouts) {
            OcrLines lines{line("Heading over the page", 10, 0, 300, beside ? 44 : 26)};
            QStringList byBlock{QStringLiteral("Heading over the page")}, across = byBlock;
            if (beside) {
                const QStringList meta{"Invoice no. 2024-117", "Issued 14 May 2024", "Due 13 June 2024"};
                lines.push_back(line(meta[0], 901, 2, 140, 14));
                lines.push_back(line(meta[1], 900, 18, 126, 14));
                lines.push_back(line(meta[2], 906, 34, 114, 14));
                byBlock << meta;
                across << meta;
            }
            const int most = *std::max_element(g.lines.begin(), g.lines.end());
            std::vector<QStringList> rowTexts(size_t(most) + 1);
            for (int b = 0; b < g.blocks; ++b) {
                const double x = 10 + g.apart * b;
                const QString label = QString::fromLatin1(g.label).arg(b + 1);
                lines.push_back(line(label, x, 50 + (20 - g.labelHeight) / 2, 8.0 * label.size(), g.labelHeight));
                byBlock << label;
                rowTexts[0] << label;
                for (int k = 0; k < g.lines[size_t(b)]; ++k) {
                    QString text = QStringLiteral("line %1 of block %2").arg(k + 1).arg(b + 1);
                    // Lines as long as their words, not centred on each other.
                    double left = x, width = 140 - 30.0 * ((k + b) % 3);
                    if (k == 1 && g.cell == Layout::number) text = QString::number(100 + b);
                    if (k == 1 && g.cell == Layout::rightAligned)
                        text = QStringLiteral("%1.00").arg(100 + b), left = x + 8.0 * label.size() - 50, width = 50;
                    if (g.cell == Layout::capitals) text = QStringLiteral("SKU-%1%2").arg(b + 1).arg(k + 1);
                    if (g.cell == Layout::repeated)
                        text = QStringLiteral("%1 of column %2")
                                   .arg(k % 2 ? QStringLiteral("Invited") : QStringLiteral("Active"))
                                   .arg(b + 1);
                    lines.push_back(line(text, left, 52 + g.pitch * (k + 1), width, 20));
                    byBlock << text;
                    rowTexts[size_t(k) + 1] << text;
                }
            }
            for (int k = 0; k <= most; ++k) across << rowTexts[size_t(k)];
            // The table under them, a wider gap above it.
            const double tableTop = 52 + g.pitch * (most + 1) + 40;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c) {
                    const QString text =
                        r == 0 ? QStringLiteral("Head %1").arg(c) : QStringLiteral("cell %1.%2").arg(r).arg(c);
                    lines.push_back(line(text, 10 + 260.0 * c, tableTop + 26.0 * r, 80, 20));
                    byBlock << text;
                    across << text;
                }
            EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))).join(QStringLiteral(" / ")).toStdString(),
                      (g.byBlock ? byBlock : across).join(QStringLiteral(" / ")).toStdString())
                << g.name << (beside ? ", a number beside the heading" : "");
        }
}

TEST(OcrPaneOrder, InitialsBesideABubbleReadWithIt) {
    // A chat of four messages, 30 apart: each a bubble of `lines` lines of
    // text (17 high, 20 apart), with the sender's name over them (smaller)
    // and a time under them set right, or not; a portrait's initials beside
    // each, level with the bubble's first line, its middle or its last (the
    // time where there is one). Incoming bubbles start at 70 with "MS" at 20
    // left of them; outgoing ones end by 420, their lines as long as their
    // words, with "JK" at 440 right of the bubble. The initials read before
    // an incoming bubble and after an outgoing one, never between its lines.
    enum class Level { top, middle, foot };
    struct Chat {
        const char *name;
        std::vector<int> lines;
        bool named, timed;
    };
    const Chat chats[] = {
        {"bubbles of two and three lines", {2, 3, 2, 3}, false, false},
        {"bubbles of one to four lines", {1, 4, 2, 3}, false, false},
        {"with the sender's name", {2, 3, 3, 2}, true, false},
        {"with a time under each", {3, 2, 2, 4}, false, true},
        {"with names and times", {2, 2, 3, 3}, true, true},
    };
    for (const Chat &c : chats)
        for (const Level level : {Level::top, Level::middle, Level::foot})
            for (const bool outgoing : {false, true}) {
                OcrLines lines{line("Marta Silva", 20, 4, 90, 18)};
                QStringList expected{QStringLiteral("Marta Silva")};
                double y = 40;
                for (size_t m = 0; m < c.lines.size(); ++m) {
                    // Incoming and outgoing in turn, the first as the case says.
                    const bool out = (m % 2 == 1) != outgoing;
                    QStringList bubble;
                    OcrLines bubbleLines;
                    std::vector<double> rows; // the centres of the bubble's rows
                    const double right = 420;
                    const bool named = c.named && !out;
                    if (named) {
                        bubbleLines.push_back(line("Marta Silva", out ? right - 80 : 70, y, 80, 14));
                        rows.push_back(y + 7);
                        y += 17;
                    }
                    for (int k = 0; k < c.lines[m]; ++k) {
                        const QString text =
                            QStringLiteral("message %1 line %2 of %3").arg(m + 1).arg(k + 1).arg(c.lines[m]);
                        const double width = 260 - 40.0 * ((k + int(m)) % 3) - (k + 1 == c.lines[m] ? 70 : 0);
                        // An outgoing bubble's lines start at its left edge,
                        // as wide as its longest line.
                        bubbleLines.push_back(line(text, out ? right - 260 : 70, y, width, 17));
                        rows.push_back(y + 8.5);
                        y += 20;
                    }
                    if (c.timed) {
                        bubbleLines.push_back(
                            line(QStringLiteral("1%1:4%2").arg(m).arg(m), (out ? right : 70 + 260) - 36, y, 36, 13));
                        rows.push_back(y + 6.5);
                        y += 16;
                    }
                    const double middle = (rows.front() + rows.back()) / 2;
                    const double centre = level == Level::top    ? rows.front()
                                          : level == Level::foot ? rows.back()
                                                                 : middle;
                    const OcrLine initials = line(out ? "JK" : "MS", out ? 440 : 20, centre - 7.5, 22, 15);
                    for (const OcrLine &l : bubbleLines) bubble << l.text;
                    if (out)
                        bubble << initials.text;
                    else
                        bubble.prepend(initials.text);
                    expected << bubble;
                    lines.insert(lines.end(), bubbleLines.begin(), bubbleLines.end());
                    lines.push_back(initials);
                    y += 30;
                }
                const char *levels[] = {"top", "middle", "foot"};
                EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))).join(QStringLiteral(" / ")).toStdString(),
                          expected.join(QStringLiteral(" / ")).toStdString())
                    << c.name << ", initials at the " << levels[int(level)]
                    << (outgoing ? ", outgoing first" : ", incoming first");
            }
    // Short capitals level with other lines are no portrait's: a sheet's
    // column letters over its cells, a setting's value far right of its
    // title over a description, read row by row.
    OcrLines sheet{line("A", 60, 0, 12, 16), line("B", 160, 0, 12, 16), line("C", 260, 0, 12, 16)};
    QStringList rowByRow{"A", "B", "C"};
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 3; ++col) {
            const QString text = QStringLiteral("cell %1%2").arg(QChar('A' + col)).arg(r + 1);
            sheet.push_back(line(text, 60 + 100.0 * col, 19 + 19.0 * r, 70, 16));
            rowByRow << text;
        }
    EXPECT_EQ(textsOf(ocrReadingOrder(reversed(sheet))), rowByRow);
    const OcrLines setting{line("Sync over mobile data", 20, 10, 170, 17),
                           line("Pictures wait for a network you choose", 20, 30, 290, 15),
                           line("ON", 640, 11, 24, 15)};
    EXPECT_EQ(textsOf(ocrReadingOrder(reversed(setting))),
              (QStringList{"Sync over mobile data", "ON", "Pictures wait for a network you choose"}));
}

TEST(OcrPaneOrder, ColumnsThatTakeTurnsDownTheBlockReadAsTheyCome) {
    // A chat's bubbles of long lines (17 high, 20 apart, 30 between
    // bubbles), incoming at 70 and outgoing at 420 as `sides` says from the
    // top ("l" or "r" a bubble), under a title at the top left: a gutter
    // runs from the title to the foot between them, but each side's lines
    // stand where the other has none, so the bubbles read as they come.
    struct Chat {
        const char *name, *sides;
        int lines; // in each bubble
    };
    const Chat chats[] = {
        {"outgoing bubbles, then one incoming at the foot", "rrrrl", 1},
        {"incoming, then outgoing bubbles", "llrrr", 2},
        {"bubbles taking turns", "lrlrlr", 2},
        {"one outgoing between incoming ones", "llrll", 3},
        {"two-line bubbles, outgoing first", "rrlrrl", 2},
    };
    for (const Chat &c : chats) {
        OcrLines lines{line("Marta Silva", 20, 4, 90, 18)};
        QStringList expected{QStringLiteral("Marta Silva")};
        double y = 40;
        for (int b = 0; c.sides[b]; ++b) {
            for (int k = 0; k < c.lines; ++k) {
                const QString text = QStringLiteral("bubble %1 says this on its line %2").arg(b + 1).arg(k + 1);
                lines.push_back(line(text, c.sides[b] == 'l' ? 70 : 420, y, 300 - 20.0 * ((b + k) % 3), 17));
                expected << text;
                y += 20;
            }
            y += 30;
        }
        EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))).join(QStringLiteral(" / ")).toStdString(),
                  expected.join(QStringLiteral(" / ")).toStdString())
            << c.name;
    }
    // Columns that do run beside each other still read one after the
    // other: an article's two columns, of as many lines or one shorter, and
    // a side bar's items beside a page of prose.
    struct Columns {
        const char *name;
        int left, right;
        double leftWidth, leftPitch;
    };
    const Columns columns[] = {
        {"two columns of six lines", 6, 6, 300, 20},
        {"a long column beside a short one", 9, 3, 300, 20},
        {"a short column beside a long one", 3, 9, 300, 20},
        {"a side bar beside prose", 5, 9, 60, 30},
    };
    for (const Columns &c : columns) {
        OcrLines lines;
        QStringList expected;
        for (int k = 0; k < c.left; ++k) {
            const QString text = QStringLiteral("left %1").arg(k + 1) + (c.leftWidth > 100 ? " goes on as prose" : "");
            lines.push_back(line(text, 20, 40 + c.leftPitch * k, c.leftWidth - 10.0 * (k % 2), 17));
            expected << text;
        }
        const double x = 20 + c.leftWidth + 50;
        for (int k = 0; k < c.right; ++k) {
            const QString text = QStringLiteral("right %1 goes on as prose").arg(k + 1);
            lines.push_back(line(text, x, 40 + 20.0 * k, 300 - 10.0 * (k % 2), 17));
            expected << text;
        }
        EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))).join(QStringLiteral(" / ")).toStdString(),
                  expected.join(QStringLiteral(" / ")).toStdString())
            << c.name;
    }
}

// Wide tables whose cells are sentences, as long as prose: row by row
// where their rows stand apart by the cells' padding, each cell on one
// line or wrapped onto a second, under a title and a header or not;
// columns of prose at their leading still read one after the other.
TEST(OcrPaneOrder, TablesOfSentencesReadRowByRow) {
    const double extent = 20, padding = 12;
    for (int columns : {2, 3, 4})
        for (int rows : {3, 5, 8})
            for (bool wrapped : {false, true})
                for (bool header : {false, true}) {
                    const double pitch = 1200.0 / columns, width = pitch - 60;
                    OcrLines lines;
                    QStringList expected;
                    double y = 0;
                    if (header) {
                        lines.push_back(line("Release notes", 20, y, 130, 24));
                        y += 40;
                        for (int c = 0; c < columns; ++c)
                            lines.push_back(
                                line(QStringLiteral("Column %1").arg(c + 1), 20 + c * pitch, y, 80, extent));
                        y += extent + padding;
                    }
                    for (int r = 0; r < rows; ++r) {
                        for (int c = 0; c < columns; ++c)
                            lines.push_back(
                                line(QStringLiteral("Row %1 has a whole sentence in cell %2").arg(r + 1).arg(c + 1),
                                     20 + c * pitch, y, width - 10.0 * ((r + c) % 3), extent));
                        if (wrapped) {
                            y += 15;
                            for (int c = 0; c < columns; ++c)
                                if ((r + c) % 2 == 0)
                                    lines.push_back(
                                        line(QStringLiteral("and row %1 goes on in cell %2").arg(r + 1).arg(c + 1),
                                             20 + c * pitch, y, width / 2, extent));
                        }
                        y += extent + padding;
                    }
                    for (const OcrLine &l : lines) expected << l.text;
                    EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))), expected)
                        << columns << " columns, " << rows << " rows" << (wrapped ? ", wrapped" : "")
                        << (header ? ", under a header" : "");
                }
    for (int columns : {2, 3}) {
        const double pitch = 1200.0 / columns;
        OcrLines lines;
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k < 6; ++k)
                lines.push_back(line(QStringLiteral("Column %1 goes on as prose on its line %2").arg(c + 1).arg(k + 1),
                                     20 + c * pitch, 22.0 * k, pitch - 60 - 10.0 * (k % 2), extent));
        EXPECT_EQ(textsOf(ocrReadingOrder(reversed(lines))), textsOf(lines)) << columns << " columns of prose";
    }
}

TEST(OcrPaneOrder, ACellCursorPartsNoSheet) {
    // A sheet of column letters over rows of a row number and seven cells
    // (95 pixels each, rows 25 apart), its cell cursor's edges on either side
    // of the cell at `column` in `row`, one row high or two (the outline
    // reaching into the row under it), as the image gives them: the sheet
    // reads row by row whatever cell the cursor is on, rows above and below
    // it.
    const int columns = 7, rows = 8;
    auto cellX = [](int c) { return 44.0 + 95 * c; };
    auto rowY = [](int r) { return 30.0 + 25 * r; };
    OcrLines sheet;
    QStringList expected;
    for (int r = 0; r < rows; ++r) {
        QStringList texts;
        if (r > 0) texts << QString::number(r);
        for (int c = 0; c < columns; ++c)
            texts << (r == 0 ? QString(QChar('A' + c)) : QStringLiteral("v%1.%2").arg(r).arg(c));
        if (r > 0) sheet.push_back(line(texts.front(), 12, rowY(r) + 4, 12, 16));
        for (int c = 0; c < columns; ++c)
            sheet.push_back(line(texts[r > 0 ? c + 1 : c], cellX(c) + 8, rowY(r) + 4, 40, 16));
        expected << texts;
    }
    for (int row = 2; row <= rows - 3; ++row)
        for (int column = 0; column < columns; ++column)
            for (int high : {1, 2}) {
                OcrLines given = reversed(sheet);
                const double top = rowY(row), bottom = rowY(row) + 25.0 * high + 2;
                given.front().separators = {{cellX(column), top, bottom}, {cellX(column + 1), top, bottom}};
                EXPECT_EQ(textsOf(ocrReadingOrder(given)), expected)
                    << "cursor on row " << row << ", column " << column << ", " << high << " rows high";
            }
}

TEST(OcrPaneOrder, FaintEdgesPartOnlyWhereTheyRunDownHalfTheWindow) {
    // A tinted area beside white, its edge from `top` to `bottom` of a
    // window 400 high, and whether that edge parts panes. A side bar's tint
    // is often fainter than any border (#f6f8fc, a sum of 19 over the three
    // colours); bars of a chart and shading just as faint are shorter.
    struct Case {
        const char *name;
        QColor tint;
        int top, bottom;
        bool found;
    };
    const Case cases[] = {
        {"a faint side bar the window's height", QColor(0xf6, 0xf8, 0xfc), 0, 400, true},
        {"a faint side bar under a header bar", QColor(0xf6, 0xf8, 0xfc), 60, 400, true},
        {"a faint side bar over half the window", QColor(0xf7, 0xf9, 0xfb), 150, 400, true},
        {"a faint box a third of the window high", QColor(0xf6, 0xf8, 0xfc), 100, 230, false},
        {"a faint bar of a chart", QColor(0xf7, 0xf8, 0xfc), 250, 380, false},
        {"a tint fainter still", QColor(0xfb, 0xfc, 0xfd), 0, 400, false},
        {"a clear tint a third of the window high", QColor(0xe4, 0xe7, 0xeb), 100, 230, true},
    };
    for (const Case &c : cases) {
        QImage image(700, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(0, c.top, 190, c.bottom - c.top, c.tint);
        OcrLines lines;
        for (int i = 0; i < 6; ++i) lines.push_back(line(QStringLiteral("Folder %1").arg(i), 20, 20 + 60 * i, 80, 18));
        for (int i = 0; i < 6; ++i)
            lines.push_back(line(QStringLiteral("Message %1").arg(i), 230, 30 + 60 * i, 300, 18));
        const auto separators = findPaneSeparators(image, lines);
        const bool found = std::any_of(separators.begin(), separators.end(),
                                       [](const OcrSeparator &s) { return std::abs(s.x - 190) <= 1; });
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST(OcrPaneOrder, BoardColumnsAreWholeWhereAGridsRowsAreNot) {
    // Cards of two columns, each card's text in it; `heights` per column.
    auto cardsImage = [](const std::vector<std::vector<int>> &heights, OcrLines &lines) {
        QImage image(560, 420, QImage::Format_RGB32);
        image.fill(QColor(0xee, 0xf0, 0xf3));
        QPainter p(&image);
        for (size_t c = 0; c < heights.size(); ++c) {
            const int x = 20 + int(c) * 260;
            int y = 30;
            for (int h : heights[c]) {
                p.fillRect(x, y, 220, h, Qt::white);
                p.setPen(QColor(0xd6, 0xd9, 0xde));
                p.drawRect(x, y, 220, h);
                for (int t = 0; t + 24 <= h; t += 22)
                    lines.push_back(line(QStringLiteral("card %1 %2").arg(c).arg(y + t), x + 10, y + t + 6, 120, 14));
                y += h + 12;
            }
        }
        return image;
    };
    struct Case {
        const char *name;
        std::vector<std::vector<int>> heights;
        // The edges at x 20 as runs, top and bottom.
        std::vector<std::array<double, 2>> left;
    };
    const Case cases[] = {
        {"a board's columns of cards of their own heights: one edge a column",
         {{80, 60, 90}, {110, 70}},
         {{30, 30 + 80 + 12 + 60 + 12 + 90 + 1}}},
        {"a grid of cards, its rows at one height: one edge a card", {{80, 80}, {80, 80}}, {{30, 111}, {122, 203}}},
    };
    for (const auto &c : cases) {
        OcrLines lines;
        const QImage image = cardsImage(c.heights, lines);
        std::vector<std::array<double, 2>> left;
        for (const auto &s : findPaneSeparators(image, lines))
            if (s.x == 20) left.push_back({s.top, s.bottom});
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// Screenshots of windows (rendered by Chromium or of real programs, in the
// benchmark's set) read by the real OCR program through the neural engine as
// the application builds it: panes one after another, rows within a pane, a
// table row by row.
TEST(OcrPaneOrder, WindowScreenshotsComeBackInTheirBlocks) {
    // Real windows read by the program, their text as the result shows it:
    // each block (a board's card, a chat's bubble, a double-spaced
    // paragraph) one paragraph of the text, from its first piece to its
    // last, and the next block a paragraph of its own.
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/ocr/bench/data/windows/");
    using Block = std::pair<const char *, const char *>; // its first piece and its last
    const std::vector<Block> board{{"To do", "3"},
                                   {"Draft the launch email", "Ana"},
                                   {"Fix the export crash", "Omar"},
                                   {"Order new badges", "Lena"},
                                   {"In progress", "2"},
                                   {"Pricing page copy", "Ana"},
                                   {"Move builds to arm64", "Jonas"},
                                   {"Done", "2"},
                                   {"Renew the domain", "Lena"},
                                   {"Sign-in with passkeys", "Omar"}};
    const std::vector<Block> bubbles{
        {"Are we still on", "morning?"},   {"Yes, ten o'clock", "printed plans."}, {"Perfect.", "figures?"},
        {"Sure, I have them", "already."}, {"Running ten minutes late", "sorry!"}, {"No problem", "coffee."}};
    const std::vector<Block> paragraphs{{"The River Town", "The River Town"},
                                        {"The town grew up", "the water brought them."},
                                        {"In the spring", "villages inland."},
                                        {"When the railway arrived", "visitors instead."}};
    const std::pair<const char *, const std::vector<Block> *> windows[] = {

        {"kanban-board@1x.png", &board},
        {"kanban-board@2x.png", &board},
        // At scale 1 the bubbles' edges are too short to be found: a
        // bubble's lines go on by their pitch and their letters.
        {"chat-bubbles@1x.png", &bubbles},
        {"chat-bubbles@2x.png", &bubbles},
        {"double-spaced@1x.png", &paragraphs},
        {"double-spaced@2x.png", &paragraphs},
    };
    for (const auto &[file, blocks] : windows) {
        const QImage image(data + QLatin1String(file));
        ASSERT_FALSE(image.isNull()) << file;
        const OcrDocument document(provider->recognize(image));
        const QStringList shown = withoutSpaces(document.text).split(QStringLiteral("\n\n"));
        qsizetype from = 0;
        for (size_t b = 0; b < blocks->size(); ++b) {
            const QString first = withoutSpaces(QString::fromUtf8((*blocks)[b].first)),
                          last = withoutSpaces(QString::fromUtf8((*blocks)[b].second));
            qsizetype at = from;
            while (at < shown.size() && !shown[at].startsWith(first)) ++at;
            ASSERT_LT(at, shown.size()) << file << ": no paragraph begins \"" << first.toStdString() << "\" in\n"
                                        << document.text.toStdString();
            EXPECT_TRUE(shown[at].endsWith(last))
                << file << ": \"" << shown[at].toStdString() << "\" does not end \"" << last.toStdString() << "\"";
            from = at + 1;
        }
    }
    // A list's items each a line of the text of their own, after the
    // paragraph over them, their bullets (a dot, a dash) the list's mark,
    // an item wrapped onto a second line whole.
    const QStringList items{"This release brings faster sync and a few fixes.",
                            "- Sync starts as soon as the laptop wakes up",
                            "- Photos larger than twenty megabytes are sent in parts, so a slow network no longer "
                            "stops the whole upload",
                            "- The search box keeps its text",
                            "- Fixed a crash when a folder was renamed",
                            "- Fixed the date shown for old notes"};
    for (const char *file : {"bullet-list@1x.png", "bullet-list@2x.png"}) {
        const QImage image(data + QLatin1String(file));
        ASSERT_FALSE(image.isNull()) << file;
        const OcrDocument document(provider->recognize(image));
        const QStringList shown = withoutSpaces(document.text).split(u'\n');
        qsizetype at = 0;
        for (const QString &item : items) {
            while (at < shown.size() && shown[at] != withoutSpaces(item)) ++at;
            EXPECT_LT(at, shown.size()) << file << ": no line \"" << item.toStdString() << "\" in order in\n"
                                        << document.text.toStdString();
        }
    }
}

// The program prints its lines in the order a reader takes them; the
// application grows them to their text's extent and orders them again. On
// every window of the benchmark, at scale 1 and 2, that comes back to the
// program's order: one order, whichever of the two gives it.
TEST(OcrPaneOrder, TheApplicationOrdersTheProgramsLinesAsTheProgramDoes) {
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    const QString program = root + QStringLiteral("/x86_64/bin/tessaron-ocr");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    QStringList files;
    for (const char *set : {"windows", "screenshots"}) {
        const QDir folder(QStringLiteral(TESSARON_SOURCE_DIR "/ocr/bench/data/") + QLatin1String(set));
        for (const QFileInfo &f :
             folder.entryInfoList({QStringLiteral("*@1x.png"), QStringLiteral("*@2x.png")}, QDir::Files, QDir::Name))
            files << f.filePath();
    }
    ASSERT_FALSE(files.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each window whole and cut through its lines at every edge (a region
    // dragged over part of it), where the lines' boxes meet the image's edges.
    struct Cut {
        const char *name;
        double left, top, right, bottom; // shares of the width and height cut off
    };
    const Cut cuts[] = {{"whole", 0, 0, 0, 0}, {"cut", 0.13, 0.17, 0.11, 0.07}};
    struct Job {
        std::string name;
        QImage image;
        QString input;
        std::unique_ptr<QProcess> run;
    };
    std::vector<Job> jobs;
    for (const QString &file : files)
        for (const Cut &cut : cuts) {
            const QImage window(file);
            ASSERT_FALSE(window.isNull()) << file.toStdString();
            const QPointF from(cut.left * window.width(), cut.top * window.height()),
                to((1 - cut.right) * window.width(), (1 - cut.bottom) * window.height());
            Job job{file.toStdString() + " (" + cut.name + ")", window.copy(QRectF(from, to).toAlignedRect()),
                    folder.filePath(QString::number(jobs.size()) + QStringLiteral(".png")), nullptr};
            ASSERT_TRUE(job.image.save(job.input)) << job.name;
            jobs.push_back(std::move(job));
        }
    // A few programs at a time: each is a process of its own.
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < jobs.size(); first += kAtOnce) {
        const size_t last = std::min(jobs.size(), first + kAtOnce);
        for (size_t k = first; k < last; ++k) {
            jobs[k].run = std::make_unique<QProcess>();
            jobs[k].run->start(program, {jobs[k].input, root + QStringLiteral("/models")});
        }
        for (size_t k = first; k < last; ++k) {
            Job &job = jobs[k];
            ASSERT_TRUE(job.run->waitForFinished(-1)) << job.name;
            ASSERT_EQ(job.run->exitCode(), 0) << job.name << ": " << job.run->readAllStandardError().toStdString();
            const QRectF whole(job.image.rect());
            const OcrLines read =
                decodeNeuralResponse(QString::fromUtf8(job.run->readAllStandardOutput()), {whole, whole});
            OcrLines extents = textExtents(read, QSizeF(job.image.size()));
            if (extents.empty()) continue;
            extents.front().separators = findPaneSeparators(job.image, extents);
            // Given last line first, so that an order that kept its input would show.
            std::reverse(extents.begin(), extents.end());
            EXPECT_EQ(textsOf(ocrReadingOrder(extents)), textsOf(read)) << job.name;
        }
    }
}

TEST(OcrPaneOrder, WindowScreenshotsReadByTheOcrProgram) {
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/ocr/bench/data/windows/");
    // Initials beside a bubble read with it, before it on the left and after it on the right.
    const QStringList chatAvatars = {"Marta Silva",
                                     "Yes",
                                     "16:22",
                                     "JK",
                                     "Draft review",
                                     "07:46",
                                     "JK",
                                     "Call plans",
                                     "14:38",
                                     "JK",
                                     "MS",
                                     "Marta Silva",
                                     "Tomorrow morning",
                                     "16:30",
                                     "Yes",
                                     "22:48",
                                     "JK",
                                     "MS",
                                     "Marta Silva",
                                     "Ok",
                                     "21:35",
                                     "MS",
                                     "Marta Silva",
                                     "Figures draft",
                                     "call printed meeting!",
                                     "20:46"};
    const QStringList sentenceRows = {"Change",           "Before",           "After",
                                      "Sync starts when", "Sync waited for",  "Changes reach",
                                      "Large photos",     "One slow upload",  "Other files go on",
                                      "Shared lists",     "Changes appeared", "Each change",
                                      "Reminders follow", "Reminders used",   "Travel no longer"};
    const QStringList wrappedRows = {"Sync starts when the laptop wakes",
                                     "Sync waited for the hourly timer to",
                                     "Changes reach the phone within a",
                                     "up",
                                     "run",
                                     "minute",
                                     "Large photos are sent in several",
                                     "One slow upload stopped the",
                                     "Other files go on while a photo",
                                     "parts",
                                     "whole queue",
                                     "uploads",
                                     "Shared lists show who changed an",
                                     "Changes appeared without any",
                                     "Each change carries its author",
                                     "item",
                                     "name"};
    const QStringList invoiceBlocks = {
        "INVOICE",    "Invoice no.",    "Due 13 June",      "DETAILS",         "Bank transfer",  "Account 41 22",
        "Sort code",  "BILL TO",        "Northwind Studio", "Bristol BS1 4RT", "United Kingdom", "SHIP TO",
        "Order 5521", "Shipped 12 May", "Parcel 3 of 3",    "Description",     "Logo design"};
    struct Shot {
        const char *file;
        QStringList pieces;
    };
    const Shot shots[] = {
        {"settings-sidebar@1x.png", {"General",
                                     "Notifications",
                                     "Appearance",
                                     "Privacy",
                                     "Accounts",
                                     "Storage",
                                     "Keyboard",
                                     "About",
                                     "Notifications",
                                     "Choose how",
                                     "Delivery",
                                     "Show banners",
                                     "On",
                                     "Appear in the corner",
                                     "Play a sound",
                                     "Off",
                                     "Badge count",
                                     "Quiet hours",
                                     "From",
                                     "22:00",
                                     "Until",
                                     "07:30"}},
        {"mail-three-pane@1x.png",
         {"Inbox",
          "Starred",
          "Sent",
          "Drafts",
          "Archive",
          "Spam",
          "Trash",
          "Maria Lopez",
          "Venue contract",
          "Build server",
          "Tom Becker",
          "Invoices",
          "Anna Kowalski",
          "Slides",
          "Venue contract for June",
          "Maria Lopez to me",
          "Hi Sam",
          "signed contract",
          "240 guests",
          "cancellation terms",
          "Best regards"}},
        {"admin-table-sidebar@1x.png",
         {"Northwind",       "Dashboard",  "Orders",         "Customers", "Products", "Reports", "Settings",
          "Recent orders",   "Order",      "Customer",       "Date",      "Status",   "Total",   "#10482",
          "Harbor Supplies", "2024-03-02", "Shipped",        "1,240.00",  "#10483",   "Kline",   "Pending",
          "86.50",           "#10489",     "Sunrise Bakery", "Cancelled", "0.00"}},
        // A Qt file manager: its places beside the icons, a caption wrapped
        // under its icon read whole.
        {"pcmanfm-files@1x.png",
         {"Places", "root", "Desktop", "Computer", "Applications", "Network", "Devices", "Bookmarks", "Drafts",
          "Receipts", "archive.tar.gz", "Budget 2025.ods", "notes.txt", "Project plan.odt", "Quarterly", "report.pdf",
          "Team photo.jpg", "8 item(s)"}},
        // A dashboard of two rows of metric cards: each card whole, row by row.
        {"metric-cards@1x.png",
         {"Service overview", "Active users", "18,442", "up 6%", "Revenue", "$92,310", "last month", "Error rate",
          "0.42%", "target", "Sign-ups", "1,206", "search", "Median latency", "184 ms", "Monday", "Open tickets", "37",
          "waiting"}},
        // A code editor (geany) with a symbol list beside it: the list whole,
        // then each line number with its line, though an edge parts the gutter.
        {"geany-code@1x.png",
         {"File",
          "Help",
          "Symbols",
          "Classes",
          "Scheduler",
          "Structs",
          "start",
          "1",
          "#include",
          "2",
          "queue",
          "5",
          "Runs each job",
          "6",
          "struct Job",
          "12",
          "class Scheduler",
          "19",
          "push_back",
          "This is Geany"}},
        // A sheet beside a chart: the sheet row by row, then the chart's
        // title, axis, and its legend after the plot.
        {"sheet-chart@1x.png", {"A1",  "Month", "Vans",   "Trucks",       "Total",  "Jan",  "142",
                                "88",  "230",   "Sum",    "1121",         "706",    "1827", "Deliveries per month",
                                "250", "200",   "150",    "100",          "50",     "0",    "Jan",
                                "Jun", "Vans",  "Trucks", "Sheet 1 of 1", "Sum = 0"}},
        // A code viewer: its line numbers with their lines, the fold marks
        // beside some of them.
        {"code-viewer@2x.png",
         {"File", "Help", "scheduler.cpp", "1", "#include <chrono>", "6", "struct Job {", "11", "12",
          "class Scheduler {", "13", "public:", "18", "while", "22", "return ready;", "Line 1, Column 1", "UTF-8"}},
        // An invoice's header: the sender, the addressee and the payment,
        // each under its label, one after another, then its table.
        {"invoice-header@1x.png",
         {"INVOICE", "Invoice no.", "Due 13 June", "FROM", "Northwind Studio", "Bristol BS1 4RT", "BILL TO",
          "Alder and Lowe", "Leeds LS1 2PQ", "PAYMENT", "Bank transfer", "Reference 2024-117", "Description",
          "Brand workshop", "Print files", "Total due"}},
        {"invoice-header@2x.png",
         {"INVOICE", "FROM", "Northwind Studio", "12 Harbour Street", "Bristol BS1 4RT", "BILL TO", "88 Station Road",
          "PAYMENT", "Account 41 22 9087", "Description", "Logo design", "Total due"}},
        // Blocks under labels as large as their lines, the number and dates
        // stacked beside the title read after it.
        {"invoice-blocks@1x.png",
         {"INVOICE", "Invoice no.", "Issued 14 May", "Due 13 June", "BILL TO", "Order 5521", "Parcel 3 of 3", "DETAILS",
          "Northwind Studio", "Bristol BS1 4RT", "SHIP TO", "Bank transfer", "Account 41 22 9087", "Description",
          "Logo design"}},
        {"invoice-blocks@2x.png",
         {"INVOICE", "Invoice no.", "Issued 14 May", "Due 13 June", "BILL TO", "Order 5521", "Parcel 3 of 3", "DETAILS",
          "Northwind Studio", "Bristol BS1 4RT", "SHIP TO", "Bank transfer", "Account 41 22 9087", "Description",
          "Logo design"}},
        // A board: each column whole, card by card.
        {"kanban-board@1x.png",
         {"To do", "Draft the launch email", "customers.", "Marketing", "Fix the export crash", "Order new badges",
          "Lena", "In progress", "Pricing page copy", "yearly price.", "Move builds to arm64", "Jonas", "Done",
          "Renew the domain", "Sign-in with passkeys", "Feature", "Omar"}},
        // Settings rows: each title, its value, then its description.
        {"settings-rows@1x.png",
         {"Sync and backup", "Sync over mobile data", "Off", "Pictures wait", "Back up every night", "On",
          "A copy of the library", "Keep old versions", "7", "Older copies", "Storage used", "2.4 GB",
          "Notes, pictures"}},
        // A spreadsheet under its tool bars: its grid found as a table and
        // read row by row, the row numbers with their rows.
        {"gnumeric-sheet@1x.png",
         {"File",        "Help", "A1",      "Region",       "1",     "Region", "Manager", "Q1",
          "Total",       "2",    "North",   "Alice Moreau", "18200", "81550",  "3",       "South",
          "Bruno Silva", "9",    "Islands", "Hana Sato",    "5210",  "22940",  "Sum"}},
        // A sheet scrolled under its header, its last row half shown at the
        // foot, a side bar's icons beside its rows: the rows whole, the
        // side bar after them.
        {"sheet-scrolled@2x.png",
         {"B14", "fx", "Truck 14",     "A",        "B",  "C",   "D",  "E",  "13",       "Van 12",  "Harbour", "21",
          "697", "14", "Truck 13",     "Old Town", "29", "333", "70", "23", "Truck 22", "Airport", "14",      "965",
          "50",  "fx", "Sheet 1 of 3", "Count = 1"}},
        // A mail window whose side bar is only tinted, fainter than a
        // border: the folders whole, then the messages row by row.
        {"mail-sidebar@1x.png",
         {"Inbox", "Starred", "Snoozed", "Sent", "Drafts", "Spam", "Trash", "Anna Berg", "Quarterly report draft",
          "09:12", "Tom Fischer", "Mia Novak", "Mar 25"}},
        // A month's grid of cells: each week's days across, then their events.
        {"calendar-month@2x.png",
         {"September 2024", "Mon", "Sun", "2", "3", "4", "8", "Dentist", "Team lunch", "9", "15", "Sprint start",
          "Demo", "23", "29", "Retro", "Payday"}},
        // Two cards of settings side by side: card by card.
        {"settings-cards@1x.png",
         {"Preferences", "Notifications", "Email alerts", "On", "When someone mentions you", "Sounds",
          "Play a sound for new messages", "Privacy", "Show status", "Off", "Search engines",
          "Let your profile be found"}},
        // Bubbles of a chat left and right: one after another, as sent.
        {"chat-bubbles@2x.png",
         {"Marta Silva", "Yesterday 18:40", "Are we still on", "morning?", "Yes, ten o'clock", "printed plans.",
          "Perfect.", "figures?", "Sure, I have them", "Today 08:05", "Running ten minutes late", "No problem",
          "Type a message"}},
        // A table, then the status bar under it.
        {"table-status-bar@1x.png",
         {"File", "Order", "Customer", "Total", "10231", "Green Valley Farm", "412.50", "10235", "Oak and Iron", "0.00",
          "5 orders", "Connected to orders.db", "Last sync 10:42"}},
        // A chart's month header over its task rows.
        {"gantt-chart@1x.png",
         {"Website relaunch", "Task", "January", "February", "March", "April", "Research", "Wireframes", "Launch"}},
        // A sheet scrolled to its 14th row, its cell cursor on a cell, its
        // last row cut by the window's foot: its grid read whole, every
        // column, without the cut row.
        {"calc-scrolled@1x.png",
         {"File", "E19", "A", "J", "14", "Item", "Code", "15", "Bolts", "K-2186", "19", "Rivets", "6%", "K-3181", "31",
          "Seals", "K-8301"}},
        {"calc-scrolled@2x.png", {"E19", "14", "Item", "Code", "19", "Rivets", "6%", "K-3181", "31", "Seals"}},
        // LibreOffice Calc scrolled to row 19, its cell cursor on the last
        // row it shows and the row under that cut by its scroll bar: the
        // rows whole, each with its number, without the cut row.
        {"calc-window-last-row@1x.png",
         {"File",   "D51",     "38.77", "A",        "B",  "19",     "Rivets",  "SK-1119", "late",  "37",
          "Screws", "SK-1245", "50",    "Fittings", "51", "Clamps", "SK-1343", "check",   "stock", "Sheet 1 of"}},
        // The same at scale 2 with the cursor mid-sheet, where the icons of
        // the side bar beside the sheet end part way down: each row with
        // its number, and no table of the rows under their last icon alone.
        {"calc-window@2x.png",
         {"D37", "24.8", "19", "Rivets", "36", "Chains", "SK-1238", "37", "Screws", "SK-1245", "38", "Nuts", "50",
          "Fittings", "51", "Clamps", "stock"}},
        // Blocks under labels as large as their lines, as many lines in
        // each: block by block. A table of words under a header in small
        // capitals, its rows padded apart: row by row. Chat bubbles with the
        // sender's initials at each one's foot: the initials before an
        // incoming bubble and after an outgoing one.
        // Wide tables of sentences, plain, ruled, striped, their cells
        // wrapped onto a second line: row by row, not column by column.
        {"wide-table-compare@1x.png", sentenceRows},
        {"wide-table-ruled@2x.png", sentenceRows},
        {"wide-table-striped@1x.png", sentenceRows},
        {"wide-table-wrapped@1x.png", wrappedRows},
        {"wide-table-wrapped@2x.png", wrappedRows},
        {"invoice-equal-blocks@1x.png", invoiceBlocks},
        // At scale 2 the blocks' rows line up as a table's would: they are none.
        {"invoice-equal-blocks@2x.png", invoiceBlocks},
        {"team-table@1x.png",
         {"Team members", "TITLE", "NAME", "STATUS", "Designer", "Lindsay Walton", "Suspended", "Director of Product",
          "Tom Cook", "Principal Designer", "Leonard Krasner", "Active", "VP, Hardware", "Lindsay Walton", "Invited"}},
        {"team-table@2x.png",
         {"Team members", "TITLE", "NAME", "STATUS", "Designer", "Lindsay Walton", "Suspended", "Director of Product",
          "Tom Cook", "Principal Designer", "Leonard Krasner", "Active", "VP, Hardware", "Lindsay Walton", "Invited"}},
        {"chat-avatars@1x.png", chatAvatars},
        {"chat-avatars@2x.png", chatAvatars},
        {"settings-sidebar-zh@2x.png",
         {"通用", "显示与亮度", "通知", "声音", "网络", "隐私与安全", "存储空间", "关于本机", "显示与亮度", "调整屏幕",
          "自动调节亮度", "已开启", "夜间模式", "日落到日出", "缩放比例", "125%", "分辨率", "刷新率", "60 Hz"}},
    };
    for (const auto &shot : shots) {
        const QImage image(data + QLatin1String(shot.file));
        ASSERT_FALSE(image.isNull()) << shot.file;
        const OcrLines lines = provider->recognize(image);
        const OcrDocument document(lines);
        expectInOrder(document.rawText, shot.pieces, shot.file);
        QFile truth(data + QString::fromLatin1(shot.file).section(QLatin1Char('@'), 0, 0) + QStringLiteral(".txt"));
        ASSERT_TRUE(truth.open(QIODevice::ReadOnly)) << shot.file;
        // The window's whole text (NAME.txt beside it) read in its order,
        // within 0.02 of its characters.
        EXPECT_LE(orderCost(document.rawText, QString::fromUtf8(truth.readAll())), 0.02)
            << shot.file << " read out of order:\n"
            << document.rawText.toStdString();
        if (QLatin1String(shot.file).startsWith(QLatin1String("calc-scrolled"))) {
            const auto table = std::find_if(lines.begin(), lines.end(), [](const OcrLine &l) { return l.table; });
            ASSERT_NE(table, lines.end()) << shot.file << ": the sheet's grid is a table";
            // The column letters, rows 14 to 31; the row number and ten columns each.
            const auto &rows = table->table->rows;
            EXPECT_EQ(rows.size(), 19u) << shot.file;
            for (const QStringList &row : rows)
                EXPECT_EQ(row.size(), 11) << shot.file << ": " << row.join(u'|').toStdString();
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.back().front(), QStringLiteral("31")) << shot.file << ": the cut row is no row of it";
            EXPECT_FALSE(document.rawText.contains(QStringLiteral("Pipes"))) << shot.file;
        }
        if (QLatin1String(shot.file).startsWith(QLatin1String("calc-window"))) {
            for (const char *cut : {"SK-1350", "5328", "Brackets"})
                EXPECT_FALSE(document.rawText.contains(QLatin1String(cut)))
                    << shot.file << ": the cut row read as \"" << cut << "\"";
            const auto table = std::find_if(lines.begin(), lines.end(), [](const OcrLine &l) { return l.table; });
            if (table != lines.end()) {
                EXPECT_GE(table->table->rows.size(), 33u) << shot.file << ": a table of some of the sheet's rows";
            }
            // Nothing read of it in any other way either: after the last
            // row's last cell, no number before the sheet's tab.
            const QString &text = document.rawText;
            const qsizetype last = text.indexOf(QLatin1String("check"), text.indexOf(QLatin1String("SK-1343")));
            const qsizetype tab = text.indexOf(QLatin1String("stock"), last);
            ASSERT_TRUE(last >= 0 && tab > last) << shot.file;
            const QString between = text.mid(last, tab - last);
            EXPECT_FALSE(std::any_of(between.begin(), between.end(), [](QChar c) { return c.isDigit(); }))
                << shot.file << ": the cut row read as \"" << between.toStdString() << "\"";
        }
        if (QLatin1String(shot.file).startsWith(QLatin1String("gnumeric"))) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const OcrLine &l) { return l.table.has_value(); }))
                << shot.file << ": the sheet's grid is a table";
        }
    }
}

TEST(OcrPaneOrder, BoxDrawnTablesReadRowByRowThroughTheOcrProgram) {
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QStringList words{QStringLiteral("alpha"),   QStringLiteral("notes.txt"), QStringLiteral("12 KB"),
                            QStringLiteral("running"), QStringLiteral("root"),      QStringLiteral("2024-05-14"),
                            QStringLiteral("gamma"),   QStringLiteral("8080"),      QStringLiteral("build"),
                            QStringLiteral("kim"),     QStringLiteral("ok"),        QStringLiteral("beta")};
    const QStringList heads{QStringLiteral("Modified"), QStringLiteral("Owner"), QStringLiteral("Port"),
                            QStringLiteral("Status"), QStringLiteral("Host")};
    // Tables of several shapes; the cells' words shift from table to table.
    struct Shape {
        int columns, rows, pixels;
        bool rules, doubled;
    };
    const Shape shapes[] = {{2, 3, 14, false, false},
                            {3, 5, 13, false, false},
                            {4, 6, 15, false, false},
                            {5, 4, 14, true, false},
                            {4, 5, 13, false, true}};
    int shift = 0;
    for (const QString &face : {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")})
        for (const Shape &shape : shapes)
            for (const int scale : {1, 2}) {
                std::vector<std::vector<QString>> rows{{}};
                for (int c = 0; c < shape.columns; ++c) rows[0].push_back(heads[c]);
                for (int r = 0; r < shape.rows; ++r) {
                    rows.emplace_back();
                    for (int c = 0; c < shape.columns; ++c)
                        rows.back().push_back(words[(shift + 5 * r + 7 * c) % words.size()]);
                }
                ++shift;
                const auto table =
                    tessaron::testing::renderBoxTable(face, scale, shape.pixels, rows, shape.rules, shape.doubled);
                const OcrDocument document(provider->recognize(table.image));
                EXPECT_LE(orderCost(document.rawText, table.text), 0.02)
                    << face.toStdString() << " " << shape.columns << "x" << shape.rows << " at scale " << scale
                    << " read out of order:\n"
                    << document.rawText.toStdString();
            }
}
