#include "knowledge/markdown/reading_html.h"

#include <gtest/gtest.h>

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
        {"a short table row gets empty cells", "| a | b | c |\n|---|---|---|\n| only |\n",
         "<table class=\"reading\" border=\"1\" cellspacing=\"0\" "
         "cellpadding=\"6\">\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n<th>c</th>\n</tr>\n</"
         "thead>\n<tbody>\n<tr>\n<td>only</td>\n"
         "<td></td>\n<td></td>\n</tr>\n</tbody>\n</table>\n"},
        {"an HTML block after a paragraph is its own block, left out", "para\n<div>raw</div>\n",
         "<p>para</p>\n<!-- raw HTML omitted -->\n"},
        {"inline HTML is left out", "a <b>bold</b> word\n",
         "<p>a <!-- raw HTML omitted -->bold<!-- raw HTML omitted --> word</p>\n"},
        {"unsafe link targets are emptied", "[x](javascript:alert(1))\n", "<p><a href=\"\">x</a></p>\n"},
        {"task lists", "- [ ] open\n- [x] done\n", "<ul>\n<li>\u2610 open</li>\n<li>\u2611 done</li>\n</ul>\n"},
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
