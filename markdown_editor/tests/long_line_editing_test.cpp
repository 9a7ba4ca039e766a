#include "markdown/emoji_advances.h"
#include "markdown_editor/studio_markdown.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_text_editor.h"
#include "markdown_editor/studio_text_view.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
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

namespace {

QByteArray tinyPNG() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// A text put in whole maps every document position to the offset its own
// Markdown has there (pictures, kept characters and the breaks between the
// parts of a long line all counted), and edits after it keep the Markdown
// exact: the positions are known from the insertion, not read back.
TEST(LongLineEditing, ATextPutInMapsItsPositionsAsItsDocumentReads) {
    const QString picture = QStringLiteral("![a](known.png)");
    const QString unknown = QStringLiteral("![gone](missing.png)");
    const struct {
        const char *name;
        QString unit;
    } scripts[] = {
        {"Latin", QStringLiteral("lorem ipsum dolor sit amet ")},
        {"Chinese", QStringLiteral("我们今天在北京讨论了经济发展。")},
        {"emoji sequences", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F1EF\U0001F1F5")},
        {"Arabic and Hebrew", QStringLiteral("مرحبا بالعالم שָׁלוֹם ")},
        {"combining marks", QStringLiteral("e\u0301a\u0308o\u0302")},
    };
    const struct {
        const char *name;
        std::function<QString(const QString &line)> text;
    } shapes[] = {
        {"a long line alone", [](const QString &line) { return line; }},
        {"pictures inside and at both ends",
         [&](const QString &line) {
             return picture + line.left(line.size() / 3) + picture + line.mid(line.size() / 3) + picture;
         }},
        {"kept characters and an unknown reference",
         [&](const QString &line) {
             return QStringLiteral("\r") + line.left(line.size() / 2) + QChar::ParagraphSeparator + unknown +
                    QChar::ObjectReplacementCharacter + line.mid(line.size() / 2) + QChar::Null + u'\r';
         }},
        {"lines of every length with CRLF",
         [&](const QString &line) {
             return QStringLiteral("# Title\r\n\r\n") + line + QStringLiteral("\r\n") + line.left(40) +
                    QStringLiteral("\n\n") + line.left(line.size() / 2) + u'\n';
         }},
        {"short", [&](const QString &line) { return line.left(30) + picture; }},
        {"empty", [](const QString &) { return QString(); }},
    };
    for (const auto &script : scripts) {
        for (const auto &shape : shapes) {
            const QString name = QString::fromLatin1(script.name) + u'/' + QString::fromLatin1(shape.name);
            const QString markdown = shape.text(repeated(script.unit, 90'000));
            StudioNativeTextView view({});
            view.documentImages.insert(QStringLiteral("known.png"), tinyPNG());
            view.resize(600, 400);
            // Also over a text already there: the insertion starts where the old text was.
            view.renderAll(QStringLiteral("before ") + picture + QStringLiteral("\nold"));
            view.renderAll(markdown);
            ASSERT_EQ(view.currentMarkdown(), markdown) << qPrintable(name);
            ASSERT_EQ(view.markdown(), markdown) << qPrintable(name);
            // Every position near a break or an inline character, and a spread of others.
            const QTextDocument &document = *view.document();
            const int length = document.characterCount() - 1;
            QList<int> positions = {0, length};
            for (int p = 0; p <= length; p += std::max(1, length / 97)) positions.append(p);
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                for (int d = -1; d <= 1; ++d) positions.append(std::clamp(block.position() + d, 0, length));
            const QString raw = document.toRawText();
            for (int p = 0; p < length; ++p)
                if (raw[p] == QChar::ObjectReplacementCharacter)
                    for (int d = 0; d <= 1; ++d) positions.append(p + d);
            for (const int p : positions) {
                const qsizetype offset = StudioText::markdown(document, 0, p).size();
                ASSERT_EQ(view.markdownOffset(p), offset) << qPrintable(name) << " at " << p;
                // (The two sides of a break between parts are one Markdown offset.)
                ASSERT_EQ(view.markdownOffset(view.documentPosition(offset)), offset)
                    << qPrintable(name) << " at " << p;
            }
            // Typing after a picture and in the middle keeps the Markdown exact.
            for (const int p : {length, length / 2, 0}) {
                QTextCursor caret(view.document());
                caret.setPosition(p);
                view.setTextCursor(caret);
                view.insertMarkdown(QStringLiteral("z"), QStringLiteral("typing"));
                ASSERT_EQ(view.currentMarkdown(), view.markdown()) << qPrintable(name) << " typed at " << p;
            }
        }
    }
}

namespace {

const struct {
    const char *name;
    QString unit;
} findScripts[] = {
    {"Latin", QStringLiteral("lorem ipsum dolor sit amet ")},
    {"one long Latin word", QStringLiteral("abcdefghij")},
    {"Chinese", QStringLiteral("我们今天在北京讨论了经济发展。")},
    {"emoji sequences", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F44D\U0001F3FF\U0001F1EF\U0001F1F5")},
    {"Arabic and Hebrew", QStringLiteral("مرحبا بالعالم שָׁלוֹם ")},
    {"combining marks", QStringLiteral("e\u0301a\u0308o\u0302")},
};

// The text from one grapheme before to one grapheme after a document position
// that starts a part, as Markdown offsets.
std::pair<qsizetype, qsizetype> aroundBreak(const StudioNativeTextView &view, const QString &line, int position) {
    const qsizetype at = view.markdownOffset(position);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.setPosition(at);
    const qsizetype from = graphemes.toPreviousBoundary();
    graphemes.setPosition(at);
    return {from, graphemes.toNextBoundary()};
}

QList<qsizetype> occurrences(const QString &text, const QString &query) {
    QList<qsizetype> out;
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
        out.append(at);
    return out;
}

} // namespace

// Finding reads the line as the user sees it: every match of the Markdown is
// found, the one that runs across the break between two parts included, and
// each covers exactly its characters of the Markdown.
TEST(LongLineEditing, FindingSeesALineAcrossItsParts) {
    for (const auto &script : findScripts) {
        StudioNativeTextView view({});
        view.resize(600, 400);
        // A short line before and after: real line ends stay line ends.
        const QString line = repeated(script.unit, 60'000);
        const QString markdown = QStringLiteral("Title\n") + line + QStringLiteral("\nEnd");
        view.renderAll(markdown);
        const QTextCursor part = atFirstPart(view);
        ASSERT_FALSE(part.isNull()) << script.name;
        const StudioText::LineText lines(*view.document());
        EXPECT_EQ(lines.text(), markdown) << script.name;
        const auto [from, to] = aroundBreak(view, markdown, part.position());
        const QString queries[] = {markdown.mid(from, to - from), markdown.mid(from, to - from).toUpper(),
                                   QStringLiteral("e\nt"), markdown.mid(to - 1, 1)};
        for (const QString &query : queries) {
            const QList<qsizetype> expected = occurrences(markdown, query);
            const QList<std::pair<int, int>> found = StudioText::findAll(*view.document(), query);
            ASSERT_EQ(found.size(), expected.size()) << script.name << ": " << query.toStdString();
            for (qsizetype i = 0; i < found.size(); ++i) {
                EXPECT_EQ(view.markdownOffset(found[i].first), expected[i]) << script.name;
                EXPECT_EQ(view.markdownOffset(found[i].second), expected[i] + query.size()) << script.name;
                EXPECT_EQ(lines.offset(found[i].first), expected[i]) << script.name;
            }
        }
        // The match across the break starts before it and ends after it.
        const auto across = StudioText::findAll(*view.document(), markdown.mid(from, to - from));
        EXPECT_TRUE(std::any_of(across.begin(), across.end(), [&](const std::pair<int, int> &m) {
            return m.first < part.position() && m.second > part.position();
        })) << script.name;
    }
}

// The studio editor's find bar: Enter selects the next match, the one
// across a break included, and goes round the end of the text.
TEST(LongLineEditing, TheStudioFindBarFindsAcrossTheBreak) {
    for (const auto &script : findScripts) {
        StudioTextEditor editor({});
        editor.resize(700, 500);
        StudioTextEditor::Config config;
        config.text = repeated(script.unit, 60'000);
        config.formatsParagraphs = false;
        editor.update(config);
        StudioNativeTextView &view = *editor.textView();
        const QString line = view.markdown();
        const QTextCursor part = atFirstPart(view);
        ASSERT_FALSE(part.isNull()) << script.name;
        const auto [from, to] = aroundBreak(view, line, part.position());
        const QString query = line.mid(from, to - from);
        // From the start of the match, forward and backward.
        editor.showFind();
        auto *field = editor.findBar()->findChild<QLineEdit *>();
        ASSERT_NE(field, nullptr);
        QToolButton *previous = nullptr;
        for (QToolButton *button : editor.findBar()->findChildren<QToolButton *>())
            if (button->toolTip() == L10n::image(ImageUIKey::preview_previous)) previous = button;
        ASSERT_NE(previous, nullptr);
        field->setText(query);
        for (const bool backward : {false, true}) {
            QTextCursor caret(view.document());
            caret.setPosition(view.documentPosition(backward ? to : from));
            view.setTextCursor(caret);
            if (backward)
                previous->click();
            else
                press(field, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            const QTextCursor selected = view.textCursor();
            EXPECT_EQ(view.markdownOffset(selected.selectionStart()), from) << script.name << backward;
            EXPECT_EQ(view.markdownOffset(selected.selectionEnd()), to) << script.name << backward;
            EXPECT_EQ(view.selectionMarkdown(), query) << script.name;
        }
        // Round the end: from the last character, the first match.
        QTextCursor end(view.document());
        end.movePosition(QTextCursor::End);
        view.setTextCursor(end);
        press(field, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        EXPECT_EQ(view.markdownOffset(view.textCursor().selectionStart()), line.indexOf(query, 0, Qt::CaseInsensitive))
            << script.name;
    }
}

// The parts of a long line of emoji keep their shaped glyphs, so a blink of
// the caret or a key in another part does not shape them again; so do lines
// of emoji typed or pasted later, and a line of letters does not.
TEST(LongLineEditing, PartsOfEmojiKeepTheirShapedGlyphs) {
    StudioNativeTextView view({});
    view.resize(600, 400);
    const QString emoji = repeated(findScripts[3].unit, 60'000);
    view.renderAll(QStringLiteral("Title\n") + emoji);
    ASSERT_FALSE(atFirstPart(view).isNull());
    EXPECT_FALSE(view.document()->firstBlock().layout()->cacheEnabled());
    for (QTextBlock block = view.document()->firstBlock().next(); block.isValid(); block = block.next())
        EXPECT_TRUE(block.layout()->cacheEnabled()) << "part " << block.blockNumber();
    QTextCursor end(view.document());
    end.movePosition(QTextCursor::End);
    view.setTextCursor(end);
    view.insertMarkdown(QStringLiteral("\nplain words\n") + repeated(findScripts[3].unit, 400),
                        QStringLiteral("paste"));
    EXPECT_TRUE(view.document()->lastBlock().layout()->cacheEnabled());
    const QTextBlock words = view.document()->find(QStringLiteral("plain words")).block();
    ASSERT_TRUE(words.isValid());
    EXPECT_FALSE(words.layout()->cacheEnabled());
}

// A typeface or size chosen after the text is in (the note editor's
// typography, a draft's base format) is another font: its emoji are measured
// once too, in every script they follow, and the text is left as it was.
TEST(LongLineEditing, EmojiKeepTheirMeasuredAdvancesInATypefaceChosenLater) {
    const QString emoji = QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F468\u200D\U0001F469\u200D"
                                         "\U0001F467\U0001F1EB\U0001F1F7\U0001F44D\U0001F3FF");
    const struct {
        const char *name;
        QString line;
    } texts[] = {
        {"emoji alone", repeated(emoji, 4'000)},
        {"after Latin", repeated(QStringLiteral("words ") + emoji, 4'000)},
        {"after Chinese", repeated(QStringLiteral("汉字书写") + emoji, 4'000)},
        {"after Arabic", repeated(QStringLiteral("مرحبا ") + emoji, 4'000)},
        {"after Japanese kana", repeated(QStringLiteral("ひらがな") + emoji, 4'000)},
    };
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const struct {
        const char *name;
        QFont font;
        bool base; // through setBaseFormat rather than the widget's font
    } fonts[] = {
        {"interface font", general, false},
        {"interface font, bold",
         [&] {
             QFont f = general;
             f.setBold(true);
             return f;
         }(),
         false},
        {"fixed font", fixed, false},
        {"serif, as a base format", QFont(QStringLiteral("DejaVu Serif")), true},
        {"interface font, as a base format", general, true},
    };
    int size = 20;
    for (const auto &font : fonts)
        for (const auto &text : texts) {
            SCOPED_TRACE(std::string(font.name) + ", " + text.name);
            QFont chosen = markdown::withColourEmoji(font.font);
            chosen.setPixelSize(++size); // a font new to the process for every case
            ASSERT_FALSE(markdown::keepsEmojiAdvances(chosen, text.line)) << "a font this process has not kept";
            StudioNativeTextView view({});
            view.resize(600, 400);
            view.renderAll(QStringLiteral("Title\n") + text.line);
            if (font.base)
                view.setBaseFormat(chosen, Qt::black);
            else
                view.setFont(chosen);
            EXPECT_TRUE(markdown::keepsEmojiAdvances(view.document()->defaultFont(), text.line));
            EXPECT_EQ(view.markdown(), QStringLiteral("Title\n") + text.line);
            EXPECT_FALSE(view.document()->isUndoAvailable());
        }
}
