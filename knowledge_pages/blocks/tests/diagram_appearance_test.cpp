// The appearance comment line of a diagram source and the source check the
// diagram renderer runs before anything is rendered.
#include "knowledge_pages/blocks/diagram_appearance.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {
const QString P = DiagramAppearance::prefix;
}

TEST(DiagramAppearance, ParsesTheFirstLineAtTheVeryStart) {
    struct Case {
        QString source;
        DiagramStyle style;
        MindmapLayout layout;
    } cases[] = {
        {QStringLiteral("graph TD\nA-->B"), DiagramStyle::clarity, MindmapLayout::balanced},
        {P, DiagramStyle::clarity, MindmapLayout::balanced},
        {P + QStringLiteral("pastel"), DiagramStyle::pastel, MindmapLayout::balanced},
        {P + QStringLiteral("Ink right"), DiagramStyle::clarity, MindmapLayout::right},
        {P + QStringLiteral("ink  down extra"), DiagramStyle::ink, MindmapLayout::down},
        {P + QStringLiteral("ink\tdown"), DiagramStyle::clarity, MindmapLayout::balanced},
        {QStringLiteral("  ") + P + QStringLiteral("ink down"), DiagramStyle::clarity, MindmapLayout::balanced},
        {QStringLiteral("graph\r\n") + P + QStringLiteral("pastel right\n") + P + QStringLiteral("ink down"),
         DiagramStyle::pastel, MindmapLayout::right},
    };
    for (const auto &c : cases) {
        const auto appearance = DiagramAppearance::parse(c.source);
        EXPECT_EQ(appearance.style, c.style) << c.source.toStdString();
        EXPECT_EQ(appearance.layout, c.layout) << c.source.toStdString();
    }
}

TEST(DiagramAppearance, ApplyKeepsExactlyOneLineAtTheTopAndRoundTrips) {
    const QString body = QStringLiteral("mindmap\n  root\n  ") + P + QStringLiteral("ink down");
    const QString twice =
        P + QStringLiteral("ink down\n") + QStringLiteral("mindmap\n") + P + QStringLiteral("pastel\n  root");
    EXPECT_EQ(DiagramAppearance::apply({}, twice), QStringLiteral("mindmap\n  root"));
    const DiagramAppearance pastelRight{DiagramStyle::pastel, MindmapLayout::right};
    EXPECT_EQ(DiagramAppearance::apply(pastelRight, twice), P + QStringLiteral("pastel right\nmindmap\n  root"));
    // An indented line is not an appearance line: neither read nor removed.
    EXPECT_EQ(DiagramAppearance::apply(pastelRight, body), P + QStringLiteral("pastel right\n") + body);
    for (auto style : {DiagramStyle::clarity, DiagramStyle::pastel, DiagramStyle::ink})
        for (auto layout : {MindmapLayout::balanced, MindmapLayout::right, MindmapLayout::down}) {
            const DiagramAppearance appearance{style, layout};
            EXPECT_EQ(DiagramAppearance::parse(DiagramAppearance::apply(appearance, body)), appearance);
        }
    const QString single = QStringLiteral("graph TD\r\n") + P + QStringLiteral("ink right\r\nA-->B");
    EXPECT_EQ(DiagramAppearance::apply(DiagramAppearance::parse(single), single),
              P + QStringLiteral("ink right\ngraph TD\nA-->B"));
}

TEST(DiagramAppearance, MindmapIsDecidedByTheFirstMeaningfulLine) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("mindmap\n  root"), true},
        {QStringLiteral("\n%% note\n") + P + QStringLiteral("ink down\n \t MindMap \t\n  root"), true},
        {QStringLiteral("mindmap root"), false},
        {QStringLiteral("flowchart LR\nmindmap"), false},
        {QStringLiteral("%% only a comment\n\n"), false},
    };
    for (const auto &[source, expected] : cases)
        EXPECT_EQ(MermaidSource::isMindmap(source), expected) << source.toStdString();
}

TEST(MermaidSourceCheck, RefusesOversizedConfiguredAndEmptySources) {
    auto check = [](const QString &source) -> int {
        try {
            MermaidRenderer::prepareSource(source);
            return 0;
        } catch (const MermaidError &error) {
            return error.errorCase();
        }
    };
    const QString line = QStringLiteral("A-->B\n");
    const QString lines400 = QStringLiteral("graph TD\n") + line.repeated(398) + QStringLiteral("A-->B");
    const struct {
        QString source;
        int expected;
    } cases[] = {
        {QStringLiteral("graph TD\nA-->B"), 0},
        {QStringLiteral("graph TD\n%%") + QString(19'990 - 11, u'x'), 0},
        {QStringLiteral("graph TD\n%%") + QString(20'000 - 11, u'x'), 0},
        {QStringLiteral("graph TD\n%%") + QString(20'001 - 11, u'x'), MermaidError::tooLarge},
        {lines400, 0},
        {lines400 + u'\n', MermaidError::tooLarge},
        {QStringLiteral("graph TD\n%% a %%{init} in a comment\nA-->B"), MermaidError::configuration},
        {QStringLiteral("\n\n  ---\ntitle: x\n---\ngraph TD"), MermaidError::configuration},
        {QStringLiteral("graph TD\nA---B"), 0},
        {P + QStringLiteral("ink down\ngraph TD\nA-->B"), 0},
        {QStringLiteral(" \n\t "), MermaidError::invalid},
    };
    for (const auto &c : cases) EXPECT_EQ(check(c.source), c.expected) << c.source.left(60).toStdString();
}
