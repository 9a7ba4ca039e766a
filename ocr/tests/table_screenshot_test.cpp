#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "table_screenshots.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

std::optional<OcrTableLayout> tableOf(const OcrLines &lines) {
    for (const auto &l : lines)
        if (l.table) return l.table;
    return std::nullopt;
}

} // namespace

// Real screenshots read by the real engines: the table is found, attached to
// one line and written as a Markdown table below the paragraph.
TEST(TableScreenshots, SpreadsheetAndWebTableReadByBothEngines) {
    auto tesseract = TesseractOcrProvider::make(
        QStringLiteral(TESSARON_BUNDLE_DIR) + QStringLiteral("/share/tessaron/OCR"), {120, 600, 0.25});
    ASSERT_NE(tesseract, nullptr);
    std::vector<std::shared_ptr<OcrProvider>> engines{tesseract};
    if (auto neural = NeuralOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR) + "/share/tessaron/NeuralOCR",
                                              nullptr, {120, 600, 0.25}))
        engines.push_back(neural);
    struct Shot {
        const char *name;
        QImage image;
        QStringList header, row;
        size_t columns;
    } shots[] = {
        {"spreadsheet",
         tessaron::testing::renderSpreadsheet(),
         {"Region", "Units", "Revenue", "Growth"},
         {"North", "1200", "$45,300", "12%"},
         4},
        {"web table",
         tessaron::testing::renderWebTable(),
         {"Model", "Weight", "Price"},
         {"Birch", "1.4 kg", "$1,049"},
         3},
    };
    for (const auto &engine : engines)
        for (const auto &shot : shots) {
            const auto lines = engine->recognize(shot.image);
            const auto table = tableOf(lines);
            ASSERT_TRUE(table.has_value()) << shot.name << " by " << engine->name().toStdString();
            EXPECT_EQ(table->columns.size(), shot.columns + 1) << shot.name;
            EXPECT_EQ(table->rows.size(), 5u) << shot.name;
            EXPECT_EQ(table->rows.front(), shot.header) << shot.name << " by " << engine->name().toStdString();
            const bool hasRow = std::find(table->rows.begin(), table->rows.end(), shot.row) != table->rows.end();
            EXPECT_TRUE(hasRow) << shot.name << " by " << engine->name().toStdString() << "\n"
                                << table->markdown().toStdString();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const OcrLine &l) { return l.table.has_value(); }),
                      1);
            const QString text = OcrDocument(lines).text;
            EXPECT_TRUE(text.contains(OcrTableLayout::markdownRow(shot.header))) << text.toStdString();
        }
}
