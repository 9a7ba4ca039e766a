#include <gtest/gtest.h>

#include "tools/converter/src/package/xml.h"

using namespace converter;
using namespace converter::package;

namespace {
Element parse_ok(const std::string &s) {
    auto r = parse_xml(s);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : Element{};
}
} // namespace

TEST(XmlTest, TextAndReferences) {
    struct Case {
        const char *xml;
        const char *text;
    } cases[] = {
        {"<a>x<!--c-->y</a>", "xy"},
        {"<a>a&amp;b</a>", "a&b"},
        {"<a>&foo;</a>", "&foo;"},
        {"<a>&#x41;&#65;</a>", "AA"},
        {"<a>&#xD800;</a>", "&#xD800;"},
        {"<a>&nbsp;&euro;&hellip;</a>", "\xC2\xA0\xE2\x82\xAC\xE2\x80\xA6"},
        {"<a><![CDATA[<b>&amp;]]></a>", "<b>&amp;"},
    };
    for (const auto &c : cases) {
        Element root = parse_ok(c.xml);
        const Element *a = root.first_element();
        ASSERT_NE(a, nullptr) << c.xml;
        EXPECT_EQ(a->text(), c.text) << c.xml;
        EXPECT_EQ(a->children.size(), 1u) << c.xml; // merged into one text node
    }
}

TEST(XmlTest, MalformedInputs) {
    for (const char *bad : {"<a>x &y</a>", "<a><!-- open", "</a>", "<a b=\"1>", "<a xmlns:xml=\"urn:x\"/>",
                            "<a xmlns:xmlns=\"urn:x\"/>", "<a><![CDATA[x</a>"}) {
        auto r = parse_xml(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().kind(), ConvertError::Kind::Malformed) << bad;
        EXPECT_TRUE(r.error().display().rfind("malformed document: unparseable xml: ", 0) == 0) << r.error().display();
    }
}

TEST(XmlTest, RecoversUnclosedAndMismatchedElements) {
    for (const char *s : {"<a><b></a>", "<a><b>"}) {
        Element root = parse_ok(s);
        const Element *a = root.first_element();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->name, "a");
        ASSERT_NE(a->first_element(), nullptr);
        EXPECT_EQ(a->first_element()->name, "b");
    }
    Element root = parse_ok("<?xml version=\"1.0\"?>\n<!-- only a comment -->");
    EXPECT_EQ(root.first_element(), nullptr);
}

TEST(XmlTest, DepthLimit) {
    std::string ok, bad;
    for (int i = 0; i < 256; ++i) ok += "<e>";
    ok += "<leaf/>";
    EXPECT_TRUE(parse_xml(ok).ok());
    for (int i = 0; i < 257; ++i) bad += "<e>";
    auto r = parse_xml(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "resource limit exceeded (max_xml_depth): element nesting exceeds 256");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    r = parse_xml(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(r.error().limit(), "max_xml_depth");
}

TEST(XmlTest, NodeLimit) {
    // Text pieces and references count as nodes but merge into one text node.
    std::string s = "<a>";
    for (int i = 0; i < 1000001; ++i) s += "x&amp;";
    s += "</a>";
    auto r = parse_xml(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "resource limit exceeded (max_xml_nodes): part exceeds 2000000 xml nodes");
}

TEST(XmlTest, DeclaredEntitiesAreNeverExpanded) {
    std::string lol = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) lol += "<!ENTITY lol" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
    lol += "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><lolz>&lol9;&ext;</lolz>";
    Element root = parse_ok(lol);
    EXPECT_EQ(root.first_element()->text(), "&lol9;&ext;");
}

TEST(XmlTest, NamespacesAndAttributes) {
    Element root = parse_ok(
        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" xmlns:x=\"urn:x\">"
        "<w:p w:val=\"1\" val=\"2\" x:val=\"3\" q:val=\"4\" a=\"a&nbsp;b&amp;c\" t=\"x\ty\" t=\"dup\"/></w:document>");
    const Element *doc = root.first_element();
    ASSERT_TRUE(doc->is(ns::W, "document"));
    const Element *p = doc->find(ns::W, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p->attr(ns::W, "val"), "1");
    EXPECT_EQ(*p->attr("urn:other", "val"), "2"); // unprefixed fallback
    EXPECT_EQ(p->attr_qualified("urn:other", "val"), nullptr);
    EXPECT_EQ(*p->attr_qualified("urn:x", "val"), "3");
    EXPECT_EQ(*p->attr_any("a"), "a&nbsp;b&amp;c"); // kept raw: nbsp unknown in attributes
    EXPECT_EQ(*p->attr_any("t"), "x y");
    int unbound = 0;
    for (const auto &a : p->attrs)
        if (a.name == "val" && !a.ns) ++unbound;
    EXPECT_EQ(unbound, 2); // "val" and the unbound "q:val"
    Element none = parse_ok("<p/>");
    EXPECT_FALSE(none.first_element()->is("", "p"));
}

TEST(XmlTest, MarkupCompatibilityRequiresBecomesUris) {
    Element root =
        parse_ok("<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                 "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
                 "<mc:Choice Requires=\"wps zz\"/></mc:AlternateContent>");
    const Element *choice = root.first_element()->first_element();
    EXPECT_EQ(*choice->attr_any("Requires"), std::string(ns::WPS) + " zz");
}

TEST(XmlTest, Encodings) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<a>\xE9</a>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    utf16[2 + 3 * 2] = static_cast<char>(0xE9);
    EXPECT_EQ(parse_ok(utf16).first_element()->text(), "\xC3\xA9");
    EXPECT_EQ(
        parse_ok("<?xml version=\"1.0\" encoding=\"windows-1252\"?><!--" + std::string(200, 'x') + "--><a>\x80</a>")
            .first_element()
            ->text(),
        "\xE2\x82\xAC");
    // A non-UTF-8 byte in the first 200 bytes: the label is not looked at.
    EXPECT_EQ(parse_ok("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9</a>").first_element()->text(),
              "\xEF\xBF\xBD");
}
