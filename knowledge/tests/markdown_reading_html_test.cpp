#include "knowledge/markdown/reading_html.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/markdown_table_cells.h"
#include "markdown/reading_bounds.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include <vector>

using namespace tessaron;

TEST(ReadingHtml, RendersAsTheNoteParserReadsIt) {
    struct Case {
        const char *name;
        const char *markdown;
        const char *html;
    } cases[] = {
        {"hard line breaks stay in one paragraph", "first  \nsecond\\\nthird\n",
         "<p>first<br />\nsecond<br />\nthird</p>\n"},
        {"a soft break is a space", "one\ntwo\n", "<p>one\ntwo</p>\n"},
        {"a soft break between Chinese characters is none", "我们的数据\n库需要备份\n",
         "<p>我们的数据库需要备份</p>\n"},
        {"a soft break between Chinese and Latin stays", "数据\nbase\n", "<p>数据\nbase</p>\n"},
        {"a hard break between Chinese characters stays", "数据  \n库\n", "<p>数据<br />\n库</p>\n"},
        {"a table row ending in Chinese keeps its line", "| 甲 |\n|---|\n| 数据\n库\n",
         "<table class=\"reading\" border=\"1\" cellspacing=\"0\" "
         "cellpadding=\"6\">\n<thead>\n<tr>\n<th>甲</th>\n</tr>\n</"
         "thead>\n<tbody>\n<tr>\n<td>数据</td>\n</tr>\n<tr>\n<td>库</td>\n</tr>\n</tbody>\n</table>\n"},
        {"a short table row gets empty cells", "| a | b | c |\n|---|---|---|\n| only |\n",
         "<table class=\"reading\" border=\"1\" cellspacing=\"0\" "
         "cellpadding=\"6\">\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n<th>c</th>\n</tr>\n</"
         "thead>\n<tbody>\n<tr>\n<td>only</td>\n"
         "<td></td>\n<td></td>\n</tr>\n</tbody>\n</table>\n"},
        {"an HTML block after a paragraph is a paragraph of its own, shown as written", "para\n<div>raw</div>\n",
         "<p>para</p>\n<p>&lt;div&gt;raw&lt;/div&gt;</p>\n"},
        {"inline HTML is shown as written", "a <b>bold</b> word\n", "<p>a &lt;b&gt;bold&lt;/b&gt; word</p>\n"},
        {"a line-break tag breaks the line", "one<br>two<BR />three\n", "<p>one<br />\ntwo<br />\nthree</p>\n"},
        {"a script block keeps its lines, as text", "<script>\nalert(1)\n</script>\n",
         "<p>&lt;script&gt;<br />\nalert(1)<br />\n&lt;/script&gt;</p>\n"},
        {"HTML in a quote", "> <div>q</div>\n", "<blockquote>\n<p>&lt;div&gt;q&lt;/div&gt;</p>\n</blockquote>\n"},
        {"unsafe link targets are emptied", "[x](javascript:alert(1))\n", "<p><a href=\"\">x</a></p>\n"},
        {"task lists show their boxes without bullets", "- [ ] open\n- [x] done\n",
         "<ul style=\"list-style-type:none\">\n<li>\u2610 open</li>\n<li>\u2611 done</li>\n</ul>\n"},
        {"a list mixing tasks and plain items keeps its bullets", "- [ ] open\n- plain\n",
         "<ul>\n<li>\u2610 open</li>\n<li>plain</li>\n</ul>\n"},
        {"a task list inside a plain list, and a numbered one after it", "- outer\n  - [ ] inner\n\n1. [x] first\n",
         "<ul>\n<li>outer\n<ul style=\"list-style-type:none\">\n<li>\u2610 inner</li>\n</ul>\n</li>\n</ul>\n"
         "<ol style=\"list-style-type:none\">\n<li>\u2611 first</li>\n</ol>\n"},
        {"strikethrough and autolinks", "~~gone~~ www.example.com\n",
         "<p><s>gone</s> <a href=\"http://www.example.com\">www.example.com</a></p>\n"},
        {"fenced code keeps its text", "```text\n<b>&\n```\n", "<pre class=\"code\">&lt;b&gt;&amp;</pre>\n"},
        {"code is coloured by its language", "```js\nreturn 1\n```\n",
         "<pre class=\"code\"><span class=\"syntax-keyword\">return</span> <span "
         "class=\"syntax-number\">1</span></pre>\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readingHtml(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html)) << c.name;
}

// Raw HTML of every kind the parser knows (the seven kinds of HTML block,
// inline tags, comments, processing instructions, declarations, CDATA), at
// the top, in a list, a quote and a table cell: every character written is
// there to read, none of it read as markup.
TEST(ReadingHtml, RawHtmlKeepsEveryCharacter) {
    const char *shapes[] = {
        "<script>\nlet a = 1;\n</script>\n",
        "<pre>\n  kept\n</pre>\n",
        "<style>\np { color: red }\n</style>\n",
        "<!-- a comment\nover two lines -->\n",
        "<?php echo 1; ?>\n",
        "<!DOCTYPE html>\n",
        "<![CDATA[\nraw & data\n]]>\n",
        "<div class=\"x\">\nblock <b>text</b>\n</div>\n",
        "<custom-tag attr='1'>\n",
        "text with <span>inline</span> and <img src=\"x.png\"> tags\n",
        "- item <kbd>Ctrl</kbd>\n\n  <div>in the item</div>\n",
        "> <section>quoted</section>\n",
        "| a | b |\n|---|---|\n| <i>cell</i> | <u>u</u> |\n",
    };
    const auto letters = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral("[\\s|\\-]")));
        return text;
    };
    for (const char *shape : shapes) {
        const QString markdown = QString::fromUtf8(shape);
        const QString html = readingHtml(markdown);
        EXPECT_FALSE(html.contains(QStringLiteral("raw HTML omitted"))) << shape;
        QTextDocument shown;
        shown.setHtml(html);
        QString expected = markdown;
        // List and quote markers are Markdown, not text.
        expected.remove(QRegularExpression(QStringLiteral("^(- |> )"), QRegularExpression::MultilineOption));
        EXPECT_EQ(letters(shown.toPlainText()), letters(expected)) << shape;
    }
}

namespace {

// The deepest element nesting of the reading HTML (it closes every element
// it opens but the empty ones) and the most items of one list.
std::pair<int, int> nestingAndItems(const QString &html) {
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)[^>]*?(/?)>"));
    static const QSet<QString> empty{"br", "hr", "img", "input"};
    std::vector<std::pair<QString, int>> open; // element, items so far
    int deepest = 0, items = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        if (m.captured(1) == u"/") {
            if (!open.empty() && open.back().first == name) open.pop_back();
            continue;
        }
        if (empty.contains(name) || m.captured(3) == u"/") continue;
        if (name == u"li" && !open.empty()) items = std::max(items, ++open.back().second);
        open.push_back({name, 0});
        deepest = std::max(deepest, int(open.size()));
    }
    return {deepest, items};
}

QString times(const QString &unit, qsizetype count) {
    QString text;
    text.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

} // namespace

// Markdown built to make a reading view's text document work for minutes:
// it reaches the document bounded, its content kept, or as a sentence.
TEST(ReadingBounds, HostileMarkdownReachesTheDocumentBounded) {
    const QString refused = L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow);
    struct Case {
        const char *name;
        QString markdown;
        bool shown; // else the sentence
    } cases[] = {
        {"30,000 nested quotes", times(">", 30'000) + " deep\n", true},
        {"quotes nested over many lines", times(times("> ", 200) + "deep\n", 2'000), true},
        {"15,000 nested bullet lists", times("- ", 15'000) + "deep\n", true},
        {"15,000 nested numbered lists", times("1. ", 15'000) + "deep\n", true},
        {"quotes and lists in turn", times("> - ", 10'000) + "deep\n", true},
        {"nested emphasis", times("*a ", 20'000) + "deep" + times(" a*", 20'000) + "\n", true},
        {"nested strong emphasis", times("**a ", 10'000) + "deep" + times(" a**", 10'000) + "\n", true},
        {"nested strikethrough", times("~~a ", 10'000) + "deep" + times(" a~~", 10'000) + "\n", true},
        {"emphasis around links", times("_[", 10'000) + "deep" + times("](x)_", 10'000) + "\n", true},
        {"brackets never closed", times("[", 100'000) + "deep\n", true},
        {"a list of 65,000 items", times("- x\n", 65'000) + "- deep\n", true},
        {"numbered items", times("7. x\n", 20'000) + "8. deep\n", true},
        {"a million paragraphs", times("x\n\n", 1'000'000) + "deep\n", false},
        {"a table of many columns",
         times("|a", 2'000) + "|\n" + times("|-", 2'000) + "|\n" + times("|x\n", 200) + "|deep\n", true},
    };
    for (const Case &c : cases) {
        const QString html = readingHtml(c.markdown);
        const auto [depth, items] = nestingAndItems(html);
        EXPECT_LE(depth, markdown::maximumReadingNesting + 4) << c.name;
        EXPECT_LE(items, markdown::maximumListItems) << c.name;
        QTextDocument shown;
        shown.setHtml(html);
        QTextDocument read;
        read.setMarkdown(markdown::readableMarkdown(c.markdown));
        for (const QTextDocument *document : {&shown, &read}) {
            const QString text = document->toPlainText();
            if (c.shown)
                EXPECT_TRUE(text.contains(QStringLiteral("deep"))) << c.name;
            else
                EXPECT_EQ(text.trimmed(), refused) << c.name;
        }
    }
}

// Within the bounds the text goes on unchanged; past them what is undone is
// only the nesting beyond the bound, and a split list counts on.
TEST(ReadingBounds, BoundedTextKeepsItsShape) {
    for (const QString &kept :
         {QStringLiteral("# T\n\n> a\n> > b\n\n- x\n  - y\n\n*em* **st** ~~s~~ [l](https://x.org)\n"),
          times("> ", markdown::maximumReadingNesting) + "q\n", times("- x\n", markdown::maximumListItems)})
        EXPECT_EQ(markdown::readableMarkdown(kept), kept);

    const auto quotes = nestingAndItems(readingHtml(times("> ", 1'000) + "deep\n"));
    EXPECT_EQ(quotes.first, markdown::maximumReadingNesting + 1); // the quotes and the paragraph

    const qsizetype count = 2 * markdown::maximumListItems + 200;
    const QString html = readingHtml(times("1. x\n", count));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<ol>\n<li>x</li>"))) << html.left(40).toStdString();
    for (const qsizetype start : {markdown::maximumListItems + 1, 2 * markdown::maximumListItems + 1})
        EXPECT_TRUE(html.contains(QStringLiteral("<ol start=\"%1\">").arg(start))) << start;
    QTextDocument read;
    read.setMarkdown(markdown::readableMarkdown(times("1. x\n", count) + "1. last\n"));
    EXPECT_EQ(read.lastBlock().text(), QStringLiteral("last"));
    EXPECT_TRUE(read.lastBlock().textList());
}

// Plain grids: every cell in its row and column, padded to the column's
// width as the column is aligned; a grid too long to pad is only joined.
TEST(TableCells, PlainGridKeepsEveryCellInItsColumn) {
    using markdown::TableCells::plainGrid;
    struct Case {
        const char *name;
        QList<QStringList> rows;
        QByteArray alignments;
        bool header;
        QString grid;
    } cases[] = {
        {"aligned columns",
         {{"a", "b", "c"}, {"left", "mid", "right"}, {"x", "y", "z"}},
         "lcr",
         true,
         "a    |  b  |     c\n-----+-----+------\nleft | mid | right\nx    |  y  |     z\n"},
        {"wide characters count twice", {{"名字", "n"}, {"ab", "1"}}, "", false, "名字 | n\nab   | 1\n"},
        {"line breaks and tabs are spaces", {{"a\nb", "c\td"}}, "", false, "a b | c d\n"},
        {"empty cells at a row's end are left out",
         {{"h1", "h2", "h3"}, {"x", "", ""}, {"", "", "z"}},
         "",
         true,
         "h1 | h2 | h3\n---+----+---\nx\n   |    | z\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(plainGrid(c.rows, c.alignments, c.header), c.grid) << c.name;

    const QString wide(int(markdown::TableCells::maximumGridCharacters / 4), u'w');
    QList<QStringList> rows{{wide, "h"}};
    for (int r = 0; r < 8; ++r) rows.append({QStringLiteral("r%1").arg(r), "v"});
    const QString grid = plainGrid(rows, "", true);
    EXPECT_LT(grid.size(), 2 * wide.size());
    EXPECT_TRUE(
        grid.endsWith(QStringLiteral("\n--+--\nr0 | v\nr1 | v\nr2 | v\nr3 | v\nr4 | v\nr5 | v\nr6 | v\nr7 | v\n")))
        << grid.right(60).toStdString();
}
