#pragma once

// What a reading view is given of Markdown. A Qt text document lays out
// each element by walking the elements around it: nesting, the items of
// one list and the element count each cost the square of their size there,
// on the GUI thread (30,000 nested quotes take minutes). Every Markdown on
// its way to a Qt text document passes one of these first.

#include <QString>

struct cmark_node;

namespace tessaron::markdown {

// Quotes, lists, emphasis and links nested deeper than this are undone,
// their content kept in the element at this depth.
inline constexpr int maximumReadingNesting = 48;
// A longer list is shown as consecutive lists of this many items (each
// numbered on in the Markdown; Qt's text document counts each from 1).
inline constexpr int maximumListItems = 1'000;
// Elements (blocks and marked inline runs, not plain text or line breaks)
// a reading view shows at most.
inline constexpr qsizetype maximumReadingElements = 250'000;
// Marked inline runs (code spans, emphasis, links, images) one paragraph,
// heading or table cell shows at most: a text document lays a paragraph out
// in time that grows with the square of its runs. Past this the runs are
// plain text, their characters kept.
inline constexpr int maximumInlineRuns = 1'000;
// Cells of one table a reading view lays out at once: a longer table is
// shown as consecutive tables of at most this many cells (at least one row),
// each under its header again.
inline constexpr int maximumTableCells = 400;

// Bounds a document parsed by cmark-gfm in place; false when it has more
// elements than a reading view shows.
bool boundForReading(cmark_node *document);

// Markdown for Qt's own Markdown reader: the text itself while it keeps
// within the bounds; else the bounded document written anew as CommonMark;
// the note's "too large" sentence when it has more elements than a reading
// view shows.
QString readableMarkdown(const QString &markdown);

} // namespace tessaron::markdown
