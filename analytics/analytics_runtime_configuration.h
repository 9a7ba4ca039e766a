#pragma once

// Build settings and the running system turned into analytics metadata and
// transports; the process's one client; the verification report.

#include "analytics/analytics_event.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace tessaron {

class AnalyticsClient;
class AnalyticsHTTPTransport;

struct AnalyticsRuntimeConfiguration {
    AnalyticsRuntimeConfiguration(const QVariantMap &info, const QString &languageID);

    AnalyticsMetadata metadata;
    std::shared_ptr<AnalyticsHTTPTransport> events;
    std::shared_ptr<AnalyticsHTTPTransport> presence;
    bool localHTTP = false;

    // Never holds the endpoint, the token or the metadata values.
    QJsonObject verificationReport() const;
};

// The endpoint with its last path component replaced by "presence".
QUrl analyticsPresenceEndpoint(const QUrl &endpoint);

// "zh", "ja", "en" or "other" for a BCP-47 identifier.
QString analyticsLanguageFamily(const QString &languageID);

// The distribution's major version (12 on Debian 12), 0 when unknown.
qint64 analyticsOSMajorVersion();

// The interface language identifier of this launch.
QString analyticsInterfaceLanguageID();

// Application Support/Corvane/Analytics/production.json or development.json.
QString analyticsStateFilePath(const QString &environment);

AnalyticsClient *makeAnalyticsClient();

// The process's single client, created on first use (use it first on the
// main thread: it lives there).
AnalyticsClient &appAnalytics();

// The command-line mode: prints the report as compact JSON with sorted keys
// and a line feed; returns the exit status.
int runAnalyticsConfigurationVerification();

} // namespace tessaron
