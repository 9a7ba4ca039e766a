#pragma once

// The text side of AI translation: cutting a text into pieces a model
// translates one at a time, the request for one piece, and the reply turned
// back into plain text. No state, no AI call: callers send the requests.

#include "ai/translation_language.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QList>
#include <QString>

#include <utility>

namespace tessaron {

class TextTranslationError : public Error, public LocalizedError {
  public:
    enum Case { empty = 1, tooLong, invalidResult };
    explicit TextTranslationError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

namespace TextTranslation {

// Lengths count user-perceived characters.
inline constexpr qsizetype kInputLimit = 20'000;
inline constexpr qsizetype kChunkLimit = 2'800;
inline constexpr qsizetype kEarliestCut = 1'200;
inline constexpr qsizetype kReplyLimit = 60'000;

struct Chunk {
    QString text;
    QString separator; // the whitespace that followed the piece, appended after its translation
    bool operator==(const Chunk &) const = default;
};

// Throws TextTranslationError (empty, tooLong). Joining every text and its
// separator gives back the input exactly.
QList<Chunk> translationChunks(const QString &text);
// (system, user). Throws the JSON writer's error.
std::pair<QString, QString> translationPrompt(const QString &text, TranslationLanguage target);
// `source` is the text that was sent (empty when unknown), only inspected.
// Throws TextTranslationError::invalidResult.
QString parseTranslation(const QString &reply, const QString &source);

} // namespace TextTranslation

} // namespace tessaron
