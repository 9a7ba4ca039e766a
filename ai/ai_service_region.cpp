#include "ai/ai_service_region.h"

#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QUrl>

namespace tessaron {

namespace {
AIServiceRegion region(const char *id, AIUIKey label, AIUIKey note, QString base,
                       std::optional<QString> domain = std::nullopt) {
    return {QLatin1String(id), L10n::ai(label), std::move(base), L10n::ai(note), std::move(domain)};
}
} // namespace

QList<AIServiceRegion> AIServiceRegion::regions(AIProviderKind provider) {
    if (!isCloud(provider)) return {};
    QList<AIServiceRegion> list;
    const QString standard = AIProvider::defaultBaseURL(provider);
    switch (provider) {
    case AIProviderKind::deepseek:
        list << region("official", AIUIKey::region_officialUnified, AIUIKey::region_unifiedDetail, standard);
        break;
    case AIProviderKind::qwen:
        list << region("cn-beijing", AIUIKey::region_beijing, AIUIKey::region_beijingDetail, standard)
             << region("ap-southeast-1", AIUIKey::region_singapore, AIUIKey::region_singaporeDetail,
                       QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"))
             << region("us-east-1", AIUIKey::region_virginia, AIUIKey::region_virginiaDetail,
                       QStringLiteral("https://dashscope-us.aliyuncs.com/compatible-mode/v1"))
             << region("cn-hongkong", AIUIKey::region_hongkong, AIUIKey::region_hongkongDetail,
                       QStringLiteral("https://cn-hongkong.dashscope.aliyuncs.com/compatible-mode/v1"))
             << region("eu-central-1", AIUIKey::region_frankfurt, AIUIKey::region_workspaceDetail, QString(),
                       QStringLiteral("eu-central-1.maas.aliyuncs.com"))
             << region("ap-northeast-1", AIUIKey::region_tokyo, AIUIKey::region_workspaceDetail, QString(),
                       QStringLiteral("ap-northeast-1.maas.aliyuncs.com"));
        break;
    case AIProviderKind::moonshot:
        list << region("cn", AIUIKey::region_kimiChina, AIUIKey::region_kimiChinaDetail, standard)
             << region("global", AIUIKey::region_kimiInternational, AIUIKey::region_kimiInternationalDetail,
                       QStringLiteral("https://api.moonshot.ai/v1"));
        break;
    case AIProviderKind::zhipu:
        list << region("cn", AIUIKey::region_zhipuChina, AIUIKey::region_zhipuChinaDetail, standard)
             << region("global", AIUIKey::region_zai, AIUIKey::region_zaiDetail,
                       QStringLiteral("https://api.z.ai/api/paas/v4"));
        break;
    default: // openai, anthropic, gemini
        list << region("global", AIUIKey::region_officialInternational, AIUIKey::region_officialDetail, standard);
        break;
    }
    list << region("custom", AIUIKey::region_custom, AIUIKey::region_customDetail, QString());
    return list;
}

bool AIServiceRegion::matches(const QString &candidate) const {
    if (workspaceDomain) {
        const QUrl url(candidate.trimmed(), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) {
            const QString host = url.host();
            const QString suffix = QLatin1Char('.') + *workspaceDomain;
            QString path = url.path();
            while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
            while (path.endsWith(QLatin1Char('/'))) path.chop(1);
            return host.endsWith(suffix) && host.size() > workspaceDomain->size() + 1 &&
                   url.scheme() == QLatin1String("https") && path == QLatin1String("compatible-mode/v1");
        }
    }
    if (!base.isEmpty()) return trimmedEndpoint(base) == trimmedEndpoint(candidate);
    return false;
}

std::optional<AIServiceRegion> AIServiceRegion::matching(AIProviderKind provider, const QString &base) {
    const QList<AIServiceRegion> list = regions(provider);
    if (list.isEmpty()) return std::nullopt;
    for (const AIServiceRegion &r : list)
        if (r.id != QLatin1String("custom") && r.matches(base)) return r;
    return list.last();
}

} // namespace tessaron
