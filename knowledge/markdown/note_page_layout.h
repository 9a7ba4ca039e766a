#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaron::NotePageLayout {

inline constexpr double readingWidth = 760;
inline constexpr double expandedWidth = 1600;
inline constexpr double proseWidth = 696;

// The rule of `needsWideTable` for notes exported as HTML, where each table
// is wrapped in ".note-table" with data-wide="true" when wide.
const QString &css();
// Five or more columns, or columns whose minimum widths add up to 40 em.
bool needsWideTable(const QList<QStringList> &rows);
// The expanded page when a table outside code fences needs it.
double readingWidthFor(const QString &markdown);

} // namespace tessaron::NotePageLayout

namespace tessaron::NoteHeadingPlan {

// A heading an AI plan puts before a top-level paragraph.
struct Heading {
    int beforeLine = 0; // 1-based
    QString title;
};

// Line numbers of top-level paragraphs after any front matter.
QList<int> eligibleLines(const QString &markdown);
// Inserts every heading of the plan (JSON, possibly fenced) or none:
// an unusable plan is NoteImportError::unreadable.
QString apply(const QString &plan, const QString &markdown);

} // namespace tessaron::NoteHeadingPlan
