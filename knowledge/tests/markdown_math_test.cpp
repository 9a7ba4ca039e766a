#include "knowledge/markdown/math_content.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

// "<display|inline>:<source>@<location>" for each expression.
QStringList describe(const QString &text) {
    QStringList out;
    for (const MathContent::Expression &e : MathContent::expressions(text))
        out.append(QStringLiteral("%1:%2@%3").arg(e.display ? "display" : "inline", e.source).arg(e.location));
    return out;
}

} // namespace

TEST(MarkdownMath, FindsFormulasOutsideCode) {
    struct Case {
        const char *text;
        QStringList expected;
    } cases[] = {
        {"$x$", {"inline:x@0"}},
        {"costs $5 and $10", {}},
        {"$x$5", {}},
        {"a $$\nx^2\n$$ b", {"display:\nx^2\n@2"}},
        {"\\$$x$$", {}},
        {"\\[a\nb\\] and \\(c\\)", {"display:a\nb@0", "inline:c@12"}},
        {"\\(a\nb\\)", {}},
        {"`$x$` and ``$y$``", {}},
        {"```js\n$x$ \\frac\n```", {}},
        {"```LaTeX\n\\frac12\n```", {"display:\\frac12@0"}},
        {"```\n\\frac{a}{b}\n```", {"display:\\frac{a}{b}@0"}},
        {"```\nlet \\frac\n```", {}},
        {"```\nunclosed $x$", {}},
        {"$b$ then $$a$$", {"inline:b@0", "display:a@9"}},
        {"中文 $y$", {"inline:y@3"}},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(MarkdownMath, CrLfNotesCloseTheirFences) {
    // A fence closed by "```\r" must end, so the formula after it is found.
    const QString text = "```math\r\nE=mc^2\r\n```\r\nand $x$\r\n";
    const auto found = MathContent::expressions(text);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].source, "E=mc^2");
    EXPECT_EQ(text.mid(found[0].location, found[0].length), "```math\r\nE=mc^2\r\n```");
    EXPECT_EQ(found[1].key(), "inline:x");
    EXPECT_TRUE(MathContent::expressions(QString(2'000'001, u'$')).isEmpty());
}
