// Text-level rules of the RTF, OpenDocument, EPUB/XHTML and binary Office readers,
// each case a small hand-made input and the Markdown it must give.
#include <gtest/gtest.h>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/tests/test_support.h"

namespace converter {
namespace {

std::string md(Result<model::Document> r) {
    if (!r.ok()) return "ERROR: " + r.error().display();
    return render::markdown::document_to_markdown(r.value());
}

TEST(RtfText, EscapesUnicodeFieldsNotesListsAndTables) {
    struct Case {
        const char *rtf;
        const char *markdown;
    } cases[] = {
        {"{\\rtf1 a\\u8212?b\\par}", "a\xE2\x80\x94"
                                     "b\n"},
        {"{\\rtf1\\uc0 a\\u8212?b\\par}", "a\xE2\x80\x94?b\n"},
        {"{\\rtf1 {\\u8212}A\\par}", "\xE2\x80\x94"
                                     "A\n"},
        {"{\\rtf1 \\u-10179?\\u-8704?\\par}", "\xF0\x9F\x98\x80\n"},
        {"{\\rtf1 x\\u-10179? y\\par}", "x y\n"},
        {"{\\rtf1 {\\*\\unknown hidden}shown\\par}", "shown\n"},
        {"{\\rtf1 {\\unknown kept} text\\par}", "kept text\n"},
        {"{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"https://a.example/\"}{\\fldrslt here}}\\par}",
         "see [here](https://a.example/)\n"},
        {"{\\rtf1 note{\\footnote\\chftn one\\par two}.\\par}", "note[^1].\n\n[^1]: one\\\n    two\n"},
        {"{\\rtf1 \\pard\\outlinelevel1 Title\\par}", "## Title\n"},
        {"{\\rtf1 \\pard\\pnlvlblt a\\par\\pard\\pnlvlblt b\\par\\pard\\par\\pard\\pnlvlblt c\\par}",
         "- a\n- b\n\n- c\n"},
        {"{\\rtf1 \\trowd\\cellx1000\\cellx2000 \\intbl A\\cell B\\cell\\row \\trowd\\cellx1000\\cellx2000 \\intbl "
         "1\\cell "
         "2\\cell\\row}",
         "| A | B |\n| --- | --- |\n| 1 | 2 |\n"},
        {"{\\rtf1 x}}}\\par y\\par}", "x\n\ny\n"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'c1\\par}", "\xD0\x90\xD0\x91\n"},
        // A list inside a footnote (as LibreOffice writes it) leaves the paragraph holding the note alone.
        {"{\\rtf1 \\pard Body{\\footnote \\pard {\\listtext 1.\\tab}first\\par \\pard {\\listtext 2.\\tab}second}\\par "
         "\\pard After\\par}",
         "Body[^1]\n\nAfter\n\n[^1]: first\\\n    second\n"},
        // Office Math: inline, display, and the stand-in picture dropped.
        {"{\\rtf1 {\\mmath {\\*\\moMath {\\mr x}}}\\par}", "$x$\n"},
        {"{\\rtf1 {\\mmath {\\*\\moMathPara {\\*\\moMath {\\mf {\\mnum {\\mr a}}{\\mden {\\mr b}}}}}"
         "{\\*\\mmathPict {\\pict\\pngblip 89504e470d0a1a0a}}}\\par}",
         "$$\n\\frac{a}{b}\n$$\n"},
        {"{\\rtf1 {\\mmath {\\*\\moMath {\\mr y}}}{\\*\\mmathPict {\\pict\\pngblip 89504e470d0a1a0a}} z\\par}",
         "$y$ z\n"},
        // Word writes \\pard inside the list text group.
        {"{\\rtf1 \\pard {\\listtext\\pard\\plain (a)\\tab}item\\par}", "- (a) item\n"},
        {"{\\rtf1{\\fonttbl{\\f1\\fcharset134 SimSun;}}\\f1 \\'c4\\'e3\\par}", "\xE4\xBD\xA0\n"},
    };
    for (auto &c : cases) EXPECT_EQ(md(formats::rtf::parse(c.rtf)), c.markdown) << c.rtf;
}

// Nested tables as Word writes them (row definition after the cells), with a
// level skipped, and as LibreOffice writes them: every cell's words survive,
// the inner table sits between the paragraphs around it.
TEST(RtfText, NestedTablesKeepEveryWord) {
    const std::string inner_first = "Inner one gamma / Inner two delta";
    for (const char *name : {"nested-word.rtf", "nested-skipped-level.rtf"}) {
        std::string out = md(formats::rtf::parse(testing::read_data(std::string("rtf/") + name)));
        EXPECT_EQ(out, "Before the table\n\n|  |  |\n| --- | --- |\n| Outer one alpha | Outer two beta<br>" +
                           inner_first +
                           "<br>Inner three epsilon / Inner four zeta<br>Outer tail eta |\n\nAfter the table theta\n")
            << name;
    }
    std::string lo = md(formats::rtf::parse(testing::read_data("rtf/nested-libreoffice.rtf")));
    for (const char *word : {"Intro paragraph words", "Cell alpha one", "Cell beta two", "Inner gamma three",
                             "Inner delta four", "Inner epsilon five", "Inner zeta six", "Tail eta seven",
                             "Row two theta", "Row two iota", "Closing kappa words"})
        EXPECT_NE(lo.find(word), std::string::npos) << word << "\n" << lo;
    EXPECT_LT(lo.find("Inner zeta six"), lo.find("Tail eta seven"));
}

std::string odt(const std::string &styles, const std::string &body) {
    std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                     "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                     "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"";
    return testing::zip({{"content.xml", "<office:document-content " + ns + "><office:automatic-styles>" + styles +
                                             "</office:automatic-styles><office:body><office:text>" + body +
                                             "</office:text></office:body></office:document-content>"}});
}

// Formula objects as LibreOffice stores them (a sub-document per formula,
// referenced from the paragraph): each becomes inline TeX and the words
// around it stay.
TEST(OdfText, FormulaObjectsKeepTheirParagraphs) {
    std::string out = md(formats::odf::parse(testing::read_data("odf/formulas.odt")));
    const char *expected[] = {
        "Sentence number 0 about text says $\\text{speed}=\\frac{\\text{distance}}{\\text{time}}$ and then the "
        "paragraph goes on with words text.",
        "Sentence number 1 about table says $\\begin{matrix} x & 1 \\\\ y & 2 \\end{matrix}$ and then",
        "Sentence number 2 about sum says $\\sum_{i=1}^{n}x_{i}^{2}$ and then",
        "Sentence number 3 about root says $\\sqrt[3]{z}+\\sqrt{w}$ and then",
        "Sentence number 4 about fenced says $(a+b)$ and then",
        "Sentence number 5 about style says $",
        "$q$Paragraph with formula first anchored to the paragraph then words.",
    };
    for (const char *e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
}

TEST(OdfText, StylesListsLinksAndNotes) {
    const std::string num =
        "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-suffix=\".\" "
        "style:num-format=\"1\"/></text:list-style>";
    struct Case {
        std::string styles, body, markdown;
    } cases[] = {
        {"<style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties "
         "fo:font-weight=\"700\"/></style:style>"
         "<style:style style:name=\"C\" style:family=\"paragraph\" style:parent-style-name=\"P\"/>",
         "<text:p text:style-name=\"C\">bold by parent</text:p>", "**bold by parent**\n"},
        {"<style:style style:name=\"A\" style:family=\"paragraph\" style:parent-style-name=\"A\"/>",
         "<text:p text:style-name=\"A\">x</text:p>",
         "ERROR: malformed document: style inheritance cycle at \"paragraph\\u{0}A\""},
        {num,
         "<text:list "
         "text:style-name=\"N\"><text:list-item><text:p>a</text:p></text:list-item><text:list-item><text:p>b</text:p>"
         "</text:list-item></text:list><text:p>gap</text:p><text:list text:style-name=\"N\" "
         "text:continue-numbering=\"true\">"
         "<text:list-item><text:p>c</text:p></text:list-item></text:list>",
         "1. a\n2. b\n\ngap\n\n3. c\n"},
        {num,
         "<text:list text:style-name=\"N\"><text:list-item><text:p>a</text:p></text:list-item><text:list-item "
         "text:start-value=\"5\"><text:p>b</text:p></text:list-item></text:list>",
         "1. a\n\n5. b\n"},
        {"",
         "<text:p><text:a xlink:href=\"#Intro|outline\">go</text:a> <text:a "
         "xlink:href=\"../x.odt\">rel</text:a></text:p>",
         "go [rel](../x.odt)\n"},
        {"", "<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c</text:p>", "a   b c\n"},
        {"",
         "<text:p>n<text:note "
         "text:note-class=\"endnote\"><text:note-body><text:p>e</text:p></text:note-body></text:note></text:p>",
         "n[^1]\n\n[^1]: e\n"},
        {"", "<text:h text:outline-level=\"300\">deep</text:h><text:h>  </text:h>", "# deep\n"},
        // Items that only wrap a nested list (LibreOffice) are not items; a style
        // defining level 1 only (pandoc) numbers level 2 the same way.
        {num,
         "<text:list text:style-name=\"N\"><text:list-item><text:p>One</text:p></text:list-item>"
         "<text:list-item><text:list><text:list-item><text:p>Sub</text:p></text:list-item></text:list>"
         "</text:list-item><text:list-item><text:p>Two</text:p></text:list-item></text:list>",
         "1. One\n\n   1. Sub\n\n2. Two\n"},
        {"",
         "<text:list><text:list-item><text:list><text:list-item><text:p>deep</text:p></text:list-item></text:list>"
         "</text:list-item><text:list-item><text:p>top</text:p></text:list-item></text:list>",
         "- deep\n\n- top\n"},
    };
    for (auto &c : cases) EXPECT_EQ(md(formats::odf::parse(odt(c.styles, c.body))), c.markdown) << c.body;
}

std::string epub(const std::string &chapter) {
    return testing::zip(
        {{"META-INF/container.xml",
          "<container><rootfiles><rootfile full-path=\"OEBPS/book.opf\"/></rootfiles></container>"},
         {"OEBPS/book.opf",
          "<package><metadata><title>Book</title></metadata><manifest><item id=\"c1\" href=\"c1.xhtml\"/>"
          "<item id=\"c2\" href=\"c2.xhtml\"/><item id=\"css\" href=\"s.css\"/></manifest>"
          "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref idref=\"c1\"/></spine></package>"},
         {"OEBPS/s.css", ".it { font-style: italic } .gone { display: none }"},
         {"OEBPS/c1.xhtml",
          "<html><head><link rel=\"alternate Stylesheet\" href=\"s.css\"/></head><body>" + chapter + "</body></html>"},
         {"OEBPS/c2.xhtml", "<html><body><h2 id=\"part\">Two</h2></body></html>"}});
}

TEST(EpubText, ChaptersLinksCssListsAndTables) {
    struct Case {
        std::string body, contains;
    } cases[] = {
        {"<p>a <span class=\"it\">b</span><span class=\"gone\">x</span></p>", "a *b*"},
        {"<p><a href=\"c2.xhtml#part\">next</a> <a href=\"#top\">up</a> <a href=\"https://e.example/\">out</a></p>",
         "[next](#two) up [out](https://e.example/)"},
        {"<ol start=\"3\"><li>c</li><li>d</li></ol>", "3. c\n4. d\n"},
        {"<ol><li>a</li><li>b</li><li value=\"10\">j</li></ol>", "1. a\n2. b\n\n10. j\n"},
        {"<ol reversed=\"\" start=\"1\"><li>a</li><li>b</li></ol>", "- 1\\. a\n- 0\\. b\n"},
        {"<table><thead><tr><th>h</th><th>k</th></tr></thead><tbody><tr><td rowspan=\"0\">x</td><td>1</td></tr>"
         "<tr><td>2</td></tr></tbody></table>",
         "| h | k |\n| --- | --- |\n| x | 1 |\n|  | 2 |\n"},
        {"<pre>  keep\n   lines</pre>", "```\n  keep\n   lines\n```\n"},
    };
    for (auto &c : cases) {
        std::string out = md(formats::epub::parse(epub(c.body)));
        EXPECT_NE(out.find(c.contains), std::string::npos) << c.body << "\n---\n" << out;
        EXPECT_EQ(out.find("# Book"), 0u) << out;
        EXPECT_EQ(out.find("Two"), out.rfind("Two")) << "a chapter named twice in the spine is read once";
    }
}

TEST(BinaryOffice, EncryptionAndBrokenHeaders) {
    std::string fib(600, '\0');
    fib[0] = '\xEC';
    fib[1] = '\xA5';
    fib[11] = 0x01; // fEncrypted
    auto r = formats::doc::parse(testing::compound_file({{"WordDocument", fib}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "document is encrypted");
    auto bad = formats::doc::parse(testing::compound_file({{"WordDocument", std::string("\x01\x02\x03", 3)}}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "malformed document (WordDocument): invalid FIB magic");
    std::string user(20, '\0');
    user[12] = '\xDF', user[13] = '\xC4', user[14] = '\xD1', user[15] = '\xF3';
    auto ppt = formats::ppt::parse(testing::compound_file({{"PowerPoint Document", "x"}, {"Current User", user}}));
    ASSERT_FALSE(ppt.ok());
    EXPECT_EQ(ppt.error().display(), "document is encrypted");
    auto none = formats::ppt::parse(testing::compound_file({{"Other", "x"}}));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "missing required part: PowerPoint Document");
}

} // namespace
} // namespace converter
