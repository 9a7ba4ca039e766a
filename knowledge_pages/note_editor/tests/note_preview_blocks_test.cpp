#include "knowledge_pages/note_editor/note_preview_blocks.h"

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
              "# T\n\nSee ![\\$a\\+b\\$](tessaron-block:formula/0) here.\n\n![diagram](tessaron-block:diagram/0)\n\n"
              "\n\n![\\$\\$ x\\^2 \\$\\$](tessaron-block:formula/1)\n\n\n\n```js\nlet s = '$x$';\n```\n"
              "![diagram](tessaron-block:diagram/1)");
}

TEST(NotePreviewBlocks, UnclosedFencesAndKeptFormulasStayText) {
    const QString open = "```mermaid\ngraph TD\n$y$";
    const auto unclosed = NotePreviewBlocks::make(open);
    EXPECT_TRUE(unclosed.diagrams.isEmpty());
    EXPECT_EQ(unclosed.markdown, open);

    const auto kept =
        NotePreviewBlocks::make("$a$ and $b$", [](const MathContent::Expression &e) { return e.source == "a"; });
    EXPECT_EQ(kept.markdown, "$a$ and ![\\$b\\$](tessaron-block:formula/0)");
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

// Only a line that is nothing but one image reference becomes a picture; the
// same reference inside a fence, beside text or after another stays text.
TEST(NotePreviewBlocks, LinesOfOnePictureBecomePicturesWithTheirCaptions) {
    const QString text =
        "Intro\n  ![图片](a.png)  \n![Map *of* x_y|320](b.png)\n![[sketch.png]]\nSee ![c](c.png) here\n"
        "![d](d.png)![e](e.png)\n```\n![f](f.png)\n```\nEnd";
    const auto blocks = NotePreviewBlocks::make(text);
    ASSERT_EQ(blocks.pictures.size(), 3);
    EXPECT_EQ(blocks.pictures[2].path, "sketch.png") << "an embed is a picture too";
    EXPECT_EQ(blocks.pictures[0].path, "a.png");
    EXPECT_TRUE(blocks.pictures[0].caption.isEmpty()) << "a default caption is no caption";
    EXPECT_EQ(blocks.pictures[1].path, "b.png");
    EXPECT_EQ(blocks.pictures[1].width, 320);
    EXPECT_EQ(blocks.markdown,
              "Intro\n\n[![picture](tessaron-block:picture/0)](tessaron-block:picture/0)\n\n"
              "\n[![picture](tessaron-block:picture/1)](tessaron-block:picture/1)\n\nMap \\*of\\* x\\_y\n\n"
              "\n[![picture](tessaron-block:picture/2)](tessaron-block:picture/2)\n\n"
              "See ![c](c.png) here\n![d](d.png)![e](e.png)\n```\n![f](f.png)\n```\nEnd");
    const auto reference = NotePreviewBlocks::reference(QUrl("tessaron-block:picture/1"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->kind, NotePreviewBlocks::Kind::picture);
}

TEST(NotePreviewBlocks, AClosedFrontMatterIsNotShown) {
    const QList<std::pair<QString, QString>> cases{
        {"---\ntitle: A\n---\nBody $x$", "Body $x$"},         {"---\r\ntitle: A\r\n---\r\nBody", "Body"},
        {"---\ntitle: A\nBody", "---\ntitle: A\nBody"},       {"---\ntitle: A\n---", "---\ntitle: A\n---"},
        {"Text\n---\nmore\n---\n", "Text\n---\nmore\n---\n"}, {"a\r\nb", "a\nb"},
    };
    for (const auto &[note, shown] : cases)
        EXPECT_EQ(NotePreviewBlocks::withoutFrontMatter(note), shown) << note.toStdString();
    EXPECT_EQ(NotePreviewBlocks::make("---\nk: $v$\n---\n$y$").formulas.size(), 1)
        << "math of the front matter is not drawn";
}
