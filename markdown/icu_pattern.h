#pragma once

#include <QList>
#include <QString>

namespace tessaron::markdown {

// One match of an ICU regular expression: UTF-16 offsets into the searched
// text, and each group's offsets (-1 when the group did not take part).
struct PatternMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    QList<std::pair<qsizetype, qsizetype>> groups; // index 0 is group 1

    bool took(int group) const { return group >= 1 && group <= groups.size() && groups[group - 1].first >= 0; }
    QString group(const QString &text, int group) const {
        if (!took(group)) return {};
        return text.mid(groups[group - 1].first, groups[group - 1].second - groups[group - 1].first);
    }
};

// Every non-overlapping match, left to right; a pattern that does not
// compile finds nothing. Compiled patterns are cached per thread.
QList<PatternMatch> allMatches(const char16_t *pattern, const QString &text, int flags = 0);
// The same for a pattern built at run time (the last few compiled are kept per thread).
QList<PatternMatch> allMatches(const QString &pattern, const QString &text, int flags = 0);
// The first match, or one with start -1.
PatternMatch firstMatch(const char16_t *pattern, const QString &text, int flags = 0);

} // namespace tessaron::markdown
