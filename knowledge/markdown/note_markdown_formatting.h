#pragma once

#include <QString>

namespace tessaron {

// Deterministic clean-ups of note Markdown; front matter, fenced code,
// display math and raw HTML stay untouched.
namespace NoteMarkdownFormatting {

// LF line ends and a blank line around every top-level ATX heading.
QString format(const QString &text);
// Exactly one blank line between consecutive top-level blocks, keeping the
// text's own line ends.
QString beautify(const QString &text);

} // namespace NoteMarkdownFormatting

} // namespace tessaron
