#pragma once

#include <QString>

namespace tessaron {

// Markdown as the reading views show it: GitHub-flavoured Markdown (tables,
// strikethrough, task lists, autolinks) rendered to the HTML subset a Qt text
// document shows, by the same parser that reads notes everywhere else. Raw
// HTML and unsafe link targets are dropped, never passed on.
QString readingHtml(const QString &markdown);

} // namespace tessaron
