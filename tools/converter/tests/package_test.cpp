#include <gtest/gtest.h>

#include "tools/converter/src/formats/format.h"
#include "tools/converter/src/package/archive.h"
#include "tools/converter/src/package/relationships.h"
#include "tools/converter/src/shared/mc.h"
#include "tools/converter/tests/test_support.h"

using namespace converter;
using namespace converter::package;
namespace t = converter::testing;

TEST(PackageTest, PartsAreCachedAndCountedOnce) {
    std::string z = t::zip({{"word/document.xml", "<a/>"}, {"media/x.bin", std::string(1000, 'x'), false}});
    auto pkg = Package::open(z);
    ASSERT_TRUE(pkg.ok());
    auto a = pkg->part("/word/document.xml");
    auto b = pkg->part("word/document.xml");
    ASSERT_TRUE(a.ok() && b.ok() && *a && *b);
    EXPECT_EQ(a->value().get(), b->value().get());
    EXPECT_EQ(pkg->decompressed_total(), 4u);
    EXPECT_FALSE(*pkg->part("Word/document.xml"));
    EXPECT_EQ(**pkg->part("media/x.bin").value(), std::string(1000, 'x'));
    EXPECT_TRUE(pkg->has_part("//media/x.bin"));
}

TEST(PackageTest, DamagedArchives) {
    std::string good = t::zip({{"a.xml", "<a>hello</a>"}});
    std::string half = good.substr(0, good.size() / 2);
    auto r = Package::open(half);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().display().rfind("malformed document: not a readable zip archive: ", 0) == 0);
    EXPECT_FALSE(Package::open("hello").ok());

    std::string bad_crc = t::zip({{"a.xml", "<a>hello</a>", true, -1, true}});
    auto crc = Package::open(bad_crc);
    ASSERT_TRUE(crc.ok());
    auto part = crc->part("a.xml");
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error().display(), "malformed document (a.xml): corrupt archive entry: invalid checksum");
    EXPECT_EQ(crc->decompressed_total(), 0u);

    // Truncated deflate data.
    std::string trunc = t::zip({{"a.xml", std::string(5000, 'a') + "tail"}});
    std::string cut = trunc;
    cut[40] ^= 0x55; // damage the compressed stream
    auto dam = Package::open(cut);
    if (dam.ok()) {
        EXPECT_FALSE(dam->part("a.xml").ok());
    }
}

TEST(PackageTest, DecompressionBudgets) {
    // Declared too large: refused before decompressing.
    std::string declared = t::zip({{"a", "x", true, 134217729}});
    auto big = Package::open(declared);
    ASSERT_TRUE(big.ok());
    auto r = big->part("a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "resource limit exceeded (max_entry_bytes): a declares 134217729 decompressed bytes");
    // A bomb that lies about its size is stopped while inflating.
    unsigned long crc = 0;
    std::string bomb = t::deflate_zeros(134217728 + 4096, crc);
    std::string archive = t::zip_raw({{"bomb", bomb, crc, 1000, 8}});
    auto pkg = Package::open(archive);
    ASSERT_TRUE(pkg.ok());
    r = pkg->part("bomb");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "resource limit exceeded (max_entry_bytes): bomb exceeds the decompression cap");
}

TEST(PackageTest, EntryCountLimit) {
    auto archive = [](unsigned long long count) {
        std::string z;
        t::put32(z, 0x06064b50);
        t::put32(z, 44);
        t::put32(z, 0);
        t::put16(z, 45);
        t::put16(z, 45);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, static_cast<unsigned long>(count));
        t::put32(z, 0);
        t::put32(z, static_cast<unsigned long>(count));
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 0x07064b50);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 0);
        t::put32(z, 1);
        t::put32(z, 0x06054b50);
        t::put16(z, 0);
        t::put16(z, 0);
        t::put16(z, 0xFFFF);
        t::put16(z, 0xFFFF);
        t::put32(z, 0xFFFFFFFF);
        t::put32(z, 0xFFFFFFFF);
        t::put16(z, 0);
        return z;
    };
    std::string over = archive(100001), within = archive(100000);
    auto r = Package::open(over);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "resource limit exceeded (max_entry_count): archive contains 100001 entries");
    auto ok = Package::open(within);
    ASSERT_FALSE(ok.ok()); // within the limit; fails only because the directory is absent
    EXPECT_EQ(ok.error().kind(), ConvertError::Kind::Malformed);
}

TEST(PackageTest, ResolvePaths) {
    struct Case {
        const char *base;
        const char *ref;
        const char *path;
        const char *fragment;
    } cases[] = {
        {"word/document.xml", "media/image1.png", "word/media/image1.png", nullptr},
        {"word/document.xml", "../media/a.png", "media/a.png", nullptr},
        {"word/document.xml", "/xl/x.xml", "xl/x.xml", nullptr},
        {"word/document.xml", "../../a.xml", "a.xml", nullptr},
        {"word/document.xml", "#frag", "word/document.xml", "frag"},
        {"word/document.xml", "a%20b.png", "word/a b.png", nullptr},
        {"word/document.xml", "x.xml?y=1#z", "word/x.xml", "z"},
        {"", "word/document.xml", "word/document.xml", nullptr},
    };
    for (const auto &c : cases) {
        auto r = path::resolve(c.base, c.ref);
        ASSERT_TRUE(r.ok()) << c.ref;
        EXPECT_EQ(r->path, c.path) << c.ref;
        EXPECT_EQ(r->fragment.has_value(), c.fragment != nullptr) << c.ref;
        if (c.fragment) {
            EXPECT_EQ(*r->fragment, c.fragment);
        }
    }
    auto sep = path::resolve("word/document.xml", "a%2Fb");
    ASSERT_FALSE(sep.ok());
    EXPECT_EQ(sep.error().display(),
              "malformed document: percent-encoded separator in package reference segment \"a%2Fb\"");
    auto trav = path::resolve("word/document.xml", "%2e%2e/x");
    ASSERT_FALSE(trav.ok());
    EXPECT_EQ(trav.error().display(),
              "malformed document: percent-encoded traversal in package reference segment \"%2e%2e\"");
}

TEST(PackageTest, ProbeOle) {
    auto enc = probe_ole(t::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}));
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->display(), "document is encrypted");
    auto legacy = probe_ole(t::compound_file({{"WordDocument", "x"}}));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->display(),
              "malformed document: OLE compound document where an OOXML package was expected (legacy binary format?)");
    EXPECT_FALSE(probe_ole("%PDF-1.4 whatever"));
}

TEST(PackageTest, OleStreams) {
    std::string cf = t::compound_file({{"WordDocument", std::string(5000, 'w')}});
    auto file = CompoundFile::open(cf);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->root_entries(), std::vector<std::string>{"WordDocument"});
    auto s = shared::read_ole_stream(*file, "WordDocument");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->size(), 5000u);
    auto missing = shared::read_ole_stream(*file, "Table");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "missing required part: Table");
}

TEST(RelationshipsTest, ReadAndQuery) {
    const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId2\" Type=\"" +
                      base +
                      "officeDocument\" Target=\"two.xml\"/>"
                      "<Relationship Id=\"rId10\" Type=\"" +
                      base +
                      "officeDocument\" Target=\"ten.xml\"/>"
                      "<Relationship Id=\"rId0\" Type=\"" +
                      base +
                      "officeDocument\" Target=\"http://x\" TargetMode=\"EXTERNAL\"/>"
                      "<Relationship Id=\"rS\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/styles\" "
                      "Target=\"s.xml\"/>"
                      "<Relationship Id=\"rId2\" Type=\"" +
                      base +
                      "image\" Target=\"../media/image1.png\"/>"
                      "<Relationship Type=\"x\" Target=\"no-id\"/></Relationships>";
    std::string z = t::zip({{"word/_rels/document.xml.rels", xml}, {"media/image1.png", "PNG"}});
    auto pkg = Package::open(z);
    ASSERT_TRUE(pkg.ok());
    auto rels = read_rels(*pkg, rels_part_for("word/document.xml"));
    ASSERT_TRUE(rels.ok());
    auto first = rels->first_of_type(base + "officeDocument");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "rId10");
    EXPECT_TRUE(rels->get("rId0")->external);
    EXPECT_TRUE(rels->first_of_type(base + "styles"));
    EXPECT_EQ(rels->get("rId2")->target, "../media/image1.png"); // later duplicate wins
    auto bytes = rel_target_bytes(*pkg, *rels, "word/document.xml", "rId2");
    ASSERT_TRUE(bytes.ok() && *bytes);
    EXPECT_EQ((*bytes)->part, "media/image1.png");
    EXPECT_EQ(rels_part_for("document.xml"), "_rels/document.xml.rels");
    auto none = read_rels(*pkg, "_rels/.rels");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(DetectTest, FromBytesAndPath) {
    const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string text = std::string(1019, ' ') + "%PDF-1.7";
    EXPECT_EQ(formats::detect::from_bytes(text), Format::Pdf);
    EXPECT_EQ(formats::detect::from_bytes(std::string(1020, ' ') + "%PDF-"), std::nullopt);
    EXPECT_EQ(formats::detect::from_bytes("{\\rtf1 hello}"), Format::Rtf);
    EXPECT_EQ(formats::detect::from_bytes(t::compound_file({{"WordDocument", "x"}})), Format::Doc);
    EXPECT_EQ(formats::detect::from_bytes(t::compound_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}})),
              std::nullopt);
    EXPECT_EQ(formats::detect::from_bytes(t::docx("<w:p/>")), Format::Docx);
    EXPECT_EQ(formats::detect::from_bytes(t::zip({{"mimetype", "application/vnd.oasis.opendocument.text-template"}})),
              Format::Odt);
    EXPECT_EQ(formats::detect::from_bytes(t::zip({{"mimetype", "application/zip"}, {"word/document.xml", "<x/>"}})),
              std::nullopt);
    EXPECT_EQ(formats::detect::from_bytes(t::zip({{"xl/workbook.bin", "x"}})), Format::Sheet);
    EXPECT_EQ(formats::detect::from_bytes(t::zip({{"META-INF/container.xml", "<x/>"}})), Format::Epub);
    EXPECT_EQ(formats::detect::from_bytes(
                  t::zip({{"_rels/.rels", t::rels({{"r", "other/main.xml"}}, {base + "officeDocument"})},
                          {"other/main.xml", "<x/>"},
                          {"word/document.xml", "<x/>"}})),
              std::nullopt);
    EXPECT_EQ(formats::detect::from_bytes("PK\x03\x04"), std::nullopt);
    EXPECT_EQ(format_from_path("/tmp/a.PPSM"), Format::Pptx);
    EXPECT_EQ(format_from_path("/tmp/a.docx/"), Format::Docx);
    EXPECT_EQ(format_from_path("/tmp/.docx"), std::nullopt);
    EXPECT_EQ(format_from_path("/tmp/a."), std::nullopt);
    EXPECT_EQ(format_from_extension("htm"), std::nullopt);
    auto pdf = formats::parse("x", Format::Pdf);
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().display(),
              "unsupported input: PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
}
