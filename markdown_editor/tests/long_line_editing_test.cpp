#include "markdown_editor/studio_markdown.h"
#include "markdown_editor/studio_text_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QString repeated(const QString &unit, qsizetype length) {
    QString text;
    while (text.size() < length) text += unit;
    return text;
}

void press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &up);
}

// The caret at the start of the first part that goes on with a line.
QTextCursor atFirstPart(StudioNativeTextView &view) {
    for (QTextBlock block = view.document()->firstBlock(); block.isValid(); block = block.next())
        if (StudioText::continuesLine(block)) return QTextCursor(block);
    return {};
}

} // namespace

// Editing at the break between two parts of a long line does what it does
// anywhere else in the line: the user sees one line, not the parts.
TEST(LongLineEditing, KeysAtABreakBetweenPartsActOnCharacters) {
    const struct {
        const char *name;
        QString unit;
    } scripts[] = {
        {"Latin", QStringLiteral("lorem ipsum dolor sit amet ")},
        {"Chinese", QStringLiteral("我们今天在北京讨论了经济发展。")},
        {"emoji", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F44D\U0001F3FF")},
        {"Arabic", QStringLiteral("مرحبا بالعالم ")},
    };
    const struct {
        const char *name;
        Qt::Key key;
        QString text;
        // The Markdown after the key, from the line and the break's Markdown offset.
        std::function<QString(const QString &line, qsizetype at)> expected;
    } keys[] = {
        {"a letter", Qt::Key_X, QStringLiteral("x"),
         [](const QString &line, qsizetype at) { return line.left(at) + u'x' + line.mid(at); }},
        {"Enter starts a line", Qt::Key_Return, QStringLiteral("\r"),
         [](const QString &line, qsizetype at) { return line.left(at) + u'\n' + line.mid(at); }},
        {"Backspace takes the character before", Qt::Key_Backspace, QString(),
         [](const QString &line, qsizetype at) {
             const qsizetype before = QChar::isLowSurrogate(line.at(at - 1).unicode()) ? at - 2 : at - 1;
             return line.left(before) + line.mid(at);
         }},
        {"Delete takes the grapheme after", Qt::Key_Delete, QString(),
         [](const QString &line, qsizetype at) {
             QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
             graphemes.setPosition(at);
             return line.left(at) + line.mid(graphemes.toNextBoundary());
         }},
    };
    for (const auto &script : scripts) {
        const QString line = repeated(script.unit, 60'000);
        for (const auto &key : keys) {
            StudioNativeTextView view({});
            view.resize(600, 400);
            view.renderAll(line);
            ASSERT_EQ(view.currentMarkdown(), line) << script.name;
            QTextCursor caret = atFirstPart(view);
            ASSERT_FALSE(caret.isNull()) << script.name;
            const qsizetype at = view.markdownOffset(caret.position());
            // Delete is pressed at the end of the part before the break.
            if (key.key == Qt::Key_Delete) caret.movePosition(QTextCursor::PreviousCharacter);
            view.setTextCursor(caret);
            press(&view, key.key, Qt::NoModifier, key.text);
            EXPECT_EQ(view.currentMarkdown(), key.expected(line, at)) << script.name << ", " << key.name;
            EXPECT_EQ(view.markdown(), view.currentMarkdown()) << script.name << ", " << key.name;
        }
    }
}

// The arrows step over the break between parts as over any place in a line:
// one press, one character.
TEST(LongLineEditing, ArrowsStepOverTheBreakInOnePress) {
    StudioNativeTextView view({});
    view.resize(600, 400);
    const QString line = repeated(QStringLiteral("中文没有空格"), 100'000);
    view.renderAll(line);
    QTextCursor caret = atFirstPart(view);
    ASSERT_FALSE(caret.isNull());
    const qsizetype at = view.markdownOffset(caret.position());
    view.setTextCursor(caret);
    press(&view, Qt::Key_Left);
    EXPECT_EQ(view.markdownOffset(view.textCursor().position()), at - 1);
    press(&view, Qt::Key_Right);
    EXPECT_EQ(view.markdownOffset(view.textCursor().position()), at);
    press(&view, Qt::Key_Right);
    EXPECT_EQ(view.markdownOffset(view.textCursor().position()), at + 1);
}

// Undoing an edit across parts gives back the very Markdown of before.
TEST(LongLineEditing, UndoGivesBackTheLine) {
    StudioNativeTextView view({});
    view.resize(600, 400);
    const QString line = repeated(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 60'000);
    view.renderAll(line);
    QTextCursor all = atFirstPart(view);
    ASSERT_FALSE(all.isNull());
    // A selection across the break, replaced by a paste of another long line.
    all.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, 4);
    all.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 12);
    view.setTextCursor(all);
    view.insertMarkdown(repeated(QStringLiteral("粘贴"), 50'000), QStringLiteral("paste"));
    EXPECT_NE(view.currentMarkdown(), line);
    view.stepHistory(false);
    EXPECT_EQ(view.currentMarkdown(), line);
    EXPECT_EQ(view.markdown(), line);
    view.stepHistory(true);
    EXPECT_EQ(view.markdown(), view.currentMarkdown());
}
