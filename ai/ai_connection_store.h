#pragma once

// The saved AI connection: one save writes the provider's endpoint and model
// and remembers, per endpoint, region and local agent, what was used there.

#include "ai/ai_provider_kind.h"
#include "ai/local_cli_configuration.h"

#include <QString>

#include <optional>

namespace tessaron {

namespace AIConnectionStore {

void saveConnection(AIProviderKind provider, const QString &baseURL, const QString &model,
                    platform::UserDefaults &defaults);
std::optional<QString> endpointModel(AIProviderKind provider, const QString &base,
                                     const platform::UserDefaults &defaults);
std::optional<QString> regionBaseURL(AIProviderKind provider, const QString &regionID,
                                     const platform::UserDefaults &defaults);
QString cliPath(LocalCLITool tool, const platform::UserDefaults &defaults);

} // namespace AIConnectionStore

// One line naming the active AI service by the stored settings.
QString currentAIServiceLabel();
QString currentAIServiceLabel(const platform::UserDefaults &defaults);

} // namespace tessaron
