#include "settings/support/support_diagnostics.h"

#include "core/json_coding.h"
#include "settings/updates/update_configuration.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace tessaron {

namespace {

QJsonObject diagnosticJson(const HTTPRequestDiagnostic &d) {
    QJsonObject o;
    o.insert(QStringLiteral("date"), d.date.toUTC().toString(Qt::ISODate));
    if (d.status) o.insert(QStringLiteral("status"), *d.status);
    o.insert(QStringLiteral("durationMS"), d.durationMS);
    if (d.requestID) o.insert(QStringLiteral("requestID"), *d.requestID);
    if (d.cloudflareRay) o.insert(QStringLiteral("cloudflareRay"), *d.cloudflareRay);
    return o;
}

HTTPRequestDiagnostic diagnosticFromJson(const QJsonObject &o) {
    HTTPRequestDiagnostic d;
    d.date = QDateTime::fromString(core::requireString(o, QStringLiteral("date")), Qt::ISODate);
    if (!d.date.isValid()) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("date"));
    if (auto status = core::optionalInteger(o, QStringLiteral("status"))) d.status = static_cast<int>(*status);
    d.durationMS = core::requireInteger(o, QStringLiteral("durationMS"));
    d.requestID = core::optionalString(o, QStringLiteral("requestID"));
    d.cloudflareRay = core::optionalString(o, QStringLiteral("cloudflareRay"));
    return d;
}

bool requireBool(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) throw core::JsonError(core::JsonError::MissingKey, key);
    if (!v.isBool()) throw core::JsonError(core::JsonError::WrongType, key);
    return v.toBool();
}

// Qt's indented JSON with the members of every object in key order: QJsonObject
// keeps its keys sorted already, so only the layout needs choosing.
QString prettyText(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

void SupportDiagnostics::takeBundle(const QVariantMap &info) {
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QVariant v = info.value(QString::fromLatin1(key));
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        return v.toString();
    };
    version = sanitizedVersion(text("CFBundleShortVersionString"));
    build = sanitizedVersion(text("CFBundleVersion"));
    updatesConfigured = UpdateConfiguration::fromInfoDictionary(info).has_value();
}

void SupportDiagnostics::countTasks(const std::vector<ExperienceTasks::Entry> &entries) {
    activeTasks = failedTasks = 0;
    for (const auto &e : entries) {
        if (e.state == QLatin1String("running")) ++activeTasks;
        if (e.state == QLatin1String("failed") || e.state == QLatin1String("interrupted")) ++failedTasks;
    }
}

QString SupportDiagnostics::sanitizedVersion(const std::optional<QString> &text) {
    const QString unknown = QStringLiteral("unknown");
    if (!text || text->isEmpty() || text->size() > 32) return unknown;
    for (const QChar c : *text)
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return unknown;
    return *text;
}

QString SupportDiagnostics::systemText(const QString &kernelVersion) {
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = numbers.match(kernelVersion);
    const auto part = [&](int i) {
        return match.hasMatch() && match.hasCaptured(i) ? match.captured(i).toULongLong() : 0;
    };
    return QStringLiteral("Linux %1.%2.%3").arg(part(1)).arg(part(2)).arg(part(3));
}

QJsonObject SupportDiagnostics::toJson() const {
    QJsonObject net;
    for (auto it = network.cbegin(); it != network.cend(); ++it) net.insert(it.key(), diagnosticJson(it.value()));
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("system"), system},
        {QStringLiteral("screenPermission"), screenPermission},
        {QStringLiteral("accessibilityPermission"), accessibilityPermission},
        {QStringLiteral("aiProvider"), aiProvider},
        {QStringLiteral("automaticTags"), automaticTags},
        {QStringLiteral("externalTags"), externalTags},
        {QStringLiteral("automaticReview"), automaticReview},
        {QStringLiteral("analyticsEnabled"), analyticsEnabled},
        {QStringLiteral("updatesConfigured"), updatesConfigured},
        {QStringLiteral("dockVisible"), dockVisible},
        {QStringLiteral("loginEnabled"), loginEnabled},
        {QStringLiteral("activeTasks"), activeTasks},
        {QStringLiteral("failedTasks"), failedTasks},
        {QStringLiteral("network"), net},
    };
}

SupportDiagnostics SupportDiagnostics::fromJson(const QJsonObject &o) {
    SupportDiagnostics d;
    d.version = core::requireString(o, QStringLiteral("version"));
    d.build = core::requireString(o, QStringLiteral("build"));
    d.system = core::requireString(o, QStringLiteral("system"));
    d.screenPermission = requireBool(o, QStringLiteral("screenPermission"));
    d.accessibilityPermission = requireBool(o, QStringLiteral("accessibilityPermission"));
    d.aiProvider = core::requireString(o, QStringLiteral("aiProvider"));
    d.automaticTags = requireBool(o, QStringLiteral("automaticTags"));
    d.externalTags = requireBool(o, QStringLiteral("externalTags"));
    d.automaticReview = requireBool(o, QStringLiteral("automaticReview"));
    d.analyticsEnabled = requireBool(o, QStringLiteral("analyticsEnabled"));
    d.updatesConfigured = requireBool(o, QStringLiteral("updatesConfigured"));
    d.dockVisible = requireBool(o, QStringLiteral("dockVisible"));
    d.loginEnabled = requireBool(o, QStringLiteral("loginEnabled"));
    d.activeTasks = static_cast<int>(core::requireInteger(o, QStringLiteral("activeTasks")));
    d.failedTasks = static_cast<int>(core::requireInteger(o, QStringLiteral("failedTasks")));
    const QJsonValue net = o.value(QStringLiteral("network"));
    if (net.isUndefined()) throw core::JsonError(core::JsonError::MissingKey, QStringLiteral("network"));
    if (!net.isObject()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("network"));
    const QJsonObject netObject = net.toObject();
    for (auto it = netObject.begin(); it != netObject.end(); ++it) {
        if (!it.value().isObject()) throw core::JsonError(core::JsonError::WrongType, it.key());
        d.network.insert(it.key(), diagnosticFromJson(it.value().toObject()));
    }
    return d;
}

QString SupportDiagnostics::jsonText() const {
    const QString text = prettyText(toJson());
    return text.isEmpty() ? QStringLiteral("{}") : text;
}

} // namespace tessaron
