#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/tests/test_support.h"

using namespace converter;
namespace t = converter::testing;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string styles_xml(const std::string &inner) {
    return "<w:styles xmlns:w=\"" + t::kW + "\">" + inner + "</w:styles>";
}

std::string numbering_xml(const std::string &inner) {
    return "<w:numbering xmlns:w=\"" + t::kW + "\">" + inner + "</w:numbering>";
}

std::string md_of(const std::string &bytes) {
    auto doc = formats::docx::parse(bytes);
    if (!doc.ok()) return "ERROR: " + doc.error().display();
    return render::markdown::document_to_markdown(doc.value());
}

std::string p(const std::string &text, const std::string &ppr = "", const std::string &rpr = "") {
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r>" +
           (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r></w:p>";
}

const std::string kStyles =
    styles_xml("<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault></w:docDefaults>"
               "<w:style w:styleId=\"H2\"><w:name w:val=\"Heading 2\"/></w:style>"
               "<w:style w:styleId=\"Custom\"><w:name w:val=\"Custom\"/><w:basedOn w:val=\"H2\"/></w:style>"
               "<w:style w:styleId=\"NotH\"><w:name w:val=\"Not\"/><w:basedOn w:val=\"H2\"/><w:pPr><w:outlineLvl "
               "w:val=\"9\"/></w:pPr></w:style>"
               "<w:style w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
               "<w:style w:styleId=\"Q\"><w:name w:val=\"Quote\"/></w:style>"
               "<w:style w:styleId=\"Src\"><w:name w:val=\"Source Code\"/></w:style>"
               "<w:style w:styleId=\"Bold\"><w:name w:val=\"Bold\"/><w:rPr><w:b/></w:rPr></w:style>"
               "<w:style w:styleId=\"BoldChar\"><w:name w:val=\"BoldChar\"/><w:rPr><w:b/></w:rPr></w:style>"
               "<w:style w:styleId=\"A\"><w:name w:val=\"A\"/><w:basedOn w:val=\"B\"/></w:style>"
               "<w:style w:styleId=\"B\"><w:name w:val=\"B\"/><w:basedOn w:val=\"A\"/></w:style>");

const std::string kNumbering = numbering_xml(
    "<w:abstractNum w:abstractNumId=\"0\">"
    "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"none\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText "
    "w:val=\"x\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>");

std::string docx_with(const std::string &body, const std::string &extra_rels = "", std::vector<t::ZipPart> extra = {}) {
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rS\" Type=\"" +
                       t::kRelBase +
                       "styles\" Target=\"styles.xml\"/>"
                       "<Relationship Id=\"rN\" Type=\"" +
                       t::kRelBase + "numbering\" Target=\"numbering.xml\"/>" + extra_rels + "</Relationships>";
    extra.push_back({"word/styles.xml", kStyles});
    extra.push_back({"word/numbering.xml", kNumbering});
    return t::docx(body, extra, rels);
}

std::string num(const std::string &id, const std::string &lvl) {
    return "<w:numPr><w:ilvl w:val=\"" + lvl + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>";
}

} // namespace

TEST(DocxTest, HeadingsFromStylesAndOutlineLevels) {
    std::string body = p("Two", "<w:pStyle w:val=\"H2\"/>") + p("Inherited", "<w:pStyle w:val=\"Custom\"/>") +
                       p("Not a heading", "<w:pStyle w:val=\"NotH\"/>") + p("Top", "<w:outlineLvl w:val=\"0\"/>") +
                       p("Explicit", "<w:pStyle w:val=\"H2\"/><w:outlineLvl w:val=\"9\"/>") +
                       p("Doc title", "<w:pStyle w:val=\"Title\"/>") +
                       "<w:p><w:pPr><w:pStyle w:val=\"H2\"/></w:pPr><w:bookmarkStart w:id=\"0\" w:name=\"x\"/></w:p>";
    EXPECT_EQ(md_of(docx_with(body)), "## Two\n\n## Inherited\n\nNot a heading\n\n# Top\n\nExplicit\n\n# Doc title\n");
    auto cycle = formats::docx::parse(docx_with(p("x", "<w:pStyle w:val=\"A\"/>")));
    ASSERT_FALSE(cycle.ok());
    EXPECT_EQ(cycle.error().display(), "malformed document: style inheritance cycle at \"A\"");
}

TEST(DocxTest, ListsNumberingAndLabels) {
    std::string body = p("one", num("1", "0")) + p("one.one", num("1", "1")) + p("one.two", num("1", "1")) +
                       p("two", num("1", "0")) + p("two.one", num("1", "1")) + p("bullet", num("2", "0")) +
                       p("none level", num("1", "2")) + p("off", num("0", "0")) + p("undefined", num("7", "0"));
    EXPECT_EQ(md_of(docx_with(body)),
              "1. one\n\n   - 1.1. one.one\n   - 1.2. one.two\n\n2. two\n\n   - 2.1. two.one\n\n- bullet\n\n"
              "none level\n\noff\n\nundefined\n");
    // A numbered heading carries its number in its text.
    EXPECT_EQ(md_of(docx_with(p("Intro", "<w:pStyle w:val=\"H2\"/>" + num("1", "0")))), "## 1. Intro\n");
}

TEST(DocxTest, RunsEmphasisFieldsAndLinks) {
    std::string rels = "<Relationship Id=\"rL\" Type=\"" + t::kRelBase +
                       "hyperlink\" Target=\"https://example.org/x\" TargetMode=\"External\"/>";
    std::string body = "<w:p><w:pPr><w:pStyle w:val=\"Bold\"/></w:pPr><w:r><w:t>plain-bold</w:t></w:r>"
                       "<w:r><w:rPr><w:rStyle w:val=\"BoldChar\"/></w:rPr><w:t> cancelled</w:t></w:r>"
                       "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t> off</w:t></w:r></w:p>"
                       "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:b/><w:i/></w:rPr><w:tab/><w:t>b</w:t></w:r>"
                       "<w:del><w:r><w:t>deleted</w:t></w:r></w:del><w:ins><w:r><w:t>inserted</w:t></w:r></w:ins>"
                       "<w:r><w:br w:type=\"page\"/><w:t>next</w:t></w:r></w:p>"
                       "<w:p><w:hyperlink r:id=\"rL\"><w:r><w:t>site</w:t></w:r></w:hyperlink> "
                       "<w:hyperlink w:anchor=\"target\"><w:r><w:t>inner</w:t></w:r></w:hyperlink>"
                       "<w:bookmarkStart w:name=\"target\"/><w:bookmarkStart w:name=\"_GoBack\"/>"
                       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK "
                       "\"https://b.org\"</w:instrText></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>field</w:t></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF x</w:instrText></w:r>"
                       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>unterminated</w:t></w:r></w:p>";
    EXPECT_EQ(md_of(docx_with(body, rels)),
              "**plain-bold** cancelled off\n\na ***b***inserted\\\nnext\n\n"
              "[site](https://example.org/x)[inner](#target)<a id=\"target\"></a>3[field](https://b.org)"
              "unterminated\n");
}

TEST(DocxTest, TablesWithSpansMergesAndHeaders) {
    auto tc = [](const std::string &text, const std::string &pr = "") {
        return "<w:tc>" + (pr.empty() ? "" : "<w:tcPr>" + pr + "</w:tcPr>") + p(text) + "</w:tc>";
    };
    std::string header = "<w:trPr><w:tblHeader/></w:trPr>";
    std::string body = "<w:tbl><w:tr>" + header + tc("A") + tc("B") + tc("C") + "</w:tr>" + "<w:tr>" +
                       tc("wide", "<w:gridSpan w:val=\"2\"/>") + tc("c") + "</w:tr>" + "<w:tr>" +
                       tc("tall", "<w:vMerge w:val=\"restart\"/>") + tc("x") + tc("y") + "</w:tr>" + "<w:tr>" +
                       tc("", "<w:vMerge/>") + tc("z") + tc("w") + "</w:tr>" +
                       "<w:tr><w:trPr><w:gridBefore w:val=\"2\"/></w:trPr>" + tc("last") + "</w:tr></w:tbl>" +
                       "<w:tbl></w:tbl>";
    EXPECT_EQ(md_of(docx_with(body)),
              "| A | B | C |\n| --- | --- | --- |\n| wide |  | c |\n| tall | x | y |\n|  | z | w |\n|  |  | last |\n");
}

TEST(DocxTest, NotesMathBlockStylesAndContentControls) {
    std::string fn = "<w:footnotes xmlns:w=\"" + t::kW +
                     "\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
                     "<w:footnote w:id=\"1\">" +
                     p("Note text") + "</w:footnote></w:footnotes>";
    std::string rels = "<Relationship Id=\"rF\" Type=\"" + t::kRelBase + "footnotes\" Target=\"footnotes.xml\"/>";
    std::string body = "<w:p><w:r><w:t>See</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" +
                       p("q1", "<w:pStyle w:val=\"Q\"/>") + p("q2", "<w:pStyle w:val=\"Q\"/>") +
                       p("int x = 1;", "<w:pStyle w:val=\"Src\"/>") + p("", "<w:pStyle w:val=\"Src\"/>") +
                       p("return x;", "<w:pStyle w:val=\"Src\"/>") + "<w:sdt><w:sdtContent>" + p("in control") +
                       "</w:sdtContent></w:sdt>"
                       "<m:oMathPara><m:oMath><m:f><m:num><m:r><m:t>a</m:t></m:r></m:num><m:den><m:r><m:t>b</m:t></"
                       "m:r></m:den></m:f></m:oMath></m:oMathPara>"
                       "<w:p><w:r><w:t>x</w:t></w:r><m:oMath><m:sSup><m:e><m:r><m:t>y</m:t></m:r></"
                       "m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup></m:oMath></w:p>";
    EXPECT_EQ(md_of(docx_with(body, rels, {{"word/footnotes.xml", fn}})),
              "See[^1]\n\n> q1\n>\n> q2\n\n```\nint x = 1;\nreturn x;\n```\n\nin control\n\n$$\n\\frac{a}{b}\n$$\n\n"
              "x$y^{2}$\n\n[^1]: Note text\n");
}

TEST(DocxTest, PackageErrors) {
    auto bad = formats::docx::parse("not a zip at all");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().display().rfind("malformed document: not a readable zip archive", 0) == 0);
    auto enc = formats::docx::parse(t::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}));
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().display(), "document is encrypted");
    std::string nobody = t::zip({{"word/document.xml", "<w:document xmlns:w=\"" + t::kW + "\"/>"}});
    auto nb = formats::docx::parse(nobody);
    ASSERT_FALSE(nb.ok());
    EXPECT_EQ(nb.error().display(), "malformed document (word/document.xml): no document body");
    auto missing = formats::docx::parse(t::zip({{"other.xml", "<x/>"}}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "missing required part: word/document.xml");
}

TEST(DocxTest, LibreOfficeDocumentKeepsEveryParagraph) {
    std::string bytes = read_file(std::string(CONVERTER_TEST_DATA) + "/sample.docx");
    ASSERT_FALSE(bytes.empty());
    auto doc = formats::docx::parse(bytes);
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    std::string md = render::markdown::document_to_markdown(doc.value());
    for (const char *expected :
         {"# Quarterly Report", "**bold words**", "*italic words*", "[the documentation](https://example.org/docs)",
          "[^1]", "## Plans", "- First item", "  - Nested one", "  - Nested two", "- Second item", "## Figures",
          "| Region | Q1 |  | Q2 |", "| North and South |  | 12 |  |", "| East | 7 |  | 9 |", "Company logo",
          "\\sum_{i=1}^{n}{x_{i}}=\\alpha", "A footnote with details.", "closes the report."})
        EXPECT_NE(md.find(expected), std::string::npos) << expected << "\n" << md;
    ASSERT_EQ(doc->assets.size(), 1u);
    EXPECT_EQ(doc->assets[0].media_type, "image/png");
}
