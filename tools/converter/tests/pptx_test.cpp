#include <gtest/gtest.h>

#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/tests/test_support.h"

using namespace converter;
namespace t = converter::testing;

namespace {

const std::string kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kNs = "xmlns:p=\"" + kP + "\" xmlns:a=\"" + kA + "\" xmlns:r=\"" + kR + "\"";

std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>> &rows) {
    std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto &[id, type, target] : rows)
        s += "<Relationship Id=\"" + id + "\" Type=\"" + t::kRelBase + type + "\" Target=\"" + target + "\"/>";
    return s + "</Relationships>";
}

std::string sp(const std::string &ph, const std::string &paras) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + ph +
           "</p:nvPr></p:nvSpPr>"
           "<p:txBody><a:bodyPr/>" +
           paras + "</p:txBody></p:sp>";
}

std::string para(const std::string &text, const std::string &ppr = "", const std::string &rpr = "") {
    return "<a:p>" + ppr + "<a:r><a:rPr lang=\"en\"" + rpr + "/><a:t>" + text + "</a:t></a:r></a:p>";
}

std::string slide(const std::string &shapes) {
    return "<p:sld " + kNs + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + shapes + "</p:spTree></p:cSld></p:sld>";
}

std::string presentation() {
    std::string pres =
        "<p:presentation " + kNs +
        "><p:sldIdLst><p:sldId id=\"256\" r:id=\"s1\"/>"
        "<p:sldId id=\"257\" r:id=\"s2\"/><p:sldId id=\"258\" r:id=\"s3\"/></p:sldIdLst></p:presentation>";
    std::string master = "<p:sldMaster " + kNs +
                         "><p:cSld><p:spTree/></p:cSld><p:txStyles>"
                         "<p:titleStyle><a:lvl1pPr><a:defRPr b=\"1\"/></a:lvl1pPr></p:titleStyle>"
                         "<p:bodyStyle><a:lvl1pPr><a:buChar char=\"x\"/></a:lvl1pPr><a:lvl2pPr><a:buChar "
                         "char=\"x\"/></a:lvl2pPr></p:bodyStyle>"
                         "</p:txStyles></p:sldMaster>";
    std::string layout = "<p:sldLayout " + kNs + "><p:cSld><p:spTree>" + sp("<p:ph type=\"title\"/>", "") +
                         sp("<p:ph idx=\"1\"/>", "") + "</p:spTree></p:cSld></p:sldLayout>";
    std::string title = sp("<p:ph type=\"title\"/>", para("Big") + para("Title", "", " i=\"1\""));
    std::string body = sp("<p:ph idx=\"1\"/>", para("first") + para("second", "<a:pPr lvl=\"1\"/>") +
                                                   para("plain", "<a:pPr><a:buNone/></a:pPr>") + para("third"));
    std::string link = "<a:p><a:r><a:rPr><a:hlinkClick r:id=\"toThree\"/></a:rPr><a:t>jump</a:t></a:r></a:p>";
    std::string s1 = slide(title + body + sp("<p:ph type=\"sldNum\"/>", para("7")) + sp("", link));
    std::string numbered =
        sp("", "<a:p><a:pPr><a:buAutoNum type=\"alphaUcParenR\"/></a:pPr><a:r><a:t>one</a:t></a:r></a:p>"
               "<a:p><a:pPr><a:buAutoNum type=\"alphaUcParenR\"/></a:pPr><a:r><a:t>two</a:t></a:r></a:p>"
               "<a:p/><a:p><a:pPr><a:buAutoNum type=\"arabicPeriod\" "
               "startAt=\"0\"/></a:pPr><a:r><a:t>three</a:t></a:r></a:p>");
    std::string table =
        "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblPr firstRow=\"1\"/>"
        "<a:tr><a:tc gridSpan=\"2\"><a:txBody><a:p><a:r><a:t>wide</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc hMerge=\"1\"/><a:tc><a:txBody><a:p><a:r><a:t>c</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>1</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc><a:txBody><a:p><a:r><a:t>2</a:t></a:r></a:p></a:txBody></a:tc>"
        "<a:tc><a:txBody><a:p><a:r><a:t>3</a:t></a:r></a:p></a:txBody></a:tc></a:tr>"
        "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    std::string s3 = slide(numbered + table);
    std::string notes = "<p:notes " + kNs + "><p:cSld><p:spTree>" + sp("<p:ph type=\"sldImg\"/>", para("img")) +
                        sp("<p:ph type=\"body\" idx=\"1\"/>", para("Say hello")) + "</p:spTree></p:cSld></p:notes>";
    return t::zip({
        {"_rels/.rels", rels({{"r1", "officeDocument", "ppt/presentation.xml"}})},
        {"ppt/presentation.xml", pres},
        {"ppt/_rels/presentation.xml.rels", rels({{"s1", "slide", "slides/slide1.xml"},
                                                  {"s2", "slide", "slides/slide2.xml"},
                                                  {"s3", "slide", "slides/slide3.xml"}})},
        {"ppt/slides/slide1.xml", s1},
        {"ppt/slides/_rels/slide1.xml.rels", rels({{"l", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                                   {"toThree", "slide", "slide3.xml"},
                                                   {"n", "notesSlide", "../notesSlides/notesSlide1.xml"}})},
        {"ppt/slides/slide3.xml", s3},
        {"ppt/slides/_rels/slide3.xml.rels", rels({{"l", "slideLayout", "../slideLayouts/slideLayout1.xml"}})},
        {"ppt/slideLayouts/slideLayout1.xml", layout},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
         rels({{"m", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
        {"ppt/slideMasters/slideMaster1.xml", master},
        {"ppt/notesSlides/notesSlide1.xml", notes},
    });
}

} // namespace

TEST(PptxTest, SlidesCascadeAndAnchors) {
    std::string bytes = presentation();
    auto doc = formats::pptx::parse(bytes);
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    EXPECT_EQ(render::markdown::document_to_markdown(doc.value()),
              "## Big *Title*\n\n- first\n\n  - second\n\nplain\n\n- third\n\n[jump](#slide-3)\n\n> Say hello\n\n"
              "<a id=\"slide-3\"></a>\n\n- A) one\n- B) two\n\n3. three\n\n| wide |  | c |\n| --- | --- | --- |\n| 1 | "
              "2 | 3 |\n");
}

TEST(PptxTest, Failures) {
    auto bad = formats::pptx::parse(t::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "document is encrypted");
    std::string no_list = t::zip({{"ppt/presentation.xml", "<p:presentation " + kNs + "/>"}});
    auto nl = formats::pptx::parse(no_list);
    ASSERT_FALSE(nl.ok());
    EXPECT_EQ(nl.error().display(), "malformed document (ppt/presentation.xml): presentation has no slide list");
    std::string all_missing =
        t::zip({{"ppt/presentation.xml",
                 "<p:presentation " + kNs + "><p:sldIdLst><p:sldId r:id=\"s1\"/></p:sldIdLst></p:presentation>"},
                {"ppt/_rels/presentation.xml.rels", rels({{"s1", "slide", "slides/gone.xml"}})}});
    auto am = formats::pptx::parse(all_missing);
    ASSERT_FALSE(am.ok());
    EXPECT_EQ(am.error().display(), "malformed document: no slide in the presentation could be read");
}
