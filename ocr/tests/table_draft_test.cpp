#include "ocr/table/ocr_markdown_table.h"
#include "ocr/table/ocr_table_draft.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

TEST(TableDraft, ParsesPipeTablesOutsideFences) {
    const QString text = QStringLiteral("Intro\n"
                                        "| A | B |\n"
                                        "| --- | --- |\n"
                                        "| 1 | x<br>y \\| z |\n"
                                        "| only one |\n"
                                        "| C | D |\n"
                                        "|---|---|\n"
                                        "```\n"
                                        "| E | F |\n"
                                        "| --- | --- |\n"
                                        "```\n"
                                        "| one |\n"
                                        "| --- |");
    const OCRTableDraft draft(text);
    ASSERT_EQ(draft.tables.size(), 2);
    EXPECT_EQ(draft.tables[0].rangeStart, 1);
    EXPECT_EQ(draft.tables[0].rangeEnd, 4);
    EXPECT_EQ(draft.tables[0].rows, (OcrTableRows{{"A", "B"}, {"1", "x\ny | z"}}));
    EXPECT_EQ(draft.tables[1].rows, (OcrTableRows{{"C", "D"}})) << "a header alone is a table";
    EXPECT_EQ(draft.markdown(), text) << "an unedited draft comes back byte for byte";
}

TEST(TableDraft, WritesBackOnlyChangedRows) {
    const QString text = QStringLiteral("|A|B|\n|---|---|\n|  1 | 2 |\n| 3 |  4|\n| 5 | 6 |");
    OCRTableDraft draft(text);
    draft.tables[0].rows[2][1] = QStringLiteral("*x*\nnext");
    QStringList expected = text.split('\n');
    expected[3] = QStringLiteral("| 3 | \\*x\\*<br>next |");
    EXPECT_EQ(draft.markdown(), expected.join('\n'));
    draft.tables[0].rows[2][1] = QStringLiteral("4");
    EXPECT_EQ(draft.markdown(), text) << "restoring the parsed value restores the line";
}

TEST(TableDraft, ReplacingUniqueReadings) {
    struct Case {
        const char *reading, *replacement, *text;
        std::optional<QString> result;
    } cases[] = {
        {"12", "13", "12 of 120", QStringLiteral("13 of 120")},
        {"12", "13", "12 and 12", std::nullopt},
        {"12", "13", "120", std::nullopt},
        {"", "x", "text", std::nullopt},
        {"a.b", "c", "axb a.b", QStringLiteral("axb c")},
        {"(x", "y", "f(x) (x", QStringLiteral("f(x) y")},     // quoted, not a group
        {"\\E.*", "y", "a \\E.* b", QStringLiteral("a y b")}, // even the quote terminator
        {"$1", "\\0", "cost $1 today", QStringLiteral("cost \\0 today")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(replaceUniqueReading(c.reading, c.replacement, c.text), c.result) << c.reading << " in " << c.text;
    EXPECT_FALSE(replaceUniqueReading("a", QString(QChar(0)), "a").has_value());
    EXPECT_FALSE(replaceUniqueReading("a", QString(16000, 'x'), "a").has_value());
    EXPECT_TRUE(replaceUniqueReading("a", QString(15999, 'x'), "a").has_value());
}

TEST(TableDraft, ChoosingAReadingForACell) {
    OcrLine o = line("O", 0, 0, 10, 10);
    o.alternateNumber = QStringLiteral("0");
    EXPECT_EQ(chooseReading("0", o, "O"), QStringLiteral("0"));
    EXPECT_EQ(chooseReading("0", o, "Total O"), QStringLiteral("Total 0"));
    EXPECT_FALSE(chooseReading("0", o, "O O").has_value());
    EXPECT_FALSE(chooseReading("0", o, "nothing").has_value());
}

TEST(TableReview, CarriesLineCorrectionsIntoTheOneMatchingTable) {
    OcrTableLayout layout;
    layout.columns = {0, 100, 200};
    layout.rowBoundaries = {0, 30, 60, 90};
    layout.bounds = QRectF(0, 0, 200, 90);
    layout.rows = {{"Item", "Qty"}, {"Tea", "1O"}, {"Cake", "3"}};
    OcrLines lines{line("Item", 10, 5, 40, 20), line("Qty", 110, 5, 30, 20),  line("Tea", 10, 35, 30, 20),
                   line("1O", 110, 35, 20, 20), line("Cake", 10, 65, 40, 20), line("3", 110, 65, 10, 20)};
    lines[0].table = layout;
    auto review = OCRTableReview::make(lines);
    ASSERT_TRUE(review.has_value());
    EXPECT_FALSE(review->transposed);
    const QString markdown = "Before 1O\n\n" + layout.markdown();

    auto changed = review->apply(lines[3], "1O", "10", markdown);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed, "Before 1O\n\n| Item | Qty |\n| --- | --- |\n| Tea | 10 |\n| Cake | 3 |");
    EXPECT_EQ(review->rows[1][1], "10");
    EXPECT_EQ(review->originalRows[1][1], "1O");

    auto twice = OCRTableReview::make(lines);
    EXPECT_FALSE(twice->apply(lines[3], "1O", "10", markdown + "\n\n" + layout.markdown()).has_value())
        << "two identical tables: ambiguous";
    EXPECT_EQ(twice->rows, twice->originalRows) << "a refusal changes nothing";
    EXPECT_FALSE(twice->apply(line("x", 300, 5, 10, 10), "x", "y", markdown).has_value()) << "outside the table";
    EXPECT_FALSE(twice->apply(lines[3], "1O", QString(QChar(0)), markdown).has_value());

    OCRTableReview cards = *twice;
    cards.transposed = true;
    EXPECT_EQ(cards.position({1, 0}), (OcrTableLayout::Cell{1, 1}));
}

TEST(TableMarkdown, SpreadsheetValuesAreNeverFormulas) {
    EXPECT_EQ(OcrMarkdownTable::spreadsheetValues({{" a ", "=SUM(A1)", "-12.5", "+1,234", "@x"}, {"b\tc", "q\"t"}}),
              "a\t'=SUM(A1)\t-12.5\t+1,234\t'@x\n\"b\tc\"\t\"q\"\"t\"");
    // The notes' encoding after the trim: a padded formula is caught, a cell
    // holding any line separator is quoted.
    EXPECT_EQ(OcrMarkdownTable::spreadsheetValues({{" =1+1 ", QStringLiteral("1\u20282")}}),
              QStringLiteral("'=1+1\t\"1\u20282\""));
    EXPECT_EQ(OcrMarkdownTable::cells("| a \\| b | c |"), (QStringList{"a \\| b", "c"}));
    EXPECT_TRUE(OcrMarkdownTable::isRule("|:---|---:|"));
    EXPECT_FALSE(OcrMarkdownTable::isRule("|--|---|"));
}
