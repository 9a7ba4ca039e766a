#include "markdown_editor/studio_markdown.h"

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tessaron;
using StudioText::Segment;

namespace {

QByteArray png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

StudioText::Pictures pictures() {
    StudioText::Pictures p;
    p.images.insert(QStringLiteral("known.png"), png());
    return p;
}

} // namespace

// What the text view shows must give back the very Markdown it was given:
// characters a text block cannot hold and pictures come back where they were.
TEST(StudioText, TheDocumentGivesBackTheExactMarkdown) {
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"plain", QStringLiteral("# Title\n\nSome *text*.\n")},
        {"empty", QString()},
        {"carriage returns", QStringLiteral("one\r\ntwo\rthree")},
        {"paragraph separator", QStringLiteral("a") + QChar::ParagraphSeparator + QStringLiteral("b")},
        {"object replacement", QStringLiteral("x") + QChar::ObjectReplacementCharacter + QStringLiteral("y")},
        {"non-characters", QStringLiteral("p") + QChar(0xFDD0) + QChar(0xFDD1) + QStringLiteral("q")},
        {"null", QStringLiteral("before") + QChar::Null + QStringLiteral("after")},
        {"known picture", QStringLiteral("see ![a](known.png) here\n")},
        {"picture at the ends", QStringLiteral("![a](known.png)\n![b](known.png)")},
        {"unknown picture stays text", QStringLiteral("![gone](missing.png)")},
        {"wide text", QStringLiteral("中文段落，含有标点。\n\n😀 emoji")},
    };
    const StudioText::Pictures known = pictures();
    for (const auto &c : cases) {
        QTextDocument document;
        QTextCursor cursor(&document);
        StudioText::insert(cursor, c.markdown, known, QTextCharFormat());
        EXPECT_EQ(StudioText::markdown(document), c.markdown) << c.name;
        EXPECT_EQ(StudioText::segments(document), StudioText::segments(c.markdown, known)) << c.name;
    }
}

TEST(StudioText, PicturesAndKeptCharactersAreSegmentsOfTheirOwn) {
    const QString markdown = QStringLiteral("a\rb ![x](known.png) ![y](missing.png)");
    const QList<Segment> expected = {
        {Segment::Kind::text, QStringLiteral("a")},
        {Segment::Kind::kept, QStringLiteral("\r")},
        {Segment::Kind::text, QStringLiteral("b ")},
        {Segment::Kind::picture, QStringLiteral("![x](known.png)")},
        {Segment::Kind::text, QStringLiteral(" ![y](missing.png)")},
    };
    EXPECT_EQ(StudioText::segments(markdown, pictures()), expected);
    EXPECT_FALSE(StudioText::pictureData(QStringLiteral("![x](known.png)"), pictures()).isEmpty());
    EXPECT_TRUE(StudioText::pictureData(QStringLiteral("![y](missing.png)"), pictures()).isEmpty());
    EXPECT_TRUE(StudioText::pictureData(QStringLiteral("no reference"), pictures()).isEmpty());
}

// A part of the document gives the Markdown of that part, a picture whole.
TEST(StudioText, APartOfTheDocumentGivesItsOwnMarkdown) {
    const QString markdown = QStringLiteral("ab![x](known.png)cd");
    QTextDocument document;
    QTextCursor cursor(&document);
    StudioText::insert(cursor, markdown, pictures(), QTextCharFormat());
    // "ab", the picture as one character, "cd".
    EXPECT_EQ(StudioText::markdown(document, 1, 4), QStringLiteral("b![x](known.png)c"));
    EXPECT_EQ(StudioText::markdown(document, 0, 2), QStringLiteral("ab"));
    QList<std::pair<int, qsizetype>> objects;
    EXPECT_EQ(StudioText::markdown(document, 0, -1, &objects), markdown);
    EXPECT_EQ(objects.size(), 1);
}

namespace {

// Long lines of each kind of script a note or a draft may hold, without spaces
// where the script has none.
struct ScriptCase {
    const char *name;
    QString unit; // repeated up to the length
    bool spaces;  // whether the parts should end after a space
};

const QList<ScriptCase> &scriptCases() {
    static const QList<ScriptCase> cases = {
        {"Latin with spaces", QStringLiteral("lorem ipsum dolor sit amet "), true},
        {"Chinese without spaces", QStringLiteral("我们今天在北京讨论了经济发展和社会进步。"), false},
        {"Japanese without spaces", QStringLiteral("吾輩は猫である。名前はまだ無い。"), false},
        {"emoji with joiners and skin tones",
         QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F3F3\uFE0F"
                        "\u200D\U0001F308\U0001F1EF\U0001F1F5\U0001F44D\U0001F3FF"),
         false},
        {"Arabic and Hebrew beside Latin", QStringLiteral("مرحبا بالعالم code שלום עולם "), true},
        {"combining marks", QStringLiteral("a\u0301\u0302\u0303o\u0308\u0323"), false},
        {"full-width punctuation", QStringLiteral("（注意）「引用」！？、。ＡＢＣ１２３"), false},
    };
    return cases;
}

QString repeated(const QString &unit, qsizetype length) {
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;
    return text;
}

// Whether `offset` of `text` lies between two graphemes.
bool atGraphemeBoundary(const QString &text, qsizetype offset) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(offset);
    return finder.isAtBoundary();
}

qint64 cost(const QString &text) {
    qint64 total = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0, next = finder.toNextBoundary(); next > 0; at = next, next = finder.toNextBoundary())
        total += StudioText::graphemeCost(QStringView(text).mid(at, next - at));
    return total;
}

} // namespace

// A long line of any script is held as parts of bounded layout cost, cut
// between graphemes (after a space where the script has spaces), and the
// Markdown comes back exactly, line feeds and all.
TEST(StudioText, LongLinesOfEveryScriptArePartsOfBoundedCost) {
    for (const ScriptCase &c : scriptCases()) {
        const QString line = repeated(c.unit, 300'000);
        const QString markdown = QStringLiteral("# Title\n\n") + line + QStringLiteral("\n\nlast line\n");
        QTextDocument document;
        QTextCursor cursor(&document);
        StudioText::insert(cursor, markdown, {}, QTextCharFormat());
        EXPECT_EQ(StudioText::markdown(document), markdown) << c.name;
        EXPECT_EQ(StudioText::segments(document), StudioText::segments(markdown, {})) << c.name;
        int parts = 0;
        qsizetype offset = 0; // where the block starts in the long line
        for (QTextBlock block = document.findBlock(QStringLiteral("# Title\n\n").size()); block.isValid();
             block = block.next()) {
            const bool part = StudioText::continuesLine(block);
            if (block.blockNumber() > 2 && !part) break;
            const QString text = block.text();
            EXPECT_LE(cost(text), StudioText::lineBudget) << c.name << " block " << block.blockNumber();
            if (part) {
                ++parts;
                EXPECT_TRUE(atGraphemeBoundary(line, offset)) << c.name << " at " << offset;
                if (c.spaces) {
                    EXPECT_TRUE(line.at(offset - 1).isSpace()) << c.name << " at " << offset;
                }
            }
            offset += text.size();
        }
        EXPECT_EQ(offset, line.size()) << c.name;
        EXPECT_GT(parts, 0) << c.name;
    }
}

// What a text put in shows first is cheap to lay out: its first part costs a
// fraction of a part, the next ones double up to the budget and never pass
// it, wherever the long line starts, and the Markdown comes back exactly.
TEST(StudioText, TheFirstPartsOfATextPutInGrowFromASmallOne) {
    const struct {
        const char *name;
        QString before, after;
        int start; // the document position where the long line starts
    } placements[] = {
        {"the note's only line", QString(), QString(), 0},
        {"after a heading", QStringLiteral("# Title\n\n"), QStringLiteral("\n\nlast line\n"), 9},
        {"after a picture", QStringLiteral("![a](known.png)"), QStringLiteral("\n"), 1},
        {"after many short lines", QStringLiteral("line\n").repeated(400), QString(), 2000},
    };
    const StudioText::Pictures known = pictures();
    for (const ScriptCase &c : scriptCases()) {
        const QString line = repeated(c.unit, 300'000);
        for (const auto &p : placements) {
            const QString markdown = p.before + line + p.after;
            QTextDocument document;
            QTextCursor cursor(&document);
            StudioText::insert(cursor, markdown, known, QTextCharFormat());
            EXPECT_EQ(StudioText::markdown(document), markdown) << c.name << ", " << p.name;
            qint64 limit = StudioText::openingBudget;
            qint64 dearest = 0;
            qsizetype offset = 0; // where the block starts in the long line
            const int start = p.start;
            for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next()) {
                const bool part = StudioText::continuesLine(block);
                if (offset > 0 && !part) break;
                if (part) limit = std::min(StudioText::lineBudget, limit * 2);
                // What came before the line on its first block only adds to the part's cost.
                const QString own = block.text().mid(offset == 0 ? start - block.position() : 0);
                EXPECT_LE(cost(own), limit) << c.name << ", " << p.name << ", block " << block.blockNumber();
                dearest = std::max(dearest, cost(own));
                offset += own.size();
            }
            EXPECT_EQ(offset, line.size()) << c.name << ", " << p.name;
            EXPECT_GT(dearest, StudioText::lineBudget / 2) << c.name << ", " << p.name << ": parts grow to the budget";
        }
    }
}

// Parts of the same cost hold about as many graphemes whatever the script:
// the dearest scripts get the shortest parts.
TEST(StudioText, PartsAreMeasuredByCostNotCharacters) {
    qsizetype latin = 0, emoji = 0;
    for (const ScriptCase &c : scriptCases()) {
        qint64 spent = 0;
        const QString line = repeated(c.unit, 200'000);
        const QList<qsizetype> cuts = StudioText::lineCuts(line, spent);
        ASSERT_FALSE(cuts.isEmpty()) << c.name;
        if (QByteArray(c.name).startsWith("Latin")) latin = cuts.first();
        if (QByteArray(c.name).startsWith("emoji")) emoji = cuts.first();
    }
    EXPECT_GT(latin, 20 * emoji);
    // A short line is left whole, and so is an empty one.
    for (const QString &shortLine : {QString(), QStringLiteral("short"), repeated(QStringLiteral("\U0001F44D"), 100)}) {
        qint64 spent = 0;
        EXPECT_TRUE(StudioText::lineCuts(shortLine, spent).isEmpty());
    }
}

// A part of a document copied out, with the break between two parts of a
// line inside it, is the Markdown of that range: no line feed of its own.
TEST(StudioText, ARangeAcrossPartsHasNoBreakOfItsOwn) {
    const QString line = repeated(QStringLiteral("中文没有空格"), 100'000);
    QTextDocument document;
    QTextCursor cursor(&document);
    StudioText::insert(cursor, line, {}, QTextCharFormat());
    ASSERT_GT(document.blockCount(), 1);
    const QTextBlock second = document.firstBlock().next();
    ASSERT_TRUE(StudioText::continuesLine(second));
    const int from = second.position() - 5, to = second.position() + 5;
    QList<std::pair<int, qsizetype>> marks;
    const QString part = StudioText::markdown(document, from, to, &marks);
    // Five characters before the break and four after it: the break is a position but no character.
    EXPECT_EQ(part, line.mid(from, 9));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.front(), std::make_pair(second.position() - 1, qsizetype(0)));
}

// Parts are cut only where Qt's grapheme finder over the whole line finds a
// boundary, and at every one when each grapheme overruns the budget: runs of
// letters of every length in every alphabet whose characters stand alone,
// beside every kind of cluster (a mark, a keycap or a variation selector on
// the last letter of a run, joined families, flags split by letters, skin
// tones, prepended signs, voiced-sound marks, Hangul jamo before and after
// syllables, controls, tabs, separators).
TEST(StudioText, PartsAreCutOnlyAtTheGraphemeBoundariesOfTheWholeLine) {
    const QString clusters[] = {
        QStringLiteral("\u0301"),                                     // a mark on the letter before
        QStringLiteral("e\u0301\u0323"),                              // a letter with two marks
        QStringLiteral("\uFE0F\u20E3"),                               // a keycap on the digit before
        QStringLiteral("\u200D"),                                     // a joiner after a letter
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), // a family
        QStringLiteral("\U0001F44D\U0001F3FD"),                       // a skin tone
        QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1EF"),             // a flag and a lone indicator
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"), // a tag flag
        QStringLiteral("\u0600"),                   // a prepended sign, joining what follows
        QStringLiteral("\u064E\u0651"),             // Arabic vowel marks
        QStringLiteral("\u05B8\u05BC"),             // Hebrew points
        QStringLiteral("\u3099"),                   // a combining voiced-sound mark after kana
        QStringLiteral("\uFF9E"),                   // a half-width voiced-sound mark
        QStringLiteral("\u11A8"),                   // a final jamo after a syllable
        QStringLiteral("\u1100\u1161"),             // leading and vowel jamo before a syllable
        QStringLiteral("\u0915\u094D\u0937\u093F"), // a Devanagari conjunct with a vowel sign
        QStringLiteral("\t\u00AD\u2028"),           // a tab, a soft hyphen, a line separator
        QStringLiteral("\u200B\u00A0\u200E"),       // zero-width space, no-break space, a direction mark
        QStringLiteral("\u302A"),                   // an ideographic tone mark
        QStringLiteral("\U00020000"),               // a CJK ideograph beyond the first plane
    };
    const QString alphabets[] = {
        QStringLiteral("The quick brown fox, 1 2 3; jumps #*over* the lazy dog! "),
        QStringLiteral("我们今天在北京的会议上讨论了很多问题，包括经济发展。「」"),
        QStringLiteral("ひらがなカタカナー・ｶﾀｶﾅ"),
        QStringLiteral("مرحبا بالعالم ١٢٣ שלום עולם "),
        QStringLiteral("한국어 문장입니다 café – “ok” …"),
    };
    const qsizetype runs[] = {0, 1, 2, 31, 32, 33, 100};
    int cases = 0;
    for (const QString &alphabet : alphabets)
        for (const QString &a : clusters)
            for (const QString &b : clusters)
                for (const qsizetype run : runs) {
                    // Letters, a cluster, letters, the other cluster, letters, in every order.
                    const QString plain = alphabet.repeated(4).left(run);
                    const QString lines[] = {plain + a + plain + b + plain, a + plain + b, a + b + plain + a,
                                             plain + a + b + plain, a + plain.left(run / 2) + a + plain + b};
                    for (const QString &line : lines) {
                        QList<qsizetype> expected;
                        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
                        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < line.size();
                             at = finder.toNextBoundary())
                            expected.append(at);
                        qint64 spent = 0;
                        const QList<qsizetype> cuts = StudioText::lineCuts(line, spent, 1);
                        const auto differ = std::mismatch(cuts.begin(), cuts.end(), expected.begin(), expected.end());
                        const qsizetype at = differ.first != cuts.end()        ? *differ.first
                                             : differ.second != expected.end() ? *differ.second
                                                                               : -1;
                        ASSERT_EQ(cuts, expected)
                            << "run " << run << ", cut " << at << " where Qt's finder has "
                            << (differ.second != expected.end() ? *differ.second : -1) << " ("
                            << line.mid(std::max<qsizetype>(0, at - 3), 6).toStdString() << "): " << line.toStdString();
                        ++cases;
                    }
                }
    EXPECT_GT(cases, 0);
}
