#include "knowledge/markdown/note_markdown_formatting.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(MarkdownFormatting, FormatSpacesHeadings) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"# H\ntext", "# H\n\ntext"},
        {"text\n## H\n", "text\n\n## H\n"},
        {"\n# H\n\ntext\n", "\n# H\n\ntext\n"},
        {"#NoSpace\ntext", "#NoSpace\ntext"},
        {"a\r\n# H\r\nb\r\n", "a\n\n# H\n\nb\n"},
        {"---\ntitle: x\n---\n# H\nb", "---\ntitle: x\n---\n\n# H\n\nb"},
        {"---\n# not closed\ntext", "---\n# not closed\ntext"},
        {"```\n# in fence\ntext\n```\n# H", "```\n# in fence\ntext\n```\n\n# H"},
        {"```\n# unclosed\ntext", "```\n# unclosed\ntext"},
        {"$$\n# math\n$$", "$$\n# math\n$$"},
        {"<div>\n# html\n</div>\n\n# H\nx", "<div>\n# html\n</div>\n\n# H\n\nx"},
        {"# H\n| a | b |\n|---|---|", "# H\n| a | b |\n|---|---|"},
        {"# H\n```\ncode\n```", "# H\n```\ncode\n```"},
        {"Title\n=====\ntext", "Title\n=====\ntext"},
        {"- # in list\ntext", "- # in list\ntext"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoteMarkdownFormatting::format(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(MarkdownFormatting, BeautifyKeepsOneBlankLineBetweenBlocks) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},
        {"a\n\n\n\nb\n", "a\n\nb\n"},
        {"# H\ntext", "# H\n\ntext"},
        {"# H\r\ntext\r\n\r\n\r\n\r\nmore", "# H\r\n\r\ntext\r\n\r\nmore"},
        {"a\n   \nb", "a\n   \nb"},
        {"a\n\n\n$$\nx\n$$\n\n\nb", "a\n\n\n$$\nx\n$$\n\n\nb"},
        {"a\n\n\n<div>x</div>\n\n\nb", "a\n\n\n<div>x</div>\n\n\nb"},
        {"---\ntitle: x\n# no end", "---\ntitle: x\n# no end"},
        {"---\ntitle: x\n---", "---\ntitle: x\n---"},
        {"---\nt: x\n---\na\n\n\nb", "---\nt: x\n---\na\n\nb"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoteMarkdownFormatting::beautify(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
