#pragma once

// Prompt pieces several AI features share: the answer-language policy, the
// screenshot tag request and its reply parsing, and the code-fence stripper.

#include "ai/ai_http.h"
#include "ai/ai_provider_kind.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

class AIKeyStore;

// Built once per process with the interface language of this launch.
const QString &answerLanguagePolicy();

// The system and user texts of the tag request.
QString screenshotTagSystemPrompt();
QString screenshotTagUserText(const QString &recognisedText);
// Asks the provider (the current one when absent), a cloud one with its key from `keys`; blocking.
QStringList screenshotTags(AIKeyStore &keys, const QString &recognisedText,
                           std::optional<AIProviderKind> provider = std::nullopt, const AICancelCheck &cancel = {});
QStringList parseScreenshotTags(const QString &reply);

QString stripCodeFence(const QString &text);

} // namespace tessaron
