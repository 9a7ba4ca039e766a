#pragma once

#include <QString>

namespace tessaron {

// The result of merging two versions of a text that both started from one
// base: the merged text and how many places both changed differently.
struct TextMerge {
    QString text;
    int conflicts = 0;
};

// Line-based three-way merge. A change made on one side only is taken; where
// both sides changed the same lines differently, both versions are kept
// between marker lines naming each side, so nothing is lost.
TextMerge mergeTexts(const QString &base, const QString &ours, const QString &theirs, const QString &oursLabel,
                     const QString &theirsLabel);

} // namespace tessaron
