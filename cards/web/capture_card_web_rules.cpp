#include "cards/web/capture_card_web_rules.h"

#include "cards/web/proxy/public_address_policy.h"

#include <QJsonObject>

#include <array>
#include <optional>

namespace tessaron::CaptureCardWebRules {

namespace {

constexpr std::array<const char *, 16> kPrivateHostPatterns = {
    "localhost",
    "[^/]+\\.localhost",
    "[^/]+\\.local",
    "127\\.[0-9.]+",
    "10\\.[0-9.]+",
    "192\\.168\\.[0-9.]+",
    "169\\.254\\.[0-9.]+",
    "172\\.1[6-9]\\.[0-9.]+",
    "172\\.2[0-9]\\.[0-9.]+",
    "172\\.3[01]\\.[0-9.]+",
    "0\\.[0-9.]+",
    "100\\.6[4-9]\\.[0-9.]+",
    "100\\.[7-9][0-9]\\.[0-9.]+",
    "100\\.1[01][0-9]\\.[0-9.]+",
    "100\\.12[0-7]\\.[0-9.]+",
    "\\[.*\\]",
};

QJsonObject blockRule(const QString &filter, const QJsonArray &resourceTypes = {}) {
    QJsonObject trigger{{QStringLiteral("url-filter"), filter}};
    if (!resourceTypes.isEmpty()) trigger.insert(QStringLiteral("resource-type"), resourceTypes);
    return QJsonObject{{QStringLiteral("trigger"), trigger},
                       {QStringLiteral("action"), QJsonObject{{QStringLiteral("type"), QStringLiteral("block")}}}};
}

std::optional<Resource> resourceNamed(const QString &name) {
    if (name == QLatin1String("document")) return Resource::document;
    if (name == QLatin1String("image")) return Resource::image;
    if (name == QLatin1String("media")) return Resource::media;
    if (name == QLatin1String("font")) return Resource::font;
    return std::nullopt;
}

} // namespace

bool isAllowed(const QUrl &url, bool allowLoopback) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty()) return false;
    if (url.toString(QUrl::FullyEncoded).toUtf8().size() > kMaxAddressBytes) return false;
    return PublicAddressPolicy::allowsHost(host, allowLoopback);
}

bool isPrivateHost(const QUrl &url, bool allowLoopback) {
    const QString host = url.host(QUrl::FullyEncoded);
    return url.isValid() && !host.isEmpty() && !PublicAddressPolicy::allowsHost(host, allowLoopback);
}

QJsonArray makeRuleList(bool allowLoopback) {
    QJsonArray rules;
    rules.append(blockRule(QStringLiteral(".*"),
                           QJsonArray{QStringLiteral("image"), QStringLiteral("media"), QStringLiteral("font")}));
    if (allowLoopback) return rules;
    for (const char *pattern : kPrivateHostPatterns)
        rules.append(
            blockRule(QStringLiteral("^https?://([^/]*@)?") + QLatin1String(pattern) + QStringLiteral("\\.?[:/]")));
    return rules;
}

QString ruleListIdentifier(bool allowLoopback) {
    return allowLoopback ? QStringLiteral("TessaronWebCardFixture") : QStringLiteral("TessaronWebCardPublic");
}

std::optional<RuleList> RuleList::compile(const QJsonArray &rules) {
    RuleList list;
    for (const QJsonValue &value : rules) {
        const QJsonObject trigger = value.toObject().value(QStringLiteral("trigger")).toObject();
        const QString action =
            value.toObject().value(QStringLiteral("action")).toObject().value(QStringLiteral("type")).toString();
        if (action != QLatin1String("block") || !trigger.value(QStringLiteral("url-filter")).isString())
            return std::nullopt;
        Rule rule;
        rule.filter = QRegularExpression(trigger.value(QStringLiteral("url-filter")).toString());
        if (!rule.filter.isValid()) return std::nullopt;
        for (const QJsonValue &type : trigger.value(QStringLiteral("resource-type")).toArray()) {
            const auto resource = resourceNamed(type.toString());
            if (!resource) return std::nullopt;
            rule.resources.append(*resource);
        }
        list.rules_.append(rule);
    }
    return list;
}

bool RuleList::blocks(const QUrl &url, Resource resource) const {
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const Rule &rule : rules_) {
        if (!rule.resources.isEmpty() && !rule.resources.contains(resource)) continue;
        if (rule.filter.match(text).hasMatch()) return true;
    }
    return false;
}

} // namespace tessaron::CaptureCardWebRules
