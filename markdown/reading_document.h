#pragma once

// Markdown read into a Qt text document for a reading view. Qt's Markdown
// reader changes the document one run at a time, and outside an edit block
// every change lays the whole paragraph out again: a paragraph of 10,000 code
// spans took seconds, the square of its runs. Read in one edit block, the
// document is laid out once, when it is shown.

#include <QTextDocument>

#include <functional>
#include <memory>

namespace tessaron::markdown {

// Replaces the document's content with `markdown`, bounded as
// readableMarkdown() bounds it, in one edit.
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

} // namespace tessaron::markdown
