#include <gtest/gtest.h>

#include "tools/converter/src/shared/assets.h"
#include "tools/converter/src/shared/blockstyle.h"
#include "tools/converter/src/shared/fields.h"
#include "tools/converter/src/shared/grid.h"
#include "tools/converter/src/shared/list.h"
#include "tools/converter/src/shared/text.h"

using namespace converter;
using namespace converter::model;
using namespace converter::shared;

namespace {
Block P(std::string s) {
    return paragraph({text_inline(std::move(s))});
}
bool is_covered(const CellSlot &s, std::size_t r, std::size_t c) {
    auto *cv = std::get_if<Covered>(&s);
    return cv && cv->row == r && cv->col == c;
}
} // namespace

TEST(GridTest, SpansAndCoveredSlots) {
    GridBuilder g;
    g.start_row();
    ASSERT_TRUE(g.place({P("a")}, 2, 2).ok());
    ASSERT_TRUE(g.place({P("b")}, 1, 1).ok());
    g.start_row();
    ASSERT_TRUE(g.place({P("c")}, 1, 1).ok());
    EXPECT_EQ(g.expansion(), 3u);
    Table t = std::move(g).finish();
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Cell>(t.rows[0][0]));
    EXPECT_TRUE(is_covered(t.rows[0][1], 0, 0));
    EXPECT_TRUE(is_covered(t.rows[1][0], 0, 0));
    EXPECT_TRUE(is_covered(t.rows[1][1], 0, 0));
    EXPECT_TRUE(std::holds_alternative<Cell>(t.rows[1][2]));

    GridBuilder clip;
    clip.start_row();
    ASSERT_TRUE(clip.place({P("x")}, 1, 1).ok());
    ASSERT_TRUE(clip.place({P("y")}, 1, 1).ok());
    ASSERT_TRUE(clip.place({P("tall")}, 1, 2).ok());
    clip.start_row();
    ASSERT_TRUE(clip.place({P("wide")}, 3, 1).ok());
    Table ct = std::move(clip).finish();
    EXPECT_EQ(std::get<Cell>(ct.rows[1][0]).colspan, 2u);

    GridBuilder tail;
    tail.start_row();
    ASSERT_TRUE(tail.place({P("a")}, 1, 5).ok());
    tail.start_row();
    ASSERT_TRUE(tail.place({P("b")}, 1, 1).ok());
    Table tt = std::move(tail).finish();
    EXPECT_EQ(std::get<Cell>(tt.rows[0][0]).rowspan, 2u);

    GridBuilder orphan;
    EXPECT_FALSE(orphan.covered());
    EXPECT_EQ(std::get<Cell>(orphan.rows()[0][0]).colspan, 0u);
}

TEST(GridTest, ExpansionBudget) {
    GridBuilder g;
    EXPECT_TRUE(g.place({}, 2, 2).ok()); // 3 slots added
    EXPECT_TRUE(g.place({}, 0, 0).ok()); // 1x1 adds nothing
    EXPECT_EQ(g.expansion(), 3u);
    auto bad = g.place({}, 1, 3999999); // 3 + 3,999,998 = 4,000,001
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(),
              "resource limit exceeded (max_expansion): table span expansion exceeds the content budget");
    GridBuilder huge;
    EXPECT_FALSE(huge.place({}, 100000, 100000).ok()); // refused before anything is recorded
}

TEST(GridTest, TrailingBlankRowsAndEdgeTables) {
    GridBuilder g;
    g.start_row();
    ASSERT_TRUE(g.place({P("a")}, 1, 2).ok());
    ASSERT_TRUE(g.place({P("b")}, 1, 1).ok());
    g.start_row();
    g.covered();
    ASSERT_TRUE(g.place({P(" ")}, 1, 1).ok());
    EXPECT_EQ(std::move(g).finish().rows.size(), 1u);

    auto row = [](std::vector<std::pair<std::int64_t, CellProp>> cells, bool header = false) {
        GridRow r;
        r.header = header;
        for (auto &[edge, prop] : cells) {
            prop.right_edge = edge;
            r.cells.push_back({{P("x")}, prop});
        }
        return r;
    };
    CellProp first, cont, plain;
    first.vmerge_first = true;
    cont.vmerge_continue = true;
    auto built = build_edge_table({row({{1440, first}, {3000, plain}}, true), row({{1448, cont}, {3000, plain}}),
                                   row({{1440, cont}, {3000, plain}})});
    ASSERT_TRUE(built.ok() && *built);
    const Table *t = (*built)->as<Table>();
    ASSERT_EQ(t->rows.size(), 3u);
    EXPECT_EQ(std::get<Cell>(t->rows[0][0]).rowspan, 3u);
    EXPECT_TRUE(is_covered(t->rows[2][0], 0, 0));
    EXPECT_EQ(t->header_rows, 1u);
}

TEST(HeaderRowsTest, Inference) {
    auto table = [](std::vector<std::vector<std::string>> rows) {
        Table t;
        for (auto &r : rows) {
            std::vector<CellSlot> row;
            for (auto &c : r) row.push_back(Cell{{P(c)}, 1, 1});
            t.rows.push_back(std::move(row));
        }
        return t;
    };
    EXPECT_EQ(resolve_header_rows(table({{"a"}, {"b"}}), 3), 2u);
    EXPECT_EQ(resolve_header_rows(table({{"a"}}), 0), 0u);
    EXPECT_EQ(resolve_header_rows(table({{"Name", "Amount"}, {"a", "12.50"}, {"b", "7"}, {"c", "1,000"}}), 0), 1u);
    EXPECT_EQ(resolve_header_rows(table({{"2023", "2024"}, {"1", "2"}, {"3", "4"}}), 0), 0u);
    EXPECT_EQ(resolve_header_rows(table({{"Name", "City"}, {"Ann", "Oslo"}, {"Bo", "Rome"}}), 0), 1u);
    EXPECT_EQ(resolve_header_rows(table({{"Name", std::string(65, 'c')}, {"Ann", "Oslo"}}), 0), 0u);
    EXPECT_EQ(resolve_header_rows(table({{"Fruit"}, {"Apple"}, {"fruit"}, {"Pear"}}), 0), 0u);
    EXPECT_EQ(resolve_header_rows(table({{"", "Total"}, {"a", "b"}}), 0), 1u);
    EXPECT_EQ(resolve_header_rows(table({{"Total", "total "}, {"a", "b"}}), 0), 0u);
    struct Case {
        const char *text;
        CellKind kind;
    } kinds[] = {{"2024-03-05", CellKind::Date},
                 {"2024-03-05T10:15:30.250Z", CellKind::Date},
                 {"05/03/2024 10:15", CellKind::Date},
                 {"10:15", CellKind::Date},
                 {"2024-03", CellKind::Text},
                 {"2024-03-05 noon", CellKind::Text},
                 {"TRUE", CellKind::Boolean},
                 {"  ", CellKind::Empty},
                 {"50%", CellKind::Number},
                 {"1_000", CellKind::Number},
                 {"-3e5", CellKind::Number},
                 {"0x1F", CellKind::Text},
                 {"12a", CellKind::Text}};
    for (const auto &k : kinds) EXPECT_EQ(classify(k.text), k.kind) << k.text;
    EXPECT_EQ(digit_groups("12345-1-1", {'-'}), 0u);
    EXPECT_EQ(digit_groups("1-2-", {'-'}), 0u);
    EXPECT_EQ(digit_groups("2023/01-15", {'-', '/', '.'}), 0u);
}

TEST(ListTest, MarkersAndNesting) {
    EXPECT_EQ(marker_label(MarkerKind::Bullet, 3), "-");
    EXPECT_EQ(marker_label(MarkerKind::Decimal, 12), "12.");
    EXPECT_EQ(marker_label(MarkerKind::LowerAlpha, 28), "ab.");
    EXPECT_EQ(marker_label(MarkerKind::UpperRoman, 14), "XIV.");
    EXPECT_EQ(marker_label(MarkerKind::LowerRoman, 4000), "4000.");
    EXPECT_EQ(marker_label(MarkerKind::LowerAlpha, 0), "0.");
    EXPECT_EQ(alpha(26), "z");
    EXPECT_EQ(alpha(27), "aa");
    EXPECT_EQ(alpha(702), "zz");
    EXPECT_EQ(alpha(703), "aaa");
    EXPECT_EQ(roman(3999), "mmmcmxcix");
    EXPECT_EQ(roman(0), "0");

    auto entry = [](std::uint64_t level, std::uint64_t number, std::uint64_t key = 1,
                    MarkerKind kind = MarkerKind::Decimal) {
        ListEntry e;
        e.blocks = {P("x")};
        e.level = level;
        e.number = number;
        e.list_key = key;
        e.kind = kind;
        return e;
    };
    auto blocks = build_lists({entry(0, 1), entry(1, 1), entry(1, 2), entry(0, 2)});
    ASSERT_EQ(blocks.size(), 1u);
    const List *l = blocks[0].as<List>();
    ASSERT_EQ(l->items.size(), 2u);
    ASSERT_EQ(l->items[0].blocks.size(), 2u);
    EXPECT_EQ(l->items[0].blocks[1].as<List>()->items.size(), 2u);
    EXPECT_EQ(build_lists({entry(0, 1), entry(0, 2), entry(0, 5)}).size(), 2u);
    auto orphan = build_lists({entry(2, 1), entry(0, 1)});
    ASSERT_EQ(orphan.size(), 2u);
    EXPECT_TRUE(orphan[0].as<List>()->items[0].blocks[0].as<List>());
    EXPECT_EQ(build_lists({entry(0, 0, 1, MarkerKind::Bullet), entry(0, 0, 2, MarkerKind::Bullet)}).size(), 2u);
    std::vector<Block> out;
    std::vector<ListEntry> none;
    flush_list(out, none);
    EXPECT_TRUE(out.empty());
}

TEST(ListTest, NumberPatterns) {
    auto parts = parse_percent_pattern("%1.%2.");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_TRUE(parts[0].is_level && parts[0].level == 0);
    EXPECT_EQ(parts[1].literal, ".");
    EXPECT_EQ(parse_percent_pattern("50%").size(), 1u);
    EXPECT_EQ(parse_percent_pattern("%%1").size(), 2u);
    std::vector<LevelValue> levels = {{MarkerKind::Decimal, 2}, {MarkerKind::Decimal, 1}};
    NumberPattern p1{parse_percent_pattern("%1."), false};
    EXPECT_FALSE(composite_label(p1, MarkerKind::Decimal, 2, levels));
    NumberPattern p2{parse_percent_pattern("%1.%2"), false};
    EXPECT_EQ(*composite_label(p2, MarkerKind::Decimal, 1, levels), "2.1");
    std::vector<LevelValue> roman = {{MarkerKind::UpperRoman, 3}, {MarkerKind::Decimal, 1}};
    NumberPattern legal{parse_percent_pattern("%1.%2"), true};
    EXPECT_EQ(*composite_label(legal, MarkerKind::Decimal, 1, roman), "3.1");
}

TEST(BlockStyleTest, RunsOfStyledParagraphs) {
    EXPECT_EQ(from_style_name("Intense Quote"), BlockStyle::Quote);
    EXPECT_EQ(from_style_name("Preformatted_20_Text"), BlockStyle::Code);
    EXPECT_EQ(from_style_name("  HTML Preformatted "), BlockStyle::Code);
    EXPECT_FALSE(from_style_name("Quote2"));
    EXPECT_FALSE(from_style_name("Code"));
    std::vector<Block> out;
    StyledRun run;
    run.push(BlockStyle::Quote, {text_inline("a")}, out);
    run.push(BlockStyle::Quote, {text_inline(" ")}, out);
    run.push(BlockStyle::Quote, {text_inline("b")}, out);
    for (const char *line : {"", "a", "", "b", ""}) run.push(BlockStyle::Code, {text_inline(line)}, out);
    run.flush(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].as<Block::Quote>()->blocks.size(), 2u);
    EXPECT_EQ(out[1].as<Block::Code>()->text, "a\n\nb");
}

TEST(FieldsTest, HyperlinkFields) {
    std::vector<Inline> word = {text_inline("site")};
    auto link_of = [](const std::vector<Inline> &v) -> const Inline::Link * {
        return v.size() == 1 ? v[0].as<Inline::Link>() : nullptr;
    };
    auto r = field_result(" HYPERLINK \"https://example.org/a b\" ", word);
    ASSERT_TRUE(link_of(r));
    EXPECT_EQ(link_of(r)->target.value, "https://example.org/a b");
    EXPECT_EQ(link_of(r)->target.kind, LinkTarget::Kind::Url);
    r = field_result("hyperlink \\l \"Intro\"", word);
    EXPECT_EQ(link_of(r)->target.kind, LinkTarget::Kind::Internal);
    r = field_result("HYPERLINK \"doc.html\" \\l \"x\"", word);
    EXPECT_EQ(link_of(r)->target.value, "doc.html#x");
    EXPECT_EQ(link_of(r)->target.kind, LinkTarget::Kind::Relative);
    r = field_result("HYPERLINK \\o \"tip\" \"https://x.org\"", word);
    EXPECT_EQ(link_of(r)->target.value, "https://x.org");
    r = field_result("HYPERLINK \\l \\o", word);
    EXPECT_FALSE(link_of(r));
    EXPECT_FALSE(link_of(field_result("HYPERLINK \"https://x.org\"", {text_inline(" ")})));
    EXPECT_FALSE(link_of(field_result(" PAGE ", word)));
    r = field_result("HYPERLINK \"a\\\"b\\\\c\\nd\"", word);
    EXPECT_EQ(link_of(r)->target.value, "a\"b\\c\\nd");
    EXPECT_EQ(classify_target("#top").kind, LinkTarget::Kind::Internal);
    EXPECT_EQ(classify_target("mailto:a@b.c").kind, LinkTarget::Kind::Url);
    EXPECT_EQ(classify_target("../media/x.png").kind, LinkTarget::Kind::Relative);
    EXPECT_EQ(classify_rel_target(false, "#frag").kind, LinkTarget::Kind::Relative);
}

TEST(TextTest, CleaningAndUris) {
    EXPECT_EQ(clean_text("a\r\nb"), "a b");
    EXPECT_EQ(clean_text("a\n\nb"), "a  b");
    EXPECT_EQ(clean_text("co\xC2\xADoperate\t"), "cooperate\t");
    EXPECT_EQ(clean_text("a\x07\xC2\x85\xC2\xA0z"), "a z");
    EXPECT_EQ(collapse_ws("  a\t\nb\xC2\xA0"), " a b ");
    EXPECT_EQ(collapse_ws("a\xE2\x80\x8B b"), "a\xE2\x80\x8B b");
    struct Case {
        const char *uri;
        bool absolute;
    } cases[] = {{"tel:1", true},
                 {"urn:isbn:1", true},
                 {"C:/docs/a.png", false},
                 {"C:\\x", false},
                 {"c:x", true},
                 {"media/a.png", false},
                 {":x", false},
                 {"1abc:x", false},
                 {"a b:c", false},
                 {"javascript:alert(1)", true}};
    for (const auto &c : cases) EXPECT_EQ(is_absolute_uri(c.uri), c.absolute) << c.uri;
}

TEST(AssetsTest, SinkAndMediaTypes) {
    EXPECT_EQ(media_type_for("word/media/PIC.JPG"), "image/jpeg");
    EXPECT_EQ(media_type_for("word/media/noext"), "application/octet-stream");
    EXPECT_EQ(media_type_for("word.d/noext"), "application/octet-stream");
    EXPECT_EQ(media_type_for("a.svg"), "image/svg+xml");
    AssetSink sink;
    std::string big(kMaxAssetTotalBytes - 1, 'x');
    EXPECT_EQ(*sink.add("image/png", "a.png", big), 0u);
    EXPECT_EQ(*sink.add("image/png", "b.png", "y"), 1u);
    EXPECT_EQ(*sink.add("image/png", "a.png", "zzz"), 0u);
    auto over = sink.add("image/png", "c.png", "z");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().display(),
              "resource limit exceeded (max_asset_total_bytes): embedded assets exceed the retained-byte cap");
    EXPECT_EQ(*sink.add("image/png", "b.png", "again"), 1u);
}
