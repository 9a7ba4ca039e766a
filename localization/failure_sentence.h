#pragma once

#include <QString>

#include <exception>

namespace tessaron {

class LocalizedText;
struct LibraryLoadFailure;

namespace LocalizedFailure {
// "domain: code" of a component or system error, for the support report; the
// user never reads it. Empty for any other failure.
QString technicalDetail(const std::exception &error);
// A lead ("The note couldn't be restored.", "无法保存对话：") followed by the
// sentence of a failure, with the separator each language's punctuation asks.
QString joined(const QString &lead, const QString &sentence);
} // namespace LocalizedFailure

namespace L10n {
// A lead sentence or title of the catalogue followed by the failure's sentence.
QString describe(const QString &lead, const std::exception &error);
// Which library of those loaded on first use could not be loaded, and why,
// in the launch language: the second half of a feature's sentence.
QString libraryFailure(const LibraryLoadFailure &failure);
} // namespace L10n

} // namespace tessaron
