#pragma once

// What laying text out costs the GUI thread, and where a text is cut so
// that no piece of it costs more than a view can lay out in one go.
//
// Characters are no measure of it: shaping an emoji sequence (a flag, a skin
// tone, a family joined by zero-width joiners) costs a hundred times or more
// what a Latin letter costs, Chinese and Japanese about four times, and
// neither has spaces to cut at. Costs here are counted in Latin letters.

#include <QList>
#include <QString>
#include <QStringView>

class QTextDocument;

namespace tessaron::markdown {

// What a text is laid out as.
enum class CostedAs {
    // Its characters, as they are.
    text,
    // Inline Markdown a rich-text label shows: every mark (a code span's
    // backtick, a link's bracket, an emphasis star) starts or ends a run of
    // its own, which costs as much as a line of letters.
    markdownSource,
};

// The cost of one Latin letter is 1; see layout_cost.cpp for the others.
qint64 layoutCost(QStringView text, CostedAs costedAs = CostedAs::text);

// How a long text prefers to be cut, within the last half of each piece.
enum class CutPreference {
    // After a white space; else between two user-perceived characters.
    space,
    // After a sentence's end; else as `space` does.
    sentence,
};

// Where the pieces of `text` begin, after the first: every piece costs at
// most `budget`, and every cut falls between two user-perceived characters
// (extended grapheme clusters), never inside an emoji sequence, a letter and
// its marks or a surrogate pair. Only a single character costing more than
// the budget (a letter under thousands of marks) is cut between its code points.
QList<qsizetype> pieceCuts(QStringView text, qint64 budget, CutPreference preference = CutPreference::space,
                           CostedAs costedAs = CostedAs::text);

// The longest start of `text` of at most `characters` user-perceived
// characters that costs at most `budget`, in code units (the whole text when
// it fits; a cut as pieceCuts() makes it otherwise, so never inside a character).
qsizetype affordableLength(QStringView text, qsizetype characters, qint64 budget);

// Qt throws a block's shaped glyphs away after laying it out and after each
// paint, and shapes its text again for the next paint: for a colour emoji
// that means decoding its bitmap again for its advance, so a screen of emoji
// sequences cost 200-300 ms at every repaint (a caret blink, a scroll, a key
// in another line). After this call every block of `document` whose text is
// dear to shape keeps its glyphs, now and as blocks come and change; a
// repaint then costs what drawing costs. Its fonts also lay colour emoji out
// from advances measured once (keepEmojiAdvances()). Once per document, after its view
// has given it its layout (a document without one is given Qt's rich-text layout).
void keepShapedGlyphs(QTextDocument &document);
// Whether shaping `text` costs enough for its block to keep its glyphs: at
// least one code point in eight an emoji's or part of an emoji sequence
// (joiner, variation selector, keycap, tag), not letters of any script.
bool dearToShape(QStringView text);

} // namespace tessaron::markdown
