#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace tessaron::markdown {

// Spaces and tabs: Unicode space separators and U+0009, never a line break.
inline bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
inline bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
QString trimmedBlanks(const QString &text);
QString trimmedLineBreaks(const QString &text);
// Splits at each line-break character separately (CR LF gives an empty line).
QStringList splitAtLineBreaks(const QString &text);

} // namespace tessaron::markdown

namespace tessaron::markdown {

// A fence's language: the lower-cased first word of its info text, mapped
// through the common aliases ("js" is "javascript", "sh" is "bash" ...).
QString codeLanguage(const QString &info);

} // namespace tessaron::markdown
