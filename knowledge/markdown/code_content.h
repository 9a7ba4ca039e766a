#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Kept in its own namespace: the OCR folder, which comes earlier in the
// build, still carries a small stand-in of the same name.
namespace tessaron::markdown::CodeContent {

// The supported language names, "text" first.
const QStringList &languages();
// The lower-cased first word of an info text through the alias table.
QString language(const QString &info);
// Always one of `languages()`.
QString detect(const QString &text);
bool isLikelyCode(const QString &text);
// A backtick fence longer than any run inside; the language is detected
// when none is given and falls back to "text".
QString fenced(const QString &text, const std::optional<QString> &language = std::nullopt);
// The text re-fenced with backticks when it is exactly one fenced block of
// a supported language.
std::optional<QString> safeStandaloneBlock(const QString &text);

} // namespace tessaron::markdown::CodeContent
