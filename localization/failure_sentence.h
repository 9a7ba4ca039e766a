#pragma once

#include <QString>

#include <exception>

namespace tessaron {

class LocalizedText;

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
} // namespace L10n

} // namespace tessaron
