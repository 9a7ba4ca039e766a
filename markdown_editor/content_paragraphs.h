#pragma once

// Pasted prose and whole drafts tidied into paragraphs.

#include <QString>

namespace tessaron {

namespace ContentParagraphs {
// Splits overlong prose lines into paragraphs at sentence ends; code,
// fenced blocks and lines with Markdown structure pass unchanged.
QString format(const QString &text);
} // namespace ContentParagraphs

} // namespace tessaron
