// The studio editor: Markdown through the text document and back, undo
// across re-renders, the clipboard's forms and paste order, input-method
// composition, and the bridge's one-shot requests.
#include "ai/vision_question.h"
#include "knowledge/markdown/note_image_reference.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "core/text.h"
#include "markdown_editor/content_paragraphs.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_markdown.h"
#include "markdown_editor/studio_text_editor.h"
#include "markdown_editor/studio_text_view.h"
#include "studio/documents/content_draft_store.h"
#include "studio/documents/content_export.h"
#include "studio_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

using K = KnowledgeUIKey;

QByteArray realPNG(int w, int h, QColor colour = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int pictureCount(const QTextDocument &doc) {
    int n = 0;
    for (const StudioText::Segment &s : StudioText::segments(doc)) n += s.kind == StudioText::Segment::Kind::picture;
    return n;
}

struct ViewFixture {
    StudioNativeTextView view{MaterialImagePreviewOpener{}};
    ViewFixture() {
        view.resize(700, 500);
        view.media = {attachment(1, realPNG(800, 400)), attachment(2, realPNG(40, 40)),
                      attachment(3, realPNG(300, 200), ContentAttachment::Kind::sticker)};
    }
    void type(const QString &text) { QTest::keyClicks(&view, text); }
};

} // namespace

TEST(StudioEditor, MarkdownSurvivesTheDocumentExactly) {
    QString many;
    for (int i = 0; i < 200; ++i)
        many += QStringLiteral("Paragraph %1\n\n").arg(i) + tokenOf(1 + i % 3) + QStringLiteral("\n\n");
    const struct {
        const char *name;
        QString markdown;
        int pictures;
    } cases[] = {
        {"empty", QString(), 0},
        {"plain with trailing line", "# Title\n\nSome *text*.\n", 0},
        {"asset token", "Before\n\n" + tokenOf(1) + "\n\nAfter", 1},
        {"sized and captioned",
         "![A quiet lake|300](tovik-asset:" + uuid(2).toString(QUuid::WithoutBraces).toUpper() +
             ")\n![配图|64](tovik-asset:" + uuid(3).toString(QUuid::WithoutBraces).toUpper() + ")",
         2},
        {"missing asset is a placeholder", tokenOf(99) + " trailing", 1},
        {"pictures side by side", tokenOf(1) + tokenOf(2) + tokenOf(1), 3},
        {"code fence keeps its token as text", "```md\n" + tokenOf(1) + "\n```\n" + tokenOf(2), 1},
        {"unknown local picture stays text", "![x](images/none.png) and ![[embed.png|200]]", 0},
        {"CJK and emoji",
         QString::fromUtf8("中文段落，带标点。\n\n日本語のテキスト 😀👍🏽\n") + tokenOf(1), 1},
        {"carriage returns and marks",
         QStringLiteral("one\r\ntwo\rthree") + QChar(QChar::ParagraphSeparator) + QChar(QChar::LineSeparator) +
             QChar(QChar::ObjectReplacementCharacter) + QStringLiteral("end\n"),
         0},
        {"two hundred pictures", many, 200},
    };
    for (const auto &c : cases) {
        ViewFixture f;
        f.view.renderAll(c.markdown);
        EXPECT_EQ(f.view.markdown(), c.markdown) << c.name;
        EXPECT_EQ(pictureCount(*f.view.document()), c.pictures) << c.name;
        EXPECT_FALSE(f.view.document()->isUndoAvailable()) << c.name;
    }
}

// The Markdown the view keeps in step edit by edit is always the Markdown of
// the whole document, and positions map both ways through the pictures.
TEST(StudioEditor, TheKeptMarkdownFollowsEveryKindOfEdit) {
    ViewFixture f;
    f.view.show();
    f.view.renderAll("Start " + tokenOf(1) + " middle\r\n" + tokenOf(2) + tokenOf(3) + "\n\nend " + tokenOf(1));
    QList<QString> seen;
    QObject::connect(&f.view, &StudioNativeTextView::markdownEdited, [&](const QString &md) { seen.append(md); });
    const auto check = [&](const char *step) {
        EXPECT_EQ(f.view.currentMarkdown(), f.view.markdown()) << step;
        ASSERT_FALSE(seen.isEmpty()) << step;
        EXPECT_EQ(seen.back(), f.view.markdown()) << step;
        const QString md = f.view.markdown();
        for (int p = 0; p < f.view.document()->characterCount(); ++p) {
            const qsizetype offset = f.view.markdownOffset(p);
            EXPECT_EQ(offset, f.view.markdown(0, p).size()) << step << " at " << p;
            EXPECT_EQ(f.view.documentPosition(offset), p) << step << " at " << p;
        }
    };
    const auto caret = [&](int p, int anchor = -1) {
        QTextCursor c(f.view.document());
        c.setPosition(anchor < 0 ? p : anchor);
        c.setPosition(p, QTextCursor::KeepAnchor);
        f.view.setTextCursor(c);
    };
    f.view.setFocus();
    caret(3);
    f.type("ab");
    check("typing");
    caret(9);
    QTest::keyClick(&f.view, Qt::Key_Backspace); // the picture before the caret
    check("deleting a picture");
    caret(2, 14);
    QTest::keyClick(&f.view, Qt::Key_Delete); // a selection across pictures and a line end
    check("deleting across pictures");
    QTest::keyClick(&f.view, Qt::Key_Return);
    check("a new line");
    f.view.insertMarkdown("pasted " + tokenOf(2) + "\n\n" + tokenOf(3), QString());
    check("inserting pictures");
    f.view.stepHistory(false);
    check("undo");
    f.view.stepHistory(false);
    check("undo again");
    f.view.stepHistory(true);
    check("redo");
    f.view.moveCursor(QTextCursor::End);
    f.type("!");
    check("typing at the end");
    f.view.selectAll();
    f.type("x");
    check("replacing everything");
    EXPECT_EQ(f.view.markdown(), "x");
}

TEST(StudioEditor, PartsOfTheDocumentAndLocalPicturesConvert) {
    ViewFixture f;
    f.view.documentImages.insert(QStringLiteral("images/a.png"), realPNG(50, 50));
    const QString md = "Intro " + tokenOf(1) + " middle ![x](images/a.png) end";
    f.view.renderAll(md);
    EXPECT_EQ(pictureCount(*f.view.document()), 2);
    // The picture is one character; its Markdown is its token.
    const int pic = int(QStringLiteral("Intro ").size());
    EXPECT_EQ(f.view.markdown(pic, pic + 1), tokenOf(1));
    EXPECT_EQ(f.view.markdown(0, pic + 1), "Intro " + tokenOf(1));
    EXPECT_EQ(f.view.markdownOffset(pic + 1), qsizetype(QStringLiteral("Intro ").size() + tokenOf(1).size()));
    EXPECT_EQ(f.view.documentPosition(f.view.markdownOffset(pic + 8)), pic + 8);
    // A selection of the picture alone.
    f.view.selectPicture(pic);
    EXPECT_EQ(f.view.selectionMarkdown(), tokenOf(1));
    EXPECT_EQ(f.view.selectedPicture(), pic);
    // A foreign object (not one of ours) reads as the image placeholder.
    QTextCursor end(f.view.document());
    end.movePosition(QTextCursor::End);
    QTextImageFormat foreign;
    foreign.setName(QStringLiteral("x"));
    end.insertImage(foreign);
    EXPECT_TRUE(f.view.markdown().endsWith(L10n::knowledge(K::shared_knowledge_export_imagePlaceholder)));
}

TEST(StudioEditor, UndoNeverAppliesToCharactersARenderReplaced) {
    ViewFixture f;
    f.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    const QString md = "A ![x](images/a.png) B " + tokenOf(1);
    f.view.renderAll(md);
    f.view.moveCursor(QTextCursor::End);
    f.type("typed");
    ASSERT_TRUE(f.view.document()->isUndoAvailable());
    const QString typed = md + "typed";
    EXPECT_EQ(f.view.markdown(), typed);

    // Same characters, new sizes (media changed, wider view): the history stays and undo is exact.
    f.view.media[0].png = realPNG(200, 100, Qt::blue);
    f.view.renderAll(typed);
    EXPECT_TRUE(f.view.document()->isUndoAvailable());
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), md);
    f.view.stepHistory(true);
    EXPECT_EQ(f.view.markdown(), typed);

    // The local picture becomes known: the reference turns into one
    // character, so the old steps would land on the wrong text and go.
    f.view.documentImages.insert(QStringLiteral("images/a.png"), realPNG(10, 10));
    f.view.renderAll(typed);
    EXPECT_EQ(pictureCount(*f.view.document()), 2);
    EXPECT_FALSE(f.view.document()->isUndoAvailable());
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), typed);
}

TEST(StudioEditor, CommandsAreNamedStepsAndHistoryTitlesFollow) {
    ViewFixture f;
    StudioEditorHistory history;
    history.attach(&f.view);
    f.view.renderAll(QStringLiteral("Start"));
    f.view.moveCursor(QTextCursor::End);
    f.view.insertMarkdown("\n\n" + tokenOf(2) + "\n\n", L10n::knowledge(K::text_insert));
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::text_insert));
    history.refresh();
    EXPECT_TRUE(history.canUndo());
    EXPECT_EQ(history.undoTitle(), L10n::knowledge(K::shared_capture_edit_undo) + L10n::knowledge(K::text_insert));
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), "Start");
    EXPECT_EQ(f.view.redoActionName(), L10n::knowledge(K::text_insert));
    // Resizing a picture is one step that rewrites its token only.
    f.view.stepHistory(true);
    const int pic = int(QStringLiteral("Start\n\n").size());
    f.view.applyImageMarkdown(pic, std::nullopt, std::optional<double>(160), L10n::knowledge(K::image_resize));
    const QString sized = NoteImageReference::matches(tokenOf(2)).front().updating(std::nullopt, 160.0);
    EXPECT_EQ(f.view.markdown(), "Start\n\n" + sized + "\n\n");
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::image_resize));
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), "Start\n\n" + tokenOf(2) + "\n\n");
    // Ten changes in one turn of the event loop give one refresh.
    int refreshes = 0;
    QObject::connect(&history, &StudioEditorHistory::changed, [&] { ++refreshes; });
    for (int i = 0; i < 10; ++i) history.scheduleRefresh();
    QCoreApplication::processEvents();
    EXPECT_LE(refreshes, 1);
}

TEST(StudioEditor, CopyWritesOurTypeMarkdownHtmlAndPlainText) {
    ViewFixture f;
    f.view.renderAll("Look " + tokenOf(1) + " here");
    f.view.selectAll();
    std::unique_ptr<QMimeData> mime(f.view.selectionMimeData());
    ASSERT_TRUE(mime);
    const QJsonObject own = QJsonDocument::fromJson(mime->data(StudioNativeTextView::studioSelectionType)).object();
    EXPECT_EQ(own.value("markdown").toString(), "Look " + tokenOf(1) + " here");
    EXPECT_EQ(QUuid::fromString(own.value("draftID").toString()), f.view.draftID);
    EXPECT_EQ(QString::fromUtf8(mime->data("text/markdown")), "Look " + tokenOf(1) + " here");
    EXPECT_EQ(mime->text(), "Look " + L10n::knowledge(K::shared_knowledge_export_imagePlaceholder) + " here");
    // HTML only from the renderer the host installs (the studio's export).
    EXPECT_FALSE(mime->hasHtml());
    f.view.renderHtml = [](const QString &markdown, const QList<ContentAttachment> &media) {
        return ContentExport::renderBlocks(markdown, media, {}, {}, std::nullopt);
    };
    std::unique_ptr<QMimeData> rendered(f.view.selectionMimeData());
    EXPECT_TRUE(rendered->hasHtml());
    EXPECT_FALSE(mime->hasFormat("image/png"));
    f.view.selectPicture(5);
    std::unique_ptr<QMimeData> one(f.view.selectionMimeData());
    EXPECT_EQ(one->data("image/png"), f.view.media[0].png);
    // Nothing selected: nothing to copy.
    f.view.moveCursor(QTextCursor::End);
    EXPECT_EQ(f.view.selectionMimeData(), nullptr);
}

TEST(StudioEditor, PasteTakesTheMostFaithfulFormOffered) {
    const QString ownMd = "Own " + tokenOf(1);
    const QString table = "<table><tr><td>a</td><td>b</td></tr><tr><td>1</td><td>2</td></tr></table>";
    struct Offer {
        const char *name;
        std::function<void(QMimeData &, const QUuid &draft)> fill;
        std::function<bool(const QString &inserted)> expect;
    };
    auto ownType = [&](QMimeData &m, const QUuid &id) {
        QJsonObject o{{"draftID", id.toString(QUuid::WithoutBraces).toUpper()}, {"markdown", ownMd}};
        m.setData(StudioNativeTextView::studioSelectionType, QJsonDocument(o).toJson());
    };
    const Offer offers[] = {
        {"own type of this draft beats Markdown",
         [&](QMimeData &m, const QUuid &id) {
             ownType(m, id);
             m.setData("text/markdown", "markdown");
             m.setText("plain");
         },
         [&](const QString &s) { return s == ownMd; }},
        {"own type of another draft is passed over",
         [&](QMimeData &m, const QUuid &) {
             ownType(m, QUuid::createUuid());
             m.setData("text/markdown", "**markdown**");
             m.setText("plain");
         },
         [](const QString &s) { return s == "**markdown**"; }},
        {"Markdown beats a table",
         [&](QMimeData &m, const QUuid &) {
             m.setData("text/markdown", "md");
             m.setHtml(table);
         },
         [](const QString &s) { return s == "md"; }},
        {"an HTML table becomes its own block",
         [&](QMimeData &m, const QUuid &) {
             m.setHtml(table);
             m.setText("a b 1 2");
         },
         [](const QString &s) { return s.startsWith("\n\n| a | b |") && s.endsWith("\n\n"); }},
        {"tab-separated text becomes a table", [](QMimeData &m, const QUuid &) { m.setText("a\tb\n1\t2\n3\t4"); },
         [](const QString &s) { return s.startsWith("\n\n|") && s.contains("| 3"); }},
        {"an image becomes a draft picture",
         [](QMimeData &m, const QUuid &) { m.setData("image/png", realPNG(20, 20)); },
         [](const QString &s) { return s == "\n\n" + tokenOf(7) + "\n\n"; }},
        {"code is fenced",
         [](QMimeData &m, const QUuid &) {
             m.setText("{\"name\": \"studio\", \"sizes\": [64, 160, 320],\n \"inline\": true}");
         },
         [](const QString &s) { return s.startsWith("\n\n```") && s.endsWith("```\n\n"); }},
        {"text with a fence goes in unchanged",
         [](QMimeData &m, const QUuid &) { m.setText("intro\n```js\nx()\n```"); },
         [](const QString &s) { return s == "intro\n```js\nx()\n```"; }},
    };
    for (const Offer &offer : offers) {
        ViewFixture f;
        f.view.importImage = [](const QByteArray &) {
            return std::pair<QString, QByteArray>{tokenOf(7), realPNG(5, 5)};
        };
        f.view.renderAll(QString());
        QMimeData mime;
        offer.fill(mime, f.view.draftID);
        f.view.paste(&mime, true);
        EXPECT_TRUE(offer.expect(f.view.markdown()))
            << offer.name << ": " << f.view.markdown().toUtf8().toHex().toStdString();
    }

    // Inside a code block the plain text goes in raw, whatever else is offered.
    ViewFixture f;
    f.view.renderAll("```\ncode\n```\n");
    QTextCursor inside(f.view.document());
    inside.setPosition(int(QStringLiteral("```\nco").size()));
    f.view.setTextCursor(inside);
    QMimeData mime;
    mime.setData("text/markdown", "**md**");
    mime.setText("raw\tcell\n1\t2");
    f.view.paste(&mime, true);
    EXPECT_EQ(f.view.markdown(), "```\ncoraw\tcell\n1\t2de\n```\n");
    // As plain text: never a table, a fence or a reflow.
    ViewFixture g;
    g.view.renderAll(QString());
    QMimeData plain;
    plain.setText("a\tb\n1\t2");
    plain.setData("text/markdown", "md");
    g.view.paste(&plain, false);
    EXPECT_EQ(g.view.markdown(), "a\tb\n1\t2");
    // A failed image import reports and inserts nothing.
    ViewFixture h;
    QString reported;
    h.view.importImage = [](const QByteArray &) -> std::pair<QString, QByteArray> {
        throw StudioMediaError(StudioMediaError::capacity);
    };
    h.view.pasteFailure = [&](const QString &m) { reported = m; };
    h.view.renderAll(QString());
    QMimeData image;
    image.setData("image/png", realPNG(4, 4));
    h.view.paste(&image, true);
    EXPECT_EQ(h.view.markdown(), QString());
    EXPECT_EQ(reported, L10n::knowledge(K::media_capacity));
}

TEST(StudioEditor, CompositionIsNeverEditedUnder) {
    ViewFixture f;
    StudioEditorHistory history;
    history.attach(&f.view);
    f.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    f.view.setFocus();
    f.view.renderAll(QStringLiteral("abc"));
    f.view.moveCursor(QTextCursor::End);
    f.type("d");
    QInputMethodEvent preedit(QString::fromUtf8("にほ"), {});
    QApplication::sendEvent(&f.view, &preedit);
    EXPECT_TRUE(f.view.composing());
    EXPECT_EQ(f.view.markdown(), "abcd"); // the composition is not text yet
    EXPECT_FALSE(f.view.canStep(false));
    history.refresh();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canFind());
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), "abcd");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    QApplication::sendEvent(&f.view, &commit);
    EXPECT_FALSE(f.view.composing());
    EXPECT_EQ(f.view.markdown(), QString::fromUtf8("abcd日本"));
    EXPECT_TRUE(f.view.canStep(false));
}

TEST(StudioEditor, TheBridgeAppliesRequestsOnceAndDropsHistoryAcrossDrafts) {
    StudioTextEditor editor({});
    StudioEditorHistory history;
    editor.resize(700, 500);
    QString body = QStringLiteral("Hello");
    QObject::connect(&editor, &StudioTextEditor::textEdited, [&](const QString &md) { body = md; });
    StudioTextEditor::Config config;
    config.draftID = uuid(50);
    config.text = body;
    config.formatsParagraphs = false;
    config.history = &history;
    editor.update(config);
    EXPECT_EQ(editor.textView()->markdown(), "Hello");
    EXPECT_EQ(history.editor(), editor.textView());

    config.insertion = StudioTextInsertion{QUuid::createUuid(), uuid(50), " world"};
    editor.textView()->moveCursor(QTextCursor::End);
    for (int i = 0; i < 3; ++i) {
        config.text = body;
        editor.update(config);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(body, "Hello world");
    EXPECT_EQ(editor.textView()->undoActionName(), L10n::knowledge(K::text_insert));
    // A request for another draft is not applied.
    config.insertion = StudioTextInsertion{QUuid::createUuid(), uuid(51), "!"};
    config.text = body;
    editor.update(config);
    QCoreApplication::processEvents();
    EXPECT_EQ(body, "Hello world");
    // An outside change of the same draft drops the history.
    config.text = QStringLiteral("Replaced");
    editor.update(config);
    EXPECT_EQ(editor.textView()->markdown(), "Replaced");
    EXPECT_FALSE(editor.textView()->document()->isUndoAvailable());
    // Another draft: a fresh history too.
    editor.textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor.textView(), "x");
    config.text = body;
    config.draftID = uuid(52);
    config.text = QStringLiteral("Other");
    editor.update(config);
    EXPECT_FALSE(editor.textView()->document()->isUndoAvailable());
}

// The cleaning when a draft is first shown never pushes it past the body
// limit: a draft that cannot be saved again would be stuck.
TEST(StudioEditor, FirstShowCleaningKeepsTheDraftWithinItsLimit) {
    QString body;
    // Long lines of sentences: the cleaning breaks them into paragraphs, two characters a break.
    QString line;
    for (int i = 0; i < 50; ++i) line += QStringLiteral("This is one sentence. ");
    while (core::graphemeCount(body) + line.size() + 1 < ContentDraftStore::maxBody - 20) body += line + u'\n';
    body += line.left(ContentDraftStore::maxBody - 20 - core::graphemeCount(body));
    const QString cleaned = ContentParagraphs::format(body);
    ASSERT_GT(core::graphemeCount(cleaned), ContentDraftStore::maxBody) << "the cleaning no longer grows this text";
    for (const qsizetype limit : {ContentDraftStore::maxBody, qsizetype(0)}) {
        StudioTextEditor editor({});
        editor.resize(700, 500);
        StudioTextEditor::Config config;
        config.draftID = uuid(60);
        config.text = body;
        config.maxCharacters = limit;
        editor.update(config);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(editor.textView()->markdown(), limit ? body : cleaned) << limit;
    }
}

TEST(StudioEditor, CodeBlocksAreMadeAndRenamedWithTheCaretKept) {
    ViewFixture f;
    f.view.show();
    f.view.renderAll(QStringLiteral("Intro"));
    f.view.moveCursor(QTextCursor::End);
    // An empty block with a language, on lines of its own, the caret on its empty line.
    f.view.insertCodeBlock(QStringLiteral("python"), std::nullopt);
    const QString made = f.view.markdown();
    EXPECT_EQ(made, "Intro\n\n```python\n\n```\n\n");
    EXPECT_EQ(f.view.textCursor().position(), int(QStringLiteral("Intro\n\n```python\n").size()));
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::text_insertCode));
    QTest::keyClicks(&f.view, "x = 1");
    EXPECT_EQ(f.view.markdown(), "Intro\n\n```python\nx = 1\n```\n\n");

    // Inside the block with no code: the language changes, the caret follows the word.
    struct Case {
        const char *name;
        int caret; // in the Markdown
        QString language;
        int expected;
    };
    const int word = int(QStringLiteral("Intro\n\n```").size());
    const int code = int(QStringLiteral("Intro\n\n```python\n").size());
    const Case cases[] = {
        {"before the word stays", word, "js", word},
        {"inside the word stays inside a shorter one", word + 5, "js", word + 2},
        {"after the word moves by the difference", code + 2, "javascript", code + 2 + 4},
    };
    for (const Case &c : cases) {
        f.view.renderAll("Intro\n\n```python\nx = 1\n```\n\n");
        QTextCursor caret(f.view.document());
        caret.setPosition(c.caret);
        f.view.setTextCursor(caret);
        f.view.insertCodeBlock(c.language, std::nullopt);
        EXPECT_EQ(f.view.markdown(), "Intro\n\n```" + c.language + "\nx = 1\n```\n\n") << c.name;
        EXPECT_EQ(f.view.textCursor().position(), c.expected) << c.name;
        EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::style_codeLanguage)) << c.name;
        // The same language again: no change, no step.
        f.view.clearHistory();
        f.view.insertCodeBlock(c.language, std::nullopt);
        EXPECT_FALSE(f.view.document()->isUndoAvailable()) << c.name;
    }

    // A selection reaching into a block from outside is refused; code lands raw inside a block.
    f.view.renderAll("Intro\n\n```python\nx = 1\n```\n\n");
    QTextCursor across(f.view.document());
    across.setPosition(2);
    across.setPosition(code + 1, QTextCursor::KeepAnchor);
    f.view.setTextCursor(across);
    f.view.insertCodeBlock(std::nullopt, std::nullopt);
    EXPECT_EQ(f.view.markdown(), "Intro\n\n```python\nx = 1\n```\n\n");
    QTextCursor inside(f.view.document());
    inside.setPosition(code);
    f.view.setTextCursor(inside);
    f.view.insertCodeBlock(std::nullopt, QStringLiteral("y = 2\n"));
    EXPECT_EQ(f.view.markdown(), "Intro\n\n```python\ny = 2\nx = 1\n```\n\n");
    // A selection holding a picture is left alone.
    f.view.renderAll("a " + tokenOf(1) + " b");
    f.view.selectAll();
    f.view.insertCodeBlock(QStringLiteral("js"), std::nullopt);
    EXPECT_EQ(f.view.markdown(), "a " + tokenOf(1) + " b");
}

TEST(StudioEditor, APictureIsResizedAndMovedByDragging) {
    ViewFixture f;
    f.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    f.view.renderAll("Before\n\n" + tokenOf(1) + "\n\nAfter");
    const int pic = int(QStringLiteral("Before\n\n").size());
    QRectF rect = f.view.pictureRect(pic);
    ASSERT_TRUE(rect.isValid());
    QWidget *port = f.view.viewport();
    // A click selects; a press on the bottom-right corner and a drag of 3 points or less changes nothing.
    QTest::mouseClick(port, Qt::LeftButton, {}, rect.center().toPoint());
    EXPECT_EQ(f.view.selectedPicture(), pic);
    const QPoint corner = rect.bottomRight().toPoint() - QPoint(2, 2);
    QTest::mousePress(port, Qt::LeftButton, {}, corner);
    QTest::mouseMove(port, corner + QPoint(2, 0));
    QTest::mouseRelease(port, Qt::LeftButton, {}, corner + QPoint(2, 0));
    EXPECT_EQ(f.view.markdown(), "Before\n\n" + tokenOf(1) + "\n\nAfter");
    // Dragged to the left by 100 points: 100 points narrower, one named step.
    QTest::mousePress(port, Qt::LeftButton, {}, corner);
    QTest::mouseMove(port, corner - QPoint(50, 0));
    QTest::mouseMove(port, corner - QPoint(100, 0));
    QTest::mouseRelease(port, Qt::LeftButton, {}, corner - QPoint(100, 0));
    const double width = std::round(rect.width() - 100);
    const QString sized = NoteImageReference::matches(tokenOf(1)).front().updating(std::nullopt, width);
    EXPECT_EQ(f.view.markdown(), "Before\n\n" + sized + "\n\nAfter");
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::image_resize));
    // Moved to the end of the text; one undo puts it back.
    rect = f.view.pictureRect(pic);
    QTextCursor end(f.view.document());
    end.movePosition(QTextCursor::End);
    const QPoint target = f.view.cursorRect(end).center() + QPoint(4, 0);
    QTest::mousePress(port, Qt::LeftButton, {}, rect.center().toPoint());
    QTest::mouseMove(port, rect.center().toPoint() + QPoint(0, 20));
    QTest::mouseMove(port, target);
    QTest::mouseRelease(port, Qt::LeftButton, {}, target);
    EXPECT_EQ(f.view.markdown(), "Before\n\n\n\nAfter" + sized);
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::shared_vault_folder_moveImage));
    f.view.stepHistory(false);
    EXPECT_EQ(f.view.markdown(), "Before\n\n" + sized + "\n\nAfter");
}

TEST(StudioEditor, TheToolbarOverAPictureAndItsCaptionPopover) {
    ViewFixture f;
    f.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    const QString before = QStringLiteral("Before\n\n");
    f.view.renderAll(before + tokenOf(1) + "\n\nAfter");
    const int pic = int(before.size());
    const QRectF rect = f.view.pictureRect(pic);
    ASSERT_TRUE(rect.isValid());
    QWidget *port = f.view.viewport();
    EXPECT_FALSE(f.view.imageToolbar() && f.view.imageToolbar()->isVisible());

    // Selecting shows the toolbar 4 points above the picture, left-aligned, inside the view.
    QTest::mouseClick(port, Qt::LeftButton, {}, rect.center().toPoint());
    QWidget *bar = f.view.imageToolbar();
    ASSERT_TRUE(bar && bar->isVisible());
    const auto buttons = bar->findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), L10n::knowledge(K::image_name));
    EXPECT_EQ(buttons[1]->text(), L10n::knowledge(K::image_view));
    EXPECT_EQ(buttons[2]->text(), L10n::knowledge(K::style_size));
    EXPECT_EQ(bar->x(), std::max(6, int(rect.left())));
    EXPECT_EQ(bar->y(), std::max(4, int(rect.top() - bar->height() - 4)));

    const auto token = [&] {
        QTextCursor probe(f.view.document());
        probe.setPosition(pic + 1);
        return probe.charFormat().stringProperty(StudioText::tokenProperty);
    };
    const auto open = [&]() -> QLineEdit * {
        f.view.selectPicture(pic);
        QTest::mouseClick(f.view.imageToolbar()->findChildren<QPushButton *>()[0], Qt::LeftButton);
        QWidget *popover = f.view.captionPopover();
        if (!popover || !popover->isVisible()) return nullptr;
        return popover->findChild<QLineEdit *>(QStringLiteral("studio.captionField"));
    };

    // Return in the field commits the caption as one named step, and closes the popover.
    QLineEdit *field = open();
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("Harbour"));
    QTest::keyClick(field, Qt::Key_Return);
    const QString named = NoteImageReference::matches(tokenOf(1)).front().updating(QStringLiteral("Harbour"), {});
    EXPECT_EQ(f.view.markdown(), before + named + "\n\nAfter");
    EXPECT_EQ(f.view.undoActionName(), L10n::knowledge(K::image_rename));
    EXPECT_FALSE(f.view.captionPopover());
    const int steps = f.view.document()->availableUndoSteps();

    // The same caption again adds no step; Done commits like Return.
    field = open();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Harbour"));
    QTest::mouseClick(f.view.captionPopover()->findChild<QPushButton *>(QStringLiteral("studio.captionDone")),
                      Qt::LeftButton);
    EXPECT_EQ(f.view.document()->availableUndoSteps(), steps);
    EXPECT_FALSE(f.view.captionPopover());

    // A stale popover writes nothing: another draft shown, or the picture's Markdown changed under it.
    field = open();
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("Other draft"));
    f.view.draftID = QUuid::createUuid();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.view.markdown(), before + named + "\n\nAfter");
    field = open();
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("Too late"));
    f.view.applyImageMarkdown(pic, std::nullopt, std::optional<double>(64), L10n::knowledge(K::image_resize));
    const QString resized = token();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(token(), resized);
    EXPECT_FALSE(f.view.captionPopover());

    // An empty field writes an empty caption.
    field = open();
    ASSERT_TRUE(field);
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(NoteImageReference::matches(token()).front().caption, QString());

    // Read-only: one button that views the picture, and no caption editing at all.
    f.view.setReadOnly(true);
    f.view.selectPicture(pic);
    bar = f.view.imageToolbar();
    ASSERT_TRUE(bar && bar->isVisible());
    const auto readOnly = bar->findChildren<QPushButton *>();
    ASSERT_EQ(readOnly.size(), 1);
    EXPECT_EQ(readOnly[0]->text(), L10n::knowledge(K::image_viewHint));
    f.view.editCaption(pic);
    EXPECT_FALSE(f.view.captionPopover());

    // Clearing the selection hides the toolbar.
    QTextCursor caret(f.view.document());
    f.view.setTextCursor(caret);
    EXPECT_FALSE(bar->isVisible());
}
