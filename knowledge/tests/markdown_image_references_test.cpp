#include "knowledge/markdown/imported_image_references.h"
#include "knowledge/markdown/note_image_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaron;

namespace {
QString q(const char *s) {
    return QString::fromUtf8(s);
}
} // namespace

TEST(NoteImageReference, ScansCaptionWidthAndPath) {
    struct Case {
        const char *text;
        const char *path;
        const char *caption;
        double width; // 0: none
    } cases[] = {
        {"![配图|300](a.png)", "a.png", "", 300},
        {"![Chart|20](c.png)", "c.png", "Chart", 0},
        {"![a|b](x.png)", "x.png", "a|b", 0},
        {"![a||300](x.png)", "x.png", "a|", 300},
        {"![[x.png|320]]", "x.png", "", 320},
        {"![a](<my pic.png>)", "my pic.png", "a", 0},
        {"![a](p.png \"Title\")", "p.png", "a", 0},
        {"![&#37197;图](p)", "p", "配图", 0},
        {"![A&#124;B&amp;C&#1114112;|1e3](p)", "p", "A|B&C&#1114112;", 1000},
        {"![x|inf](p)", "p", "x", 0},
    };
    for (const Case &c : cases) {
        const auto refs = NoteImageReference::matches(q(c.text));
        ASSERT_EQ(refs.size(), 1) << c.text;
        EXPECT_EQ(refs[0].path, q(c.path)) << c.text;
        EXPECT_EQ(refs[0].caption, q(c.caption)) << c.text;
        EXPECT_EQ(refs[0].width, c.width ? std::optional<double>(c.width) : std::nullopt) << c.text;
        EXPECT_EQ(refs[0].token, q(c.text)) << c.text;
    }
    EXPECT_EQ(NoteImageReference::matches(q("![配图|300](a.png)"))[0].baseToken(), q("![配图](a.png)"));
    EXPECT_EQ(NoteImageReference::matches(q("![[x.png|320]]"))[0].replacingPath("y.png"), q("![|320](y.png)"));
    EXPECT_EQ(NoteImageReference::matches(q("![a](p.png \"T\")"))[0].replacingPath("y.png"), q("![a](y.png)"));
}

TEST(NoteImageReference, SkipsEscapesCodeAndFences) {
    EXPECT_TRUE(NoteImageReference::matches(q("\\![a](b.png)")).isEmpty());
    EXPECT_TRUE(NoteImageReference::matches(q("`x ![a](b.png)`")).isEmpty());
    EXPECT_EQ(NoteImageReference::matches(q("`x` ![a](b.png)")).size(), 1);
    const QString fenced = q("````\n![a](in.png)\n```\n![b](in2.png)\n````\n![c](out.png)");
    const auto refs = NoteImageReference::matches(fenced);
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(refs[0].path, q("out.png"));
    EXPECT_EQ(fenced.mid(refs[0].location, refs[0].length), q("![c](out.png)"));
    // An emoji before the reference counts two UTF-16 units; CR LF lines keep their CR.
    const auto wide = NoteImageReference::matches(q("x\r\n😀![a](b.png)"));
    ASSERT_EQ(wide.size(), 1);
    EXPECT_EQ(wide[0].location, 5);
}

TEST(NoteImageReference, BuildsCanonicalTokensThatScanBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *caption;
        std::optional<double> width;
        const char *token;
    } cases[] = {
        {"配图", std::nullopt, "![&#37197;图](p)"},
        {" A|B ", 1599.5, "![A&#124;B|1600](p)"},
        {"x", 47.9, "![x|48](p)"},
        {"x", nan, "![x](p)"},
        {"x", inf, "![x](p)"},
        {"a[b]\\c\nd&", 300.5, "![a&#91;b&#93;&#92;c d&amp;|301](p)"},
    };
    for (const Case &c : cases) {
        const QString token = NoteImageReference::markdown(q(c.caption), c.width, "p");
        EXPECT_EQ(token, q(c.token)) << c.caption;
        const auto back = NoteImageReference::matches(token);
        ASSERT_EQ(back.size(), 1) << c.token;
        EXPECT_EQ(back[0].caption, q(c.caption).trimmed().replace(u'\n', u' ')) << c.token;
    }
    const QString longCaption(200, u'字');
    EXPECT_EQ(NoteImageReference::markdown(longCaption, std::nullopt, "p"), "![" + QString(160, u'字') + "](p)");

    const NoteImageReference ref = NoteImageReference::matches(q("![[x.png|320]]"))[0];
    EXPECT_EQ(ref.updating(q("New"), std::nullopt), q("![New|320](x.png)"));
    EXPECT_EQ(ref.updating(std::nullopt, std::optional<double>()), q("![](x.png)"));

    const QString text = q("a ![1](one.png) b ![[two.png]] c");
    EXPECT_EQ(NoteImageReference::replacing(text,
                                            [](const NoteImageReference &r) -> std::optional<QString> {
                                                if (r.path == u"two.png") return r.replacingPath("2.png");
                                                return std::nullopt;
                                            }),
              q("a ![1](one.png) b ![](2.png) c"));
}

TEST(NoteImageReference, AssetIDsAndLocalPaths) {
    const QUuid id = QUuid::createUuid();
    NoteImageReference ref;
    ref.path = "tovik-asset:" + id.toString(QUuid::WithoutBraces).toLower();
    EXPECT_EQ(ref.assetID(), id);
    for (const char *path : {"tovik-asset:nope", "tovik-asset:", "asset:00000000-0000-0000-0000-000000000001"}) {
        ref.path = path;
        EXPECT_FALSE(ref.assetID()) << path;
    }
    const QString note = q("![](img%20a.png) ![](http://x/y.png) ![](p.png \"T\")\n"
                           "~~~\n![](fenced.png)\n```\n![[b.JPG|200]] ![](img%20a.png) ![](/abs.png) ![](bad%zz.png)\n"
                           "![](doc.pdf) ![](.png)");
    EXPECT_EQ(NoteImagePaths::local(note), (QStringList{"img%20a.png", "b.JPG", "bad%zz.png"}));
    EXPECT_EQ(markdown::percentDecoded("a%20%E5%9B%BE"), q("a 图"));
    for (const char *bad : {"%", "%2", "%zz", "%FF"}) EXPECT_FALSE(markdown::percentDecoded(bad)) << bad;
}

TEST(ImportedImageReferences, FindsParserImagesAndEmbeds) {
    auto refs = ImportedImageReferences::matches("![a](x.png)");
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(refs[0].location, 0);
    EXPECT_EQ(refs[0].length, 11);
    EXPECT_EQ(refs[0].path, "x.png");
    EXPECT_EQ(refs[0].caption, "a");
    EXPECT_FALSE(refs[0].title);

    refs = ImportedImageReferences::matches("Text ![a *b*](x.png \"T\") end");
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(refs[0].caption, "a b");
    EXPECT_EQ(refs[0].title, QString("T"));
    EXPECT_EQ(refs[0].replacingPath("y.png"), "![a b](y.png \"T\")");
    ImportedImageReferences::Reference odd{0, 0, "p", "a]\\", QString("say \"hi\"")};
    EXPECT_EQ(odd.replacingPath("q"), "![a\\]\\\\](q \"say \\\"hi\\\"\")");

    const QString front =
        q("---\nimage: ![f](front.png)\n---\n😀 ![b](body.png)\n\n[![n](nested.png)](page.md) ![[diagram.png]]");
    refs = ImportedImageReferences::matches(front);
    ASSERT_EQ(refs.size(), 3);
    EXPECT_EQ(refs[0].path, "body.png");
    EXPECT_EQ(front.mid(refs[0].location, refs[0].length), "![b](body.png)");
    EXPECT_EQ(refs[1].path, "nested.png");
    EXPECT_EQ(refs[2].path, "diagram.png");
    EXPECT_FALSE(refs[2].title);
    EXPECT_EQ(refs[2].replacingPath("d.png"), "![](d.png)");
    for (const char *noFront : {"---\r\n![f](front.png)\r\n---\r\n", "\n---\n![f](front.png)\n---\n"})
        EXPECT_EQ(ImportedImageReferences::matches(noFront).size(), 1) << noFront;
}

TEST(ImportedImageReferences, LocalLinksAndRewriting) {
    EXPECT_EQ(ImportedImageReferences::localLinks("[a](notes/b.md) [b](notes/b.md) [c](#top) [d](//cdn/x.png) "
                                                  "[e](https://example.com) [f](mailto:a@example.com) "
                                                  "[![n](nested.png)](page.md)"),
              (QStringList{"notes/b.md", "page.md"}));
    const QString text = q("前 ![a](x.png) 中 ![b](y.png) ![c](x.png) 后");
    EXPECT_EQ(ImportedImageReferences::replacing(text, {}), text);
    EXPECT_EQ(ImportedImageReferences::replacing(text, {{"x.png", "asset-1.png"}}),
              q("前 ![a](asset-1.png) 中 ![b](y.png) ![c](asset-1.png) 后"));
}
