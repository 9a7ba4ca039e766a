// Inputs built to exhaust the stack, memory or CPU, or to read outside the
// buffer: each must end in a bounded result or a clear error.
#include <gtest/gtest.h>

#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/formats/readers.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/ole.h"
#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/binary.h"
#include "tools/converter/tests/test_support.h"

namespace converter {
namespace {

std::string markdown_of(Result<model::Document> r) {
    if (!r.ok()) return "ERROR: " + r.error().display();
    return render::markdown::document_to_markdown(r.value());
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

TEST(HostileInput, DeeplyNestedFieldsKeepTheirText) {
    // 20,000 hyperlink fields, each inside the previous one's result.
    const std::size_t depth = 20000;
    std::string rtf = "{\\rtf1 " + repeat("{\\field{\\*\\fldinst HYPERLINK \"http://x.test/\"}{\\fldrslt ", depth) +
                      "core" + repeat("}}", depth) + "\\par}";
    std::string md = markdown_of(formats::rtf::parse(rtf));
    EXPECT_NE(md.find("core"), std::string::npos);
    // Only the outer fields stay links; the deeper ones keep their result text.
    EXPECT_LE(count(md, "](http://x.test/)"), 32u);
    EXPECT_GE(count(md, "](http://x.test/)"), 1u);
}

TEST(HostileInput, ListLevelsAreClampedToTheFormat) {
    // 5,000 list paragraphs, each one level deeper than the one before.
    std::string numbering =
        "<w:numbering xmlns:w=\"" + testing::kW +
        "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
        "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(i) +
                "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>i" + std::to_string(i) + "</w:t></w:r></w:p>";
    std::string rels = testing::rels({{"rId9", "numbering.xml"}}, {testing::kRelBase + "numbering"});
    std::string md = markdown_of(formats::docx::parse(testing::docx(body, {{"word/numbering.xml", numbering}}, rels)));
    ASSERT_EQ(md.rfind("ERROR", 0), std::string::npos) << md.substr(0, 200);
    EXPECT_NE(md.find("i4999"), std::string::npos);
    // Nine levels at most: the deepest marker is indented eight times.
    std::size_t widest = 0;
    for (std::size_t p = 0; p < md.size();) {
        std::size_t e = md.find('\n', p);
        if (e == std::string::npos) e = md.size();
        std::string_view line(md.data() + p, e - p);
        if (!line.empty()) widest = std::max(widest, line.find_first_not_of(' '));
        p = e + 1;
    }
    EXPECT_LE(widest, 8u * 4u);
}

TEST(HostileInput, XmlAttributeAndNamespaceFloods) {
    // Many distinct attributes and prefixes parse, duplicates keep the first.
    std::string many = "<r";
    for (int i = 0; i < 4000; ++i)
        many += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\" p" + std::to_string(i) + ":a=\"" +
                std::to_string(i) + "\"";
    many += " d=\"first\" d=\"second\"><p3999:c/></r>";
    auto tree = package::parse_xml(many);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    const package::Element *r = tree.value().first_element();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->attrs.size(), 4001u);
    EXPECT_EQ(*r->attr_unqualified("d"), "first");
    EXPECT_EQ(*r->attr("urn:3210", "a"), "3210");
    ASSERT_NE(r->find("urn:3999", "c"), nullptr);

    // Past the attribute limit: a resource-limit error, in a part of a package too.
    std::string flood = "<r" + repeat(" a=\"\"", package::kMaxXmlAttributes + 1) + "/>";
    auto over = package::parse_xml(flood);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind(), ConvertError::Kind::ResourceLimit);
    EXPECT_STREQ(over.error().limit(), "max_xml_attributes");
    auto doc = formats::docx::parse(testing::docx("<w:p" + repeat(" w:x=\"1\"", 300000) + "/>"));
    ASSERT_FALSE(doc.ok());
    EXPECT_STREQ(doc.error().limit(), "max_xml_attributes");
}

TEST(HostileInput, CsvPastTheGridBudget) {
    // 2,001 columns by 2,000 rows passes 4,000,000 positions before any cell is built.
    std::string row = repeat(",", 2000) + "\n";
    auto r = formats::csv::parse(repeat(row, 2000));
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.error().limit(), "max_grid_slots");
    // Exactly at the budget is read.
    std::string at = repeat(repeat("x,", 1999) + "x\n", 20);
    EXPECT_TRUE(formats::csv::parse(at).ok());
}

TEST(HostileInput, BinaryFieldsNeverReadOutsideTheBuffer) {
    using namespace shared::binary;
    std::string_view b("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    struct Case {
        std::uint64_t at;
        std::uint64_t v16, v32, v64;
    } cases[] = {
        {0, 0x0201, 0x04030201, 0x0807060504030201ULL},
        {6, 0x0807, 0, 0},
        {7, 0, 0, 0},
        {8, 0, 0, 0},
        {~0ULL - 1, 0, 0, 0}, // offset + width wraps around
    };
    for (const auto &c : cases) {
        EXPECT_EQ(u16(b, c.at), c.v16) << c.at;
        EXPECT_EQ(u32(b, c.at), c.v32) << c.at;
        EXPECT_EQ(u64(b, c.at), c.v64) << c.at;
    }
    EXPECT_FALSE(fits(8, ~0ULL - 2, 30));
    EXPECT_TRUE(fits(8, 8, 0));
}

// One stored entry "a" whose ZIP64 extra field moves its local header near 2^64.
std::string zip64_far_offset() {
    using testing::put16;
    using testing::put32;
    std::string out, cd;
    put32(cd, 0x02014b50);
    put16(cd, 45);
    put16(cd, 45);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, 1);
    put32(cd, 1);
    put16(cd, 1);
    put16(cd, 12);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, 0xFFFFFFFF);
    cd += "a";
    put16(cd, 1);
    put16(cd, 8);
    put32(cd, 0xFFFFFFF0);
    put32(cd, 0xFFFFFFFF);
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<unsigned long>(cd.size()));
    put32(out, 0);
    put16(out, 0);
    return out;
}

TEST(HostileInput, ArchiveOffsetsNearTheTopOfTheRange) {
    std::string bytes = zip64_far_offset();
    auto pkg = package::Package::open(bytes);
    ASSERT_TRUE(pkg.ok()) << pkg.error().display();
    auto part = pkg.value().part("a");
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error().display(), "malformed document (a): unreadable archive entry: invalid local file header");

    // A ZIP64 locator pointing near 2^64 is ignored.
    std::string with_locator = bytes.substr(0, bytes.size() - 22);
    testing::put32(with_locator, 0x07064b50);
    testing::put32(with_locator, 0);
    testing::put32(with_locator, 0xFFFFFFF0);
    testing::put32(with_locator, 0xFFFFFFFF);
    testing::put32(with_locator, 1);
    with_locator += bytes.substr(bytes.size() - 22);
    EXPECT_TRUE(package::Package::open(with_locator).ok());
}

TEST(HostileInput, DamagedCompoundFilesSayWhatIsWrong) {
    std::string good = testing::compound_file({{"WordDocument", std::string(4096, 'x')}});
    std::string cycle = good;
    cycle[512 + 4] = 1; // the directory sector's chain points back at itself
    for (int i = 1; i < 4; ++i) cycle[512 + 4 + i] = 0;
    std::string bad_sig = good;
    bad_sig[0] = 0;
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {good.substr(0, 1024), "file is truncated"},
        {cycle, "directory sector chain loops"},
        {bad_sig, "invalid compound file header"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(package::CompoundFile::open(c.bytes, &why));
        EXPECT_EQ(why, c.error);
        for (Format f : {Format::Doc, Format::Ppt}) {
            auto r = formats::parse(c.bytes, f);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().display(), "malformed document: not an OLE2 compound file: " + c.error);
        }
    }
    std::string why;
    EXPECT_TRUE(package::CompoundFile::open(good, &why));
}

} // namespace
} // namespace converter
