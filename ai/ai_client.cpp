#include "ai/ai_client.h"

#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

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

QString rawValue(LocalCLITool tool) {
    switch (tool) {
    case LocalCLITool::codex:
        return QStringLiteral("codex");
    case LocalCLITool::claude:
        return QStringLiteral("claude");
    case LocalCLITool::gemini:
        return QStringLiteral("gemini");
    case LocalCLITool::qwen:
        return QStringLiteral("qwen");
    case LocalCLITool::kimi:
        return QStringLiteral("kimi");
    }
    return {};
}

std::optional<LocalCLITool> localCLIToolFromRawValue(const QString &raw) {
    for (auto t :
         {LocalCLITool::codex, LocalCLITool::claude, LocalCLITool::gemini, LocalCLITool::qwen, LocalCLITool::kimi})
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

AIClientSnapshot AIClientSnapshot::current() {
    return {};
}

QString AIClientSnapshot::displayName() const {
    if (cli) {
        switch (cli->tool) {
        case LocalCLITool::codex:
            return QStringLiteral("Codex CLI");
        case LocalCLITool::claude:
            return QStringLiteral("Claude Code");
        case LocalCLITool::gemini:
            return QStringLiteral("Gemini CLI");
        case LocalCLITool::qwen:
            return QStringLiteral("Qwen Code");
        case LocalCLITool::kimi:
            return QStringLiteral("Kimi Code");
        }
    }
    if (remote)
        return remote->serviceName + QStringLiteral(" · ") + model + QStringLiteral(" · ") + remote->endpointLabel;
    if (provider == AIProviderKind::ollama) return QStringLiteral("Ollama · ") + model;
    return provider == AIProviderKind::off ? QStringLiteral("Off") : QStringLiteral("On-device");
}

AIError::AIError(Case c, QString text)
    : Error(QStringLiteral("ai"), int(c), text.isEmpty() ? QStringLiteral("AI error") : text), text_(std::move(text)) {}

std::optional<QString> AIError::errorDescription() const {
    switch (kind()) {
    case notConfigured:
        return L10n::ai(AIUIKey::error_notConfigured);
    case badResponse:
        return L10n::ai(AIUIKey::error_invalidResponse);
    case invalidEndpoint:
        return L10n::ai(AIUIKey::error_invalidEndpoint);
    case modelUnavailable:
        return L10n::ai(AIUIKey::error_unavailable, {text_});
    }
    return std::nullopt;
}

QString AIError::analyticsCaseName() const {
    switch (kind()) {
    case modelUnavailable:
        return QStringLiteral("modelUnavailable");
    case notConfigured:
        return QStringLiteral("notConfigured");
    case badResponse:
        return QStringLiteral("badResponse");
    case invalidEndpoint:
        return QStringLiteral("invalidEndpoint");
    }
    return {};
}

} // namespace tessaron
