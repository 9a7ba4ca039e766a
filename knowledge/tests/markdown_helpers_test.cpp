#include "markdown/markdown_code_fence.h"
#include "knowledge/markdown/markdown_table.h"
#include "knowledge/markdown/table_column_layout.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(MarkdownCodeFence, OpensAndCloses) {
    struct Open {
        const char *line;
        char marker; // 0: no fence
        int length;
        const char *language;
    } opens[] = {
        {"```", '`', 3, ""},
        {"``", 0, 0, ""},
        {"`` `", 0, 0, ""},
        {"    ~~~~ Shell  ", '~', 4, "Shell"},
        {"```a`b", '`', 3, "a`b"},
        {"\t````` mermaid  x", '`', 5, "mermaid  x"},
        {"", 0, 0, ""},
        {"text ```", 0, 0, ""},
    };
    for (const Open &o : opens) {
        const auto fence = MarkdownCodeFence::parse(QString::fromUtf8(o.line));
        ASSERT_EQ(fence.has_value(), o.marker != 0) << o.line;
        if (fence) {
            EXPECT_EQ(fence->marker, QChar(o.marker)) << o.line;
            EXPECT_EQ(fence->length, o.length) << o.line;
            EXPECT_EQ(fence->language, QString::fromUtf8(o.language)) << o.line;
        }
    }
    const MarkdownCodeFence ticks = *MarkdownCodeFence::parse("```");
    const MarkdownCodeFence tildes = *MarkdownCodeFence::parse("~~~~");
    struct Close {
        const MarkdownCodeFence *fence;
        const char *line;
        bool closes;
    } closes[] = {
        {&ticks, "```", true},    {&ticks, "````", true},   {&ticks, "```   ", true}, {&ticks, "``", false},
        {&ticks, "``` x", false}, {&ticks, "~~~", false},   {&tildes, "~~~", false},  {&tildes, "  ~~~~~", true},
        {&tildes, "````", false}, {&ticks, "```\r", false},
    };
    for (const Close &c : closes) EXPECT_EQ(c.fence->closes(QString::fromUtf8(c.line)), c.closes) << c.line;
}

TEST(MarkdownCodeFence, MermaidSources) {
    struct Case {
        const char *text;
        QStringList sources;
    } cases[] = {
        {"```mermaid\ngraph A\n```\ntext\n```Mermaid title\ngraph A\n```\n", {"graph A"}},
        {"```mermaid\na\n```\n~~~mermaid\nb\n  c\n~~~", {"a", "b\n  c"}},
        {"```mermaid\n```", {""}},
        {"```mermaid\nnever closed\n", {}},
        {"```js\nx\n```", {}},
        {"~~~\n```mermaid\ninner\n```\n~~~", {}},
        {"```mermaid\r\ngraph\r\n```\r\n", {"graph"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MarkdownCodeFence::mermaidSources(QString::fromUtf8(c.text)), c.sources) << c.text;
}

TEST(MarkdownTable, EscapingAndCells) {
    struct Escape {
        const char *plain;
        const char *escaped;
    } escapes[] = {{"1.5", "1\\.5"}, {"a-b", "a\\-b"},     {"\\", "\\\\"},
                   {"", ""},         {"中文 x", "中文 x"}, {"|*_", "\\|\\*\\_"}};
    for (const Escape &e : escapes) {
        EXPECT_EQ(MarkdownTable::literal(QString::fromUtf8(e.plain)), QString::fromUtf8(e.escaped));
        EXPECT_EQ(MarkdownTable::unescape(QString::fromUtf8(e.escaped)), QString::fromUtf8(e.plain));
    }
    EXPECT_EQ(MarkdownTable::unescape("\\q \\"), "\\q \\"); // unknown escape and trailing backslash stay

    struct Cells {
        const char *line;
        QStringList cells;
    } rows[] = {
        {"| a | b |", {"a", "b"}}, {"a | b", {"a", "b"}}, {"a \\| b | c", {"a \\| b", "c"}}, {"|", {""}}, {"", {""}},
        {"| a |  |", {"a", ""}},
    };
    for (const Cells &r : rows) EXPECT_EQ(MarkdownTable::cells(QString::fromUtf8(r.line)), r.cells) << r.line;

    struct Rule {
        const char *line;
        bool rule;
    } rules[] = {{"|---|---|", true}, {"| :--- | ---: |", true}, {":---:|---", true},
                 {"|---|", false},    {"|--|---|", false},       {"|---|-x-|", false}};
    for (const Rule &r : rules) EXPECT_EQ(MarkdownTable::isRule(QString::fromUtf8(r.line)), r.rule) << r.line;
}

TEST(MarkdownTable, FindsAndRewritesTables) {
    const QString text = "intro\n| h1 | h2 |\n|---|---|\n| a | b |\nc|d\n| 1 | 2 | 3 |\nafter\n| x | y |";
    const auto found = MarkdownTable::tables(text);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], (MarkdownTable::Table{{"h1", "h2"}, {"a", "b"}, {"c", "d"}}));
    EXPECT_TRUE(MarkdownTable::tables("a | b\n|---|---|").size() == 1);
    EXPECT_TRUE(MarkdownTable::tables("x\na | b").isEmpty()); // header on the last line

    EXPECT_EQ(MarkdownTable::normalizingBoundaries("a|b\n:---|---:\n1|2\ntext\n```\nx|y\n---|---\n```"),
              "| a | b |\n| :--- | ---: |\n| 1 | 2 |\ntext\n```\nx|y\n---|---\n```");

    EXPECT_FALSE(MarkdownTable::safeOCR("no table *here*").has_value());
    EXPECT_EQ(MarkdownTable::safeOCR("Total *sum*\nname|v\n:---|---:\n1.5|a<br>b_c"),
              "Total \\*sum\\*\n| name | v |\n| --- | --- |\n| 1\\.5 | a<br>b\\_c |");
}

TEST(MarkdownTable, CellsAndSpreadsheetText) {
    EXPECT_EQ(MarkdownTable::ocrCell("a|b\n<c>\\"), "a\\|b<br>\\<c\\>\\\\");
    EXPECT_EQ(MarkdownTable::ocrCellValue("a\\|b<br>\\<c\\>\\\\"), "a|b\n<c>\\");
    struct Field {
        const char *value;
        const char *encoded;
    } fields[] = {
        {"=SUM(A1)", "'=SUM(A1)"},
        {"-12.5%", "-12.5%"},
        {"+1,234", "+1,234"},
        {"@x", "'@x"},
        {"-x", "'-x"},
        {" =1", "' =1"},
        {"a\tb", "\"a\tb\""},
        {"say \"hi\"\nthere", "\"say \"\"hi\"\"\nthere\""},
        {"+1,23", "'+1,23"},
        {"plain", "plain"},
    };
    for (const Field &f : fields)
        EXPECT_EQ(MarkdownTable::spreadsheetValues({{QString::fromUtf8(f.value)}}), QString::fromUtf8(f.encoded))
            << f.value;
    EXPECT_EQ(MarkdownTable::spreadsheetValues({}), "");
    EXPECT_EQ(MarkdownTable::spreadsheetText({{"a", "b\\|c"}, {"1<br>2", "=x"}}), "a\tb|c\n\"1\n2\"\t'=x");
}

TEST(MarkdownTableColumnLayout, EstimatesColumnWidths) {
    EXPECT_TRUE(TableColumnLayout::columns({}).isEmpty());
    struct Case {
        QString cell;
        double width;
        TableColumnLayout layout;
    } cases[] = {
        {"", 0, {true, 3, 3}},
        {"abc", 1.86, {true, 3, 3}},
        {QString(12, 'a'), 7.44, {true, 7.44, 7.44}},
        {QString(13, 'a'), 8.06, {false, 10, 10}},
        {QString(9, QChar(0x4E2D)), 9, {false, 10, 10}},
        {QString(30, QChar(0x4E2D)), 30, {false, 10, 24}},
        {"a\\|b", 1.86, {true, 3, 3}},
        {QString::fromUtf8("👩‍👩‍👧"), 1.0, {true, 3, 3}},
        {"a\r\nb", 1.86, {true, 3, 3}},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(TableColumnLayout::cellWidth(c.cell), c.width, 1e-9) << c.cell.toStdString();
        const auto columns = TableColumnLayout::columns({{c.cell}});
        ASSERT_EQ(columns.size(), 1);
        EXPECT_EQ(columns[0].compact, c.layout.compact) << c.cell.toStdString();
        EXPECT_NEAR(columns[0].minimumEm, c.layout.minimumEm, 1e-9) << c.cell.toStdString();
        EXPECT_NEAR(columns[0].preferredEm, c.layout.preferredEm, 1e-9) << c.cell.toStdString();
    }
    const auto ragged = TableColumnLayout::columns({{"a"}, {"a", "b", QString(20, 'x')}});
    ASSERT_EQ(ragged.size(), 3);
    EXPECT_FALSE(ragged[2].compact);
}
