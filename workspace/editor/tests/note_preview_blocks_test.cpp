#include "workspace/editor/note_preview_blocks.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(NotePreviewBlocks, DiagramsAndFormulasBecomeBlockPictures) {
    const QString text = "# T\n\nSee $a+b$ here.\n\n```mermaid\ngraph TD\n  A-->B\n```\n\n$$\nx^2\n$$\n\n"
                         "```js\nlet s = '$x$';\n```\n~~~mermaid\npie\n~~~";
    const auto blocks = NotePreviewBlocks::make(text);
    ASSERT_EQ(blocks.diagrams, (QStringList{"graph TD\n  A-->B", "pie"}));
    ASSERT_EQ(blocks.formulas.size(), 2);
    EXPECT_EQ(blocks.formulas[0].key(), "inline:a+b");
    EXPECT_TRUE(blocks.formulas[1].display);
    EXPECT_EQ(blocks.markdown,
              "# T\n\nSee ![formula](tessaron-block:formula/0) here.\n\n![diagram](tessaron-block:diagram/0)\n\n"
              "\n\n![formula](tessaron-block:formula/1)\n\n\n\n```js\nlet s = '$x$';\n```\n"
              "![diagram](tessaron-block:diagram/1)");
}

TEST(NotePreviewBlocks, UnclosedFencesAndKeptFormulasStayText) {
    const QString open = "```mermaid\ngraph TD\n$y$";
    const auto unclosed = NotePreviewBlocks::make(open);
    EXPECT_TRUE(unclosed.diagrams.isEmpty());
    EXPECT_EQ(unclosed.markdown, open);

    const auto kept =
        NotePreviewBlocks::make("$a$ and $b$", [](const MathContent::Expression &e) { return e.source == "a"; });
    EXPECT_EQ(kept.markdown, "$a$ and ![formula](tessaron-block:formula/0)");
    ASSERT_EQ(kept.formulas.size(), 1);
    EXPECT_EQ(kept.formulas[0].source, "b");
}

TEST(NotePreviewBlocks, ReferencesAreReadOnlyFromTheBlockScheme) {
    const QList<std::pair<QString, std::optional<std::pair<NotePreviewBlocks::Kind, qsizetype>>>> cases{
        {"tessaron-block:diagram/3", std::pair{NotePreviewBlocks::Kind::diagram, qsizetype(3)}},
        {"tessaron-block:formula/0", std::pair{NotePreviewBlocks::Kind::formula, qsizetype(0)}},
        {"tessaron-block:formula/-1", std::nullopt},
        {"tessaron-block:other/1", std::nullopt},
        {"images/diagram/1", std::nullopt},
        {"file:///diagram/1", std::nullopt},
    };
    for (const auto &[url, expected] : cases) {
        const auto reference = NotePreviewBlocks::reference(QUrl(url));
        ASSERT_EQ(reference.has_value(), expected.has_value()) << url.toStdString();
        if (!reference) continue;
        EXPECT_EQ(reference->kind, expected->first);
        EXPECT_EQ(reference->index, expected->second);
    }
}
