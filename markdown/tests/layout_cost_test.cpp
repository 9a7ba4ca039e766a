#include "markdown/layout_cost.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

using namespace tessaron;
using markdown::CutPreference;

namespace {

QString repeated(const QString &unit, qsizetype units) {
    QString text;
    text.reserve(unit.size() * units);
    for (qsizetype i = 0; i < units; ++i) text += unit;
    return text;
}

// `unit` repeated to at least `size` code units.
QString filled(const QString &unit, qsizetype size) {
    return repeated(unit, (size + unit.size() - 1) / unit.size());
}

const QString latinProse = QStringLiteral("The quick brown fox jumps over the lazy dog. ");
const QString oneWord = QStringLiteral("Donaudampfschifffahrtsgesellschaft");
const QString chinese = QStringLiteral("汉字书写的文本没有空格也能读懂");
const QString chineseSentences = QStringLiteral("今天天气很好我们去公园散步。");
const QString japanese = QStringLiteral("ひらがなとカタカナと漢字の文章です");
const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString skinTones =
    QStringLiteral("\U0001F44D\U0001F3FD\U0001F44B\U0001F3FF\U0001F9D1\U0001F3FB\u200D\U0001F4BB");
const QString flags = QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5\U0001F1E8\U0001F1F3");
const QString tagFlag = QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
const QString keycaps = QStringLiteral("1\uFE0F\u20E3#\uFE0F\u20E3\u2764\uFE0F");
const QString arabicLatin = QStringLiteral("مرحبا بالعالم code 42 السلام عليكم ");
const QString hebrewLatin = QStringLiteral("שלום עולם (version 3.1) ספר ");
const QString combining = QStringLiteral("a\u0301\u0323e\u0300\u0316o\u0308\u0304");
const QString devanagari = QStringLiteral("क्\u200Dष नमस्ते दुनिया ");
const QString lineEnds = QStringLiteral("ab\r\n");

struct Case {
    const char *name;
    QString text;
    // Every piece that is not the last ends after a space, after a sentence's end.
    bool cutsAfterSpaces = false;
    bool cutsAfterSentences = false;
    // One user-perceived character costs more than a piece: cut between its code points.
    bool oversizedCharacter = false;
};

// Scripts and the sequences that make shaping dear, each long enough for
// many pieces, at a small budget and at the readers' own.
std::vector<Case> cases(qsizetype size) {
    QString mixed;
    for (const QString &part : {latinProse, chinese, family, arabicLatin, skinTones, hebrewLatin, flags, combining,
                                japanese, tagFlag, devanagari, keycaps, lineEnds})
        mixed += part;
    return {
        {"Latin prose", filled(latinProse, size), true},
        {"one long Latin word", filled(oneWord, size)},
        {"Chinese without spaces", filled(chinese, size)},
        {"Chinese sentences", filled(chineseSentences, size)},
        {"Japanese", filled(japanese, size)},
        {"emoji joined into families", filled(family, size)},
        {"emoji with skin tones", filled(skinTones, size)},
        {"flags", filled(flags, size)},
        {"flags after a lone indicator", QStringLiteral("\U0001F1FA") + filled(flags, size)},
        {"tag flags", filled(tagFlag, size)},
        {"keycaps and selectors", filled(keycaps, size)},
        {"Arabic with Latin", filled(arabicLatin, size)},
        {"Hebrew with Latin", filled(hebrewLatin, size)},
        {"combining marks", filled(combining, size)},
        {"Devanagari with joiners", filled(devanagari, size)},
        {"carriage returns before line feeds", filled(lineEnds, size)},
        {"every script at once", filled(mixed, size)},
        {"one letter under a mountain of marks",
         QStringLiteral("x") + repeated(QStringLiteral("\u0301"), size) + QStringLiteral(" y"), false, false, true},
    };
}

std::vector<bool> boundaryFlags(const QString &text) {
    std::vector<bool> flags(size_t(text.size()) + 1, false);
    for (const qsizetype at : core::graphemeBoundaries(text)) flags[size_t(at)] = true;
    return flags;
}

void checkPieces(const Case &c, qint64 budget, CutPreference preference) {
    SCOPED_TRACE(testing::Message() << c.name << ", budget " << budget);
    const QList<qsizetype> cuts = markdown::pieceCuts(c.text, budget, preference);
    const std::vector<bool> boundary = boundaryFlags(c.text);
    qsizetype from = 0;
    int faults = 0;
    for (qsizetype i = 0; i <= cuts.size() && faults < 5; ++i) {
        const qsizetype to = i < cuts.size() ? cuts[i] : c.text.size();
        const QStringView piece = QStringView(c.text).mid(from, to - from);
        const qint64 cost = markdown::layoutCost(piece);
        const bool last = i == cuts.size();
        ASSERT_GT(to, from) << "every piece holds something";
        if (cost > budget) ++faults, ADD_FAILURE() << "piece " << i << " costs " << cost;
        if (!last) {
            if (c.oversizedCharacter) {
                if (c.text[to - 1].isHighSurrogate()) ++faults, ADD_FAILURE() << "cut " << i << " halves a pair";
            } else if (!boundary[size_t(to)]) {
                ++faults, ADD_FAILURE() << "cut " << i << " at " << to << " falls inside a character";
            }
            // No piece is cut shorter than it needs to be.
            if (cost <= budget / 2 - 600) ++faults, ADD_FAILURE() << "piece " << i << " costs only " << cost;
            if (c.cutsAfterSpaces && !c.text[to - 1].isSpace())
                ++faults, ADD_FAILURE() << "cut " << i << " does not follow a space";
            if (c.cutsAfterSentences && preference == CutPreference::sentence && c.text[to - 1] != QChar(0x3002))
                ++faults, ADD_FAILURE() << "cut " << i << " does not follow a sentence";
        }
        from = to;
    }
}

} // namespace

// Every text in every script is cut into pieces that each cost at most the
// budget, between two user-perceived characters, after a space or a
// sentence's end where the text has them, and no piece is needlessly small.
TEST(LayoutCost, PiecesAreBoundedByCostAndCutBetweenCharacters) {
    for (const qint64 budget : {qint64(1'000), qint64(16'000)})
        for (const Case &c : cases(budget * 6))
            for (const CutPreference preference : {CutPreference::space, CutPreference::sentence}) {
                Case sentences = c;
                if (c.text.startsWith(chineseSentences)) sentences.cutsAfterSentences = true;
                checkPieces(sentences, budget, preference);
            }
}

// One paragraph of two megabytes of every script, cut for a reader.
TEST(LayoutCost, ATwoMegabyteParagraphIsCutEverywhereAlike) {
    for (const Case &c : cases(1'000'000)) {
        if (QByteArray(c.name) != "every script at once" && QByteArray(c.name) != "Latin prose") continue;
        checkPieces(c, 16'000, CutPreference::space);
    }
}

// A text within the budget is one piece; one unit over it is two.
TEST(LayoutCost, ATextWithinTheBudgetStaysWhole) {
    const QString text = filled(latinProse, 5'000).left(5'000);
    ASSERT_EQ(markdown::layoutCost(text), 5'000);
    EXPECT_TRUE(markdown::pieceCuts(text, 5'000).isEmpty());
    EXPECT_EQ(markdown::pieceCuts(text, 4'999).size(), 1);
    EXPECT_TRUE(markdown::pieceCuts(QString(), 10).isEmpty());
    // Sequences cost what their shaping costs, not what their length says.
    EXPECT_GT(markdown::layoutCost(filled(flags, 1'000)), 50 * markdown::layoutCost(filled(latinProse, 1'000)));
    EXPECT_GT(markdown::layoutCost(filled(family, 1'000)), 10 * markdown::layoutCost(filled(latinProse, 1'000)));
}

// The start of a text a view shows: at most so many user-perceived
// characters and at most the budget, never ending inside a character (a flag
// is never halved into a lone indicator).
TEST(LayoutCost, AnAffordableStartEndsBetweenCharacters) {
    for (const Case &c : cases(20'000)) {
        if (c.oversizedCharacter) continue;
        for (const qsizetype characters : {qsizetype(1), qsizetype(7), qsizetype(1'600), qsizetype(100'000)})
            for (const qint64 budget : {qint64(700), qint64(16'000), qint64(1'000'000)}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << characters << " characters, budget " << budget);
                const qsizetype length = markdown::affordableLength(c.text, characters, budget);
                const QString start = c.text.left(length);
                const std::vector<bool> boundary = boundaryFlags(c.text);
                EXPECT_TRUE(boundary[size_t(length)]);
                const qsizetype shown = core::graphemeCount(start);
                EXPECT_LE(shown, characters);
                EXPECT_LE(markdown::layoutCost(start), std::max<qint64>(budget, 600));
                // Short only when the next character would pass the budget.
                if (length < c.text.size() && shown < characters) {
                    const qsizetype next = core::graphemeBoundaries(c.text.left(length + 64))[size_t(shown) + 1];
                    EXPECT_GT(markdown::layoutCost(QStringView(c.text).left(next)), budget);
                }
            }
    }
    EXPECT_EQ(markdown::affordableLength(QString(), 10, 10), 0);
    EXPECT_EQ(markdown::affordableLength(flags, 1, 1'000), 4);
    EXPECT_EQ(markdown::affordableLength(flags, 2, 1'199), 4);
    EXPECT_EQ(markdown::affordableLength(flags, 2, 1'200), 8);
    EXPECT_EQ(markdown::affordableLength(QStringLiteral("short"), 1'600, 16'000), 5);
}
