#include "chat/answer/chat_markdown.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::ChatMarkdown;

namespace {

QString describe(const Block &block) {
    struct V {
        QString operator()(const Paragraph &p) const { return "P:" + p.text; }
        QString operator()(const Heading &h) const { return QStringLiteral("H%1:").arg(h.level) + h.text; }
        QString operator()(const Quote &q) const { return "Q:" + q.text; }
        QString operator()(const Math &m) const { return "M:" + m.text; }
        QString operator()(const Item &i) const {
            return QStringLiteral("I%1%2:").arg(i.level).arg(i.checked ? (*i.checked ? "[x]" : "[ ]") : "") + i.marker +
                   " " + i.text;
        }
        QString operator()(const Code &c) const {
            return "C:" + c.language + (c.isComplete ? "|done|" : "|open|") + c.source;
        }
        QString operator()(const Table &t) const {
            QStringList rows;
            for (const auto &r : t.rows) rows << r.join(',');
            QString a;
            for (auto al : t.alignments)
                a += al == TableAlignment::left ? 'l' : al == TableAlignment::center ? 'c' : 'r';
            return "T:" + a + "|" + rows.join(';');
        }
        QString operator()(const ImageBlock &i) const {
            return "IMG:" + i.image.source + "|" + i.image.alt + (i.image.title ? "|" + *i.image.title : QString());
        }
        QString operator()(const Divider &) const { return "HR"; }
    };
    return std::visit(V{}, block);
}

QStringList blocks(const QString &text) {
    QStringList out;
    for (const Block &b : parse(text)) out << describe(b);
    return out;
}

} // namespace

TEST(ChatMarkdownTest, LineGrammarTable) {
    const std::vector<std::pair<QString, QStringList>> cases{
        {"", {}},
        {"\n\n", {}},
        {"a\r\nb\rc", {"P:a\nb\nc"}},
        {"~~~json\n{}", {"C:json|open|{}"}},
        {"~~~json\n{}\n~~~", {"C:json|done|{}"}},
        {"~~~\n~~~", {"C:|done|"}},
        {"~~~\nx\n~~~~", {"C:|done|x"}},
        {"~~~\nx\n~~~ js\n```", {"C:|open|x\n~~~ js\n```"}},
        {"```\n# h\n| a | b |\n- i\n```", {"C:|done|# h\n| a | b |\n- i"}},
        {"   ```py\n  code\n```", {"C:python|done|  code"}},
        {"```c\nint x;\n```", {"C:c|done|int x;"}},
        {"```JS thing\n1\n```", {"C:javascript|done|1"}},
        {"word $$x^2$$ more", {"P:word ", "M:$$x^2$$", "P: more"}},
        {"\\[\na+b\n\\]", {"M:\\[\na+b\n\\]"}},
        {"cost $5 and $6", {"P:cost $5 and $6"}},
        {"```math\nx\n```", {"C:math|done|x"}},
        {"a | b\n:--- | ---:\n1 |", {"T:lr|a,b;1,"}},
        {"a | b\n:---: | ---", {"T:cl|a,b"}},
        {"| a |\n| --- |", {"P:| a |\n| --- |"}},
        {"a | b\n-- | --", {"P:a | b\n-- | --"}},
        {"a | b | c\n--- | ---", {"P:a | b | c\n--- | ---"}},
        {"a | b\n--- | ---\n1 | 2 | 3\n\nafter", {"T:lll|a,b,;1,2,3", "P:after"}},
        {"---", {"HR"}},
        {"***\n___", {"HR", "HR"}},
        {"- - -", {"I0:\u2022 - -"}},
        {"-----", {"P:-----"}},
        {"text\n---", {"P:text", "HR"}},
        {"###### six", {"H6:six"}},
        {"####### seven", {"P:####### seven"}},
        {"#word", {"P:#word"}},
        {"# ", {"P:# "}},
        {"#  two  spaces #", {"H1:two  spaces #"}},
        {">", {"Q:"}},
        {"> a\n> b", {"Q:a", "Q:b"}},
        {"> > nested", {"Q:> nested"}},
        {">x", {"P:>x"}},
        {"- a\n  - b\n    - c\n- d", {"I0:\u2022 a", "I1:\u2022 b", "I2:\u2022 c", "I0:\u2022 d"}},
        {"- a\n\n  - b", {"I0:\u2022 a", "I1:\u2022 b"}},
        {"- a\npara\n  - b", {"I0:\u2022 a", "P:para", "I0:\u2022 b"}},
        {"\t- tab\n- top", {"I0:\u2022 tab", "I0:\u2022 top"}},
        {"  - a\n- b", {"I0:\u2022 a", "I0:\u2022 b"}},
        {"1. one\n7) seven", {"I0:1. one", "I0:7) seven"}},
        {"1234567890. big", {"P:1234567890. big"}},
        {"+ plus\n* star", {"I0:\u2022 plus", "I0:\u2022 star"}},
        {"-word", {"P:-word"}},
        {"- ", {"P:- "}},
        {"- [ ] todo", {"I0[ ]:\u2022 todo"}},
        {"- [X]", {"I0[x]:\u2022 "}},
        {"- [x]word", {"I0:\u2022 [x]word"}},
        {"# A ![i](p.png) B", {"H1:A ", "IMG:p.png|i", "P: B"}},
        {"- ![only](o.png)", {"IMG:o.png|only"}},
        {"one\n[d]: /url\ntwo", {"P:one", "P:two"}},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(blocks(text), expected) << text.toStdString();
}

TEST(ChatMarkdownTest, LinksImagesAndDefinitionsTable) {
    const std::vector<std::pair<QString, QStringList>> cases{
        {"[Foo  Bar]: /a\n\nsee [foo bar] and [FOO\nBAR]", {"P:see [foo bar](</a>) and [FOO\nBAR](</a>)"}},
        {"   [x]: /x\n[x]", {"P:[x](</x>)"}},
        {"[x] : /x", {"P:[x] : /x"}},
        {"[x]: /x word", {"P:[x]: /x word"}},
        {"[x]: /x \"t\" word", {"P:[x]: /x \"t\" word"}},
        {"[x]: </x>\"t\"", {"P:[x]: </x>\"t\""}},
        {"[x]: /x\"t\"more\n[x]", {"P:[x](</x\"t\"more>)"}},
        {"[a]: /first\n[a]: /second\n[a]", {"P:[a](</first>)"}},
        {"[]: /empty", {"P:[]: /empty"}},
        {"```\n[x]: /x\n```\n[x]", {"C:|done|[x]: /x", "P:[x]"}},
        {"[x]: /x)\n[x]", {"P:[x]: /x)\n[x]"}},
        {"[t]: /t 'quoted'\n[t]", {"P:[t](</t> \"quoted\")"}},
        {"[s]: /a<b>\\\\c\n[s]", {"P:[s](</a%3Cb%3E\\\\c>)"}},
        {"[q]: /q (say \"hi\")\n[q]", {"P:[q](</q> \"say \\\"hi\\\"\")"}},
        {"[d]: /d\n\\[d] `[d]` ![d]", {"P:\\[d] `[d]` ", "IMG:/d|d"}},
        {"![alt](a.png 'title')", {"IMG:a.png|alt|title"}},
        {"![a]( <b c.png> )", {"IMG:b c.png|a"}},
        {"![a](p(1).png)", {"IMG:p(1).png|a"}},
        {"![a](p.png", {"P:![a](p.png"}},
        {"![a]()", {"P:![a]()"}},
        {"\\![a](p.png)", {"P:\\![a](p.png)"}},
        {"`![a](p.png)`", {"P:`![a](p.png)`"}},
        {"![a\\*b](p.png)", {"IMG:p.png|a*b"}},
        {"![t \"x](p.png \"unterminated)", {"P:![t \"x](p.png \"unterminated)"}},
        {"[r]: /r.png\n![alt][r] ![r][] ![r]", {"IMG:/r.png|alt", "IMG:/r.png|r", "IMG:/r.png|r"}},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(blocks(text), expected) << text.toStdString();
}

TEST(ChatMarkdownTest, BracketBombsStayBoundedAndWhole) {
    QString bomb;
    for (int i = 0; i < 2000; ++i) bomb += "![";
    bomb += QString(2000, QLatin1Char(']'));
    const QStringList out = blocks(bomb);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], "P:" + bomb);
    const QString plain = QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']'));
    EXPECT_EQ(blocks(plain), QStringList{"P:" + plain});
}

TEST(ChatMarkdownTest, IncrementalParseEqualsFullParseAtEveryPrefix) {
    const QString answer = QStringLiteral(
        "# Title with ![logo](l.png) inside\n\nIntro paragraph with `code` and $x$ inline.\n\n"
        "- item one\n  - nested [link](https://e.example/a_(b))\n\n1. first\n2) second\n\n"
        "$$\n\\int_0^1 x\\,dx\n$$\n\nText $$a+b$$ inline display.\n\n"
        "| col | num |\n|:---|---:|\n| a | 1 |\n| b | 2 | 3 |\n\n"
        "```mermaid\ngraph TD\n  A-->B\n```\n\n> quoted\n> more\n\n---\n\n"
        "~~~python\nprint('hi')\n\n\nstill code\n~~~\n\n\\[\nE = mc^2\n\\]\n\n"
        "Unclosed $$ at the end of a paragraph\n\nand more text after it $$ closing\n\n"
        "- [ ] task\n- [x] done\n\n中文段落，包含表情 👩‍👩‍👧 和图片 ![图](p.png)\n\nThe end.");
    // Every prefix, as a stream delivers it, in steps of a few characters.
    for (int step : {1, 7, 64}) {
        IncrementalParser incremental;
        for (qsizetype n = 0; n <= answer.size(); n += step) {
            const QString prefix = answer.left(n);
            ASSERT_EQ(incremental.parse(prefix), parse(prefix)) << "step " << step << " at " << n;
        }
        ASSERT_EQ(incremental.parse(answer), parse(answer));
    }
    // A long answer is parsed only from its last stable point onwards.
    IncrementalParser incremental;
    QString longAnswer;
    for (int i = 0; i < 400; ++i) {
        longAnswer += QStringLiteral("Paragraph %1 with **bold** text.\n\n").arg(i);
        incremental.parse(longAnswer);
    }
    longAnswer += "tail";
    EXPECT_EQ(incremental.parse(longAnswer), parse(longAnswer));
    EXPECT_LT(incremental.lastParsedLength(), 200);
    // A text that is not a continuation, or that gains a definition, is parsed whole again.
    EXPECT_EQ(incremental.parse("other"), parse("other"));
    EXPECT_EQ(incremental.parse("other\n\n[r]\n\n[r]: /x"), parse("other\n\n[r]\n\n[r]: /x"));
}

// Formulas, fences and escapes that reach across the points where the
// incremental parser starts over: whatever the chunks, every prefix parses
// as the whole text does.
TEST(ChatMarkdownTest, IncrementalParseOfFormulasAndFencesAtEveryPrefix) {
    const QString para = QStringLiteral("Some words between.\n\n");
    struct Case {
        const char *name;
        QString text;
    };
    const QList<Case> cases = {
        {"display math closing after blank lines", "Intro.\n\n$$\na = b\n\n" + para + "c = d\n$$\n\n" + para + "End."},
        {"bracket display math across paragraphs", "Intro.\n\n\\[\nE = mc^2\n\n" + para + "\\]\n\n" + para + "After."},
        {"trailing backslash before a closing bracket", "Start.\n\n\\[ x \\" + para + "] more\n\n" + para},
        {"inline math closed by a backslash and parenthesis", "A \\(x + y\\) b \\(z\\\n\n" + para + ") c"},
        {"dollars inside a code fence", "Run:\n\n```sh\necho $$\n```\n\n" + para + "Cost $$5$$ and $x$.\n\n" + para},
        {"escaped dollars", "Price \\$$ 5 and \\$$ 6.\n\n" + para + "$$\nq\n$$\n\n" + para},
        {"an open fence then its closing",
         "Code:\n\n~~~\n$$\n\n" + para + "~~~\n\n" + para + "$$x$$ after.\n\n" + para},
        {"inline dollars and digits", "Pay $5$ or $x$9 or $y$.\n\n" + para + "$z$\n\n" + para},
        {"code spans with dollars", "Use `$$` and ``a $$ b``.\n\n" + para + "Then $$c$$.\n\n" + para},
        {"math fence", "Before.\n\n```latex\n\\frac{1}{2}\n\n```\n\n" + para + "After.\n"},
    };
    for (const Case &c : cases) {
        for (int step : {1, 5, 23}) {
            IncrementalParser incremental;
            for (qsizetype n = 0; n <= c.text.size(); n += step) {
                const QString prefix = c.text.left(n);
                ASSERT_EQ(incremental.parse(prefix), parse(prefix)) << c.name << ", step " << step << " at " << n;
            }
            ASSERT_EQ(incremental.parse(c.text), parse(c.text)) << c.name;
        }
    }
}

// A long answer full of formulas is parsed from its last stable point on, not
// scanned from its start at each chunk; a dollar pair left open keeps the
// point before it until it closes.
TEST(ChatMarkdownTest, IncrementalParseOfALongAnswerWithFormulasStaysShort) {
    const QString section =
        QStringLiteral("## Part\n\nWith $x^2$ inline and `code`.\n\n$$\n\\sum_{i=0}^{n} i\n$$\n\n\\[\ny = 1\n\\]\n\n");
    IncrementalParser incremental;
    QString text;
    qsizetype longest = 0;
    for (int i = 0; i < 300; ++i) {
        text += section;
        incremental.parse(text);
        if (i > 0) longest = std::max(longest, incremental.lastParsedLength());
    }
    EXPECT_EQ(incremental.parse(text), parse(text));
    EXPECT_LT(longest, 3 * section.size());
    text += QStringLiteral("Open $$ here.\n\n");
    for (int i = 0; i < 5; ++i) {
        text += section;
        // Each `$$` now closes the one before it: formulas move, and the parse
        // still equals the whole parse.
        ASSERT_EQ(incremental.parse(text), parse(text)) << i;
    }
}

// The last part of a long answer is cut where it parses as the whole does:
// at a heading or plain paragraph after a blank line, never inside a fence,
// never where reference definitions could reach across.
TEST(ChatMarkdownTest, TailStartsWhereTheLastPartParsesAlike) {
    const QString filler = QString(QStringLiteral("Plain words of a paragraph.\n\n")).repeated(40); // 1,160 characters
    struct Case {
        const char *name;
        QString text;
        bool found;
    };
    const QList<Case> cases = {
        {"heading after a blank line", filler + QStringLiteral("## Last\n\nEnd.\n"), true},
        {"only inside a fence", QStringLiteral("```\n") + filler + QStringLiteral("```\n"), false},
        {"list items and quotes only",
         QStringLiteral("x\n\n") + QString(QStringLiteral("- item\n\n> quote\n\n1. step\n\n")).repeated(80), false},
        {"reference definitions", filler + QStringLiteral("[a]: https://example.com\n"), false},
        {"shorter than the tail", QStringLiteral("## Short\n\nText.\n"), false},
    };
    for (const Case &c : cases) {
        const qsizetype start = ChatMarkdown::tailStart(c.text, 300);
        EXPECT_EQ(start >= 0, c.found) << c.name;
        if (start < 0) continue;
        EXPECT_GE(c.text.size() - start, 300) << c.name;
        EXPECT_LE(c.text.size() - start, 1200) << c.name;
        // The tail's blocks are the whole text's last blocks.
        const QList<ChatMarkdown::Block> tail = ChatMarkdown::parse(c.text.mid(start));
        const QList<ChatMarkdown::Block> whole = ChatMarkdown::parse(c.text);
        ASSERT_LE(tail.size(), whole.size()) << c.name;
        EXPECT_EQ(tail, whole.mid(whole.size() - tail.size())) << c.name;
    }
    // A fence that closes before the cut leaves the paragraphs after it eligible.
    const QString fenced = QStringLiteral("```\n## not a heading\n```\n\n") + filler;
    const qsizetype start = ChatMarkdown::tailStart(fenced, 300);
    ASSERT_GE(start, 0);
    EXPECT_GT(start, fenced.indexOf(QStringLiteral("```\n\n")));
}
