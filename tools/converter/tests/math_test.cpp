#include <gtest/gtest.h>

#include "tools/converter/src/package/xml.h"
#include "tools/converter/src/shared/math/mathml.h"
#include "tools/converter/src/shared/math/omml.h"
#include "tools/converter/src/shared/math/tex.h"

using namespace converter;
using namespace converter::shared::math;

namespace {
std::string omml_tex(const std::string &inner) {
    auto tree = package::parse_xml("<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">" +
                                   inner + "</m:oMath>");
    EXPECT_TRUE(tree.ok());
    Tex t;
    omml::walk_children(*tree->first_element(), t);
    return t.finish();
}
std::string r(const std::string &text) {
    return "<m:r><m:t>" + text + "</m:t></m:r>";
}
std::string e(const std::string &name, const std::string &inner) {
    return "<m:" + name + ">" + inner + "</m:" + name + ">";
}
std::string mathml_tex(const std::string &inner) {
    auto tree = package::parse_xml("<math>" + inner + "</math>");
    EXPECT_TRUE(tree.ok());
    return mathml::mathml_to_tex(*tree->first_element());
}
} // namespace

TEST(TexTest, Emitter) {
    Tex a;
    a.push_str("\\alpha");
    a.push_char('x');
    EXPECT_EQ(a.text(), "\\alpha x");
    Tex b;
    b.push_str("\\alpha");
    b.push_char('2');
    b.push_str("\\beta");
    EXPECT_EQ(b.text(), "\\alpha2\\beta");
    Tex c;
    for (char32_t ch : {U'α', U'β', U'Α', U'#', U'\\', U'^', U'~', U'\t', U'\a', U'\u200B'}) c.push_math_char(ch);
    EXPECT_EQ(c.text(), "\\alpha\\beta A\\#\\backslash\\char`^\\sim ");
    auto base = [](const char *s) {
        Tex in, out;
        in.push_str(s);
        out.push_base(in);
        return out.text();
    };
    EXPECT_EQ(base("x"), "x");
    EXPECT_EQ(base("\\alpha"), "\\alpha");
    EXPECT_EQ(base("xy"), "{xy}");
    EXPECT_EQ(base("\\,"), "{\\,}");
    EXPECT_EQ(base(""), "{}");
    Tex t;
    t.push_text_mode("50% off a\\b");
    EXPECT_EQ(t.text(), "\\text{50\\% off a\\textbackslash{}b}");
    Tex m;
    m.push_math_text("\U0001D400\U0001D401\U0001D7CF \U0001D55C \U0001D44E\U0001D44F \u211D");
    EXPECT_EQ(m.finish(), "\\mathbf{AB1} \\mathbb{k} ab \\mathbb{R}");
    Tex f;
    f.push_str("  a  +   b ");
    EXPECT_EQ(f.finish(), "a + b");
    EXPECT_EQ(*function_name(" log "), "\\log");
    EXPECT_EQ(*function_name("Log"), "\\operatorname{Log}");
    EXPECT_FALSE(function_name("sin2"));
    EXPECT_FALSE(from_mathvariant("Bold"));
    EXPECT_STREQ(accent(0x302), "\\hat");
    EXPECT_EQ(accent('Q'), nullptr);
    EXPECT_STREQ(delimiter(0x27E8), "\\langle");
    EXPECT_STREQ(delimiter('<'), ".");
}

TEST(TexTest, MathLines) {
    using model::Inline;
    auto lines = math_lines({Inline(Inline::Math{"a"}), Inline(Inline::LineBreak{}), Inline(Inline::Math{"b"})});
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(math_lines({Inline(Inline::Math{"a"}), model::text_inline("x")}));
    EXPECT_FALSE(math_lines({}));
    EXPECT_FALSE(math_lines({Inline(Inline::LineBreak{}), Inline(Inline::LineBreak{})}));
}

TEST(OmmlTest, Constructs) {
    struct Case {
        std::string xml;
        const char *tex;
    } cases[] = {
        {e("sSup", e("e", r("x")) + e("sup", r("2"))), "x^{2}"},
        {e("sSup", e("e", r("ab")) + e("sup", r("2"))), "{ab}^{2}"},
        {e("f", "<m:fPr><m:type m:val=\"lin\"/></m:fPr>" + e("num", r("a")) + e("den", r("b"))), "{a}/{b}"},
        {e("f", "<m:fPr><m:type m:val=\"noBar\"/></m:fPr>" + e("num", r("a")) + e("den", r("b"))), "{a\\atop b}"},
        {e("d", e("e", r("x")) + e("e", r("y"))), "\\left(x\\middle|y\\right)"},
        {e("nary", e("sub", r("a")) + e("sup", r("b")) + e("e", r("f"))), "\\int_{a}^{b}{f}"},
        {e("nary", "<m:naryPr><m:chr m:val=\"\u2211\"/><m:limLoc m:val=\"subSup\"/></m:naryPr>" + e("sub", r("i")) +
                       e("sup", r("n")) + e("e", r("x"))),
         "\\sum\\nolimits_{i}^{n}{x}"},
        {e("m", e("mr", e("e", r("a")) + e("e", r("b"))) + e("mr", e("e", r("c")) + e("e", r("d")))),
         "\\begin{matrix} a & b \\\\ c & d \\end{matrix}"},
        {e("func", e("fName", r("sin")) + e("e", r("x"))), "\\sin{x}"},
        {e("func", e("fName", e("limLow", e("e", r("lim")) + e("lim", r("n\u2192\u221E")))) + e("e", r("a"))),
         "\\lim_{n\\to\\infty}{a}"},
        {e("groupChr", e("e", r("x"))), "\\underbrace{x}"},
        {e("eqArr", e("e", r("x&amp;=1")) + e("e", r("y&amp;=2"))),
         "\\begin{aligned} x & =1 \\\\ y & =2 \\end{aligned}"},
        {"<m:r><m:rPr><m:sty m:val=\"b\"/></m:rPr><m:t>x</m:t></m:r>", "\\mathbf{x}"},
        {"<m:r><m:rPr><m:nor/></m:rPr><m:t>if x</m:t></m:r>", "\\text{if x}"},
        {e("rad", e("deg", r("3")) + e("e", r("x"))), "\\sqrt[3]{x}"},
        {e("phant", "<m:phantPr><m:show m:val=\"0\"/></m:phantPr>" + e("e", r("x"))), "\\phantom{x}"},
        {e("acc", e("e", r("x"))), "\\hat{x}"},
    };
    for (const auto &c : cases) EXPECT_EQ(omml_tex(c.xml), c.tex) << c.xml;
}

TEST(MathmlTest, Elements) {
    struct Case {
        const char *xml;
        const char *tex;
    } cases[] = {
        {"<mi>x</mi>", "x"},
        {"<mi mathvariant=\"normal\">x</mi>", "\\mathrm{x}"},
        {"<mi mathvariant=\"double-struck\">R</mi>", "\\mathbb{R}"},
        {"<mi>sin</mi>", "\\sin"},
        {"<mi>abc</mi>", "\\operatorname{abc}"},
        {"<mo>\u2211</mo>", "\\sum"},
        {"<mfrac><mi>a</mi><mi>b</mi></mfrac>", "\\frac{a}{b}"},
        {"<mfrac bevelled=\"true\"><mi>a</mi><mi>b</mi></mfrac>", "{a}/{b}"},
        {"<mroot><mi>x</mi><mn>3</mn></mroot>", "\\sqrt[3]{x}"},
        {"<msubsup><mo>\u2211</mo><mi>i</mi><mi>n</mi></msubsup>", "\\sum_{i}^{n}"},
        {"<msup><mrow><mi>a</mi><mi>b</mi></mrow><mn>2</mn></msup>", "{ab}^{2}"},
        {"<mover><mi>x</mi><mo>^</mo></mover>", "\\hat{x}"},
        {"<munderover><mi>x</mi><mo>_</mo><mo>^</mo></munderover>", "\\underline{\\hat{x}}"},
        {"<mfenced><mi>a</mi><mi>b</mi><mi>c</mi></mfenced>", "\\left(a,b,c\\right)"},
        {"<menclose notation=\"box\"><mi>x</mi></menclose>", "\\boxed{x}"},
        {"<mmultiscripts><mi>X</mi><none/><mi>b</mi><mprescripts/><mi>c</mi><none/></mmultiscripts>", "{}_{c}{X}^{b}"},
        {"<mspace width=\"-0.5em\"/>", "\\!"},
        {"<mspace width=\"0.000em\"/>", ""},
        // Digit strings past any double's range decide by their digits alone.
        {"<mspace "
         "width="
         "\"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999em\"/>",
         "\\"},
        {"<mspace "
         "width=\"0."
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001em"
         "\"/>",
         "\\"},
        {"<semantics><mi>y</mi><annotation encoding=\" LaTeX \">y^2</annotation></semantics>", "y^2"},
        {"<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable>",
         "\\begin{matrix} a & b \\end{matrix}"},
    };
    for (const auto &c : cases) EXPECT_EQ(mathml_tex(c.xml), c.tex) << c.xml;
}
