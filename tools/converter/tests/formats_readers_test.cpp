// Spreadsheet, CSV, OpenDocument, EPUB, RTF and binary Office readers: number
// formats, sheet grids, CSV sniffing, real LibreOffice documents, hostile input.
#include <gtest/gtest.h>

#include "tools/converter/route.h"
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fstream>
#include <sstream>

#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/formats/sheet/sheet.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/html/html.h"
#include "tools/converter/tests/test_support.h"

namespace converter {
namespace {

using formats::sheet::numfmt::NumberFormat;

std::string fixture(const std::string &name) {
    std::ifstream in(std::string(CONVERTER_TEST_DATA) + "/formats/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string markdown_of(Result<model::Document> r) {
    if (!r.ok()) return "ERROR: " + r.error().display();
    return render::markdown::document_to_markdown(r.value());
}

std::string render(const std::string &code, double v, bool date1904 = false) {
    formats::sheet::CellFormat f;
    if (auto p = NumberFormat::parse(code)) f.number_format = std::make_shared<NumberFormat>(*p);
    return formats::sheet::xlsx::render_number(f, date1904, v);
}

TEST(NumberFormat, RendersCodesAsSpreadsheetsShowThem) {
    struct Case {
        const char *code;
        double value;
        const char *shown;
    } cases[] = {
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"0.##", 5.125, "5.13"},
        {"0.##", 5, "5"},
        {"0.??", 5, "5.  "},
        {"0%", 0.125, "13%"},
        {"0.0,,", 1234567, "1.2"},
        {"000,000", 5, "000,005"},
        {"#", 0, ""},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"##0.0E+0", 12345, "12.3E+3"},
        {"0.0E-0", 12345, "1.2E4"},
        {"# ?/?", 1.75, "1 3/4"},
        {"# ?\?/?\?", 3.14159, "3 14/99"},
        {"?/?", 1.5, "3/2"},
        {"# ?/8", 2.3, "2 2/8"},
        {"0;(0)", -5, "(5)"},
        {"0;-0", -5, "-5"},
        {"[>=100]0.0;0", 150, "150.0"},
        {"[>=100]0.0;0", 5, "5"},
        {"[<0]0;0", -5, "-5"},
        {"0;(General)", -5, "(-5)"},
        {"0;;0", -5, ""},
        {"[$€-407]0.00", 3, "€3.00"},
        {"0.00", 2.675, "2.68"},
        {"0.00", 1.005, "1.01"},
        {"0", 2.5, "3"},
        {"mm-dd-yy", 45000, "2023-03-15"},
        {"m/d/yy h:mm", 45000.75, "2023-03-15 18:00:00"},
        {"m/d/yy h:mm", 45000, "2023-03-15"},
        {"mm-dd-yy", 60, "60"},
        {"mm-dd-yy", 61, "1900-03-01"},
        {"h:mm:ss", 1.25, "06:00:00"},
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[h]:mm:ss", -0.5, "-12:00:00"},
        {"m/d/yy h:mm", 45000.9999999, "2023-03-16"},
        {"[Red]0;[Blue]-0", 7, "7"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(render(c.code, c.value), c.shown) << c.code << " " << c.value;
    }
    EXPECT_EQ(render("mm-dd-yy", 45000, true), "2027-03-16");
    EXPECT_EQ(formats::sheet::format_float(0.1 + 0.2), "0.3");
    EXPECT_EQ(formats::sheet::format_float(1.0 / 3), "0.333333333333333");
    EXPECT_EQ(formats::sheet::format_float(1e21), "1000000000000000000000");
}

// Cell numbers are shown through their 15 significant digits; the digits
// come from the shortest form where that is exact and from printf otherwise,
// and must be printf's either way.
TEST(NumberFormat, FifteenDigitsAreThoseOfPrintf) {
    std::vector<double> values = {0,
                                  1,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1e308,
                                  1.7976931348623157e308,
                                  0.1,
                                  0.3,
                                  1.0 / 3,
                                  2.675,
                                  1.005,
                                  999999999999999.5,
                                  9.999999999999995,
                                  0.1 + 0.2,
                                  123456789012345678.0,
                                  43000,
                                  12345.25,
                                  0.99};
    std::mt19937_64 random(49);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        values.push_back(double(random() % 10000000) / 100);
        values.push_back(double(random() % 100000) / 7);
        values.push_back(double(random() % 1000) * std::pow(10.0, double(int(random() % 40) - 20)));
    }
    for (double v : values) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.14e", std::fabs(v));
        std::string digits;
        const char *p = printed;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        const long exponent = std::strtol(p + 1, nullptr, 10);
        char fifteen[15];
        long e = 0;
        formats::sheet::numfmt::significant15(v, fifteen, e);
        ASSERT_EQ(std::string(fifteen, 15), digits) << printed;
        ASSERT_EQ(e, exponent) << printed;
        // The General form: those digits read back (v itself where they
        // overflow), written in fixed notation.
        std::snprintf(printed, sizeof printed, "%.14e", v);
        double back = std::strtod(printed, nullptr);
        if (!std::isfinite(back)) back = v;
        char fixed[400];
        auto end = std::to_chars(fixed, fixed + sizeof fixed, back, std::chars_format::fixed);
        ASSERT_EQ(formats::sheet::format_float(v), std::string(fixed, end.ptr)) << printed;
    }
}

TEST(NumberFormat, RejectsCodesOutsideTheSubset) {
    for (const char *code : {"", "0;0;0;0;0", "0/0.0", "?/", "0E+", "0.0E+0E+0", "Generalx", "0 General", "0@", "@;0",
                             "[Color57]0", "[DBNum1]0", "[>1]0;[>2]0;[>3]0", "[>1][<5]0", "[>abc]0", "0;0;0;0", "€0"})
        EXPECT_FALSE(NumberFormat::parse(code).has_value()) << code;
    for (const char *code :
         {";", "0.00;(0.00)", "General", "GENERAL", "@", "0;0;0;", "[Color10]0", "_(0_)", "*-0", "#,##0,"})
        EXPECT_TRUE(NumberFormat::parse(code).has_value()) << code;
    auto text = NumberFormat::parse("0;0;0;\"<\"@\">\"");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->format_text("abc"), std::optional<std::string>("<abc>"));
    EXPECT_EQ(NumberFormat::parse("0;0;0;")->format_text("abc"), std::optional<std::string>(""));
    EXPECT_FALSE(NumberFormat::parse("0")->format_text("abc").has_value());
}

TEST(SheetGrid, HiddenRowsColumnsMergesAndBudget) {
    using formats::sheet::SheetContent;
    std::uint64_t budget = 0;
    SheetContent a;
    a.cells[{0, 0}] = "A1";
    a.cells[{0, 2}] = "C1";
    a.hidden_columns.push_back({1, 1});
    auto t = formats::sheet::xlsx::build_table(std::move(a), budget);
    ASSERT_TRUE(t.ok() && t.value());
    ASSERT_EQ(t.value()->rows.size(), 1u);
    EXPECT_EQ(t.value()->rows[0].size(), 2u);

    SheetContent m;
    m.cells[{0, 0}] = "wide";
    m.merges.push_back({0, 0, 1, 1});
    auto tm = formats::sheet::xlsx::build_table(std::move(m), budget);
    ASSERT_TRUE(tm.ok() && tm.value());
    const auto &cell = std::get<model::Cell>(tm.value()->rows[0][0]);
    EXPECT_EQ(cell.colspan, 2u);
    EXPECT_EQ(cell.rowspan, 2u);
    EXPECT_TRUE(std::holds_alternative<model::Covered>(tm.value()->rows[1][1]));

    SheetContent hidden;
    hidden.cells[{3, 0}] = "x";
    hidden.hidden_rows.insert(3);
    auto th = formats::sheet::xlsx::build_table(std::move(hidden), budget);
    ASSERT_TRUE(th.ok());
    EXPECT_FALSE(th.value().has_value());

    // A sheet claiming the whole grid fails with the budget, without building it.
    SheetContent big;
    big.cells[{0, 0}] = "a";
    big.cells[{1048575, 16383}] = "z";
    std::uint64_t b2 = 0;
    auto tb = formats::sheet::xlsx::build_table(std::move(big), b2);
    ASSERT_FALSE(tb.ok());
    EXPECT_EQ(tb.error().display(),
              "resource limit exceeded (max_grid_slots): workbook extent covers 17179869184 grid positions");
}

// Sheets without merges or controls take the plain-text path; it must give the
// table the general builder gives, byte for byte.
TEST(SheetGrid, PlainTextPathMatchesTheGeneralBuilder) {
    using formats::sheet::SheetContent;
    auto render = [](std::vector<model::Block> blocks) {
        model::Document d;
        d.blocks = std::move(blocks);
        return render::markdown::document_to_markdown(d);
    };
    std::vector<SheetContent> cases(5);
    // Header over numbers, a hidden column and a hidden row between.
    cases[0].cells = {{{0, 0}, "Name"}, {{0, 1}, "Secret"}, {{0, 2}, "Amount"}, {{1, 0}, "Apples"},
                      {{1, 2}, "12"},   {{2, 0}, "Pears"},  {{2, 2}, "7"},      {{3, 0}, "gone"}};
    cases[0].hidden_columns = {{1, 1}};
    cases[0].hidden_rows = {3};
    // Sparse cells far from the origin, text that needs escaping, blank-looking cells.
    cases[1].cells = {{{5, 3}, "a|b"}, {{7, 6}, "line\nbreak"}, {{9, 4}, "  "}, {{6, 5}, "*x*"}};
    // Trailing rows holding only blanks are dropped.
    cases[2].cells = {{{0, 0}, "top"}, {{1, 0}, " "}, {{2, 1}, "\t"}};
    // A single cell, and only hidden cells.
    cases[3].cells = {{{2, 2}, "only"}};
    cases[4].cells = {{{0, 0}, "x"}};
    cases[4].hidden_rows = {0};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::uint64_t general_budget = 0, plain_budget = 0;
        std::vector<model::Block> general, plain;
        auto table = formats::sheet::xlsx::build_table(cases[i], general_budget);
        ASSERT_TRUE(table.ok());
        if (*table) general.emplace_back(std::move(**table));
        ASSERT_TRUE(formats::sheet::append_sheet(plain, "S", false, cases[i], plain_budget).ok());
        EXPECT_EQ(render(std::move(plain)), render(std::move(general))) << "case " << i;
        EXPECT_EQ(plain_budget, general_budget) << "case " << i;
    }
}

// What the streaming sheet reader must read as the element tree did: rows out
// of order, a later cell at the same place winning, only the first value of a
// cell, rich inline strings, rows without numbers, and a corrupt sheet part
// skipped while the other sheet is read.
TEST(SheetGrid, StreamedSheetPartsReadLikeTheTree) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::string good = "<worksheet " + ns +
                       "><sheetData>"
                       "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c><v>33</v></c></row>"
                       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>Rich </t></r><r><t>text</t><t>no</t></r>"
                       "</is></c><c r=\"B1\"><v>1</v><v>9</v></c></row>"
                       "<row><c r=\"A4\"><v>4</v></c></row>"
                       "<row r=\"1\"><c r=\"B1\"><v>2</v></c></row>"
                       "</sheetData></worksheet>";
    std::string broken =
        "<worksheet " + ns + "><sheetData><row><c><v>1</v></c></row><row><c><v>1 & 2</v></c></row></sheetData>";
    std::string book =
        testing::zip({{"_rels/.rels", testing::rels({{"rId1", "xl/workbook.xml"}}, {rel + "officeDocument"})},
                      {"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                                              "\"><sheets><sheet name=\"Good\" r:id=\"rId1\"/>"
                                              "<sheet name=\"Broken\" r:id=\"rId2\"/></sheets></workbook>"},
                      {"xl/_rels/workbook.xml.rels",
                       testing::rels({{"rId1", "worksheets/good.xml"}, {"rId2", "worksheets/broken.xml"}},
                                     {rel + "worksheet", rel + "worksheet"})},
                      {"xl/worksheets/good.xml", good},
                      {"xl/worksheets/broken.xml", broken}});
    const std::string table = "|  |  |\n| --- | --- |\n| Rich text | 2 |\n|  |  |\n| 3 | 33 |\n| 4 |  |\n";
    EXPECT_EQ(markdown_of(formats::parse(book, Format::Sheet)), "## Good\n\n" + table);

    // A part is let go after its pass only when no other sheet names it.
    std::string twice =
        testing::zip({{"_rels/.rels", testing::rels({{"rId1", "xl/workbook.xml"}}, {rel + "officeDocument"})},
                      {"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                                              "\"><sheets><sheet name=\"Good\" r:id=\"rId1\"/>"
                                              "<sheet name=\"Again\" r:id=\"rId2\"/></sheets></workbook>"},
                      {"xl/_rels/workbook.xml.rels",
                       testing::rels({{"rId1", "worksheets/good.xml"}, {"rId2", "worksheets/good.xml"}},
                                     {rel + "worksheet", rel + "worksheet"})},
                      {"xl/worksheets/good.xml", good}});
    EXPECT_EQ(markdown_of(formats::parse(twice, Format::Sheet)), "## Good\n\n" + table + "\n## Again\n\n" + table);
}

TEST(Csv, SniffsTheDelimiterAndDecodes) {
    struct Case {
        std::string input, markdown;
    } cases[] = {
        {"a;b;c\n1;2;3\n", "| a | b | c |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n"},
        {"a,b|c\n", "|  |  |\n| --- | --- |\n| a | b\\|c |\n"},
        {"one\ntwo\n", "| one |\n| --- |\n| two |\n"},
        {"x,\"a, \"\"b\"\"\nc\"\n\n\ny,z\n", "| x | a, \"b\" c |\n| --- | --- |\n| y | z |\n"},
        {"name,city\n\xE9t\xE9,Paris\n", "| name | city |\n| --- | --- |\n| été | Paris |\n"},
        {"", ""},
        {",,\n,,\n", ""},
    };
    for (auto &c : cases) EXPECT_EQ(markdown_of(formats::csv::parse(c.input)), c.markdown) << c.input;
    std::string le = "\xFF\xFE";
    for (char ch : std::string("a,b\n1,2\n")) le += std::string{ch, '\0'};
    EXPECT_EQ(markdown_of(formats::csv::parse(le)), "| a | b |\n| --- | --- |\n| 1 | 2 |\n");
}

TEST(Css, CascadeOrdersRulesAttributeAndImportance) {
    shared::html::Stylesheet sheet;
    sheet.add("/* c */ p { font-weight: bold } .x { font-style: italic } P.Note { display: none } "
              ".a, em.b { text-decoration: line-through !important } div p { font-weight: bold }");
    ASSERT_EQ(sheet.rules().size(), 5u);
    EXPECT_EQ(sheet.rules()[2].tag, std::optional<std::string>("p"));
    EXPECT_EQ(sheet.rules()[2].klass, std::optional<std::string>("Note"));
    EXPECT_EQ(sheet.rules()[3].priority, 1000010u);
    auto d = shared::html::parse_declarations("FONT-WEIGHT: BOLD; font-style: italic ! important; font-weight: 600px");
    EXPECT_EQ(d.normal.bold, shared::html::StyleFlag::Off);
    EXPECT_EQ(d.important.italic, shared::html::StyleFlag::On);
}

struct FixtureCase {
    const char *file;
    Format format;
    std::vector<std::string> expected;
};

TEST(RealDocuments, LibreOfficeFilesKeepTheirText) {
    const std::vector<std::string> text_doc = {"This paragraph has **bold** and *italic* words",
                                               "[the example site](https://example.com/)",
                                               "First step",
                                               "Sub step two",
                                               "Nested bullet",
                                               "> A quoted remark.",
                                               "let x = 1;",
                                               "| North | Merged value |",
                                               "The footnote text.",
                                               "Last paragraph."};
    const std::vector<std::string> workbook = {"## Sales",
                                               "| Apples | 2023-03-15 | 12.5% | $1,234.50 | 0007.000 |",
                                               "| Total |  |  | $1,333.50 |  |",
                                               "## Merged",
                                               "Wide heading",
                                               "| 1 | 2 | 3 |"};
    FixtureCase cases[] = {
        {"document.odt", Format::Odt, text_doc},
        {"document.rtf", Format::Rtf, text_doc},
        {"document.doc", Format::Doc, text_doc},
        {"document.epub",
         Format::Epub,
         {"Quarterly report", "Sub step one", "| South | 12 | 14 |", "The footnote text."}},
        {"workbook.xlsx", Format::Sheet, workbook},
        {"workbook.xls", Format::Sheet, workbook},
        {"workbook.ods", Format::Ods, workbook},
        {"slides.odp", Format::Odp, {"Quarterly results", "- Revenue grew", "> Speak slowly.", "Hire two engineers."}},
        {"slides.ppt", Format::Ppt, {"Quarterly results", "Revenue grew", "> Speak slowly.", "Hire two engineers."}},
    };
    for (auto &c : cases) {
        std::string md = markdown_of(formats::parse(fixture(c.file), c.format));
        for (auto &e : c.expected) EXPECT_NE(md.find(e), std::string::npos) << c.file << " lacks: " << e << "\n" << md;
    }
    // The formula and the picture of the text document.
    auto odt = formats::odf::parse(fixture("document.odt"));
    ASSERT_TRUE(odt.ok());
    EXPECT_NE(markdown_of(std::move(odt)).find("$x^{2}+1$"), std::string::npos);
}

// One slide with a picture, saved by LibreOffice in the three presentation
// formats: each keeps the picture where the slide shows it.
TEST(RealDocuments, ASlidePictureStaysOnItsSlide) {
    const std::string png = "\x89PNG\r\n\x1a\n";
    for (auto [file, format] : {std::pair{"picture.ppt", Format::Ppt}, std::pair{"picture.pptx", Format::Pptx},
                                std::pair{"picture.odp", Format::Odp}}) {
        auto parsed = formats::parse(fixture(file), format);
        ASSERT_TRUE(parsed.ok()) << file;
        ASSERT_EQ(parsed.value().assets.size(), 1u) << file;
        EXPECT_EQ(parsed.value().assets[0].data.substr(0, png.size()), png) << file;
        // The note the program hands over shows it under the slide's title, with nothing left out.
        const RouteResult routed = document_route(fixture(file), format);
        ASSERT_TRUE(routed.envelope) << file << ": " << routed.failure;
        const std::string &md = routed.envelope->markdown;
        const auto title = md.find("Sales chart"), picture = md.find("](embedded-");
        ASSERT_NE(title, std::string::npos) << file << "\n" << md;
        ASSERT_NE(picture, std::string::npos) << file << "\n" << md;
        EXPECT_LT(title, picture) << file;
        EXPECT_FALSE(routed.envelope->missing_assets) << file;
    }
}

// A Word 97-2003 list inside a footnote shares its list with the body: the note
// is read first, yet the body still counts from one, and a list continued after
// an interruption keeps counting.
TEST(RealDocuments, NoteListsLeaveTheBodysNumberingAlone) {
    std::string md = markdown_of(formats::parse(fixture("footnote_lists.doc"), Format::Doc));
    for (const char *e : {"1. Alpha\n2. Beta\n", "3. Gamma\n", "    1. Note one\n    2. Note two\n    3. Note three\n"})
        EXPECT_NE(md.find(e), std::string::npos) << "lacks: " << e << "\n" << md;
}

TEST(BadInput, EachFormatFailsWithItsError) {
    struct Case {
        std::string bytes;
        Format format;
        std::string error;
    } cases[] = {
        {fixture("document.odt").substr(0, 300), Format::Odt, "malformed document: not a readable zip archive"},
        {fixture("workbook.xlsx").substr(0, 300), Format::Sheet,
         "malformed document: not a readable workbook container"},
        {"plain text", Format::Sheet, "malformed document: not a readable workbook container"},
        {"\xEF\xBB\xBF{\\rtf1 x}", Format::Rtf, "malformed document: not an RTF file"},
        {fixture("document.doc").substr(0, 512), Format::Doc, "malformed document: not an OLE2 compound file"},
        {fixture("slides.ppt").substr(0, 700), Format::Ppt, "malformed document: not an OLE2 compound file"},
        {testing::zip({{"META-INF/manifest.xml",
                        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                        "<manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data/>"
                        "</manifest:file-entry></manifest:manifest>"},
                       {"content.xml", "<x/>"}}),
         Format::Odt, "document is encrypted"},
        {testing::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}), Format::Sheet,
         "document is encrypted"},
        {testing::compound_file({{"Workbook", std::string("\x09\x08\xFF\xFF", 4) + std::string(64, 'a')}}),
         Format::Sheet, "malformed document: empty workbook stream"},
        {testing::zip({{"META-INF/container.xml",
                        "<container><rootfiles><rootfile full-path=\"OEBPS/book.opf\"/></rootfiles></container>"},
                       {"OEBPS/book.opf", "<package><manifest><item id=\"c\" href=\"../../outside.xhtml\"/></manifest>"
                                          "<spine><itemref idref=\"c\"/></spine></package>"}}),
         Format::Epub, "malformed document: no chapter in the book could be read"},
    };
    for (auto &c : cases) {
        auto r = formats::parse(c.bytes, c.format);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().display().substr(0, c.error.size()), c.error);
    }
}

TEST(BadInput, HostileSizesStayBounded) {
    // 100,000 nested RTF groups.
    std::string rtf = "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + "}";
    EXPECT_NE(markdown_of(formats::rtf::parse(rtf)).find("deep"), std::string::npos);
    // One CSV line of 20 MB.
    std::string line(20 * 1024 * 1024, 'x');
    line[10] = ',';
    auto csv = formats::csv::parse(line);
    ASSERT_TRUE(csv.ok());
    // A spreadsheet row repeated past the budget.
    std::string content =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table><table:table-row table:number-rows-repeated=\"4000002\"><table:table-cell "
        "table:number-columns-repeated=\"1000000\"><text:p>x</text:p></table:table-cell></table:table-row>"
        "</table:table></office:spreadsheet></office:body></office:document-content>";
    auto ods = formats::odf::parse(testing::zip({{"content.xml", content}}));
    ASSERT_FALSE(ods.ok());
    EXPECT_EQ(ods.error().display(),
              "resource limit exceeded (max_expansion): table repeat expansion exceeds the content budget");
    // BIFF8 records whose lengths run past the stream.
    std::string stream =
        std::string("\x09\x08\x04\x00\x00\x06\x05\x00", 8) + std::string("\x03\x02\xFF\xFF", 4) + "abc";
    auto xls = formats::sheet::parse(testing::compound_file({{"Workbook", stream}}));
    ASSERT_TRUE(xls.ok()) << xls.error().display();
    EXPECT_TRUE(xls.value().blocks.empty());
}

} // namespace
} // namespace converter

namespace converter {
namespace {

std::string brt(unsigned type, const std::string &payload) {
    std::string out;
    if (type < 0x80) {
        out.push_back(static_cast<char>(type));
    } else {
        out.push_back(static_cast<char>((type & 0x7F) | 0x80));
        out.push_back(static_cast<char>(type >> 7));
    }
    std::size_t n = payload.size();
    do {
        unsigned char b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (n);
    return out + payload;
}
std::string le32(unsigned v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
std::string wide(const std::string &ascii) {
    std::string s = le32(static_cast<unsigned>(ascii.size()));
    for (char c : ascii) s += std::string{c, '\0'};
    return s;
}

TEST(BinaryWorkbook, ReadsRecordsIntoATable) {
    std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string workbook = brt(0x99, le32(0)) + brt(0x9C, le32(0) + le32(1) + wide("rId1") + wide("Data"));
    std::string styles = brt(0x269, "") + brt(0x2F, std::string("\0\0\x0E\0", 4)) + brt(0x26A, "");
    std::string strings = brt(0x13, std::string("\0", 1) + wide("hello"));
    std::string sheet = brt(0x00, le32(0) + std::string(8, '\0')) + brt(0x07, le32(0) + le32(0) + le32(0)) +
                        brt(0x02, le32(1) + le32(1) + le32(6)) +
                        brt(0x05, le32(2) + le32(0) + std::string("\x00\x00\x00\x00\x00\xF9\xE5\x40", 8)) +
                        brt(0x04, le32(3) + le32(0) + std::string("\x01", 1)) +
                        brt(0x03, le32(4) + le32(0) + std::string("\x2B", 1));
    auto pkg = testing::zip(
        {{"_rels/.rels", testing::rels({{"rId1", "xl/workbook.bin"}}, {rel + "officeDocument"})},
         {"xl/workbook.bin", workbook},
         {"xl/_rels/workbook.bin.rels",
          testing::rels({{"rId1", "worksheets/sheet1.bin"}, {"rId2", "styles.bin"}, {"rId3", "sharedStrings.bin"}},
                        {rel + "worksheet", rel + "styles", rel + "sharedStrings"})},
         {"xl/styles.bin", styles},
         {"xl/sharedStrings.bin", strings},
         {"xl/worksheets/sheet1.bin", sheet}});
    EXPECT_EQ(markdown_of(formats::sheet::parse(pkg)),
              "|  |  |  |  |  |\n| --- | --- | --- | --- | --- |\n| hello | 1 | 2023-03-15 | TRUE | #GETTING_DATA |\n");
    auto bad = testing::zip({{"xl/workbook.bin", std::string("\x01\xFF\xFF\xFF\xFF", 5)}});
    auto r = formats::sheet::parse(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "malformed document: record size runs past four bytes");
}

} // namespace
} // namespace converter
