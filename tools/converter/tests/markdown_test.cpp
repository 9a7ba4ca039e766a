#include <gtest/gtest.h>

#include "tools/converter/src/render/markdown/markdown.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/unicode.h"

using namespace converter;
using namespace converter::model;
using namespace converter::render::markdown;

namespace {
std::string para_text(const std::string &s) {
    EscapeCtx ctx;
    ctx.line_start = true;
    return escape_text(s, InlineMode::Normal, ctx);
}
Inline T(std::string s, bool b = false, bool i = false, bool st = false, bool c = false) {
    return text_inline(std::move(s), b, i, st, c);
}
std::string md(std::vector<Block> blocks, std::vector<Note> notes = {}) {
    Document d;
    d.blocks = std::move(blocks);
    d.notes = std::move(notes);
    return document_to_markdown(d);
}
std::string inl(std::vector<Inline> in, InlineMode mode = InlineMode::Normal) {
    Ctx ctx;
    return render_inlines_mode(in, mode, false, ctx);
}
} // namespace

TEST(EscapeTest, LiteralText) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"# not a heading", "\\# not a heading"},
        {"#hashtag", "#hashtag"},
        {"item #5", "item #5"},
        {"1. item", "1\\. item"},
        {"2024) x", "2024\\) x"},
        {"3.5 m", "3.5 m"},
        {"a 1. b", "a 1. b"},
        {"- x", "\\- x"},
        {"+ x", "\\+ x"},
        {"> x", "\\> x"},
        {"-x", "-x"},
        {"---", "\\---"},
        {"a - b", "a - b"},
        {"==", "\\=="},
        {"a == b", "a == b"},
        {"2*3*4", "2\\*3*4"},
        {"a * b", "a * b"},
        {"*", "\\*"},
        {"snake_case_name", "snake_case_name"},
        {"_a_", "\\_a_"},
        {"a_", "a_"},
        {"a ~~b~~ c", "a \\~\\~b\\~~ c"},
        {"`code`", "\\`code`"},
        {"[x]", "\\[x]"},
        {"[x", "[x"},
        {"AT&T", "AT&T"},
        {"&copy;", "&amp;copy;"},
        {"&#169;", "&amp;#169;"},
        {"a<b", "a\\<b"},
        {"a < b", "a < b"},
        {"<!--", "\\<!--"},
        {"a|b", "a|b"},
        {"\\", "\\\\"},
    };
    for (const auto &c : cases) EXPECT_EQ(para_text(c.in), c.out) << c.in;
    EscapeCtx cell;
    EXPECT_EQ(escape_text("a|b", InlineMode::Cell, cell), "a\\|b");
}

TEST(EscapeTest, UrlsFencesAndCells) {
    EXPECT_EQ(format_url("a b.png"), "<a b.png>");
    EXPECT_EQ(format_url("x(1).html"), "<x(1).html>");
    EXPECT_EQ(format_url("a|b"), "a%7Cb");
    EXPECT_EQ(format_url("a\xC2\x85z"), "a%C2%85z");
    EXPECT_EQ(backtick_fence("no ticks", 3), "```");
    EXPECT_EQ(backtick_fence("a``b", 1), "```");
    EXPECT_EQ(escape_cell_code_span("a|b"), "a\\|b");
    EXPECT_EQ(escape_cell_code_span("a\\|b"), "a\\\\\\|b");
}

TEST(InlineTest, Rendering) {
    struct Case {
        std::vector<Inline> in;
        const char *out;
        InlineMode mode = InlineMode::Normal;
    } cases[] = {
        {{T(" a ", true)}, " **a** "},
        {{T("x", true, true, true)}, "~~***x***~~"},
        {{T("a", true), T(" "), T("b", true)}, "**a b**"},
        {{T("x", true, false, false, true)}, "`x`"},
        {{T("a`b", false, false, false, true)}, "``a`b``"},
        {{T("`a", false, false, false, true)}, "`` `a ``"},
        {{T("a\nb", false, false, false, true)}, "`a b`"},
        {{T("a|b", false, false, false, true)}, "`a\\|b`", InlineMode::Cell},
        {{Inline(Inline::Math{"a|b"})}, "$a\\|b$", InlineMode::Cell},
        {{Inline(Inline::Math{"x$y"})}, "$x\\$y$"},
        {{Inline(Inline::Math{"x\\$y"})}, "$x\\$y$"},
        {{Inline(Inline::Link{LinkTarget::url(""), {T("plain")}})}, "plain"},
        {{Inline(Inline::Link{LinkTarget::url(""), {T(" ")}})}, ""},
        {{Inline(Inline::Link{LinkTarget::relative("docs/a b.html"), {T("site")}})}, "[site](<docs/a b.html>)"},
        {{Inline(Inline::Link{LinkTarget::relative("docs/x.md"), {}})}, "[docs/x.md](docs/x.md)"},
        {{Inline(Inline::Link{LinkTarget::internal("nowhere"), {T("text")}})}, "text"},
        {{Inline(Inline::Checkbox{false}), T("todo")}, "[ ] todo"},
        {{Inline(Inline::Checkbox{false}), T(" todo")}, "[ ] todo"},
        {{T("a"), Inline(Inline::Checkbox{true})}, "a[x]"},
        {{T("a"), Inline(Inline::LineBreak{}), T("b")}, "a\\\nb"},
        {{T("a"), Inline(Inline::LineBreak{}), T("b")}, "a b", InlineMode::Heading},
        {{T("a"), Inline(Inline::LineBreak{}), T("b")}, "a\nb", InlineMode::Cell},
        {{Inline(Inline::Image{"Logo", ImageSource::from_url("embedded-0.png")})}, "![Logo](embedded-0.png)"},
        {{Inline(Inline::Image{" Chart ", ImageSource::missing()})}, "Chart"},
        {{Inline(Inline::NoteRef{"missing"})}, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(inl(c.in, c.mode), c.out) << c.out;
}

TEST(DocumentTest, FootnotesNumberedInReferenceOrder) {
    std::vector<Note> notes = {
        {"x", {paragraph({T("one")})}, NoteKind::Footnote},
        {"y", {paragraph({T("two")})}, NoteKind::Footnote},
    };
    EXPECT_EQ(md({paragraph({T("A"), Inline(Inline::NoteRef{"x"}), T("B")})}, notes),
              "A[^1]B\n\n[^1]: one\n\n[^2]: two\n");
    // A note referenced from inside another note comes right after it.
    std::vector<Note> nested = {
        {"a", {paragraph({T("first"), Inline(Inline::NoteRef{"c"})})}, NoteKind::Footnote},
        {"b", {paragraph({T("second")})}, NoteKind::Footnote},
        {"c", {paragraph({T("inner")})}, NoteKind::Footnote},
    };
    EXPECT_EQ(md({paragraph({Inline(Inline::NoteRef{"a"}), Inline(Inline::NoteRef{"b"})})}, nested),
              "[^1][^3]\n\n[^1]: first[^2]\n\n[^2]: inner\n\n[^3]: second\n");
    // Same id twice: the first with content wins; a second paragraph is indented.
    std::vector<Note> dup = {
        {"n", {paragraph({})}, NoteKind::Footnote},
        {"n", {paragraph({T("p1")}), paragraph({T("p2")})}, NoteKind::Footnote},
        {"n", {paragraph({T("dropped")})}, NoteKind::Footnote},
    };
    EXPECT_EQ(md({paragraph({T("x"), Inline(Inline::NoteRef{"n"})})}, dup), "x[^1]\n\n[^1]: p1\n\n    p2\n");
}

TEST(DocumentTest, Blocks) {
    auto heading = [](std::uint8_t level, std::string text) {
        return Block(Block::Heading{{T(std::move(text))}, std::nullopt, level});
    };
    EXPECT_EQ(md({heading(0, "a"), heading(9, "b"), heading(2, "   ")}), "# a\n\n###### b\n");
    EXPECT_EQ(md({paragraph({T("text"), Inline(Inline::LineBreak{})})}), "text\n");
    List numbered{
        {{{paragraph({T("a")})}, std::nullopt}, {{paragraph({T("b\nc")})}, std::nullopt}}, 9, MarkerKind::Decimal};
    EXPECT_EQ(md({Block(numbered)}), "9. a\n10. b\n    c\n");
    List labelled{{{{paragraph({T("x")})}, std::string("(a)")}}, 1, MarkerKind::Bullet};
    EXPECT_EQ(md({Block(labelled)}), "- (a) x\n");
    List loose{{{{paragraph({T("a")}), paragraph({T("b")})}, std::nullopt}, {{paragraph({T("c")})}, std::nullopt}},
               1,
               MarkerKind::Bullet};
    EXPECT_EQ(md({Block(loose)}), "- a\n\n  b\n\n- c\n");
    List roman{{{{paragraph({T("x")})}, std::nullopt}}, 4, MarkerKind::UpperRoman};
    EXPECT_EQ(md({Block(roman)}), "- IV. x\n");
    // Blocks after a labelled item's first paragraph start at its content
    // column (after "- "), not under the label, which would make them code.
    List inner{{{{paragraph({T("deep")})}, std::nullopt}}, 1, MarkerKind::Bullet};
    List outer{
        {{{paragraph({T("x\ny")}), paragraph({T("z")}), Block(inner)}, std::string("(III)")}}, 1, MarkerKind::Bullet};
    EXPECT_EQ(md({Block(outer)}), "- (III) x\n        y\n\n  z\n\n  - deep\n");
    // Leading blanks worth four columns are dropped, fewer are kept.
    EXPECT_EQ(md({paragraph({T("    code?")}), paragraph({T("\tx")}), paragraph({T("   y")})}), "code?\n\nx\n\n   y\n");
    EXPECT_EQ(md({Block(Block::Quote{{paragraph({T("one")}), paragraph({T("two")})}})}), "> one\n>\n> two\n");
    EXPECT_EQ(md({Block(Block::Code{"a ``` b", std::nullopt})}), "````\na ``` b\n````\n");
    EXPECT_EQ(md({Block(Block::Code{"x\n\n", std::string("python")})}), "```python\nx\n```\n");
    EXPECT_EQ(md({Block(Block::Math{"  "})}), "");
    EXPECT_EQ(md({Block(Block::Math{"x^2"}), Block(Block::Rule{})}), "$$\nx^2\n$$\n\n---\n");
}

TEST(DocumentTest, AnchorsAndInternalLinks) {
    auto heading = [](std::string text, std::optional<std::string> anchor = std::nullopt) {
        return Block(Block::Heading{{T(std::move(text))}, std::move(anchor), 2});
    };
    auto link = [](std::string target, std::string text) {
        return Inline(Inline::Link{LinkTarget::internal(std::move(target)), {T(std::move(text))}});
    };
    std::string out = md({heading("Intro"), heading("Intro", std::string("second")), heading("Intro"),
                          paragraph({link("second", "go"), T(" "), link("_Toc123", "toc")}),
                          paragraph({Inline(Inline::Anchor{"_Toc123"}), T("here"), Inline(Inline::Anchor{"unused"})})});
    EXPECT_EQ(out,
              "## Intro\n\n## Intro\n\n## Intro\n\n[go](#intro-1) [toc](#_toc123)\n\n<a id=\"_toc123\"></a>here\n");
    EXPECT_EQ(heading_slug("Café déjà vu"), "café-déjà-vu");
    EXPECT_EQ(heading_slug("Hello, World!"), "hello-world");
    EXPECT_EQ(heading_slug("R & D"), "r--d");
    EXPECT_EQ(heading_slug("A -- B"), "a----b");
    EXPECT_EQ(anchor_slug("My Anchor!!"), "my-anchor");
    EXPECT_EQ(anchor_slug("__x"), "__x");
    EXPECT_EQ(anchor_slug("\xC3\xA9\xC3\xA9"), "");
    UniqueIds ids;
    EXPECT_EQ(*ids.claim("intro"), "intro");
    EXPECT_EQ(*ids.claim("intro"), "intro-1");
    EXPECT_EQ(*ids.claim("intro-1"), "intro-1-1");
}

TEST(TableRenderTest, PipeTables) {
    auto cell = [](std::vector<Block> blocks, std::uint32_t cs = 1) { return Cell{std::move(blocks), cs, 1}; };
    Table t;
    t.rows = {
        {cell({paragraph({T("Name")})}), cell({paragraph({T("Qty")})})},
        {cell({paragraph({T("a")}), paragraph({T("b")})}), cell({Block(Block::Heading{{T("H")}, std::nullopt, 1})})},
        {cell({}), cell({})}};
    t.header_rows = 1;
    Ctx ctx;
    EXPECT_EQ(*render_table(t, ctx), "| Name | Qty |\n| --- | --- |\n| a<br>b | **H** |");
    t.header_rows = 0;
    EXPECT_EQ(*render_table(t, ctx), "|  |  |\n| --- | --- |\n| Name | Qty |\n| a<br>b | **H** |");
    Table empty;
    empty.rows = {{cell({})}};
    EXPECT_FALSE(render_table(empty, ctx));
    List list{{{{paragraph({T("x")})}, std::nullopt}, {{paragraph({T("y")})}, std::nullopt}}, 3, MarkerKind::Decimal};
    Table nested;
    nested.rows = {{cell({paragraph({T("a")})}), cell({}), cell({paragraph({T("c")})})}};
    Table outer;
    outer.rows = {{cell({Block(list)}), cell({Block(nested)})}, {Covered{0, 0}, cell({paragraph({T("z")})})}};
    EXPECT_EQ(*render_table(outer, ctx), "|  |  |\n| --- | --- |\n| 3. x<br>4. y | a /  / c |\n|  | z |");
}

// Cells of plain text skip the escaper; what they give must be what the
// escaper gives.
TEST(TableRenderTest, PlainCellsRenderAsTheEscaperDoes) {
    Ctx ctx;
    for (const char *text : {"Customer 12 Ltd",
                             "  padded  ",
                             "$1,234.25",
                             "-$5",
                             "$5 and $6",
                             "$$",
                             "a$b$",
                             "$",
                             "1. item",
                             "2024) x",
                             "# x",
                             "- x",
                             "+",
                             "> q",
                             "=",
                             "==",
                             "100%",
                             "a|b",
                             "a_b",
                             "x*y*",
                             "~x~",
                             "`c`",
                             "[a]",
                             "a<b",
                             "<b>",
                             "&amp;",
                             "R&D",
                             "!",
                             "x!",
                             "back\\slash",
                             "   ",
                             "caf\xc3\xa9",
                             "tab\tx",
                             "0.25",
                             "2023-03-15",
                             "TRUE",
                             "{braces}",
                             "(x) 'q' \"dq\" ^ ? @ #5 , ; : /"}) {
        std::string escaped = render_inlines_mode({T(text)}, InlineMode::Cell, false, ctx);
        std::string expected = shared::is_blank(escaped) ? std::string() : std::string(shared::trim_ws(escaped));
        EXPECT_EQ(render_text_cell(text, ctx), expected) << text;
    }
}
