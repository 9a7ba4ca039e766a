#pragma once

// The AI provider the user chose, where it lives, which model, and under which
// key-store account its API key is kept. Reads the standard user defaults;
// never touches the network.

#include <QList>
#include <QString>

#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

enum class AIProviderKind {
    onDevice,
    openai,
    deepseek,
    qwen,
    moonshot,
    zhipu,
    anthropic,
    gemini,
    ollama,
    localCLI,
    off
};

const QList<AIProviderKind> &allAIProviderKinds();
QString rawValue(AIProviderKind kind);
std::optional<AIProviderKind> aiProviderKindFromRawValue(const QString &raw);

// openai, deepseek, qwen, moonshot, zhipu, anthropic, gemini.
bool isCloud(AIProviderKind kind);

namespace AIProvider {

// `Settings::provider`; `off` when absent or unknown.
AIProviderKind current(const platform::UserDefaults &defaults);
AIProviderKind current();

// Shown long name.
QString serviceName(AIProviderKind kind);
// Short title and second line of pickers and menus.
QString menuTitle(AIProviderKind kind);
QString menuDetail(AIProviderKind kind);

// The key of a provider's stored "baseURL" or "model".
QString settingsKey(AIProviderKind kind, const QString &setting);
QString baseURLKey(AIProviderKind kind);
QString modelKey(AIProviderKind kind);
QString defaultBaseURL(AIProviderKind kind);
QString defaultModel(AIProviderKind kind);
QString baseURL(AIProviderKind kind, const platform::UserDefaults &defaults);
QString model(AIProviderKind kind, const platform::UserDefaults &defaults);

// "llm-" + raw value + "-" + SHA-256 hex of the trimmed base URL.
QString keychainAccount(AIProviderKind kind, const QString &base);

// `Settings::ollamaModel`.
QString ollamaModel(const platform::UserDefaults &defaults);

} // namespace AIProvider

bool isAutoTagEnabled();

// White space, then "/" removed at both ends.
QString trimmedEndpoint(const QString &base);

} // namespace tessaron
