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

} // namespace tessaron::markdown
