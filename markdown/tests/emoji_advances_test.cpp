#include "markdown/emoji_advances.h"
#include "markdown/layout_cost.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <QtGui/private/qfont_p.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace tessaron;

namespace {

QGuiApplication &application() {
    static int argc = 1;
    static char name[] = "emoji_advances_test";
    static char *argv[] = {name, nullptr};
    // Fonts need no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left to the process's end: Qt's own statics go before it would.
    static auto *app = new QGuiApplication(argc, argv);
    return *app;
}

QString repeated(const QString &unit, int units) {
    QString text;
    for (int i = 0; i < units; ++i) text += unit;
    return text;
}

const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString skinTones =
    QStringLiteral("\U0001F44D\U0001F3FD\U0001F44B\U0001F3FF\U0001F9D1\U0001F3FB\u200D\U0001F4BB");
const QString flags = QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5\U0001F1E8\U0001F1F3");
const QString tagFlag = QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
const QString keycaps = QStringLiteral("1\uFE0F\u20E3#\uFE0F\u20E3\u2764\uFE0F");
const QString faces = QStringLiteral("\U0001F600\U0001F680\U0001F9E9\U0001FA90\u2600\uFE0F");

struct Case {
    const char *name;
    QString text;
};

// Emoji of every kind alone, after letters of other scripts (they take
// those letters' script, and so another engine), and beside marks.
std::vector<Case> cases() {
    return {
        {"ZWJ families", repeated(family, 60)},
        {"skin tones", repeated(skinTones, 40)},
        {"flags, and a lone indicator", repeated(flags, 40) + QStringLiteral("\U0001F1EB")},
        {"tag flag", repeated(tagFlag, 40)},
        {"keycaps and hearts", repeated(keycaps, 40)},
        {"faces and symbols", repeated(faces, 40)},
        {"emoji with combining marks", repeated(QStringLiteral("\U0001F600\u0301e\u0301\u0323") + family, 40)},
        {"in Latin prose", repeated(QStringLiteral("The fox ") + skinTones + QStringLiteral(" jumps. "), 30)},
        {"after Chinese", repeated(QStringLiteral("汉字书写") + family + flags, 30)},
        {"after Japanese", repeated(QStringLiteral("ひらがな") + faces, 30)},
        {"after Arabic", repeated(QStringLiteral("مرحبا بالعالم ") + skinTones, 30)},
        {"after Hebrew, with Latin", repeated(QStringLiteral("שלום עולם code ") + flags + family, 30)},
        {"after Devanagari", repeated(QStringLiteral("नमस्ते ") + keycaps + faces, 30)},
        {"beside full-width and half-width punctuation",
         repeated(QStringLiteral("（") + skinTones + QStringLiteral("）。，！") + family + QStringLiteral("｡､「」") +
                      flags,
                  30)},
    };
}

// A layout's lines and glyph runs (in the order of their first glyph: Qt
// gives runs in no order of its own), and its picture.
struct Laid {
    std::vector<qreal> lineWidths;
    std::vector<std::pair<std::vector<QPointF>, std::vector<quint32>>> runs;
    QImage picture;
};

bool sameRuns(const Laid &a, const Laid &b) {
    return a.runs == b.runs;
}

Laid layOut(const QString &text, const QFont &font, bool designMetrics) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(designMetrics);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    Laid laid;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(420);
        line.setPosition(QPointF(0, y));
        y += line.height();
        laid.lineWidths.push_back(line.naturalTextWidth());
    }
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        laid.runs.emplace_back(std::vector<QPointF>(at.begin(), at.end()),
                               std::vector<quint32>(indexes.begin(), indexes.end()));
    }
    std::sort(laid.runs.begin(), laid.runs.end(), [](const auto &a, const auto &b) {
        const QPointF x = a.first.empty() ? QPointF() : a.first.front();
        const QPointF y = b.first.empty() ? QPointF() : b.first.front();
        return std::pair(x.y(), x.x()) < std::pair(y.y(), y.x());
    });
    laid.picture = QImage(440, int(y) + 4, QImage::Format_ARGB32_Premultiplied);
    laid.picture.fill(Qt::white);
    QPainter painter(&laid.picture);
    layout.draw(&painter, QPointF(2, 2));
    return laid;
}

// A font no other test has used (each test has sizes of its own): its
// engines are as Qt made them.
QFont freshFont(int &size, bool bold = false) {
    QFont font;
    font.setPixelSize(size++);
    font.setBold(bold);
    return font;
}

TEST(EmojiAdvances, EmojiAreLaidOutAndDrawnExactlyAsBefore) {
    application();
    int size = 11;
    for (const Case &c : cases())
        for (const bool bold : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (bold ? ", bold" : ""));
            const QFont font = freshFont(size, bold);
            // With the advances hinting gives and with those of the design.
            const Laid hinted = layOut(c.text, font, false);
            const Laid designed = layOut(c.text, font, true);
            EXPECT_FALSE(markdown::keepsEmojiAdvances(font, c.text));
            markdown::keepEmojiAdvances(font, c.text);
            EXPECT_TRUE(markdown::keepsEmojiAdvances(font, c.text));
            // Measured now, then from what was kept, one kind after the other.
            for (int round = 0; round < 2; ++round)
                for (const bool design : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "round " << round << (design ? ", design metrics" : ""));
                    const Laid &before = design ? designed : hinted;
                    const Laid after = layOut(c.text, font, design);
                    EXPECT_EQ(after.lineWidths, before.lineWidths);
                    EXPECT_TRUE(sameRuns(after, before)) << "the same glyphs in the same places";
                    EXPECT_TRUE(after.picture == before.picture);
                }
        }
}

TEST(EmojiAdvances, AnotherSizeOrWeightIsItsOwnFont) {
    application();
    int size = 200;
    const QFont kept = freshFont(size);
    const QFont larger = freshFont(size);
    const QFont bolder = freshFont(--size, true);
    markdown::keepEmojiAdvances(kept, family);
    EXPECT_TRUE(markdown::keepsEmojiAdvances(kept, family));
    EXPECT_FALSE(markdown::keepsEmojiAdvances(larger, family));
    EXPECT_FALSE(markdown::keepsEmojiAdvances(bolder, family));
    // A second call changes nothing.
    const Laid once = layOut(repeated(family + flags, 20), kept, false);
    markdown::keepEmojiAdvances(kept, family);
    const Laid twice = layOut(repeated(family + flags, 20), kept, false);
    EXPECT_TRUE(sameRuns(once, twice));
    EXPECT_TRUE(once.picture == twice.picture);
}

TEST(EmojiAdvances, TextWithoutEmojiIsLeftAlone) {
    application();
    int size = 210;
    for (const QString &text : {QStringLiteral("Latin prose"), QStringLiteral("汉字书写，没有空格。"),
                                QStringLiteral("ひらがなとカタカナ"), QStringLiteral("مرحبا code שלום"),
                                QStringLiteral("a\u0301\u0323"), QStringLiteral("｡､「」（）！"), QString()}) {
        const QFont font = freshFont(size);
        const Laid before = layOut(text, font, false);
        markdown::keepEmojiAdvances(font, text);
        const Laid after = layOut(text, font, false);
        EXPECT_TRUE(sameRuns(after, before)) << text.toStdString();
        EXPECT_TRUE(after.picture == before.picture) << text.toStdString();
    }
}

// A document a view shows: each font its emoji come in (a heading's, a code
// span's, bold) keeps advances, for the text set at first and for text that
// comes later; the text and its layout are what they were.
TEST(EmojiAdvances, ADocumentsFontsKeepThemAsTextComes) {
    application();
    int size = 220;
    QTextDocument document;
    document.setDefaultFont(freshFont(size));
    markdown::keepShapedGlyphs(document);
    const QString markdownText = QStringLiteral("# Heading ") + family + QStringLiteral("\n\nprose ") + skinTones +
                                 QStringLiteral(" `code ") + flags + QStringLiteral("` **bold ") + faces +
                                 QStringLiteral("**\n\nplain words\n");
    document.setMarkdown(markdownText);
    std::vector<QFont> fonts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QFont font = fragment.charFormat().font().resolve(document.defaultFont());
            if (block.text().contains(QStringLiteral("plain"))) continue;
            EXPECT_TRUE(markdown::keepsEmojiAdvances(font, fragment.text())) << fragment.text().toStdString();
            fonts.push_back(font);
        }
    EXPECT_GE(fonts.size(), 4u);
    // Emoji typed into the plain line later.
    QTextCursor cursor(document.lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(tagFlag);
    const QFont plain = document.lastBlock().begin().fragment().charFormat().font().resolve(document.defaultFont());
    EXPECT_TRUE(markdown::keepsEmojiAdvances(plain, tagFlag));
    EXPECT_TRUE(document.toPlainText().endsWith(QStringLiteral("plain words") + tagFlag));
}

// Fonts let go of and made again (as Qt's font cache does after a while)
// still lay emoji out and draw them, kept again when asked.
TEST(EmojiAdvances, FontsLetGoOfAndMadeAgainStillWork) {
    application();
    int size = 230;
    const QFont font = freshFont(size);
    const QString text = repeated(family + skinTones + flags, 20);
    const Laid before = layOut(text, font, false);
    markdown::keepEmojiAdvances(font, text);
    QFontCache::instance()->clear();
    const QFont again = freshFont(--size);
    const Laid remade = layOut(text, again, false);
    EXPECT_TRUE(sameRuns(remade, before));
    EXPECT_TRUE(remade.picture == before.picture);
    markdown::keepEmojiAdvances(again, text);
    EXPECT_TRUE(markdown::keepsEmojiAdvances(again, text));
    const Laid kept = layOut(text, again, false);
    EXPECT_TRUE(sameRuns(kept, before));
    EXPECT_TRUE(kept.picture == before.picture);
}

} // namespace

namespace {

// The family each glyph run of `text` in `font` is drawn in, in order.
QStringList runFamilies(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine().setLineWidth(100'000);
    layout.endLayout();
    QList<QGlyphRun> runs = layout.glyphRuns();
    std::sort(runs.begin(), runs.end(), [](const QGlyphRun &a, const QGlyphRun &b) {
        return a.positions().value(0).x() < b.positions().value(0).x();
    });
    QStringList families;
    for (const QGlyphRun &run : runs) families.append(run.rawFont().familyName());
    return families;
}

} // namespace

// Emoji are drawn from the colour font, whole (a skin tone or a joined family
// is one glyph of it), while letters keep the font they had: whether the
// font is named by its family, by a name fontconfig gives it ("Sans Serif",
// "Monospace") or is already the colour font.
TEST(EmojiAdvances, EmojiComeFromTheColourFontAndLettersKeepTheirs) {
    application();
    QFont aliased(QStringLiteral("Sans Serif"));
    aliased.setPixelSize(300);
    QFont monospace(QStringLiteral("Monospace"));
    monospace.setPixelSize(301);
    QFont bold = QGuiApplication::font();
    bold.setPixelSize(302);
    bold.setBold(true);
    QFont named(QFontInfo(QGuiApplication::font()).family());
    named.setPixelSize(303);
    QFont colour(QStringLiteral("Noto Color Emoji"));
    colour.setPixelSize(304);
    const QFont given[] = {aliased, monospace, bold, named, colour};
    for (const QFont &font : given) {
        SCOPED_TRACE(font.family().toStdString());
        const QFont shown = markdown::withColourEmoji(font);
        EXPECT_EQ(QFontInfo(shown).family(), QFontInfo(font).family()) << "the letters' font";
        EXPECT_EQ(markdown::withColourEmoji(shown), shown) << "once is enough";
        if (QFontInfo(font).family() == QStringLiteral("Noto Color Emoji")) continue;
        const QString letters = QStringLiteral("Words");
        EXPECT_EQ(runFamilies(letters, shown), runFamilies(letters, font));
        for (const QString &emoji : {family, QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F600"),
                                     QStringLiteral("\U0001F1EF\U0001F1F5"), tagFlag}) {
            SCOPED_TRACE(emoji.toStdString());
            EXPECT_EQ(runFamilies(emoji, shown), QStringList{QStringLiteral("Noto Color Emoji")});
            QTextLayout layout(emoji, shown);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            ASSERT_EQ(layout.glyphRuns().size(), 1);
            EXPECT_EQ(layout.glyphRuns().front().glyphIndexes().size(), 1) << "one glyph for the sequence";
        }
    }
}
