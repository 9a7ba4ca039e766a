#pragma once

#include <QString>

namespace tessaron::markdown {

// Chinese and Japanese are written without spaces between words: a line
// wrapped by hand between two of their characters is no space to their
// readers. True for the wide characters of those scripts and their
// punctuation; Hangul is left out, as Korean spaces its words.
bool isEastAsianWide(char32_t c);

// `markdown` without the soft line breaks (and the blanks around them) that
// stand between two East Asian wide characters inside a paragraph. Hard
// breaks, headings, table rows, code and every other block keep their lines.
// Returns `markdown` itself when there is nothing to join.
QString withEastAsianSoftBreaksJoined(const QString &markdown);

} // namespace tessaron::markdown
