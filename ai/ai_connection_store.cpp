#include "ai/ai_connection_store.h"

#include "platform/settings_schema.h"
#include "ai/ai_service_region.h"
#include "platform/user_defaults.h"

namespace tessaron {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString endpointModelKey(AIProviderKind provider, const QString &base) {
    return platform::Settings::endpointModel.key(AIProvider::keychainAccount(provider, base));
}

QString regionKey(AIProviderKind provider, const QString &id) {
    return platform::Settings::regionBaseURL.key(rawValue(provider) + QLatin1Char('.') + id);
}

QString cliPathKey(const QString &tool) {
    return platform::Settings::cliPath.key(tool);
}

} // namespace

namespace AIConnectionStore {

void saveConnection(AIProviderKind provider, const QString &baseURL, const QString &model,
                    platform::UserDefaults &defaults) {
    if (provider == AIProviderKind::localCLI) {
        const QString previousTool = AIProvider::model(provider, defaults);
        if (localCLIToolFromRawValue(previousTool))
            defaults.setString(cliPathKey(previousTool),
                               defaults.stringValue(AIProvider::baseURLKey(provider)).value_or(QString()));
        if (localCLIToolFromRawValue(model)) defaults.setString(cliPathKey(model), baseURL);
    }
    const QString previousBase = AIProvider::baseURL(provider, defaults);
    const QString previousModelKey = endpointModelKey(provider, previousBase);
    if (const auto region = AIServiceRegion::matching(provider, previousBase))
        defaults.setString(regionKey(provider, region->id), previousBase);
    if (const auto region = AIServiceRegion::matching(provider, baseURL))
        defaults.setString(regionKey(provider, region->id), baseURL);
    if (!defaults.stringValue(previousModelKey))
        defaults.setString(previousModelKey, AIProvider::model(provider, defaults));
    defaults.setString(AIProvider::baseURLKey(provider), baseURL);
    if (provider == AIProviderKind::ollama)
        platform::Settings::ollamaModel.write(model, defaults);
    else
        defaults.setString(AIProvider::modelKey(provider), model);
    defaults.setString(endpointModelKey(provider, baseURL), model);
    platform::Settings::provider.write(rawValue(provider), defaults);
}

std::optional<QString> endpointModel(AIProviderKind provider, const QString &base,
                                     const platform::UserDefaults &defaults) {
    if (auto stored = defaults.stringValue(endpointModelKey(provider, base))) return stored;
    if (trimmedEndpoint(base) == trimmedEndpoint(AIProvider::baseURL(provider, defaults)))
        return AIProvider::model(provider, defaults);
    return std::nullopt;
}

std::optional<QString> regionBaseURL(AIProviderKind provider, const QString &regionID,
                                     const platform::UserDefaults &defaults) {
    if (auto stored = defaults.stringValue(regionKey(provider, regionID))) return stored;
    const QString current = AIProvider::baseURL(provider, defaults);
    const auto region = AIServiceRegion::matching(provider, current);
    if (region && region->id == regionID) return current;
    return std::nullopt;
}

QString cliPath(LocalCLITool tool, const platform::UserDefaults &defaults) {
    if (auto stored = defaults.stringValue(cliPathKey(rawValue(tool)))) return *stored;
    if (AIProvider::model(AIProviderKind::localCLI, defaults) == rawValue(tool))
        return defaults.stringValue(AIProvider::baseURLKey(AIProviderKind::localCLI)).value_or(QString());
    return {};
}

} // namespace AIConnectionStore

QString currentAIServiceLabel() {
    return currentAIServiceLabel(platform::UserDefaults::standard());
}

QString currentAIServiceLabel(const platform::UserDefaults &defaults) {
    const AIProviderKind provider = AIProvider::current(defaults);
    if (provider == AIProviderKind::localCLI) return productTitle(LocalCLIConfiguration::current(defaults).tool);
    QString label = AIProvider::menuTitle(provider);
    if (isCloud(provider)) {
        if (const auto region = AIServiceRegion::matching(provider, AIProvider::baseURL(provider, defaults)))
            label += kSeparator + region->label;
        label += kSeparator + AIProvider::model(provider, defaults);
    } else if (provider == AIProviderKind::ollama) {
        label += kSeparator + AIProvider::ollamaModel(defaults);
    }
    return label;
}

} // namespace tessaron
