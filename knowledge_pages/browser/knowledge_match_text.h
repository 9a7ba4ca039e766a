#pragma once

// Marks, in a short text such as a title, every occurrence of the positive
// terms of a search query, folding case, diacritics and width the way the
// search index does, so what the index matched is what the user sees marked.

#include <QColor>
#include <QString>
#include <QVector>

#include <utility>

namespace tessaron {

namespace KnowledgeMatchText {
// Marked ranges (UTF-16 start, length) in term order, then text order per term;
// ranges of different terms may overlap.
QVector<std::pair<int, int>> ranges(const QString &text, const QString &query);
// The text as escaped rich text, marked ranges on `mark` at 0.16 opacity
// (overlapping or touching marks form one band).
QString html(const QString &text, const QString &query, const QColor &mark);
} // namespace KnowledgeMatchText

} // namespace tessaron
