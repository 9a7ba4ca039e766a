#pragma once

#include "core/text.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace tessaron::markdown {

// Spaces and tabs: Unicode space separators and U+0009, never a line break.
inline bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
using core::isLineBreak;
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
