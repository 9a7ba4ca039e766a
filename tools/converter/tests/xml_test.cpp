#include <gtest/gtest.h>

#include "tools/converter/src/package/xml.h"

#include <deque>

using namespace converter;
using namespace converter::package;

namespace {
// One line per node, depth-indented: names, namespaces, attributes and text.
void dump(const Element &e, std::size_t depth, std::string &out) {
    // Appended piece by piece: GCC 12 reports a false overlap in "x" + std::string.
    out.append(depth, ' ').append("<");
    if (e.ns) out.append(*e.ns).append("|");
    out.append(e.name);
    for (const auto &a : e.attrs) {
        out.append(" ");
        if (a.ns) out.append(*a.ns).append("|");
        out.append(a.name).append("=").append(a.value);
    }
    out += ">\n";
    for (const auto &n : e.children) {
        if (const Element *c = n.element())
            dump(*c, depth + 1, out);
        else
            out += std::string(depth + 1, ' ') + "'" + *n.text() + "'\n";
    }
}

// Rebuilds the tree from the stream, copying each element as it is handed over.
class TreeSink final : public XmlSink {
  public:
    Status start(const Element &e) override {
        Element copy;
        copy.name = e.name;
        copy.ns = e.ns ? &strings_.emplace_back(*e.ns) : nullptr;
        for (const auto &a : e.attrs)
            copy.attrs.push_back({a.name, a.value, a.ns ? &strings_.emplace_back(*a.ns) : nullptr});
        open_.push_back(std::move(copy));
        return ok_status();
    }
    Status end(const Element &e) override {
        EXPECT_EQ(e.name, open_.back().name); // the end names the element it closes
        Element done = std::move(open_.back());
        open_.pop_back();
        (open_.empty() ? root_ : open_.back()).children.push_back(Node{std::move(done)});
        return ok_status();
    }
    Status text(std::string_view t) override {
        auto &children = (open_.empty() ? root_ : open_.back()).children;
        if (!children.empty())
            if (auto *last = std::get_if<std::string>(&children.back().v)) {
                *last += t;
                return ok_status();
            }
        children.push_back(Node{std::string(t)});
        return ok_status();
    }
    Element root_;

  private:
    std::vector<Element> open_;
    std::deque<std::string> strings_;
};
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

// The streaming pass reuses one element per depth: what a sink sees must
// still be exactly what the tree holds, however attribute counts change from
// one element to the next.
TEST(XmlTest, StreamHandsOverWhatTheTreeHolds) {
    std::string many = "<m";
    for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i % 18) + "=\"" + std::to_string(i) + "\"";
    many += "/>";
    const std::string cases[] = {
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><a x=\"1\" y=\"2\" z=\"3\"><b p:x=\"4\"/><b/>text<c q=\"&lt;&#65;\"/></a>"
        "<a x=\"long value that does not fit a short string buffer\">t<b y=\"a\tb\r\nc\"/></a><a/></r>",
        "<r><a k=\"1\" k=\"2\" j=\"3\" j=\"4\"/>" + many + "<a k=\"5\"/></r>",
        "<r xmlns:p=\"urn:p\"><p:a xmlns:p=\"urn:q\" p:v=\"1\"><p:b p:v=\"2\"/></p:a><p:a p:v=\"3\"/></r>",
        "<r><a n=\"\xff\">\xfe text &amp; more<![CDATA[<x>]]></a><\xc3\xa9l\xc3\xa9ment "
        "attr\xc3\xa9=\"\xc3\xa9\"/></r>",
        "<r><a><b><c d=\"1\"></c><c/></b></a><a><b e=\"2\" f=\"3\"/></a>unclosed<open a=\"1\"><deeper b=\"2\">",
    };
    for (const std::string &xml : cases) {
        std::string tree, stream;
        dump(parse_ok(xml), 0, tree);
        TreeSink sink;
        ASSERT_TRUE(parse_xml_stream(xml, sink).ok()) << xml;
        dump(sink.root_, 0, stream);
        EXPECT_EQ(stream, tree) << xml;
    }
}
