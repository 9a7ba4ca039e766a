// Formulas through KaTeX in the script engine: ten real formulas, the limits
// per call, the cache, and an engine that is missing until it is installed.
#include "knowledge_pages/blocks/math_renderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

const QString mathFolder = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Math");

#define REQUIRE_KATEX()                                                                                                \
    if (!QFile::exists(mathFolder + QStringLiteral("/katex.min.js")))                                                  \
    GTEST_SKIP() << "KaTeX is not installed (libjs-katex; run ./dev deps)"

MathRenderResult run(MathRenderer &renderer, const QString &markdown) {
    auto future = renderer.renderMath(markdown);
    future.waitForFinished();
    return future.result();
}

const QStringList tenFormulas = {
    QStringLiteral("E = mc^2"),
    QStringLiteral("\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}"),
    QStringLiteral("\\sum_{n=1}^{\\infty} \\frac{1}{n^2} = \\frac{\\pi^2}{6}"),
    QStringLiteral("x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}"),
    QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}^{-1} = \\frac{1}{ad-bc}\\begin{pmatrix} d & -b "
                   "\\\\ -c & a \\end{pmatrix}"),
    QStringLiteral("\\nabla \\cdot \\mathbf{E} = \\frac{\\rho}{\\varepsilon_0}"),
    QStringLiteral("\\lim_{h \\to 0} \\frac{f(x+h)-f(x)}{h}"),
    QStringLiteral("\\binom{n}{k} = \\frac{n!}{k!(n-k)!}"),
    QStringLiteral("e^{i\\pi} + 1 = 0"),
    QStringLiteral("f(x) = \\begin{cases} x^2 & x \\ge 0 \\\\ -x & x < 0 \\end{cases}"),
};

} // namespace

TEST(MathRenderer, TypesetsTenFormulasAsHtmlWithMathML) {
    REQUIRE_KATEX();
    MathRenderer renderer(mathFolder);
    QString markdown = QStringLiteral("Inline $a^2+b^2=c^2$ first.\n\n");
    for (const QString &formula : tenFormulas)
        markdown += QStringLiteral("$$\n") + formula + QStringLiteral("\n$$\n\n");
    const auto result = run(renderer, markdown);
    EXPECT_EQ(result.failures, 0);
    ASSERT_EQ(result.markup.size(), 11);
    for (const QString &formula : tenFormulas) {
        QString markup;
        for (auto it = result.markup.cbegin(); it != result.markup.cend(); ++it)
            if (it.key().startsWith(QStringLiteral("block:")) && it.key().trimmed().endsWith(formula))
                markup = it.value();
        EXPECT_TRUE(markup.contains(QStringLiteral("<math"))) << formula.toStdString();
        EXPECT_TRUE(markup.contains(QStringLiteral("katex-html"))) << formula.toStdString();
        EXPECT_TRUE(markup.contains(QStringLiteral("katex-display"))) << formula.toStdString();
    }
    EXPECT_TRUE(result.markup.contains(QStringLiteral("inline:a^2+b^2=c^2")));
    EXPECT_FALSE(result.markup.value(QStringLiteral("inline:a^2+b^2=c^2")).contains(QStringLiteral("katex-display")));
    // The style sheet carries its fonts inline, so pages need no font files.
    const QString css = renderer.mathStyleSheet();
    EXPECT_TRUE(css.contains(QStringLiteral(".katex")));
    EXPECT_TRUE(css.contains(QStringLiteral("url(data:font/woff2;base64,")));
    EXPECT_FALSE(css.contains(QStringLiteral("url(fonts/")));
}

TEST(MathRenderer, CountsWhatItCannotRenderAndKeepsTheRest) {
    REQUIRE_KATEX();
    MathRenderer renderer(mathFolder);
    EXPECT_EQ(run(renderer, QStringLiteral("No formulas here, only $5 and $6.")).failures, 0);
    EXPECT_FALSE(renderer.engineLoaded());

    const struct {
        const char *name;
        QString markdown;
        int markup;
        int failures;
    } cases[] = {
        {"undefined command", QStringLiteral("$\\undefinedcommand{x}$ and $x+1$"), 1, 1},
        {"inline and display keys", QStringLiteral("$x$\n\n$$\nx\n$$\n"), 2, 0},
        {"repeated formula", QStringLiteral("$y$ and $y$"), 1, 0},
        {"8000 bytes", QStringLiteral("$") + QStringLiteral("x").repeated(8000) + QStringLiteral("$"), 1, 0},
        {"8001 bytes", QStringLiteral("$") + QStringLiteral("x").repeated(8001) + QStringLiteral("$"), 0, 1},
        {"macro bomb", QStringLiteral("$\\def\\a{\\a\\a}\\a$"), 0, 1},
    };
    for (const auto &c : cases) {
        const auto result = run(renderer, c.markdown);
        EXPECT_EQ(result.markup.size(), c.markup) << c.name;
        EXPECT_EQ(result.failures, c.failures) << c.name;
    }
    QString many;
    for (int i = 0; i < 102; ++i) many += QStringLiteral("$x_{%1}$ ").arg(i);
    const auto capped = run(renderer, many);
    EXPECT_EQ(capped.markup.size(), 100);
    EXPECT_GE(capped.failures, 2);

    // The 129th distinct formula in the cache empties it.
    MathRenderer fresh(mathFolder);
    QString first, second;
    for (int i = 0; i < 100; ++i) first += QStringLiteral("$y_{%1}$ ").arg(i);
    for (int i = 100; i < 128; ++i) second += QStringLiteral("$y_{%1}$ ").arg(i);
    run(fresh, first);
    run(fresh, second);
    EXPECT_EQ(fresh.cacheSize(), 128);
    run(fresh, QStringLiteral("$z$"));
    EXPECT_EQ(fresh.cacheSize(), 0);
}

// A renderer that goes away (a test's own) with its engine loaded first
// finishes the formulas it was given, with that engine and its cache still there.
TEST(MathRenderer, GoneWhileTypesettingFinishesWhatItWasGiven) {
    REQUIRE_KATEX();
    QString many;
    for (int i = 0; i < 80; ++i) many += QStringLiteral("$\\sum_{k=0}^{%1} k^2$ ").arg(i);
    QFuture<MathRenderResult> typesetting;
    {
        MathRenderer renderer(mathFolder);
        run(renderer, QStringLiteral("$x$")); // the engine is loaded
        typesetting = renderer.renderMath(many);
    }
    ASSERT_TRUE(typesetting.isFinished());
    EXPECT_EQ(typesetting.result().markup.size(), 80);
    EXPECT_EQ(typesetting.result().failures, 0);
}

TEST(MathRenderer, AMissingEngineFailsUntilItIsInstalled) {
    REQUIRE_KATEX();
    QTemporaryDir folder;
    MathRenderer renderer(folder.path());
    auto failing = renderer.renderMath(QStringLiteral("$x$"));
    EXPECT_THROW(failing.waitForFinished(), MathRenderer::MathError);
    ASSERT_TRUE(
        QFile::copy(mathFolder + QStringLiteral("/katex.min.js"), folder.filePath(QStringLiteral("katex.min.js"))));
    const auto result = run(renderer, QStringLiteral("$x$"));
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(result.markup.size(), 1);
}
