#pragma once

#include <QString>

namespace tessaron {

// Markdown as the reading views show it: GitHub-flavoured Markdown (tables,
// strikethrough, task lists, autolinks) rendered to the HTML subset a Qt text
// document shows, by the same parser that reads notes everywhere else. Raw
// HTML is shown as the text it is written as, never passed on as markup;
// unsafe link targets are dropped. What Qt's rich
// text would lose is written in its own terms: struck text as <s>, tables
// with their rules and cell padding, code coloured by its language. Within
// the bounds of a reading view (markdown/reading_bounds.h): deeper nesting
// undone, long lists split, and past the element bound the sentence that
// the text is too large to show.
QString readingHtml(const QString &markdown);

// The style sheet every reading view sets on its document before the HTML:
// the colours of code and of table rules in the light or dark appearance.
QString readingStyleSheet(bool dark);

} // namespace tessaron
