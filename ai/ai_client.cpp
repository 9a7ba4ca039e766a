#include "ai/ai_client.h"

#include "ai/ai_key_store.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

namespace tessaron {

namespace {

constexpr double kSnapshotTimeout = 90;
constexpr double kFallbackTimeout = 60;
const QString kSeparator = QStringLiteral(" \u00B7 ");

void checkCancel(const AICancelCheck &cancel) {
    if (cancel && cancel()) throw AICancelledError();
}

RemoteAIConfiguration remoteFor(AIProviderKind provider, const QString &model, const platform::UserDefaults &defaults,
                                AIKeyStore &keys) {
    const QString base = AIProvider::baseURL(provider, defaults);
    const QString key = keys.read(AIProvider::keychainAccount(provider, base), true).value_or(QString());
    return {provider, base, model, key};
}

} // namespace

AIClientSnapshot AIClientSnapshot::current(const platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys) {
    // Without a store the snapshot has no key, and a cloud request says it is not configured.
    AIClientSnapshot snapshot = keys ? current(defaults, *keys) : settings(defaults);
    snapshot.keys = std::move(keys);
    return snapshot;
}

AIClientSnapshot AIClientSnapshot::current(const platform::UserDefaults &defaults, AIKeyStore &keys) {
    AIClientSnapshot snapshot = settings(defaults);
    if (snapshot.remote)
        snapshot.remote->key =
            keys.read(AIProvider::keychainAccount(snapshot.provider, snapshot.remote->base), true).value_or(QString());
    return snapshot;
}

AIClientSnapshot AIClientSnapshot::settings(const platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys) {
    AIClientSnapshot snapshot;
    snapshot.keys = std::move(keys);
    snapshot.provider = AIProvider::current(defaults);
    if (snapshot.provider == AIProviderKind::localCLI) snapshot.cli = LocalCLIConfiguration::current(defaults);
    snapshot.model = snapshot.provider == AIProviderKind::ollama ? AIProvider::ollamaModel(defaults)
                                                                 : AIProvider::model(snapshot.provider, defaults);
    if (isCloud(snapshot.provider))
        snapshot.remote = RemoteAIConfiguration{snapshot.provider, AIProvider::baseURL(snapshot.provider, defaults),
                                                snapshot.model, QString()};
    return snapshot;
}

void AIClientSnapshot::withStoredKey() {
    if (!remote || !remote->key.isEmpty() || !keys) return;
    remote->key = readRequestKey(*keys, AIProvider::keychainAccount(provider, remote->base));
}

QString AIClientSnapshot::displayName() const {
    if (cli) return productTitle(cli->tool);
    if (remote) return AIProvider::serviceName(provider) + kSeparator + model + kSeparator + remote->base;
    if (provider == AIProviderKind::ollama) return AIProvider::serviceName(provider) + kSeparator + model;
    return AIProvider::serviceName(provider);
}

QString AIClientSnapshot::complete(const QString &system, const QString &user, std::optional<int> maxTokens,
                                   const AICancelCheck &cancel, const AIActivity &activity) const {
    checkCancel(cancel);
    if (cli) {
        std::function<void(const QByteArray &)> onOutput;
        if (activity) onOutput = [&activity](const QByteArray &) { activity(); };
        return cli->run(system, user, {}, kSnapshotTimeout, cancel, onOutput);
    }
    if (remote) try {
            return remote->parseResponse(
                fetchAIResponse(remote->makeRequest(system, user, maxTokens, kSnapshotTimeout), cancel, activity));
        } catch (AIHTTPFailure &failure) {
            failure.setServiceName(AIProvider::serviceName(provider));
            failure.setModelName(remote->model);
            throw;
        }
    if (provider == AIProviderKind::ollama)
        return requestOllamaChat(model, system, user, kSnapshotTimeout, cancel, activity, ollamaPort);
    // Only a hand-made cloud snapshot without its endpoint reads a key here.
    InMemoryAIKeyStore none;
    return sendAIRequest(keys ? *keys : none, system, user, provider, kFallbackTimeout, cancel);
}

AIClientSource::AIClientSource(platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys)
    : defaults_(&defaults), keys_(keys ? std::move(keys) : std::make_shared<InMemoryAIKeyStore>()) {}

AIClientSnapshot AIClientSource::current() const {
    return AIClientSnapshot::current(*defaults_, keys_);
}

AIClientSnapshot AIClientSource::settings() const {
    return AIClientSnapshot::settings(*defaults_, keys_);
}

QString sendAIRequest(AIKeyStore &keys, const QString &system, const QString &user,
                      std::optional<AIProviderKind> chosen, double timeoutSeconds, const AICancelCheck &cancel) {
    checkCancel(cancel);
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const AIProviderKind provider = chosen.value_or(AIProvider::current(defaults));
    switch (provider) {
    case AIProviderKind::onDevice:
        checkCancel(cancel);
        throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::device_requiresHardware));
    case AIProviderKind::ollama:
        return requestOllamaChat(AIProvider::ollamaModel(defaults), system, user, timeoutSeconds, cancel);
    case AIProviderKind::localCLI:
        return LocalCLIConfiguration::current(defaults).run(system, user, {}, timeoutSeconds, cancel);
    case AIProviderKind::off:
        throw AIError(AIError::notConfigured);
    default: {
        const RemoteAIConfiguration remote = remoteFor(provider, AIProvider::model(provider, defaults), defaults, keys);
        try {
            return remote.parseResponse(
                fetchAIResponse(remote.makeRequest(system, user, std::nullopt, timeoutSeconds), cancel));
        } catch (AIHTTPFailure &failure) {
            failure.setServiceName(AIProvider::serviceName(provider));
            failure.setModelName(remote.model);
            throw;
        }
    }
    }
}

} // namespace tessaron
