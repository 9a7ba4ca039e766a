#include "markdown/layout_cost.h"

#include "markdown/emoji_advances.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace tessaron::markdown {

namespace {

// Measured with Qt's own layout and the Noto fonts, relative to a Latin
// letter: Chinese, kana, Arabic, Hebrew, Indic scripts and combining marks
// cost 2 to 3.5, a plain emoji less than 1; a sequence shaped from several
// emoji (a skin tone, a zero-width-joined family, a tag flag) 350 to 650 for
// the whole sequence, a regional indicator about 300 each.
constexpr qint64 otherCost = 4;
constexpr qint64 sequenceCost = 400;
constexpr qint64 tagSequenceCost = 600;
constexpr qint64 indicatorCost = 300;
constexpr qint64 markCost = 80;
// Room past a piece's end that the boundary finder sees: a boundary depends
// on the code point after it.
constexpr qsizetype lookahead = 8;

bool isModifier(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool isIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}

// Costs code points in order: a sequence is paid for once, at its first joiner, modifier or tag.
class Counter {
  public:
    explicit Counter(CostedAs costedAs = CostedAs::text) : marks_(costedAs == CostedAs::markdownSource) {}

    qint64 next(char32_t c) {
        qint64 cost = otherCost;
        if (c < 0x80) {
            cost = marks_ && isMark(c) ? markCost : 1;
            joined_ = false;
        } else if (isIndicator(c)) {
            cost = indicatorCost;
            joined_ = false;
        } else if (c == 0x200D || isModifier(c) || isTag(c)) {
            if (!joined_) cost = isTag(c) ? tagSequenceCost : sequenceCost;
            joined_ = true;
        } else if (!(c == 0xFE0E || c == 0xFE0F || previous_ == 0x200D)) {
            joined_ = false;
        }
        previous_ = c;
        return cost;
    }

  private:
    static bool isMark(char32_t c) {
        return c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '>' || c == '~';
    }

    bool marks_ = false;
    bool joined_ = false;
    char32_t previous_ = 0;
};

// The code point at `at` and its width in code units (a lone surrogate is one of its own).
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype at) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[at + 1]), 2};
    return {char32_t(c.unicode()), 1};
}

struct Reach {
    qsizetype end = 0;  // the furthest code-point boundary affordable from the start
    qsizetype half = 0; // the furthest at which at most half the budget is spent
};

Reach reach(QStringView text, qsizetype from, qint64 budget, CostedAs costedAs = CostedAs::text) {
    Counter counter(costedAs);
    qint64 spent = 0;
    Reach r{from, from};
    while (r.end < text.size()) {
        const auto [c, width] = codePointAt(text, r.end);
        const qint64 cost = counter.next(c);
        // At least one code point a piece, whatever it costs.
        if (spent + cost > budget && r.end > from) break;
        spent += cost;
        r.end += width;
        if (spent <= budget / 2) r.half = r.end;
    }
    return r;
}

// The boundaries between user-perceived characters in (from, end], ascending.
// `from` is one: the finder starts there, as it would at the text's start.
std::vector<qsizetype> boundaries(QStringView text, qsizetype from, qsizetype end) {
    std::vector<qsizetype> out;
    const qsizetype window = std::min(text.size(), end + lookahead) - from;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, window);
    for (qsizetype at = finder.toNextBoundary(); at != -1 && from + at <= end; at = finder.toNextBoundary())
        if (at > 0) out.push_back(from + at);
    return out;
}

bool endsSentence(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}
bool endsSentenceWithoutSpace(QChar c) {
    // The ideographic full stop and the full-width exclamation and question marks.
    return c == QChar(0x3002) || c == QChar(0xFF01) || c == QChar(0xFF1F);
}

qsizetype bestCut(QStringView text, qsizetype from, const Reach &r, CutPreference preference) {
    const std::vector<qsizetype> places = boundaries(text, from, r.end);
    // One character past the budget: cut between its code points.
    if (places.empty()) return r.end;
    if (preference == CutPreference::sentence)
        for (auto at = places.rbegin(); at != places.rend() && *at > r.half; ++at) {
            const QChar before = text[*at - 1];
            if (endsSentenceWithoutSpace(before)) return *at;
            if (before.isSpace() && *at - 2 >= from && endsSentence(text[*at - 2])) return *at;
        }
    for (auto at = places.rbegin(); at != places.rend() && *at > r.half; ++at)
        if (text[*at - 1].isSpace()) return *at;
    return places.back();
}

} // namespace

qint64 layoutCost(QStringView text, CostedAs costedAs) {
    Counter counter(costedAs);
    qint64 cost = 0;
    for (qsizetype at = 0; at < text.size();) {
        const auto [c, width] = codePointAt(text, at);
        cost += counter.next(c);
        at += width;
    }
    return cost;
}

QList<qsizetype> pieceCuts(QStringView text, qint64 budget, CutPreference preference, CostedAs costedAs) {
    QList<qsizetype> cuts;
    for (qsizetype from = 0; from < text.size();) {
        const Reach r = reach(text, from, budget, costedAs);
        if (r.end >= text.size()) break;
        from = bestCut(text, from, r, preference);
        cuts.append(from);
    }
    return cuts;
}

qsizetype affordableLength(QStringView text, qsizetype characters, qint64 budget) {
    if (characters <= 0 || text.isEmpty()) return 0;
    const Reach r = reach(text, 0, budget);
    const std::vector<qsizetype> places = boundaries(text, 0, r.end);
    if (qsizetype(places.size()) >= characters) return places[size_t(characters - 1)];
    if (r.end >= text.size()) return text.size();
    return places.empty() ? r.end : places.back();
}

bool dearToShape(QStringView text) {
    // Colour emoji and what joins, varies or tags them. A few among many
    // letters are shaped again cheaply enough; kept glyphs cost memory (some
    // 25 bytes a character), so only where they pay.
    const auto emoji = [](char32_t c) {
        return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x2600 && c <= 0x27BF) ||
               (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE0020 && c <= 0xE007F);
    };
    qsizetype points = 0, emojiPoints = 0;
    for (qsizetype at = 0; at < text.size();) {
        const auto [c, width] = codePointAt(text, at);
        ++points;
        emojiPoints += emoji(c);
        at += width;
    }
    return emojiPoints > 0 && emojiPoints * 8 >= points;
}

void keepShapedGlyphs(QTextDocument &document) {
    static const char *const kept = "tessaron-keeps-shaped-glyphs";
    if (document.property(kept).toBool()) return;
    document.setProperty(kept, true);
    // Changes are told of only to a document with a layout.
    (void)document.documentLayout();
    const auto keep = [](const QTextBlock &from, const QTextBlock &to) {
        for (QTextBlock block = from; block.isValid(); block = block.next()) {
            if (QTextLayout *layout = block.layout(); layout && !layout->cacheEnabled() && dearToShape(block.text()))
                layout->setCacheEnabled(true);
            if (block == to) break;
        }
    };
    // A block's text is gathered from its pieces (a code span, a link, each
    // a piece of its own): a long text is read once first, and only one that
    // may hold an emoji is read again block by block.
    const auto mayHoldEmoji = [](const QTextDocument &doc, int from, int to) {
        const QString raw = doc.toRawText();
        const QStringView text =
            QStringView(raw).mid(std::clamp<qsizetype>(from, 0, raw.size()), std::max(0, to - from));
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
            const char16_t u = c.unicode();
            return QChar::isHighSurrogate(u) || u == 0x200D || u == 0xFE0F || u == 0x20E3 ||
                   (u >= 0x2600 && u <= 0x27BF);
        });
    };
    constexpr int readFirst = 4'096;
    if (document.characterCount() < readFirst || mayHoldEmoji(document, 0, document.characterCount())) {
        keep(document.begin(), document.lastBlock());
        keepEmojiAdvances(document);
    }
    QObject::connect(&document, &QTextDocument::contentsChange, &document,
                     [doc = &document, keep, mayHoldEmoji](int position, int, int added) {
                         if (added >= readFirst && !mayHoldEmoji(*doc, position, position + added)) return;
                         keepEmojiAdvances(*doc, position, position + added);
                         keep(doc->findBlock(position), doc->findBlock(position + added));
                     });
}

} // namespace tessaron::markdown
