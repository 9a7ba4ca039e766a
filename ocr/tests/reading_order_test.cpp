#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_document.h"
#include "ocr/text/ocr_reading_order.h"

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

namespace {

QStringList textsOf(const OcrLines &lines) {
    QStringList out;
    for (const auto &l : lines) out << l.text;
    return out;
}

// Lines given in a shuffled order, so that the result never just echoes the input.
OcrLines shuffled(OcrLines lines) {
    std::reverse(lines.begin(), lines.end());
    for (size_t i = 0; i + 1 < lines.size(); i += 3) std::swap(lines[i], lines[i + 1]);
    return lines;
}

// A prose line of the given width at (x, y), 24 pixels high.
OcrLine prose(const QString &text, double x, double y, double width = 420) {
    return line(text, x, y, width, 24);
}

} // namespace

TEST(OcrReadingOrder, RowsColumnsAndTables) {
    OcrTableLayout table;
    table.bounds = QRectF(0, 200, 600, 100);
    // Both columns read as prose: only the recognised table keeps them in rows.
    OcrLine anchor = line("First cell of row one", 0, 210, 140, 20);
    anchor.table = table;
    struct Case {
        const char *name;
        OcrLines lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"a tall piece reaching over the first of two lines under it: each reads once",
         {line("Hello", 4.3, 81.3, 47.4, 146.4), line("pulling", 11.2, 208.2, 40.6, 38.6),
          line("fellow", 12.1, 235.1, 37.8, 33.8)},
         {"Hello", "pulling", "fellow"}},
        {"a navigation bar whose pieces sit a few pixels apart reads left to right",
         {line("ShopDesk Admin", 20, 10, 160, 30), line("Dashboard", 220, 16, 90, 22), line("Orders", 340, 15, 60, 22),
          line("Products", 430, 17, 80, 22), line("Customers", 540, 14, 90, 22), line("Analytics", 660, 16, 80, 22),
          line("Settings", 770, 15, 70, 22)},
         {"ShopDesk Admin", "Dashboard", "Orders", "Products", "Customers", "Analytics", "Settings"}},
        {"a back office's navigation bar, heading and order table (boxes as the program found them in a "
         "screenshot at scale 2), some of whose gaps line up",
         {line("ShopDesk Admin", 53, 30, 310, 45),
          line("Settings", 1400, 32, 127, 47),
          line("Dashboard", 460, 32, 172, 41),
          line("Products", 829, 32, 138, 41),
          line("Orders", 679, 33, 108, 40),
          line("Analytics", 1219, 34, 137, 41),
          line("Customers", 1013, 35, 162, 37),
          line("Recent orders", 57, 161, 336, 48),
          line("Showing the last eight orders placed in the store, newest first.", 53, 222, 818, 41),
          line("City", 858, 311, 69, 46),
          line("Items", 1090, 314, 91, 39),
          line("Order", 72, 315, 87, 35),
          line("Customer", 483, 316, 137, 34),
          line("Denver", 862, 384, 98, 35),
          line("#10482", 71, 384, 102, 35),
          line("Olivia Martin", 483, 386, 164, 32),
          line("3", 1092, 387, 27, 34),
          line("Austin", 861, 455, 88, 35),
          line("Jackson Lee", 480, 456, 155, 34),
          line("#10481", 71, 456, 100, 33),
          line("1", 1094, 460, 22, 29)},
         {"ShopDesk Admin",
          "Dashboard",
          "Orders",
          "Products",
          "Customers",
          "Analytics",
          "Settings",
          "Recent orders",
          "Showing the last eight orders placed in the store, newest first.",
          "Order",
          "Customer",
          "City",
          "Items",
          "#10482",
          "Olivia Martin",
          "Denver",
          "3",
          "#10481",
          "Jackson Lee",
          "Austin",
          "1"}},
        {"rows overlapping by less than half the smaller height are two rows",
         {line("lower right", 300, 13, 100, 24), line("upper left", 0, 0, 100, 24)},
         {"upper left", "lower right"}},
        {"two columns of prose read one after the other, below a heading across both",
         {line("A heading across the page", 0, 0, 500, 40), prose("Left one", 0, 60), prose("Right one", 480, 60),
          prose("Left two", 0, 90), prose("Right two", 480, 90), prose("Left three", 0, 120),
          prose("Right three", 480, 120), prose("Left four", 0, 150), line("Page footer", 0, 220, 900, 24)},
         {"A heading across the page", "Left one", "Left two", "Left three", "Left four", "Right one", "Right two",
          "Right three", "Page footer"}},
        {"a navigation bar above two columns stays a row even where its gaps line up with the gutter",
         {line("Home", 0, 0, 60, 24), line("News", 300, 0, 60, 24), line("Sport", 480, 0, 60, 24),
          line("Weather", 700, 0, 80, 24), prose("Left one", 0, 60), prose("Right one", 480, 60),
          prose("Left two", 0, 90), prose("Right two", 480, 90), prose("Left three", 0, 120),
          prose("Right three", 480, 120)},
         {"Home", "News", "Sport", "Weather", "Left one", "Left two", "Left three", "Right one", "Right two",
          "Right three"}},
        {"a grid of short cells reads row by row",
         {line("City", 0, 0, 50, 20), line("Country", 150, 0, 70, 20), line("Population", 300, 0, 90, 20),
          line("Lisbon", 0, 30, 60, 20), line("Portugal", 150, 31, 70, 20), line("545,000", 300, 29, 70, 20),
          line("Oslo", 0, 60, 40, 20), line("Norway", 150, 61, 60, 20), line("709,000", 300, 60, 70, 20)},
         {"City", "Country", "Population", "Lisbon", "Portugal", "545,000", "Oslo", "Norway", "709,000"}},
        {"a table with a column of descriptions still reads row by row",
         {line("get", 0, 0, 40, 20), prose("Returns the value stored under a key", 120, 0), line("put", 0, 30, 40, 20),
          prose("Stores a value under a key, replacing any", 120, 30), line("remove", 0, 60, 60, 20),
          prose("Deletes the key and returns its old value", 120, 60)},
         {"get", "Returns the value stored under a key", "put", "Stores a value under a key, replacing any", "remove",
          "Deletes the key and returns its old value"}},
        {"a sidebar whose items keep rows of their own reads before the text beside it",
         {line("Installation", 0, 0, 100, 20), line("Quick start", 0, 45, 90, 20), line("Routing", 0, 90, 70, 20),
          line("Testing", 0, 135, 70, 20), prose("The server reads its settings from a file", 200, 10),
          prose("named in the working directory; every key", 200, 36),
          prose("can also come from the environment, which", 200, 62),
          prose("wins over the file when both set a key,", 200, 88),
          prose("so a container changes the port without", 200, 114), prose("rebuilding its image.", 200, 140, 200)},
         {"Installation", "Quick start", "Routing", "Testing", "The server reads its settings from a file",
          "named in the working directory; every key", "can also come from the environment, which",
          "wins over the file when both set a key,", "so a container changes the port without",
          "rebuilding its image."}},
        {"a terminal's listing, whose fields line up in spaces as if in two columns, reads row by row (boxes as "
         "the program found them in a screenshot of xterm)",
         {line("$ ls -l --color", 0, 1, 140, 20), line("total 2736", 0, 20, 95, 20),
          line("drwxr-xr-x 2 root root", 2, 41, 202, 18), line("4096 04 Mar 10:12 Invoices", 234, 39, 238, 20),
          line("drwxr-xr-x 2 root root", 2, 60, 202, 18), line("4096 04 Mar 10:12 Photos", 232, 55, 224, 25),
          line("-rw-r--r-- 1 root root", 4, 77, 201, 21), line("48000 04 Mar 10:12 budget-2024.ods", 226, 77, 310, 21),
          line("-rw-r--r-- 1 root root", 6, 95, 199, 22), line("6100 04 Mar 10:12 meeting-notes.txt", 234, 96, 321, 22),
          line("$ head -5 scheduler.cpp", 0, 172, 211, 22)},
         {"$ ls -l --color", "total 2736", "drwxr-xr-x 2 root root", "4096 04 Mar 10:12 Invoices",
          "drwxr-xr-x 2 root root", "4096 04 Mar 10:12 Photos", "-rw-r--r-- 1 root root",
          "48000 04 Mar 10:12 budget-2024.ods", "-rw-r--r-- 1 root root", "6100 04 Mar 10:12 meeting-notes.txt",
          "$ head -5 scheduler.cpp"}},
        {"the closing brace under an indented block stays in its row (a code editor at scale 2)",
         {line("struct Job {", 4, 368, 200, 34), line("std::chrono::steady_clock::time_point start;", 68, 403, 690, 33),
          line("int id = 0;", 68, 435, 180, 37),
          line("bool operator>(const Job &other) const { return start > other.start; }", 67, 470, 1099, 36),
          line("};", 4, 505, 35, 32), line("class Scheduler {", 4, 570, 270, 34)},
         {"struct Job {", "std::chrono::steady_clock::time_point start;", "int id = 0;",
          "bool operator>(const Job &other) const { return start > other.start; }", "};", "class Scheduler {"}},
        {"an icon's caption wrapped onto a second line reads whole before the next icon's (a file manager's icon "
         "view)",
         {line("Drafts", 180, 155, 60, 20), line("Receipts", 295, 155, 62, 20), line("notes.txt", 640, 155, 56, 20),
          line("Quarterly", 182, 267, 60, 20), line("Team photo.jpg", 278, 267, 96, 20),
          line("report.pdf", 180, 285, 64, 20)},
         {"Drafts", "Receipts", "notes.txt", "Quarterly", "report.pdf", "Team photo.jpg"}},
        {"three centred lines of a dialog read as rows",
         {line("Delete the file?", 200, 20, 160, 22), line("It goes to the Trash, where you can", 120, 44, 320, 22),
          line("restore it for 30 days.", 170, 68, 220, 22)},
         {"Delete the file?", "It goes to the Trash, where you can", "restore it for 30 days."}},
        {"the lines of a recognised table read row by row as one piece, prose around it in order",
         {prose("Text above the table", 0, 150), anchor, prose("A long description in the first row", 200, 212),
          line("First cell of row two", 0, 260, 140, 20), prose("A long description in the last row", 200, 262),
          prose("Text below the table", 0, 320)},
         {"Text above the table", "First cell of row one", "A long description in the first row",
          "First cell of row two", "A long description in the last row", "Text below the table"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(textsOf(ocrReadingOrder(shuffled(c.lines))), c.expected) << c.name;
        EXPECT_EQ(textsOf(ocrReadingOrder(c.lines)), c.expected) << c.name << " (given in order)";
    }
    EXPECT_TRUE(ocrReadingOrder({}).empty());
}

TEST(OcrReadingOrder, DocumentTextsFollowTheRows) {
    // The navigation bar of a shop's back office, its pieces a few pixels
    // apart in height: once one per line in a scrambled order.
    const OcrLines bar{line("ShopDesk Admin", 20, 12, 160, 30), line("Dashboard", 220, 16, 90, 22),
                       line("Orders", 340, 14, 60, 22),         line("Products", 430, 14, 80, 22),
                       line("Customers", 540, 17, 90, 22),      line("Analytics", 660, 14, 80, 22),
                       line("Settings", 770, 14, 70, 22)};
    const OcrDocument document(shuffled(bar));
    EXPECT_EQ(document.rawText,
              QStringLiteral("ShopDesk Admin\nDashboard\nOrders\nProducts\nCustomers\nAnalytics\nSettings"));
    EXPECT_EQ(document.text,
              QStringLiteral("ShopDesk Admin\tDashboard\tOrders\tProducts\tCustomers\tAnalytics\tSettings"));
}

namespace {

// Where each expected piece first appears in the text, after the previous one
// (in any case: bold capitals on a grey header may come out in lower case).
void expectInOrder(const QString &text, const QStringList &pieces, const char *name) {
    qsizetype at = 0;
    for (const QString &piece : pieces) {
        const qsizetype found = text.indexOf(piece, at, Qt::CaseInsensitive);
        EXPECT_GE(found, 0) << name << ": \"" << piece.toStdString() << "\" missing or out of order in\n"
                            << text.toStdString();
        if (found >= 0) at = found + piece.size();
    }
}

} // namespace

// Browser-made screenshots read by the real OCR program through the neural
// engine as the application builds it (Tesseract as its table engine).
TEST(OcrReadingOrder, ScreenshotsReadByTheOcrProgram) {
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/ocr/tests/data/reading/");
    struct Shot {
        const char *file;
        QStringList pieces;
    };
    const Shot shots[] = {
        {"navbar.png", {"ShopDesk", "Dashboard", "Orders", "Products", "Customers", "Analytics", "Settings"}},
        {"two-column.png",
         {"Rain delays", "Heavy rain", "Saturday", "Stallholders", "volunteers", "The weather", "planned", "Tickets",
          "month"}},
        {"table.png",
         {"City", "Country", "Population", "Area", "Founded", "Lisbon", "Portugal", "545,000", "1179", "Oslo", "Norway",
          "709,000", "Zagreb", "Croatia", "Tallinn", "Estonia", "1248"}},
    };
    for (const auto &shot : shots) {
        const QImage image(data + QLatin1String(shot.file));
        ASSERT_FALSE(image.isNull()) << shot.file;
        const OcrDocument document(provider->recognize(image));
        expectInOrder(document.rawText, shot.pieces, shot.file);
    }
}
