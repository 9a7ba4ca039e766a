#pragma once

// What the library asks of the AI area, in one place: the sensitive-content
// scan and keyword extraction of the AI text helpers, the provider settings,
// and the screenshot tag request.

#include "ai/ai_client.h"
#include "ai/ai_key_store.h"
#include "ai/prompt_helpers.h"
#include "ai/text_analysis.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron {

// Asks the provider for three to six tag keywords for a screenshot text, a
// cloud provider with its key from `keys`; blocking, polls `cancelled`.
// Throws the AI client's errors.
QStringList generateLibraryTags(AIKeyStore &keys, const QString &text, AIProviderKind provider,
                                const std::function<bool()> &cancelled = {});

} // namespace tessaron
