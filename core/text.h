#pragma once

// Small text helpers every folder shares: line breaks and user-perceived
// characters.

#include <QChar>
#include <QString>
#include <QStringList>

#include <vector>

namespace tessaron::core {

// The line-break characters: LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
constexpr bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
constexpr bool isLineBreak(QChar c) {
    return isLineBreak(char32_t(c.unicode()));
}

// The user-perceived characters (extended grapheme clusters) of a text, and their number.
QStringList graphemes(const QString &text);
qsizetype graphemeCount(const QString &text);
// Where each user-perceived character starts, and the text's length last:
// character k is [b[k], b[k + 1]); {0} for an empty text.
std::vector<qsizetype> graphemeBoundaries(const QString &text);
// The first `count` user-perceived characters of a text, all of it when it
// has no more; `cut` tells whether any were left out.
QString leadingGraphemes(const QString &text, qsizetype count, bool *cut = nullptr);

} // namespace tessaron::core
