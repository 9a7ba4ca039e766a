#include "ocr/tests/test_helpers.h"
#include "ocr/text/ocr_line_helpers.h"
#include "ocr/text/ocr_line_normalization.h"
#include "ocr/text/unicode_text.h"

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

TEST(CodeLines, GutterRemoval) {
    const OcrLines code{line("1", 0, 0, 10, 20),
                        line("2", 0, 30, 10, 20),
                        line("3", 0, 60, 10, 20),
                        line("int a = 1;", 40, 0, 200, 20),
                        line("int b = 2;", 40, 30, 200, 20),
                        line("return a + b;", 40, 60, 200, 20)};
    EXPECT_EQ(removeCodeLineNumbers(code).size(), 3u);
    OcrLines two(code.begin() + 1, code.end());
    EXPECT_EQ(removeCodeLineNumbers(two).size(), two.size());
    OcrLines gap = code;
    gap[2].text = "4";
    EXPECT_EQ(removeCodeLineNumbers(gap).size(), gap.size());
    OcrLines ragged = code;
    ragged[1].rect.setWidth(35);
    EXPECT_EQ(removeCodeLineNumbers(ragged).size(), ragged.size());
    OcrLines six = code;
    six[0].text = "123456";
    EXPECT_EQ(removeCodeLineNumbers(six).size(), six.size());
}

// A gutter's numbers are one to five decimal digits of any script, as the
// pattern "^\d{1,5}$" takes them; other number signs, letters or spaces
// make no gutter.
TEST(CodeLines, GutterNumbersOfEveryScript) {
    const unicode::Regex pattern(QStringLiteral("^\\d{1,5}$"));
    const struct {
        const char *numbers[3];
        bool gutter;
    } cases[] = {
        {{"1", "2", "3"}, true},
        {{"98", "99", "100"}, true},
        {{"99998", "99999", "100000"}, false},
        {{"\u0661", "\u0662", "\u0663"}, true},                   // Arabic-Indic
        {{"\u0967\u0966", "\u0967\u0967", "\u0967\u0968"}, true}, // Devanagari
        {{"\uFF11", "\uFF12", "\uFF13"}, true},                   // full width
        {{"\U0001D7CF", "\U0001D7D0", "\U0001D7D1"}, true},       // mathematical bold
        {{"1\n", "2\n", "3\n"}, true},
        {{"\u00B2", "\u00B3", "\u2074"}, false}, // superscripts
        {{"\u2160", "\u2161", "\u2162"}, false}, // Roman numerals
        {{"1a", "2", "3"}, false},
        {{" 1", "2", "3"}, false},
        {{"", "2", "3"}, false},
    };
    for (const auto &c : cases) {
        OcrLines code;
        bool allMatch = true;
        for (int i = 0; i < 3; ++i) {
            const QString number = QString::fromUtf8(c.numbers[i]);
            allMatch = allMatch && pattern.search(number);
            code.push_back(line(number, 0, 30 * i, 10, 20));
            code.push_back(line(QStringLiteral("int a%1 = 1;").arg(i), 40, 30 * i, 200, 20));
        }
        EXPECT_EQ(allMatch, c.gutter) << c.numbers[0];
        EXPECT_EQ(removeCodeLineNumbers(code).size(), c.gutter ? 3u : 6u) << c.numbers[0];
    }
}

TEST(CodeLines, BlockIndentationAndBlankLines) {
    // Character width 8 (samples: 10 chars in 80 px), row pitch 20.
    const OcrLines code{line("int main() {", 0, 0, 96, 16), line("return 0;", 32, 20, 72, 16), line("}", 0, 80, 8, 16)};
    const auto block = ocrCodeBlock(code);
    ASSERT_TRUE(block.has_value());
    // The fence names the language the notes' code detector finds, as a note's fence would.
    EXPECT_EQ(*block, QStringLiteral("```cpp\nint main() {\n    return 0;\n\n\n}\n```"));
    EXPECT_FALSE(ocrCodeBlock({line("Just a sentence.", 0, 0, 100, 20)}).has_value());
}

TEST(LineNormalization, NumbersUnitsAndRows) {
    EXPECT_TRUE(ocrPiecesFormOneNumber(line("$", 0, 0, 10, 20), line("120", 12, 0, 30, 20)));
    EXPECT_TRUE(ocrPiecesFormOneNumber(line("12", 0, 0, 20, 20), line("kg", 22, 0, 20, 20)));
    EXPECT_FALSE(ocrPiecesFormOneNumber(line("12", 0, 0, 20, 20), line("USD", 22, 0, 30, 20)));
    EXPECT_FALSE(ocrPiecesFormOneNumber(line("12", 0, 0, 20, 20), line("%", 22, 12, 20, 20)));
    EXPECT_FALSE(ocrPiecesFormOneNumber(line("12", 0, 0, 20, 20), line("%", 12, 0, 20, 20)));
    OcrDocumentRow row{QRectF(), {line("Total", 300, 0, 50, 20), line("$", 0, 0, 10, 20), line("120", 12, 0, 30, 20)}};
    EXPECT_EQ(row.text(), QStringLiteral("$120\tTotal"));
}

TEST(LineNormalization, MarkdownLines) {
    struct Case {
        const char *in, *out;
    };
    for (const Case &c : {Case{"• Name: Value", "- **Name:** Value"}, Case{"• A: b", "- A: b"},
                          Case{"• https: //x", "- https: //x"}, Case{"• Label:", "- Label:"}, Case{"•", "•"},
                          Case{"  - item ", "- item"}, Case{"• 名称：值", "- **名称：** 值"}}) {
        EXPECT_EQ(ocrMarkdownLine(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
    EXPECT_TRUE(ocrLineIsListOrCode(QStringLiteral("a\tb")));
    EXPECT_TRUE(ocrLineIsListOrCode(QStringLiteral("1. first")));
    EXPECT_FALSE(ocrLineIsListOrCode(QStringLiteral("plain words")));
}

TEST(LineNormalization, NoiseFilter) {
    const OcrLines lines{line("|", 0, 0, 5, 20),
                         line("%", 52, 0, 10, 20),
                         line("12", 30, 0, 20, 20),
                         line("a", 0, 50, 10, 20),
                         line(QStringLiteral("字"), 0, 80, 10, 20),
                         line("•", 0, 120, 5, 20),
                         line("  ", 0, 150, 5, 20)};
    const auto kept = filterOcrNoiseLines(lines);
    QStringList texts;
    for (const auto &l : kept) texts << l.text;
    EXPECT_EQ(texts, (QStringList{"%", "12", "a", QStringLiteral("字")}));
}

TEST(Unicode, GraphemesAndPatterns) {
    EXPECT_EQ(unicode::graphemeCount(QStringLiteral("e\u0301a")), 2);
    EXPECT_TRUE(unicode::isNumeric(U'一'));
    EXPECT_TRUE(unicode::Regex(QStringLiteral("^\\d{1,5}$")).search(QStringLiteral("١٢٣")));
    const QString name = QStringLiteral("a.b(c)");
    unicode::Regex escaped(QStringLiteral("^") + unicode::escapePattern(name) + QStringLiteral("$"));
    EXPECT_TRUE(escaped.search(name));
    EXPECT_FALSE(escaped.search(QStringLiteral("aXb(c)")));
}
