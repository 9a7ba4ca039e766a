#pragma once

// Placeholder of the AI providers' configuration snapshot and errors, as much
// as the structured OCR review reads of them. No provider is configured
// until the AI settings exist: the snapshot's provider is `off`.

#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QString>

#include <optional>

namespace tessaron {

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
bool isCloud(AIProviderKind kind);

enum class LocalCLITool { codex, claude, gemini, qwen, kimi };
QString rawValue(LocalCLITool tool);
std::optional<LocalCLITool> localCLIToolFromRawValue(const QString &raw);

struct LocalCLIConfiguration {
    LocalCLITool tool = LocalCLITool::codex;
};

struct AIRemoteConfiguration {
    QString serviceName;
    QString endpointLabel;
};

struct AIClientSnapshot {
    AIProviderKind provider = AIProviderKind::off;
    std::optional<AIRemoteConfiguration> remote;
    QString model;
    std::optional<LocalCLIConfiguration> cli;

    // From the saved AI settings (placeholder: none yet, so `off`).
    static AIClientSnapshot current();
    QString displayName() const;
};

class AIError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case { modelUnavailable = 1, notConfigured, badResponse, invalidEndpoint };
    explicit AIError(Case c, QString text = {});
    Case kind() const { return Case(code()); }
    const QString &text() const { return text_; }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("AIError"); }
    QString analyticsCaseName() const override;

  private:
    QString text_;
};

} // namespace tessaron
