#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/ai_client_source.h"
#include "appearance/reading_typography.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/note_editor/note_find_bar.h"
#include "markdown/emoji_advances.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include "markdown_editor/studio_markdown.h"
#include "markdown_editor/studio_text_view.h"
#include <QTemporaryDir>
#include <QSet>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::shared_ptr<NoteEditorModel> openNote(const QString &note, const QString &root, const QString &recovery) {
    auto future = NoteEditorModel::open(note, root, recovery, tessaron::testing::testAIClientSource());
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    return future.result();
}

bool saveNote(NoteEditorModel &model) {
    std::optional<bool> written;
    model.save().then([&](bool w) { written = w; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 30000));
    return written.value_or(false);
}

struct Editor {
    QPlainTextEdit edit;
    NoteFindBar bar{&edit};
    explicit Editor(const QString &text) { edit.setPlainText(text); }
    void caret(int position) {
        QTextCursor c = edit.textCursor();
        c.setPosition(position);
        edit.setTextCursor(c);
    }
    int selected() const { return edit.textCursor().hasSelection() ? edit.textCursor().selectionStart() : -1; }
};

} // namespace

TEST(NoteFind, NextAndPreviousIgnoreCaseAndWrapAround) {
    // Matches of "alpha" at 0, 11 and 23; the second line starts at 17.
    Editor e(QStringLiteral("Alpha beta ALPHA\ngamma alpha"));
    e.bar.setQuery(QStringLiteral("alpha"));
    EXPECT_EQ(e.bar.matchCount(), 3);
    struct Step {
        int caret;
        bool backward;
        int selects;
    };
    for (const Step &s : {Step{0, false, 0}, Step{5, false, 11}, Step{12, false, 23}, Step{27, false, 0},
                          Step{0, true, 23}, Step{11, true, 0}, Step{20, true, 11}}) {
        e.caret(s.caret);
        s.backward ? e.bar.findPrevious() : e.bar.findNext();
        EXPECT_EQ(e.selected(), s.selects) << "from " << s.caret << (s.backward ? " backward" : " forward");
    }
    // From a selected match, next moves on to the following one.
    e.bar.findNext();
    EXPECT_EQ(e.selected(), 23);
    EXPECT_EQ(e.bar.currentMatch(), 2);

    e.bar.setQuery(QStringLiteral("delta"));
    EXPECT_EQ(e.bar.matchCount(), 0);
    e.caret(3);
    e.bar.findNext();
    EXPECT_EQ(e.selected(), -1) << "nothing to find leaves the caret";
}

// A long line is held in parts; the find bar reads it as the one line it is:
// a match across the break between two parts is found, counted, selected and
// replaced, in every script, and undo gives the line back.
TEST(NoteFind, AMatchAcrossTheBreakInALongLineIsFoundAndReplaced) {
    const struct {
        const char *name;
        QString unit;
    } scripts[] = {
        {"Latin", QStringLiteral("lorem ipsum dolor sit amet ")},
        {"Chinese", QStringLiteral("我们今天在北京讨论了经济发展。")},
        {"emoji sequences",
         QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F44D\U0001F3FF\U0001F1EF\U0001F1F5")},
        {"Arabic and Hebrew", QStringLiteral("مرحبا بالعالم שָׁלוֹם ")},
        {"combining marks", QStringLiteral("e\u0301a\u0308o\u0302")},
    };
    for (const auto &script : scripts) {
        StudioNativeTextView view({});
        view.resize(600, 400);
        NoteFindBar bar{&view};
        QString line;
        while (line.size() < 60'000) line += script.unit;
        view.renderAll(line);
        QTextBlock part = view.document()->firstBlock().next();
        ASSERT_TRUE(StudioText::continuesLine(part)) << script.name;
        // One character either side of the break.
        const qsizetype at = view.markdownOffset(part.position());
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
        graphemes.setPosition(at);
        const qsizetype from = graphemes.toPreviousBoundary();
        graphemes.setPosition(at);
        const qsizetype to = graphemes.toNextBoundary();
        const QString query = line.mid(from, to - from);
        bar.setQuery(query);
        EXPECT_EQ(bar.matchCount(), line.count(query, Qt::CaseInsensitive)) << script.name;
        QTextCursor caret(view.document());
        caret.setPosition(view.documentPosition(from));
        view.setTextCursor(caret);
        bar.findNext();
        EXPECT_EQ(view.markdownOffset(view.textCursor().selectionStart()), from) << script.name;
        EXPECT_EQ(view.markdownOffset(view.textCursor().selectionEnd()), to) << script.name;
        EXPECT_GE(bar.currentMatch(), 0) << script.name;
        // Replacing every match is one step, the one across the break included.
        bar.setReplacement(QStringLiteral("[x]"));
        EXPECT_EQ(bar.replaceAll(), line.count(query, Qt::CaseInsensitive)) << script.name;
        EXPECT_EQ(view.markdown(), QString(line).replace(query, QStringLiteral("[x]"), Qt::CaseInsensitive))
            << script.name;
        EXPECT_EQ(bar.matchCount(), 0) << script.name;
        view.undo();
        EXPECT_EQ(view.markdown(), line) << script.name;
    }
}

TEST(NoteFind, ReplacingIsUndoableAndRefusedInAReadOnlyEditor) {
    Editor e(QStringLiteral("one cat, two Cats\nthree cat"));
    e.bar.setQuery(QStringLiteral("cat"));
    e.bar.setReplacement(QStringLiteral("dog"));
    // The caret is not on a match: the first replace only selects one.
    e.caret(0);
    e.bar.replaceCurrent();
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one cat, two Cats\nthree cat"));
    EXPECT_EQ(e.selected(), 4);
    e.bar.replaceCurrent();
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one dog, two Cats\nthree cat"));
    EXPECT_EQ(e.selected(), 13) << "the next match is selected";

    EXPECT_EQ(e.bar.replaceAll(), 2);
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one dog, two dogs\nthree dog"));
    EXPECT_EQ(e.bar.matchCount(), 0);
    e.edit.undo();
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one dog, two Cats\nthree cat")) << "replace all is one undo step";

    // A replacement holding the query does not loop.
    e.bar.setReplacement(QStringLiteral("cat cat"));
    EXPECT_EQ(e.bar.replaceAll(), 2);
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one dog, two cat cats\nthree cat cat"));

    e.edit.setReadOnly(true);
    e.bar.setReplacement(QStringLiteral("x"));
    EXPECT_EQ(e.bar.replaceAll(), 0);
    e.caret(0);
    e.bar.findNext();
    e.bar.replaceCurrent();
    EXPECT_EQ(e.edit.toPlainText(), QStringLiteral("one dog, two cat cats\nthree cat cat"));
}

TEST(NoteFind, InTheNoteEditorReplacementsAreSavedAndEscapeClosesOnlyTheBar) {
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/notes/find.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Trip\n\nTake the train.\xc2\xa0The train is late.\n");
    }
    auto future =
        NoteEditorModel::open(note, root, dir.filePath("note-edits"), tessaron::testing::testAIClientSource());
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    auto model = future.result();
    NoteEditorView view(model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
    bool closed = false;
    view.close = [&] { closed = true; };
    view.show();
    view.showFind(true);
    ASSERT_TRUE(view.findBar()->isVisible());
    view.findBar()->setQuery(QStringLiteral("TRAIN"));
    view.findBar()->setReplacement(QStringLiteral("bus"));
    EXPECT_EQ(view.findBar()->replaceAll(), 2);
    EXPECT_EQ(model->text(), QStringLiteral("# Trip\n\nTake the bus.\u00a0The bus is late.\n"));

    auto *field = view.findBar()->findChild<QLineEdit *>(QStringLiteral("note.findField"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(view.findBar()->isVisible());
    EXPECT_FALSE(closed);

    bool written = false;
    model->save().then([&](bool w) { written = w; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 30000));
    QFile f(note);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("# Trip\n\nTake the bus.\xc2\xa0The bus is late.\n"));

    // The preview has no find bar.
    view.setPreview(true);
    view.showFind(false);
    EXPECT_FALSE(view.findBar()->isVisible());
}

TEST(NoteEditorPictures, ShownInlineWhereReferencedWhileTheSavedBytesStayAsTyped) {
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/notes/pictures.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile image(QFileInfo(note).absolutePath() + "/photo one.png");
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(png(400, 200));
    }
    // The same picture by a caption width, in a code fence (never shown),
    // and by a path that does not exist.
    const QByteArray original = "# Pictures\n\n![Boat|120](photo%20one.png)\n\n```\n![x](photo%20one.png)\n```\n"
                                "\n![gone](missing.png)  \n";
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    auto model = openNote(note, root, dir.filePath("note-edits"));
    ASSERT_TRUE(model->documentImages().contains(QStringLiteral("photo%20one.png")));
    NoteEditorView view(model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(860, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == 1; }, 30000));
    const QRectF shown = view.pictureRects().first();
    EXPECT_NEAR(shown.width(), 120, 0.5) << "the width written in the reference";
    EXPECT_NEAR(shown.height(), 60, 0.5);
    StudioNativeTextView *editor = view.textEditor();
    const QTextBlock reference = editor->document()->findBlockByNumber(2);
    EXPECT_EQ(reference.text(), QString(QChar::ObjectReplacementCharacter)) << "the reference is one inline picture";
    const QRectF line = editor->cursorRect(QTextCursor(reference));
    EXPECT_GE(shown.top(), line.top() - 1) << "on the line that references it";
    EXPECT_LE(shown.bottom(), line.bottom() + 1);
    EXPECT_EQ(editor->currentMarkdown(), QString::fromUtf8(original)) << "the picture keeps its exact token";

    // Typing, pasting a picture and saving write exactly the typed text.
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    QTest::keyClicks(editor, "Done.");
    auto *mime = new QMimeData;
    mime->setImageData(QImage::fromData(png(64, 48)));
    QApplication::clipboard()->setMimeData(mime);
    editor->paste();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == 2; }, 30000));
    ASSERT_TRUE(saveNote(*model));
    const QByteArray saved = readAll(note);
    // A pasted picture goes in on a paragraph of its own.
    ASSERT_TRUE(saved.startsWith(original + "Done.\n\n![图片](图片-")) << saved.constData();
    EXPECT_TRUE(saved.endsWith(".png)\n\n"));

    // A reference typed to a picture put beside the note later shows it.
    {
        QFile image(QFileInfo(note).absolutePath() + "/later.png");
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(png(80, 80));
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "![later](later.png)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == 3; }, 10000));
}

// A note opened, edited and edited back, then saved, is written byte for
// byte as it was read, whatever it holds; its pictures show inline.
TEST(NoteEditorPictures, NotesRoundTripExactlyThroughTheEditor) {
    struct Case {
        const char *name;
        QByteArray note;
        int pictures; // shown inline
    };
    const QList<Case> cases{
        {"titles and sizes", "Intro\n\n![Boat|120](boat.png)\n\n![Harbour at dusk](boat.png \"Title\")\n", 2},
        {"two on one line", "![a](boat.png)![b|64](boat.png) after\n", 2},
        {"links and a missing picture", "See [site](https://example.org) and ![gone](missing.png).\n", 0},
        {"code fences", "```md\n![x](boat.png)\n```\n\n~~~\ncode\n~~~\n![y](boat.png)", 1},
        {"CJK", "# 笔记\n\n中文段落，![图片](boat.png)和英文 mixed。\n", 1},
        {"CRLF", "Line one\r\n\r\n![Boat](boat.png)\r\nLine two\r\n", 1},
        {"tabs, no-break spaces, no final newline", "\tIndented\xc2\xa0text\n  - item ![i](boat.png)", 1},
        {"an object mark typed as text", "Odd \xef\xbf\xbc mark ![p](boat.png)\n", 1},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString root = dir.filePath("vault");
        const QString note = root + "/Tessaron/notes/round.md";
        QDir().mkpath(QFileInfo(note).absolutePath());
        {
            QFile image(QFileInfo(note).absolutePath() + "/boat.png");
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            image.write(png(200, 100));
            QFile f(note);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.note);
        }
        auto model = openNote(note, root, dir.filePath("note-edits"));
        NoteEditorView view(model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
        view.resize(860, 680);
        view.show();
        StudioNativeTextView *editor = view.textEditor();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == c.pictures; }, 10000))
            << c.name << ": " << view.pictureRects().size();
        EXPECT_EQ(editor->markdown().toUtf8(), c.note) << c.name;
        // Type at the end and in the middle, then take it back.
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, "xy");
        QTextCursor middle(editor->document());
        middle.setPosition(editor->document()->characterCount() / 2);
        editor->setTextCursor(middle);
        QTest::keyClick(editor, Qt::Key_Z);
        EXPECT_EQ(editor->currentMarkdown(), editor->markdown()) << c.name;
        EXPECT_TRUE(model->hasUnsavedChanges()) << c.name;
        QTest::keyClick(editor, Qt::Key_Backspace);
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        EXPECT_EQ(model->text().toUtf8(), c.note) << c.name;
        model->setText(model->text() + "!");
        ASSERT_TRUE(saveNote(*model)) << c.name;
        model->setText(model->text().chopped(1));
        ASSERT_TRUE(saveNote(*model)) << c.name;
        EXPECT_EQ(readAll(note), c.note) << c.name;
    }
}

// A note of one long paragraph opens as exactly the note's text, in parts
// that start small, with nothing to undo and nothing unsaved; a keystroke
// goes into the model, undo gives back the note, and saving writes its bytes.
TEST(NoteEditorOpening, ALongParagraphOpensAsTheNoteWithNothingToUndo) {
    const struct {
        const char *name;
        QString unit;
        QString around; // what the paragraph stands between
    } cases[] = {
        {"Latin prose", QStringLiteral("The quick brown fox jumps over the lazy dog. "), QStringLiteral("\n")},
        {"Chinese without spaces", QStringLiteral("我们今天在北京讨论了经济发展和社会进步。"), QStringLiteral("\n")},
        {"Japanese without spaces", QStringLiteral("吾輩は猫である。名前はまだ無い。"), QString()},
        {"emoji with joiners and skin tones",
         QStringLiteral(
             "\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FF"),
         QStringLiteral("\n")},
        {"Arabic and Hebrew beside Latin", QStringLiteral("مرحبا بالعالم `code` שלום עולם and Latin "),
         QStringLiteral("\r\n")},
        {"combining marks", QStringLiteral("a\u0301\u0302\u0303o\u0308\u0323u\u031B\u0309"), QStringLiteral("\n\n")},
    };
    for (const auto &c : cases) {
        QString paragraph;
        while (paragraph.size() < 120'000) paragraph += c.unit;
        const QString text = QStringLiteral("# Note") + c.around + c.around + paragraph + c.around;
        const QByteArray bytes = text.toUtf8();
        QTemporaryDir dir;
        const QString root = dir.filePath("vault");
        const QString note = root + "/Tessaron/notes/long.md";
        QDir().mkpath(QFileInfo(note).absolutePath());
        {
            QFile f(note);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        auto model = openNote(note, root, dir.filePath("note-edits"));
        NoteEditorView view(model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
        view.resize(860, 680);
        view.show();
        QCoreApplication::processEvents();
        StudioNativeTextView *editor = view.textEditor();
        EXPECT_EQ(editor->markdown().toUtf8(), bytes) << c.name;
        EXPECT_EQ(editor->currentMarkdown().toUtf8(), bytes) << c.name;
        EXPECT_FALSE(editor->document()->isUndoAvailable()) << c.name;
        EXPECT_FALSE(view.findChild<QToolButton *>(QStringLiteral("note.undo"))->isEnabled()) << c.name;
        EXPECT_FALSE(model->hasUnsavedChanges()) << c.name;
        // The paragraph is held in parts, and the caret's part is the first and smallest.
        const QTextBlock first = editor->document()->findBlock(editor->documentPosition(text.indexOf(paragraph)));
        ASSERT_TRUE(StudioText::continuesLine(first.next())) << c.name;
        EXPECT_LT(first.length(), first.next().length()) << c.name;
        EXPECT_EQ(editor->textCursor().position(), 0) << c.name;
        // Emoji in the note's typeface are measured once, not at every layout.
        if (c.unit.contains(QChar(0xD83D))) {
            EXPECT_TRUE(markdown::keepsEmojiAdvances(editor->document()->defaultFont(), paragraph)) << c.name;
        }

        // A keystroke in the middle of the paragraph, at a grapheme boundary.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(text.indexOf(paragraph) + paragraph.size() / 2);
        const qsizetype at = graphemes.isAtBoundary() ? graphemes.position() : graphemes.toNextBoundary();
        editor->setFocus();
        QTextCursor caret(editor->document());
        caret.setPosition(editor->documentPosition(at));
        editor->setTextCursor(caret);
        QTest::keyClick(editor, Qt::Key_Z);
        const QString typed = text.left(at) + QStringLiteral("z") + text.mid(at);
        EXPECT_EQ(model->text(), typed) << c.name;
        EXPECT_TRUE(model->hasUnsavedChanges()) << c.name;
        ASSERT_TRUE(saveNote(*model)) << c.name;
        EXPECT_EQ(readAll(note), typed.toUtf8()) << c.name;
        // Undo takes back the keystroke and nothing more: opening was no step.
        editor->stepHistory(false);
        EXPECT_EQ(model->text().toUtf8(), bytes) << c.name;
        EXPECT_FALSE(editor->document()->isUndoAvailable()) << c.name;
        editor->stepHistory(false);
        EXPECT_EQ(editor->markdown().toUtf8(), bytes) << c.name;
        ASSERT_TRUE(saveNote(*model)) << c.name;
        EXPECT_EQ(readAll(note), bytes) << c.name;
    }
}

TEST(NoteEditorPictures, HandwritingIsStoredBesideTheNoteAndTheTypographyIsShared) {
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/notes/sketch.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Sketch: ");
    }
    auto model = openNote(note, root, dir.filePath("note-edits"));
    NoteEditorView view(model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(600, 500);
    view.show();
    QTextCursor end(view.textEditor()->document());
    end.movePosition(QTextCursor::End);
    view.textEditor()->setTextCursor(end);
    view.insertHandwriting(png(192, 192));
    ASSERT_TRUE(model->text().startsWith("Sketch: ![图片](图片-")) << model->text().toStdString();
    const QString name = model->documentImages().firstKey();
    EXPECT_TRUE(QFile::exists(QFileInfo(note).absolutePath() + "/" + name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == 1; }, 30000));

    KnowledgeTypography::Value large;
    large.size = 20;
    KnowledgeTypography().setValue(large);
    view.applyTypography();
    EXPECT_EQ(view.textEditor()->font().pointSizeF(), 20);
    KnowledgeTypography().setValue({});
}

namespace {

// Receives the links the desktop would open (through its setSource slot).
class LinkCatcher : public QTextBrowser {
  public:
    QList<QUrl> opened;

  protected:
    void doSetSource(const QUrl &url, QTextDocument::ResourceType) override { opened.append(url); }
};

// A note of the knowledge folder, opened in an editor model.
struct OpenNote {
    QTemporaryDir dir;
    QString root = dir.filePath("vault");
    QString note = root + "/Tessaron/notes/river.md";
    std::shared_ptr<NoteEditorModel> model;
    explicit OpenNote(const QByteArray &markdown, const QMap<QString, QByteArray> &files = {}) {
        QDir().mkpath(QFileInfo(note).absolutePath());
        QFile f(note);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(markdown);
        f.close();
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile picture(QFileInfo(note).absolutePath() + "/" + it.key());
            EXPECT_TRUE(picture.open(QIODevice::WriteOnly));
            picture.write(it.value());
        }
        model = openNote(note, root, dir.filePath("note-edits"));
    }
};

QAction *moreAction(NoteEditorView &view, const char *name) {
    auto *more = view.findChild<QMenu *>("note.moreMenu");
    emit more->aboutToShow();
    for (QAction *action : more->actions())
        if (action->objectName() == QLatin1String(name)) return action;
    ADD_FAILURE() << "no " << name;
    return nullptr;
}

} // namespace

TEST(NoteEditorLayout, NarrowEditorsPutTheHeaderButtonsOnASecondRowAndShowToolIconsOnly) {
    OpenNote open("# River and its many bends through the old town and the meadows beyond\n\nText.\n");
    struct Case {
        int width;
        bool twoRows;
        Qt::ToolButtonStyle tools;
    };
    for (const Case &c : {Case{1100, false, Qt::ToolButtonTextBesideIcon}, Case{340, true, Qt::ToolButtonIconOnly},
                          Case{1100, false, Qt::ToolButtonTextBesideIcon}}) {
        NoteEditorView view(open.model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
        view.resize(c.width, 520);
        view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(view.twoRowHeader(), c.twoRows) << c.width;
        for (const char *tool : {"note.insert", "note.paragraphMenu", "note.codeMenu", "note.beautify"})
            EXPECT_EQ(view.findChild<QToolButton *>(tool)->toolButtonStyle(), c.tools) << c.width << tool;
        EXPECT_LE(view.findChild<QToolButton *>("note.more")->mapTo(&view, QPoint(0, 0)).x() +
                      view.findChild<QToolButton *>("note.more")->width(),
                  c.width)
            << "the buttons stay inside the editor";
        auto *title = view.findChild<QLabel *>("note.title");
        EXPECT_LE(title->mapTo(&view, QPoint(title->width(), 0)).x(), c.width) << "a long title stays inside";
    }
}

// The header names the saved note: its first heading (after front matter,
// line endings of any kind), else its file name; an edit shows no new title
// until it is saved, and a saved one shows at once.
TEST(NoteEditorLayout, TheTitleIsTheSavedNotesAndFollowsASave) {
    const QString longLine = QStringLiteral("word ").repeated(50'000);
    const struct {
        const char *name;
        QByteArray note;
        QString title;
    } cases[] = {
        {"a heading", "# River\n\nText.\n", QStringLiteral("River")},
        {"a heading after a long paragraph", ("Intro " + longLine + "\n\n# Later\n").toUtf8(), QStringLiteral("Later")},
        {"front matter", "---\ntags: [a]\n---\n\n# Front\n", QStringLiteral("Front")},
        {"CRLF", "# Windows\r\n\r\nText.\r\n", QStringLiteral("Windows")},
        {"no heading", ("Only prose " + longLine + "\n").toUtf8(), QStringLiteral("river")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenNote open(c.note);
        NoteEditorView view(open.model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
        view.resize(900, 600);
        view.show();
        QCoreApplication::processEvents();
        auto *title = view.findChild<QLabel *>("note.title");
        EXPECT_EQ(title->text(), c.title);
        open.model->setText(QStringLiteral("# Renamed\n\n") + open.model->text());
        QCoreApplication::processEvents();
        EXPECT_EQ(title->text(), c.title);
        ASSERT_TRUE(saveNote(*open.model));
        QCoreApplication::processEvents();
        EXPECT_EQ(title->text(), QStringLiteral("Renamed"));
    }
}

TEST(NoteEditorCards, CardsComeFromTheWholeNoteOrTheSelection) {
    OpenNote open("# River\n\nThe heron stood still.\n");
    {
        NoteEditorView bare(open.model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
        bare.resize(700, 500);
        bare.show();
        EXPECT_FALSE(moreAction(bare, "note.card")->isEnabled()) << "no card windows without a card maker";
    }

    QList<NoteCardRequest> made;
    NoteEditorView view(
        open.model, nullptr, true, {}, [&](const NoteCardRequest &request, QWidget *) { made.append(request); }, {},
        tessaron::testing::testRenderers());
    view.resize(700, 500);
    view.show();
    EXPECT_TRUE(moreAction(view, "note.card")->isEnabled());
    EXPECT_FALSE(moreAction(view, "note.selectionCard")->isEnabled()) << "nothing selected";
    moreAction(view, "note.card")->trigger();
    QTextCursor word(view.textEditor()->document());
    word.setPosition(13);
    word.setPosition(18, QTextCursor::KeepAnchor);
    view.textEditor()->setTextCursor(word);
    EXPECT_TRUE(moreAction(view, "note.selectionCard")->isEnabled());
    moreAction(view, "note.selectionCard")->trigger();
    view.setPreview(true);
    EXPECT_FALSE(moreAction(view, "note.selectionCard")->isEnabled()) << "not in the preview";
    view.makeCard(true);

    const QString title = open.model->document().title();
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].text, open.model->text());
    EXPECT_EQ(made[0].title, title);
    EXPECT_EQ(made[0].source, title);
    EXPECT_FALSE(made[0].selection);
    EXPECT_EQ(made[1].text, "heron");
    EXPECT_EQ(made[1].title, "") << "a selection's card names itself";
    EXPECT_EQ(made[1].source, title);
    EXPECT_TRUE(made[1].selection);
}

TEST(NoteEditorPreview, PictureLinesShowTheirPictureWithCaptionAndEnlargeOnAClick) {
    OpenNote open("---\ntags: [river]\n---\n# River\n\n```python\ndef f():\n    return 1  # one\n```\n\n"
                  "![Heron at dawn](heron.png)\n![图片](gone.png)\n",
                  {{"heron.png", png(800, 600)}});
    open.model->opensInPreview = true;
    NoteEditorView view(open.model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(900, 700);
    view.show();
    auto *preview = view.findChild<QTextBrowser *>("note.preview");
    ASSERT_TRUE(preview);
    const QString shown = preview->toPlainText();
    EXPECT_FALSE(shown.contains("tags")) << "the front matter is not shown";
    EXPECT_TRUE(shown.contains("Heron at dawn")) << "the caption follows its picture";
    bool coloured = false, shaded = false;
    for (QTextBlock block = preview->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains("return 1")) continue;
        shaded = block.blockFormat().background().style() != Qt::NoBrush;
        QSet<QRgb> colours;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            colours.insert(it.fragment().charFormat().foreground().color().rgb());
        coloured = colours.size() >= 2;
    }
    EXPECT_TRUE(shaded && coloured) << "fenced code is shaded and coloured by its language";

    const QImage heron =
        preview->loadResource(QTextDocument::ImageResource, QUrl("tessaron-block:picture/0")).value<QImage>();
    const QSizeF heronSize = QSizeF(heron.size()) / heron.devicePixelRatio();
    EXPECT_NEAR(heronSize.height(), 420, 1) << "a picture without a width is at most 420 high";
    EXPECT_NEAR(heronSize.width(), 560, 1);
    const QImage gone =
        preview->loadResource(QTextDocument::ImageResource, QUrl("tessaron-block:picture/1")).value<QImage>();
    EXPECT_LT(gone.height() / gone.devicePixelRatio(), 40) << "a missing picture is one line of text";

    // A picture that appears later is shown once the note's pictures are read again.
    const QUrl later("tessaron-block:picture/1");
    QCoreApplication::processEvents();
    ASSERT_LT(preview->document()->resource(QTextDocument::ImageResource, later).value<QImage>().height(), 60);
    QFile lost(QFileInfo(open.note).absolutePath() + "/gone.png");
    ASSERT_TRUE(lost.open(QIODevice::WriteOnly));
    lost.write(png(300, 200));
    lost.close();
    open.model->refreshDocumentImages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.model->documentImages().contains("gone.png"); }, 10000));
    QCoreApplication::processEvents();
    const QImage found = preview->document()->resource(QTextDocument::ImageResource, later).value<QImage>();
    EXPECT_NEAR(found.height() / found.devicePixelRatio(), 200, 1);

    emit preview->anchorClicked(QUrl("tessaron-block:picture/0"));
    QDialog *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = view.findChild<QDialog *>("note.pictureSheet")); }, 10000));
    EXPECT_EQ(sheet->windowTitle(), "Heron at dawn");
    sheet->close();
}

TEST(NoteEditorHistory, CommandsAreNamedStepsThatUndoAroundThePictures) {
    OpenNote open("Intro ![Boat](boat.png)\nprint(1)\n", {{"boat.png", png(60, 30)}});
    NoteEditorView view(open.model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(800, 600);
    view.show();
    StudioNativeTextView *editor = view.textEditor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pictureRects().size() == 1; }, 10000));
    auto *undo = view.findChild<QToolButton *>("note.undo");
    QCoreApplication::processEvents();
    EXPECT_FALSE(undo->isEnabled());
    // The second line becomes a code block: one step, named, with the picture kept.
    QTextCursor line(editor->document()->findBlockByNumber(1));
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    editor->setTextCursor(line);
    view.findChild<QToolButton *>("note.codeMenu")->menu()->actions().first()->trigger();
    EXPECT_TRUE(open.model->text().startsWith("Intro ![Boat](boat.png)\n")) << open.model->text().toStdString();
    EXPECT_TRUE(open.model->text().contains("```")) << open.model->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return undo->isEnabled(); }, 5000));
    EXPECT_TRUE(undo->toolTip().contains(L10n::knowledge(KnowledgeUIKey::text_insertCode)))
        << undo->toolTip().toStdString();
    EXPECT_EQ(view.pictureRects().size(), 1);
    undo->click();
    EXPECT_EQ(open.model->text(), "Intro ![Boat](boat.png)\nprint(1)\n");
    EXPECT_EQ(view.pictureRects().size(), 1) << "the picture is still shown after the undo";
}

TEST(NoteEditorLayout, SymbolsAndTextFollowAChangeOfAppearance) {
    OpenNote open("Text.\n\n```python\nx = 1\n```\n");
    NoteEditorView view(open.model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(900, 500);
    view.show();
    const auto darkest = [&](const char *name) {
        const QImage icon =
            view.findChild<QToolButton *>(name)->icon().pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
        int value = 255;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) > 200) value = std::min(value, qGray(icon.pixel(x, y)));
        return value;
    };
    QPalette dark = view.palette();
    dark.setColor(QPalette::WindowText, QColor(250, 250, 250));
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(240, 240, 240));
    view.setPalette(dark);
    const QPalette editing = view.textEditor()->palette();
    EXPECT_LT(editing.color(QPalette::Base).lightness(), 60) << "the editor's page follows the appearance";
    EXPECT_GT(editing.color(QPalette::Text).lightness(), 160) << "and its ink with it";
    const QTextBlock fence = view.textEditor()->document()->findBlockByNumber(2);
    ASSERT_FALSE(fence.layout()->formats().isEmpty());
    EXPECT_GT(fence.layout()->formats().first().format.foreground().color().lightness(), 128)
        << "fences are coloured for the dark appearance";
    for (const char *tool : {"note.insert", "note.more", "note.previewSwitch", "note.undo"})
        EXPECT_GT(darkest(tool), 200) << tool << " is drawn in the light text colour";
}

TEST(NoteEditorPreview, OnlyWebAndMailLinksOpen) {
    OpenNote open("See [a](https://example.org/a).\n");
    open.model->opensInPreview = true;
    NoteEditorView view(open.model, nullptr, true, {}, {}, {}, tessaron::testing::testRenderers());
    auto *preview = view.findChild<QTextBrowser *>("note.preview");
    LinkCatcher catcher;
    const QStringList schemes{"https", "http", "mailto", "file", "javascript", "ftp", "tessaron-block"};
    for (const QString &scheme : schemes) QDesktopServices::setUrlHandler(scheme, &catcher, "setSource");
    const QList<std::pair<QString, bool>> cases{
        {"https://example.org/a", true}, {"http://example.org/b", true},      {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},   {"javascript:alert(1)", false},      {"ftp://example.org/c", false},
        {"notes/other.md", false},       {"tessaron-block:diagram/0", false},
    };
    for (const auto &[link, opens] : cases) {
        catcher.opened.clear();
        emit preview->anchorClicked(QUrl(link));
        EXPECT_EQ(catcher.opened.size(), opens ? 1 : 0) << link.toStdString();
    }
    for (const QString &scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

namespace {

// What a reading view draws of struck text and of a table, read from its
// pixels: a line through the struck word, and rules with room beside the text.
struct Drawn {
    bool struck = false;
    bool ruled = false;
    int padding = 0;
};

Drawn drawn(QTextBrowser *view) {
    Drawn out;
    view->resize(700, 500);
    QCoreApplication::processEvents();
    // Drawn on white: the reading pane itself is transparent.
    QImage image(view->viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    view->viewport()->render(&image);
    const QRgb paper = image.pixel(2, 2);
    auto differs = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qGray(c) - qGray(paper)) > 40;
    };
    auto at = [&](const QString &word) {
        const int position = int(view->document()->toPlainText().indexOf(word));
        QTextCursor start(view->document()), end(view->document());
        start.setPosition(position);
        end.setPosition(position + int(word.size()));
        return std::pair{view->cursorRect(start), view->cursorRect(end)};
    };
    // A row across the struck word drawn through from end to end.
    const auto [from, to] = at(QStringLiteral("struckword"));
    for (int y = from.top(); y <= from.bottom() && !out.struck; ++y) {
        int dark = 0, all = 0;
        for (int x = from.left() + 1; x < to.left() - 1; ++x, ++all) dark += differs(x, y);
        out.struck = all > 10 && dark * 10 >= all * 9;
    }
    // Between the first two header cells: a rule, and space on both sides of it.
    const auto [left, leftEnd] = at(QStringLiteral("Leftcol"));
    const auto [center, centerEnd] = at(QStringLiteral("Centercol"));
    const int y = left.center().y();
    for (int x = leftEnd.left() + 1; x < center.left(); ++x)
        if (differs(x, y)) {
            out.ruled = true;
            out.padding = center.left() - x;
            break;
        }
    return out;
}

const char *const kReadingSample = "Some ~~struckword~~ text.\n\n"
                                   "| Leftcol | Centercol | Rightcol |\n|:--|:-:|--:|\n| a | b | c |\n";

} // namespace

TEST(ReadingViews, StruckTextAndTableRulesShowInThePaneAndTheEditorPreviewAlike) {
    NoteMarkdownView pane({});
    pane.setMarkdownText(QString::fromUtf8(kReadingSample));
    pane.show();
    const Drawn inPane = drawn(&pane);

    OpenNote open(QByteArray("# River\n\n") + kReadingSample);
    open.model->opensInPreview = true;
    NoteEditorView view(open.model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(900, 700);
    view.show();
    auto *preview = view.findChild<QTextBrowser *>("note.preview");
    ASSERT_TRUE(preview);
    const Drawn inPreview = drawn(preview);

    for (const auto &[name, shown] : {std::pair{"reading pane", inPane}, std::pair{"editor preview", inPreview}}) {
        EXPECT_TRUE(shown.struck) << name << ": the struck word has a line through it";
        EXPECT_TRUE(shown.ruled) << name << ": the table's cells are ruled";
        EXPECT_GE(shown.padding, 5) << name << ": the cell text keeps clear of the rule";
    }
}
