// The one-pass spreadsheet reader against the element-tree reader: the same
// Markdown (or the same error) for generated sheets of every shape.
#ifdef CONVERTER_HAS_ODF
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/converter/src/formats/odf/odf.h"
#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/tests/test_support.h"

namespace converter {
namespace {

using namespace formats::odf;

std::string markdown_of(Result<model::Document> r) {
    if (!r.ok()) return "ERROR: " + r.error().display();
    return render::markdown::document_to_markdown(r.value());
}

// The spreadsheet read from the whole element tree of content.xml.
Result<model::Document> tree_read(std::string_view bytes) {
    CONV_TRY(auto pkg, package::Package::open(bytes));
    CONV_TRY(auto styles_xml, pkg.optional_xml_part("styles.xml"));
    CONV_TRY(auto content, pkg.required_xml_part("content.xml"));
    styles::OdfStyles styles;
    if (styles_xml) styles.collect(*styles_xml);
    styles.collect(content);
    const Element *root = content.find(ns::OFFICE, "document-content");
    const Element *body = root ? root->find(ns::OFFICE, "body") : nullptr;
    const Element *sheet = body ? body->find(ns::OFFICE, "spreadsheet") : nullptr;
    if (!sheet) return ConvertError::malformed("no spreadsheet");
    shared::AssetSink sink;
    text::Ctx ctx{styles, pkg, sink, {}, {}, {}, {}, {}};
    CONV_TRY(auto blocks, table::parse_spreadsheet(*sheet, ctx));
    model::Document doc;
    doc.blocks = std::move(blocks);
    doc.notes = std::move(ctx.notes);
    doc.assets = sink.take();
    return doc;
}

const char *kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                    "xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\" "
                    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                    "<office:automatic-styles><style:style style:name=\"T1\" style:family=\"text\">"
                    "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles>"
                    "<office:body><office:spreadsheet>";
const char *kTail = "</office:spreadsheet></office:body></office:document-content>";

// A bold default paragraph style: plain paragraphs then carry emphasis.
const char *kBoldParagraphs =
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"><office:styles>"
    "<style:default-style style:family=\"paragraph\"><style:text-properties fo:font-weight=\"bold\"/>"
    "</style:default-style></office:styles></office:document-styles>";

std::string sheet(const std::string &name, const std::string &rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}
std::string row(const std::string &cells, const std::string &attrs = "") {
    return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}
std::string p(const std::string &text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
}
std::string num(const std::string &v, const std::string &shown = "") {
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + shown +
           "</text:p></table:table-cell>";
}
const std::string kEmpty = "<table:table-cell/>";

std::string package_of(const std::string &body, bool bold_paragraphs = false) {
    std::vector<testing::ZipPart> parts = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                                           {"content.xml", kHead + body + kTail}};
    if (bold_paragraphs) parts.push_back({"styles.xml", kBoldParagraphs});
    return testing::zip(parts);
}

void expect_same(const std::string &label, const std::string &body, bool bold_paragraphs = false) {
    std::string pkg = package_of(body, bold_paragraphs);
    std::string streamed = markdown_of(parse(pkg));
    std::string tree = markdown_of(tree_read(pkg));
    EXPECT_EQ(streamed, tree) << label;
    EXPECT_FALSE(tree.empty()) << label;
}

TEST(OdsRows, StreamedSheetsReadAsTheTreeReadsThem) {
    std::string many;
    for (int r = 0; r < 50000; ++r)
        many +=
            row(p("Item " + std::to_string(r)) + num(std::to_string(r * 3), std::to_string(r * 3)) + num("0.5", ""));
    std::string big_header = row(p("Name") + p("Count") + p("Share"));
    struct Case {
        const char *label;
        std::string body;
        bool bold_paragraphs = false;
    } cases[] = {
        {"plain", sheet("S", row(p("Name") + p("Qty")) + row(p("Apple") + num("3", "3")))},
        {"repeats", sheet("S", row(p("a") + "<table:table-cell table:number-columns-repeated=\"3\"/>" + p("b")) +
                                   row(p("x") + "<table:table-cell table:number-columns-repeated=\"16000\"/>" + p("y"),
                                       " table:number-rows-repeated=\"3\"") +
                                   row("<table:table-cell table:number-columns-repeated=\"5\"><text:p>r</text:p>"
                                       "</table:table-cell>",
                                       " table:number-rows-repeated=\"4\"") +
                                   row(kEmpty, " table:number-rows-repeated=\"1048000\""))},
        {"leading empty rows and columns",
         sheet("S", row(kEmpty, " table:number-rows-repeated=\"2\"") + row(kEmpty + kEmpty + p("c")) + row("") +
                        row(kEmpty + p("d")))},
        {"hidden rows and columns",
         sheet("S", "<table:table-column table:visibility=\"collapse\"/><table:table-column/>" +
                        row(p("h1") + p("v1"), " table:visibility=\"collapse\"") + row(p("h2") + p("v2")))},
        {"merged",
         sheet("S", row("<table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\">"
                        "<text:p>Wide</text:p></table:table-cell><table:covered-table-cell/>" +
                        p("z")) +
                        row("<table:covered-table-cell table:number-columns-repeated=\"2\"/>" + p("q")) +
                        row("<table:covered-table-cell/>" + p("orphan")))},
        {"empty trailing cells and rows", sheet("S", row(p("a") + p("b") + kEmpty + kEmpty) + row(p("c") + kEmpty) +
                                                         row(kEmpty + kEmpty, " table:number-rows-repeated=\"20\""))},
        {"rich text spans",
         sheet("S", row(p("plain") + p("a <text:span text:style-name=\"T1\">bold</text:span> b")) +
                        row(p("one<text:s text:c=\"3\"/>two<text:tab/>three<text:line-break/>four") +
                            "<table:table-cell><text:p>first</text:p><text:p>second</text:p></table:table-cell>") +
                        row(p("<text:a xlink:href=\"https://example.com/\">link</text:a>") +
                            p("x &amp; y &lt; z *not* [b] |pipe|")))},
        {"annotations",
         sheet("S", row("<table:table-cell office:value-type=\"string\"><office:annotation><text:p>A note</text:p>"
                        "</office:annotation><text:p>Noted</text:p></table:table-cell>" +
                        p("next")))},
        {"value types", sheet("S", row(num("3") + num("3", "3.00") + num("1e3") + num("abc") +
                                       "<table:table-cell office:value-type=\"percentage\" office:value=\"0.125\"/>"
                                       "<table:table-cell office:value-type=\"currency\" office:value=\"12.5\" "
                                       "office:currency=\"EUR\"><text:p> </text:p></table:table-cell>"
                                       "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-31\"/>"
                                       "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H\"/>"
                                       "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"TRUE\"/>"
                                       "<table:table-cell office:value-type=\"string\" office:string-value=\"sv\"/>"
                                       "<table:table-cell office:value-type=\"string\" office:string-value=\"\"/>"))},
        {"whitespace between elements",
         sheet("S", "\n  <table:table-row>\n    <table:table-cell>\n      <text:p>a</text:p>\n    "
                    "</table:table-cell>\n    <table:table-cell>\n    </table:table-cell>\n  </table:table-row>\n"
                    "  <table:table-row><table:table-cell><text:p>  spaced   out  </text:p></table:table-cell>"
                    "</table:table-row>")},
        {"header rows and groups",
         sheet("S", "<table:table-header-rows>" + row(p("H1") + p("H2")) + row(p("H3") + p("H4")) +
                        "</table:table-header-rows><table:table-row-group><table:table-header-rows>" +
                        row(p("1") + p("2")) + "</table:table-header-rows></table:table-row-group>" +
                        "<table:table-rows>" + row(p("3") + p("4")) + "</table:table-rows>")},
        {"sheet names and an empty sheet", sheet("First", row(p("one"))) + sheet("Empty", row(kEmpty)) +
                                               "<table:table>" + row(p("unnamed")) + "</table:table>"},
        {"checkboxes",
         "<table:table table:name=\"S\"><office:forms><form:form><form:checkbox xml:id=\"c1\" "
         "form:current-state=\"checked\" form:label=\"Done\"/></form:form></office:forms>" +
             row("<table:table-cell><text:p>Task</text:p><draw:control draw:control=\"c1\"/></table:table-cell>") +
             "</table:table>"},
        {"bold default paragraphs", sheet("S", row(p("Name") + num("2", "2")) + row(p("x") + num("3"))), true},
        {"a sheet of 50,000 rows", sheet("Big", big_header + many)},
        {"repeat budget", sheet("S", row(p("x"), " table:number-rows-repeated=\"4000002\""))},
        {"text budget", sheet("S", row("<table:table-cell table:number-columns-repeated=\"1000\"><text:p>" +
                                           std::string(100, 'x') + "</text:p></table:table-cell>",
                                       " table:number-rows-repeated=\"1000\""))},
    };
    for (auto &c : cases) expect_same(c.label, c.body, c.bold_paragraphs);
}

// Random sheets from a palette of cells and rows, repeats and groups mixed.
TEST(OdsRows, RandomSheetsReadAsTheTreeReadsThem) {
    const std::vector<std::string> palette = {
        kEmpty,
        p("word"),
        p("Two words"),
        p(""),
        p(" "),
        num("7", "7"),
        num("-0.25"),
        "<table:table-cell table:number-columns-repeated=\"3\"/>",
        "<table:table-cell table:number-columns-repeated=\"2\"><text:p>rep</text:p></table:table-cell>",
        "<table:table-cell table:number-columns-spanned=\"2\"><text:p>span</text:p></table:table-cell>",
        "<table:table-cell table:number-rows-spanned=\"2\"/>",
        "<table:covered-table-cell/>",
        p("<text:span text:style-name=\"T1\">b</text:span>"),
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>",
        "<table:table-cell>\n</table:table-cell>",
        "<text:p>stray</text:p>",
    };
    std::mt19937 rng(49);
    for (int n = 0; n < 300; ++n) {
        std::string body;
        int sheets = 1 + static_cast<int>(rng() % 3);
        for (int s = 0; s < sheets; ++s) {
            std::string rows;
            int count = static_cast<int>(rng() % 8);
            for (int r = 0; r < count; ++r) {
                std::string cells;
                int width = static_cast<int>(rng() % 6);
                for (int c = 0; c < width; ++c) cells += palette[rng() % palette.size()];
                std::string attrs =
                    rng() % 4 == 0 ? " table:number-rows-repeated=\"" + std::to_string(1 + rng() % 3) + "\"" : "";
                std::string one = row(cells, attrs);
                switch (rng() % 6) {
                case 0:
                    one = "<table:table-header-rows>" + one + "</table:table-header-rows>";
                    break;
                case 1:
                    one = "<table:table-row-group>" + one + "</table:table-row-group>";
                    break;
                default:
                    break;
                }
                rows += one;
            }
            body += sheet("S" + std::to_string(s), rows);
        }
        std::string pkg = package_of(body, n % 7 == 0);
        EXPECT_EQ(markdown_of(parse(pkg)), markdown_of(tree_read(pkg))) << body;
    }
}

TEST(OdsRows, FixtureReadsAsTheTreeReadsIt) {
    std::string pkg = testing::read_data("formats/workbook.ods");
    std::string streamed = markdown_of(parse(pkg));
    EXPECT_EQ(streamed, markdown_of(tree_read(pkg)));
    EXPECT_NE(streamed.find("| Apples |"), std::string::npos) << streamed;
}

// The cheap look that picks the one-pass reader.
TEST(OdsRows, SpreadsheetBodyIsSeenInTheBytes) {
    struct Case {
        std::string xml;
        bool expected;
    } cases[] = {
        {"<office:spreadsheet>", true},
        {"<o:spreadsheet/>", true},
        {"<spreadsheet\n>", true},
        {"<office:text>spreadsheet</office:text>", false},
        {"office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"", false},
        {"<office:spreadsheets>", false},
    };
    for (auto &c : cases) EXPECT_EQ(stream::may_hold_spreadsheet(c.xml), c.expected) << c.xml;
}

} // namespace
} // namespace converter
#endif
