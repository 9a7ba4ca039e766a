#include "knowledge/markdown/clipboard_table.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {
QString q(const char *s) {
    return QString::fromUtf8(s);
}
QString grid(int rows, int columns) {
    QStringList lines;
    for (int r = 0; r < rows; ++r) lines.append(QStringList(columns, QStringLiteral("v")).join(u'\t'));
    return lines.join(u'\n');
}
} // namespace

TEST(ClipboardTable, TabSeparatedText) {
    EXPECT_EQ(ClipboardTable::tsv("a\tb\nc\td\n"), QString("| a | b |\n| --- | --- |\n| c | d |"));
    EXPECT_EQ(ClipboardTable::tsv("x|y\t1.5\r\nc\td\n\n"), QString("| x\\|y | 1\\.5 |\n| --- | --- |\n| c | d |"));
    EXPECT_TRUE(ClipboardTable::tsv(grid(250, 40)));
    for (const QString &none : {QString("a\tb"), QString("a\nb\nc"), grid(251, 2), grid(2, 41),
                                QString("a\tb\nc\td\te"), QString("a\tb\n\nc\td"), QString("```\na\tb\nc\td\n```"),
                                QString("let x = 1;\tlet y = 2;\nreturn x;\treturn y;")})
        EXPECT_FALSE(ClipboardTable::tsv(none)) << qPrintable(none.left(40));
}

TEST(ClipboardTable, Html) {
    const char *table = "<table><tr><th>A<br>B &amp; C</th><th>&#x4E2D;&#25991;</th></tr>"
                        "<tr><td>&#xD800;</td><td>&amp;#65;</td></tr></table>";
    EXPECT_EQ(ClipboardTable::html(q("<html><head><title>t</title></head><style>x{}</style><!-- c -->&nbsp;") + table +
                                   "</html>"),
              q("| A；B \\& C | 中文 |\n| --- | --- |\n| \\&\\#xD800; | A |"));
    EXPECT_TRUE(ClipboardTable::html(
        q("<table><tr><td colspan=\"1\">a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>")));
    for (const char *none : {
             "<p>Intro</p><table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
             "<table><tr><td><table><tr><td>x</td></tr></table></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></"
             "table>",
             "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table><table><tr><td>more</td></tr></"
             "table>",
             "<table><tr><td colspan=\"2\">a</td></tr><tr><td>c</td><td>d</td></tr></table>",
             "<table><tr><td>a</td><td>b</td><tr><td>c</td><td>d</td></table>",
             "<div>no table</div>",
         })
        EXPECT_FALSE(ClipboardTable::html(q(none))) << none;
    EXPECT_FALSE(ClipboardTable::markdown({}));
}
