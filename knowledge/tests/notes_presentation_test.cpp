#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_presentation.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {
QString q(const char *s) {
    return QString::fromUtf8(s);
}
NoteDocument note(const QString &markdown) {
    NoteDocument d;
    d.markdown = markdown;
    return d;
}
const char *capture = "---\ntovik_schema: 2\ntovik_note_id: \"x\"\ntovik_captured_at: \"2024-03-05T07:08:09Z\"\n---\n\n"
                      "# T\n\n![Image](截图.png)\n\n截取时间：2024-03-05T07:08:09Z\nCaptured: 2024-01-01T00:00:00Z\n\n"
                      "来源：web page\n\n## Recognized Text\n\nSource: kept\n";
} // namespace

TEST(NotePresentation, AnswerTitles) {
    const QString fallback = L10n::knowledge(KnowledgeUIKey::note_aiAnswer);
    struct Case {
        QString text;
        QString title;
    } cases[] = {
        {"plain first\n\n## The **real** `title`", "The real title"},
        {"# " + QString(70, u'x'), QString(60, u'x')},
        {"## ****", fallback},
        {"![img](a.png)\n| a | b |\nplain line", "plain line"},
        {"```\n# not a heading\n```", fallback},
        {"```\n# inside\n```\nafter", "after"},
        {"####### seven\n# six", "six"},
        {"####### seven", "####### seven"},
        {"", fallback},
    };
    for (const Case &c : cases) EXPECT_EQ(NotePresentation::answerTitle(c.text), c.title) << qPrintable(c.text);
}

TEST(NotePresentation, LegacyAnswers) {
    EXPECT_FALSE(NotePresentation::legacyAnswerPreview(q("1\\. a\\*b")));
    EXPECT_EQ(NotePresentation::legacyAnswerPreview(q("\\#\\# AI 回答\n1\\. item  \na\\\\b \\q end\\")),
              q("## AI 回答\n1. item\na\\b \\q end\\"));
}

TEST(NotePresentation, CaptureSourceAndReadingBody) {
    const NoteDocument doc = note(q(capture));
    EXPECT_EQ(NotePresentation::capturedSource(doc), q("web page"));
    EXPECT_EQ(NotePresentation::readingBody(doc),
              q("# T\n\n![Image](截图.png)\n\nCaptured: 2024-01-01T00:00:00Z\n\n\n## Recognized Text\n\nSource: kept"));
    // CR LF notes are capture notes too.
    QString crlf = q(capture);
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(NotePresentation::capturedSource(note(crlf)), q("web page"));
    EXPECT_EQ(NotePresentation::readingBody(note(crlf)), NotePresentation::readingBody(doc));
    // Without the front-matter keys nothing is recognised.
    const NoteDocument plain = note(q("---\ntitle: x\n---\nSource: s\n"));
    EXPECT_FALSE(NotePresentation::capturedSource(plain));
    EXPECT_EQ(NotePresentation::readingBody(plain), q("Source: s"));
    EXPECT_FALSE(NotePresentation::capturedSource(
        note(q("---\ntovik_schema: 2\ntovik_note_id: \"x\"\ntovik_captured_at: \"t\"\n---\n"
               "## H\nSource: late"))));
}

TEST(NotePresentation, OnlyLocalImagesLoad) {
    for (const char *path :
         {"截图.png", "img%20a.png", "sub/b.png", "tovik-asset:8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60"})
        EXPECT_TRUE(NotePresentation::isLoadableImage(q(path))) << path;
    for (const char *path :
         {"https://example.com/a.png", "http://x/y.png", "file:///etc/passwd", "data:image/png;base64,AA", "/etc/a.png",
          "//cdn/x.png", "../outside.png", "a/%2E%2E/b.png", "tovik-asset:nope", "", "C:\\a.png"})
        EXPECT_FALSE(NotePresentation::isLoadableImage(q(path))) << path;
}
