#include "markdown/east_asian_breaks.h"

#include <gtest/gtest.h>

#include <QString>

using namespace tessaron;

namespace {

QString u(const char *utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// A soft break between two Chinese or Japanese characters goes, with the
// blanks around it; every other line end in the note keeps its meaning.
TEST(EastAsianBreaks, SoftBreaksBetweenWideCharactersInAParagraphGo) {
    struct Case {
        const char *name;
        const char *markdown;
        const char *joined;
    };
    const Case cases[] = {
        {"Chinese", "我们的数据\n库需要备份", "我们的数据库需要备份"},
        {"CR LF", "数据\r\n库", "数据库"},
        {"lone CR", "数据\r库", "数据库"},
        {"blanks around the break", "数据 \n\t 库", "数据库"},
        {"Chinese punctuation before", "备份。\n然后", "备份。然后"},
        {"fullwidth punctuation after", "备份\n（每周）", "备份（每周）"},
        {"Japanese kana", "ひらがな\nカタカナ", "ひらがなカタカナ"},
        {"extension B ideograph", "\xF0\xA0\x80\x80\n\xF0\xA0\x80\x81", "\xF0\xA0\x80\x80\xF0\xA0\x80\x81"},
        {"three lines", "一\n二\n三", "一二三"},
        {"emphasis inside", "数*据\n库*", "数*据库*"},
        {"list continuation", "- 数据\n  库\n- 其他", "- 数据库\n- 其他"},
        {"lazy quote continuation", "> 数据\n库", "> 数据库"},
        {"inside a quote", "> 数据\n> 库", "> 数据库"},
        {"nested quotes", "> > 数据\n> > 库\n>\n> 其他", "> > 数据库\n>\n> 其他"},
        {"quote in a list", "- > 数据\n  > 库", "- > 数据库"},
        {"a quote after a paragraph", "数据\n> 库", "数据\n> 库"},
        {"quote then paragraph", "> 数据\n\n库", "> 数据\n\n库"},
        {"nested list paragraph", "1. 一\n   - 数据\n     库", "1. 一\n   - 数据库"},
        {"Latin and Chinese", "data\n库", "data\n库"},
        {"Chinese and Latin", "数据\nbase", "数据\nbase"},
        {"Hangul keeps its space", "데이터\n베이스", "데이터\n베이스"},
        {"two-space hard break", "数据  \n库", "数据  \n库"},
        {"backslash hard break", "数据\\\n库", "数据\\\n库"},
        {"paragraph gap", "数据\n\n库", "数据\n\n库"},
        {"heading then text", "# 标题\n正文", "# 标题\n正文"},
        {"setext heading", "标题\n正文\n===", "标题\n正文\n==="},
        {"fenced code", "```\n数据\n库\n```", "```\n数据\n库\n```"},
        {"indented code", "    数据\n    库", "    数据\n    库"},
        {"table rows", "| 甲 | 乙 |\n|---|---|\n| 数 | 据\n库 | 丙", "| 甲 | 乙 |\n|---|---|\n| 数 | 据\n库 | 丙"},
        {"html block", "<div>\n数据\n库\n</div>", "<div>\n数据\n库\n</div>"},
        {"paragraph after code", "```\n数据\n```\n数据\n库", "```\n数据\n```\n数据库"},
        {"nothing to join", "plain text\nonly", "plain text\nonly"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(markdown::withEastAsianSoftBreaksJoined(u(c.markdown)), u(c.joined)) << c.name;
}

TEST(EastAsianBreaks, WideCharactersAreThoseOfChineseAndJapanese) {
    struct Case {
        char32_t c;
        bool wide;
    };
    const Case cases[] = {
        {U'中', true},  {U'。', true},     {U'，', true},         {U'あ', true}, {U'ア', true},
        {U'ㄅ', true},  {U'\u3000', true}, {U'\U0002A700', true}, {U'a', false}, {U' ', false},
        {U'한', false}, {U'ㄱ', false},    {U'ｱ', false},         {U'é', false}, {U'\n', false},
    };
    for (const Case &c : cases) EXPECT_EQ(markdown::isEastAsianWide(c.c), c.wide) << unsigned(c.c);
}
