#include "core/hashing.h"
#include "markdown/code_content.h"
#include "knowledge/notes/capture_note.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "notes_test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::notes_test;

namespace {

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "pixels";

CaptureNote capture(const QString &text, bool withImage = true) {
    CaptureNote note;
    if (withImage) note.png = png;
    note.capturedAt = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 450), Qt::UTC);
    note.title = "  Title  ";
    note.text = text;
    return note;
}

QString L(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

} // namespace

TEST(CaptureNote, WritesTheWholeNote) {
    CaptureNote note = capture("a\r\nb\rc");
    note.additionalImages = {png, png};
    note.source = " line one\nline (two) ";
    note.project = "  \n ";
    note.intent = " why 1.5 - ok ";
    note.summary = "s";
    const QString id = core::sha256Hex(png);
    EXPECT_EQ(note.id(), id);
    EXPECT_EQ(note.relativeNotePath(), "Tessaron/收件箱/截图-" + id + "/笔记.md");
    const QString image = L(KnowledgeUIKey::capture_image);
    const QString expected =
        "---\ntovik_schema: 2\ntovik_note_id: \"" + id +
        "\"\ntovik_captured_at: \"2024-03-05T07:08:09Z\"\n---\n\n# Title\n\n"
        "![" +
        image +
        "](截图.png)\n"
        "![" +
        image + " 2](截图-2.png)\n\n![" + image + " 3](截图-3.png)\n\n" + L(KnowledgeUIKey::capture_timePrefix) +
        "2024-03-05T07:08:09Z\n\n" + L(KnowledgeUIKey::capture_sourcePrefix) + "line one line \\(two\\)\n\n## " +
        L(KnowledgeUIKey::capture_intent) + "\n\n why 1\\.5 \\- ok \n\n## " + L(KnowledgeUIKey::capture_summary) +
        "\n\ns\n\n## " + L(KnowledgeUIKey::capture_ocr) + "\n\na  \nb  \nc\n";
    EXPECT_EQ(note.markdown(), expected);

    // A text capture with an asset: schema 3, upper-case id, excerpt heading, no image line.
    CaptureNote text = capture("1.5 - ok", false);
    const QUuid asset = QUuid::createUuid();
    text.assetID = asset;
    text.title = "a*b_[c] 1.5 - ok";
    const QString md = text.markdown();
    EXPECT_TRUE(
        md.startsWith("---\ntovik_schema: 3\ntovik_note_id: \"" + asset.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(md.contains("\n# a\\*b\\_\\[c\\] 1.5 - ok\n\n\n\n\n" + L(KnowledgeUIKey::capture_timePrefix)));
    EXPECT_TRUE(md.endsWith("## " + L(KnowledgeUIKey::capture_excerpt) + "\n\n1\\.5 \\- ok\n"));
    EXPECT_TRUE(text.relativeDirectory().startsWith("Tessaron/收件箱/摘录-"));
    EXPECT_EQ(capture("same", false).id(), core::sha256Hex("same"));

    CaptureNote authored = capture("**bold**\nlet x = 1;");
    authored.authoredMarkdown = true;
    EXPECT_TRUE(authored.markdown().endsWith("## " + L(KnowledgeUIKey::capture_body) + "\n\n**bold**\nlet x = 1;\n"));
    EXPECT_TRUE(
        capture("let x = 1;\nreturn x;").markdown().endsWith("\n\n```javascript\nlet x = 1;\nreturn x;\n```\n"));
    EXPECT_TRUE(capture("~~~py\nprint(1)\n~~~").markdown().endsWith("\n\n```python\nprint(1)\n```\n"));
}

TEST(CaptureNote, RefusesBadTitlesAndImages) {
    struct Case {
        QString title;
        int extraImages;
        std::optional<QByteArray> image;
        const char *outcome;
    } cases[] = {
        {" \n ", 0, png, "vault:invalidTitle"},
        {QString(200, u'字'), 0, png, "ok"},
        {QString(201, u'字'), 0, png, "vault:invalidTitle"},
        {"a\nb", 0, png, "vault:invalidTitle"},
        {"a\rb", 0, png, "vault:invalidTitle"},
        {QString("a") + QChar(0x2028) + "b", 0, png, "vault:invalidTitle"},
        {QString("a") + QChar(0) + "b", 0, png, "vault:invalidTitle"},
        {"ok", 15, png, "ok"},
        {"ok", 16, png, "vault:invalidImage"},
        {"ok", 0, QByteArray("\xFF\xD8\xFF\xE0jpeg"), "vault:invalidImage"},
        {"ok", 0, QByteArray(), "vault:invalidImage"},
        {"", 16, QByteArray(), "vault:invalidTitle"},
    };
    for (const Case &c : cases) {
        CaptureNote note = capture("x");
        note.title = c.title;
        note.png = c.image;
        for (int i = 0; i < c.extraImages; ++i) note.additionalImages.append(png);
        EXPECT_EQ(outcome([&] { note.markdown(); }), c.outcome) << qPrintable(c.title.left(5)) << c.extraImages;
    }
}

TEST(CaptureNote, SavedByTheWriter) {
    QTemporaryDir dir;
    CaptureNote note = capture("text");
    for (int i = 0; i < 15; ++i) note.additionalImages.append(png + QByteArray::number(i));
    const VaultSaveResult first = VaultWriter().save(note, dir.path());
    EXPECT_FALSE(first.alreadyExists);
    EXPECT_EQ(first.noteURL, dir.path() + "/" + note.relativeNotePath());
    const QString folder = dir.path() + "/" + note.relativeDirectory();
    EXPECT_EQ(get(folder + "/截图.png"), png);
    EXPECT_EQ(get(folder + "/截图-16.png"), png + "14");
    EXPECT_EQ(QString::fromUtf8(get(first.noteURL)), note.markdown());
    EXPECT_TRUE(VaultWriter().save(note, dir.path()).alreadyExists);
    note.additionalImages[0] = png + "changed";
    EXPECT_EQ(outcome([&] { VaultWriter().save(note, dir.path()); }), "vault:conflict");

    CaptureNote text = capture("just text", false);
    const VaultSaveResult excerpt = VaultWriter().save(text, dir.path());
    EXPECT_EQ(QDir(excerpt.noteURL.left(excerpt.noteURL.lastIndexOf('/'))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"笔记.md"});
    text.title = "";
    text.text = "other";
    EXPECT_EQ(outcome([&] { VaultWriter().save(text, dir.path()); }), "vault:invalidTitle");
    EXPECT_FALSE(QDir(dir.path() + "/" + text.relativeDirectory()).exists());
}

TEST(CodeContent, DetectsAndFences) {
    using namespace markdown;
    struct Case {
        const char *text;
        bool code;
    } cases[] = {
        {"let x = 1", true},
        {"hello world", false},
        {"", false},
        {" \n\t", false},
        {"{\n\"a\": 1\n}", true},
        {"{\"a\": [1, 2]}", false},
        {"x = 1\ny = 2\nz = 3\nplain words here", true},
        {"x = 1\nplain words\nmore words", false},
    };
    for (const Case &c : cases) EXPECT_EQ(CodeContent::isLikelyCode(c.text), c.code) << c.text;
    EXPECT_EQ(CodeContent::fenced("a `````", std::nullopt), "``````text\na `````\n``````");
    EXPECT_EQ(CodeContent::fenced("x", QString("md")), "```text\nx\n```");
    EXPECT_EQ(CodeContent::fenced("import Foundation"), "```swift\nimport Foundation\n```");
    EXPECT_EQ(CodeContent::safeStandaloneBlock("~~~py\nprint(1)\n~~~"), QString("```python\nprint(1)\n```"));
    for (const char *none : {"~~~py\nprint(1)\n~~~\n\nmore", "```py\na\n```\nb\n```", "```\nx\n```", "```md\nx\n```"})
        EXPECT_FALSE(CodeContent::safeStandaloneBlock(none)) << none;
}

TEST(CodeContent, BlocksTokensAndHighlighting) {
    using namespace markdown;
    const QString text = "a\r\n```py\r\nx = 1\r\n```\r\n~~~\nopen";
    const QList<CodeContent::Block> blocks = CodeContent::blocks(text);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].language, "py");
    EXPECT_EQ(text.mid(blocks[0].range.first, blocks[0].range.second), "x = 1");
    EXPECT_EQ(text.mid(blocks[0].fullRange.first, blocks[0].fullRange.second), "```py\r\nx = 1\r\n```");
    EXPECT_EQ(text.mid(blocks[0].openingLine.first, blocks[0].openingLine.second), "```py");
    EXPECT_EQ(text.mid(blocks[1].range.first, blocks[1].range.second), "open");
    EXPECT_EQ(CodeContent::blocks("```\n```")[0].range, (std::pair<qsizetype, qsizetype>{4, 0}));
    EXPECT_TRUE(CodeContent::blocks("").isEmpty());

    EXPECT_EQ(
        CodeContent::highlightedHTML("let s = \"<a>\"; // 0x1F", "js"),
        "<span class=\"syntax-keyword\">let</span> s = <span class=\"syntax-string\">&quot;&lt;a&gt;&quot;</span>; "
        "<span class=\"syntax-comment\">// 0x1F</span>");
    EXPECT_EQ(CodeContent::tokens("SELECT 1 from t -- note", "sql").size(), 4);
    EXPECT_TRUE(CodeContent::tokens("let x = 1", "text").isEmpty());
    EXPECT_EQ(CodeContent::highlightedHTML("a < b", "text"), "a &lt; b");
}
