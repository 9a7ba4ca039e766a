#include <gtest/gtest.h>

#include "tools/converter/pdf/pdf_extractor.h"

using converter::pdf::layout_page;
using converter::pdf::Word;

namespace {
// Words of one line at a given top, laid out left to right.
void line(std::vector<Word> &out, double y, double size, std::initializer_list<const char *> words) {
    double x = 72;
    for (const char *w : words) {
        Word word;
        word.text = w;
        word.x = x;
        word.y = y;
        word.h = size;
        word.w = size * 0.5 * static_cast<double>(std::string(w).size());
        word.font_size = size;
        out.push_back(word);
        x += word.w + size * 0.3;
    }
}
} // namespace

TEST(PdfLayoutTest, HeadingsParagraphsAndLists) {
    std::vector<Word> w;
    line(w, 50, 24, {"Annual", "Report"});
    line(w, 100, 11, {"This", "is", "the", "first"});
    line(w, 113, 11, {"paragraph", "of", "text."});
    line(w, 150, 11, {"\xE2\x80\xA2", "apples"});
    line(w, 163, 11, {"\xE2\x80\xA2", "pears"});
    line(w, 200, 11, {"2.", "numbered"});
    auto page = layout_page(w, 11);
    EXPECT_EQ(page.markdown,
              "# Annual Report\n\nThis is the first paragraph of text.\n\n- apples\n- pears\n\n2. numbered");
    EXPECT_FALSE(page.multi_column);
    EXPECT_EQ(layout_page({}, 0).markdown, "");
}

TEST(PdfLayoutTest, PageTextIsEscapedLikeOtherFormats) {
    std::vector<Word> w;
    line(w, 50, 24, {"#1", "*Title*"});
    line(w, 100, 11, {"#", "not", "a", "heading", "with", "_under_"});
    line(w, 113, 11, {"and", "[link](x)", "snake_case"});
    line(w, 150, 11, {"\xE2\x80\xA2", "*starred*"});
    EXPECT_EQ(layout_page(w, 11).markdown,
              "# #1 \\*Title*\n\n\\# not a heading with \\_under_ and \\[link](x) snake_case\n\n- \\*starred*");
}

TEST(PdfLayoutTest, ColumnsAreFlagged) {
    std::vector<Word> w;
    for (int i = 0; i < 8; ++i) {
        line(w, 100 + 14 * i, 11, {"left"});
        Word right;
        right.text = "right";
        right.x = 320;
        right.y = 100 + 14 * i;
        right.w = 30;
        right.h = 11;
        right.font_size = 11;
        w.push_back(right);
    }
    EXPECT_TRUE(layout_page(w, 11).multi_column);
}

TEST(PdfLayoutTest, LineEndHyphens) {
    // A syllable break loses its hyphen; a hyphen of the word itself stays.
    const auto joined = [](std::initializer_list<const char *> first, std::initializer_list<const char *> second) {
        std::vector<Word> w;
        line(w, 100, 11, first);
        line(w, 113, 11, second);
        return layout_page(w, 11).markdown;
    };
    EXPECT_EQ(joined({"The", "recog-"}, {"nition", "works."}), "The recognition works.");
    EXPECT_EQ(joined({"Order", "OMEGA-"}, {"4412", "arrived."}), "Order OMEGA-4412 arrived.");
    EXPECT_EQ(joined({"Model", "X-"}, {"Ray", "scan."}), "Model X-Ray scan.");
    EXPECT_EQ(joined({"Just", "a", "dash", "-"}, {"then", "more."}), "Just a dash - then more.");
}
