#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron {

// Case-, diacritic- and width-insensitive folded form used by every search
// comparison: full case folding, fullwidth and halfwidth forms to their plain
// forms, combining marks removed after canonical decomposition, recomposed.
QString foldForSearch(const QString &text);

// True when the folded form has one unit per unit of `text` at the same
// offsets (ASCII and CJK text), so a match in the folded form is a match at
// the same place in the original.
bool foldKeepsOffsets(const QString &text);

// Words of a text as the word break rules of ICU find them ("en_US_POSIX",
// dictionary segmentation for Chinese and Japanese); spaces and punctuation
// are not words.
QStringList wordsOf(const QString &text);
void forEachWord(const QString &text, const std::function<void(QStringView)> &word);

// General categories used by the search rules.
bool hasLetter(const QString &text);          // any letter or mark
bool onlyCombiningMarks(const QString &text); // every character a mark (M*)

} // namespace tessaron
