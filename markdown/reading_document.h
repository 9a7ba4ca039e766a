#pragma once

// Markdown read into a Qt text document for a reading view. Qt's Markdown
// reader changes the document one run at a time, and outside an edit block
// every change lays the whole paragraph out again: a paragraph of 10,000 code
// spans took seconds, the square of its runs. Read in one edit block, the
// document is laid out once, when it is shown.

#include <QTextDocument>

#include <functional>
#include <optional>
#include <memory>

namespace tessaron::markdown {

// Replaces the document's content with `markdown`, bounded as
// readableMarkdown() bounds it, its long paragraphs cut as
// splitLongBlocks() cuts them, in one edit.
void setReadingMarkdown(QTextDocument &document, const QString &markdown,
                        QTextDocument::MarkdownFeatures features = QTextDocument::MarkdownDialectGitHub);

// Markdown longer than this holds the GUI thread too long while it is read:
// views read it with readReadingMarkdownAway().
inline constexpr qsizetype readingAwayLimit = 32'000;

// Reads `markdown` as setReadingMarkdown() does into a document of its own
// on a worker; `done` gets the document on `context`'s thread, unless
// `context` went away first.
void readReadingMarkdownAway(QObject *context, const QString &markdown, QTextDocument::MarkdownFeatures features,
                             std::function<void(std::unique_ptr<QTextDocument>)> done);

// A text document lays a paragraph out whole, at once: one of 800,000
// Latin letters held the GUI thread for a quarter of a second, one of 16,000
// characters of flags and skin-toned emoji for over a second; a piece of
// this cost takes a few milliseconds. A block that
// costs more than this to lay out (layout_cost.h) is cut into consecutive
// blocks that cost at most this, after a white space where there is one,
// else between two user-perceived characters.
inline constexpr qint64 maximumBlockCost = 24'000;
// Runs (pieces of one format: a code span, a link, the text between) of
// one block laid out at once; a block of more is cut as a costly one is.
inline constexpr int maximumBlockRuns = 200;

// Cuts every block that costs more than maximumBlockCost. The pieces keep the
// block's formats and stand without a gap, read as the one paragraph; only
// the first keeps a list item's bullet or a task's box.
void splitLongBlocks(QTextDocument &document);

// A new document's size is unbounded, not none: the layout its view makes
// for it lays the text out on unwrapped lines first, before the view gives
// it a width (400 paragraphs of code spans took a fifth of a second). A
// document read for a view that is not there yet is left without a size.
void unsized(QTextDocument &document);

// Qt lays a shown document out lazily, in steps that double up to 200,000
// characters: one step of a long table or of densely marked text took a
// quarter of a second. After this call `document` is laid out on its
// thread a bounded piece per turn of the event loop instead (again after
// every change that lays it out anew), its size reported as the pieces come.
// Once per document; kept by its layout.
void layOutInSteps(QTextDocument &document);
// How far down a document laid out in steps is laid out so far, in its own
// coordinates; none once it is laid out to its end, or when it is not laid
// out in steps. (A view that draws below it makes Qt lay out at once all the
// text above what it draws.)
std::optional<qreal> laidOutBottom(const QTextDocument &document);

} // namespace tessaron::markdown
