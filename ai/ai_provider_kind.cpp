#include "ai/ai_provider_kind.h"

#include "platform/settings_schema.h"
#include "core/hashing.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

namespace tessaron {

namespace {
const QString kOpenAIEndpoint = QStringLiteral("https://api.openai.com/v1");
}

const QList<AIProviderKind> &allAIProviderKinds() {
    static const QList<AIProviderKind> all{
        AIProviderKind::onDevice, AIProviderKind::openai,   AIProviderKind::deepseek,  AIProviderKind::qwen,
        AIProviderKind::moonshot, AIProviderKind::zhipu,    AIProviderKind::anthropic, AIProviderKind::gemini,
        AIProviderKind::ollama,   AIProviderKind::localCLI, AIProviderKind::off};
    return all;
}

QString rawValue(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::onDevice:
        return QStringLiteral("device");
    case AIProviderKind::openai:
        return QStringLiteral("openai");
    case AIProviderKind::deepseek:
        return QStringLiteral("deepseek");
    case AIProviderKind::qwen:
        return QStringLiteral("qwen");
    case AIProviderKind::moonshot:
        return QStringLiteral("moonshot");
    case AIProviderKind::zhipu:
        return QStringLiteral("zhipu");
    case AIProviderKind::anthropic:
        return QStringLiteral("anthropic");
    case AIProviderKind::gemini:
        return QStringLiteral("gemini");
    case AIProviderKind::ollama:
        return QStringLiteral("ollama");
    case AIProviderKind::localCLI:
        return QStringLiteral("localCLI");
    case AIProviderKind::off:
        return QStringLiteral("off");
    }
    return {};
}

std::optional<AIProviderKind> aiProviderKindFromRawValue(const QString &raw) {
    for (AIProviderKind kind : allAIProviderKinds())
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

bool isCloud(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::openai:
    case AIProviderKind::deepseek:
    case AIProviderKind::qwen:
    case AIProviderKind::moonshot:
    case AIProviderKind::zhipu:
    case AIProviderKind::anthropic:
    case AIProviderKind::gemini:
        return true;
    default:
        return false;
    }
}

QString trimmedEndpoint(const QString &base) {
    QString s = base.trimmed();
    qsizetype from = 0, to = s.size();
    while (from < to && s.at(from) == QLatin1Char('/')) ++from;
    while (to > from && s.at(to - 1) == QLatin1Char('/')) --to;
    return s.mid(from, to - from);
}

namespace AIProvider {

AIProviderKind current(const platform::UserDefaults &defaults) {
    const auto raw = platform::Settings::provider.stored(defaults);
    if (!raw) return AIProviderKind::off;
    return aiProviderKindFromRawValue(*raw).value_or(AIProviderKind::off);
}

AIProviderKind current() {
    return current(platform::UserDefaults::standard());
}

QString serviceName(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::onDevice:
        return L10n::ai(AIUIKey::provider_apple);
    case AIProviderKind::openai:
        return L10n::ai(AIUIKey::provider_openai);
    case AIProviderKind::deepseek:
        return QStringLiteral("DeepSeek");
    case AIProviderKind::qwen:
        return L10n::ai(AIUIKey::provider_qwen);
    case AIProviderKind::moonshot:
        return QStringLiteral("Kimi / Moonshot");
    case AIProviderKind::zhipu:
        return L10n::ai(AIUIKey::provider_zhipu);
    case AIProviderKind::anthropic:
        return QStringLiteral("Claude / Anthropic");
    case AIProviderKind::gemini:
        return QStringLiteral("Google Gemini");
    case AIProviderKind::ollama:
        return L10n::ai(AIUIKey::provider_ollama);
    case AIProviderKind::localCLI:
        return L10n::ai(AIUIKey::cli_title);
    case AIProviderKind::off:
        return L10n::ai(AIUIKey::provider_disabled);
    }
    return {};
}

QString menuTitle(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::onDevice:
        return QStringLiteral("Apple Intelligence");
    case AIProviderKind::openai:
        return L10n::ai(AIUIKey::provider_compatible);
    case AIProviderKind::deepseek:
        return QStringLiteral("DeepSeek");
    case AIProviderKind::qwen:
        return L10n::ai(AIUIKey::provider_qwen);
    case AIProviderKind::moonshot:
        return QStringLiteral("Kimi");
    case AIProviderKind::zhipu:
        return L10n::ai(AIUIKey::provider_zhipu);
    case AIProviderKind::anthropic:
        return QStringLiteral("Claude");
    case AIProviderKind::gemini:
        return QStringLiteral("Google Gemini");
    case AIProviderKind::ollama:
        return QStringLiteral("Ollama");
    case AIProviderKind::localCLI:
        return L10n::ai(AIUIKey::cli_title);
    case AIProviderKind::off:
        return L10n::ai(AIUIKey::provider_off);
    }
    return {};
}

QString menuDetail(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::onDevice:
        return L10n::ai(AIUIKey::model_systemLocal);
    case AIProviderKind::openai:
    case AIProviderKind::deepseek:
    case AIProviderKind::qwen:
    case AIProviderKind::moonshot:
    case AIProviderKind::zhipu:
        return L10n::ai(AIUIKey::provider_compatibleDetail);
    case AIProviderKind::anthropic:
        return QStringLiteral("Anthropic Messages");
    case AIProviderKind::gemini:
        return QStringLiteral("Gemini API");
    case AIProviderKind::ollama:
        return L10n::ai(AIUIKey::model_installedLocal);
    case AIProviderKind::localCLI:
        return L10n::ai(AIUIKey::cli_hint);
    case AIProviderKind::off:
        return L10n::ai(AIUIKey::provider_offDetail);
    }
    return {};
}

QString settingsKey(AIProviderKind kind, const QString &setting) {
    if (kind == AIProviderKind::openai) return platform::Settings::openAIConnection.key(setting);
    return platform::Settings::providerConnection.key(rawValue(kind) + QLatin1Char('.') + setting);
}

QString baseURLKey(AIProviderKind kind) {
    return settingsKey(kind, QStringLiteral("baseURL"));
}

QString modelKey(AIProviderKind kind) {
    return settingsKey(kind, QStringLiteral("model"));
}

QString defaultBaseURL(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::deepseek:
        return QStringLiteral("https://api.deepseek.com/v1");
    case AIProviderKind::qwen:
        return QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1");
    case AIProviderKind::moonshot:
        return QStringLiteral("https://api.moonshot.cn/v1");
    case AIProviderKind::zhipu:
        return QStringLiteral("https://open.bigmodel.cn/api/paas/v4");
    case AIProviderKind::anthropic:
        return QStringLiteral("https://api.anthropic.com/v1");
    case AIProviderKind::gemini:
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
    case AIProviderKind::localCLI:
        return {};
    default:
        return kOpenAIEndpoint;
    }
}

QString defaultModel(AIProviderKind kind) {
    switch (kind) {
    case AIProviderKind::deepseek:
        return QStringLiteral("deepseek-chat");
    case AIProviderKind::qwen:
        return QStringLiteral("qwen-plus");
    case AIProviderKind::moonshot:
        return QStringLiteral("moonshot-v1-8k");
    case AIProviderKind::zhipu:
        return QStringLiteral("glm-4-plus");
    case AIProviderKind::anthropic:
        return QStringLiteral("claude-sonnet-4-5");
    case AIProviderKind::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case AIProviderKind::localCLI:
        return QStringLiteral("codex");
    default:
        return QStringLiteral("gpt-4o-mini");
    }
}

QString baseURL(AIProviderKind kind, const platform::UserDefaults &defaults) {
    return defaults.stringValue(baseURLKey(kind)).value_or(defaultBaseURL(kind));
}

QString model(AIProviderKind kind, const platform::UserDefaults &defaults) {
    return defaults.stringValue(modelKey(kind)).value_or(defaultModel(kind));
}

QString keychainAccount(AIProviderKind kind, const QString &base) {
    return QStringLiteral("llm-") + rawValue(kind) + QLatin1Char('-') + core::sha256Hex(trimmedEndpoint(base).toUtf8());
}

QString ollamaModel(const platform::UserDefaults &defaults) {
    return platform::Settings::ollamaModel.read(defaults);
}

} // namespace AIProvider

bool isAutoTagEnabled() {
    return platform::Settings::autoTag.read();
}

} // namespace tessaron
