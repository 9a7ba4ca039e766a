#include "share/share_connection_check.h"

#include "core/on_demand_libraries.h"
#include "core/on_demand_libraries_signals.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "localization/failure_sentence.h"
#include "share/local_share_model.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tessaron {

bool systemProxyConfigured(const QVariantMap &settings) {
    for (const char *name :
         {"HTTPEnable", "HTTPSEnable", "SOCKSEnable", "ProxyAutoConfigEnable", "ProxyAutoDiscoveryEnable"}) {
        const QVariant value = settings.value(QLatin1String(name));
        if (value.isValid() && value.toBool()) return true;
    }
    return false;
}

QVariantMap systemProxySettings() {
    auto set = [](const char *upper, const char *lower) {
        return !qEnvironmentVariableIsEmpty(upper) || !qEnvironmentVariableIsEmpty(lower);
    };
    const QString all = qEnvironmentVariable("all_proxy", qEnvironmentVariable("ALL_PROXY"));
    return {{QStringLiteral("HTTPEnable"), set("HTTP_PROXY", "http_proxy")},
            {QStringLiteral("HTTPSEnable"), set("HTTPS_PROXY", "https_proxy")},
            {QStringLiteral("SOCKSEnable"), all.startsWith(QLatin1String("socks"))},
            {QStringLiteral("ProxyAutoConfigEnable"), false},
            {QStringLiteral("ProxyAutoDiscoveryEnable"), false}};
}

bool isProbeableShareURL(const QUrl &url, const QList<ShareAddress> &addresses) {
    if (url.scheme() != QLatin1String("http")) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    const int port = url.port();
    if (port < 1024 || port > 65535) return false;
    const QString host = url.host();
    if (host.isEmpty() || !ShareAddress::isPrivate(host)) return false;
    if (std::none_of(addresses.begin(), addresses.end(), [&](const ShareAddress &a) { return a.ip == host; }))
        return false;
    return url.path().startsWith(QLatin1String("/s/")) &&
           url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts).size() == 2;
}

ShareConnectionCheck::ShareConnectionCheck(QObject *parent) : QObject(parent) {}

void ShareConnectionCheck::reset(bool clearing) {
    const bool wasBusy = busy_;
    generation_ = QUuid::createUuid();
    if (reply_) {
        QNetworkReply *reply = reply_;
        reply_ = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    busy_ = false;
    if (clearing) {
        message_.clear();
        proxy_ = false;
    } else if (wasBusy) {
        message_ = L10n::settings(SettingsUIKey::content_checkCancelled);
    }
    emit changed();
}

void ShareConnectionCheck::run(LocalShareModel &model) {
    reset(false);
    const QUuid generation = generation_;
    model.refreshAddresses();
    proxy_ = systemProxyConfigured(systemProxySettings());
    if (!model.session()) {
        // Addresses outside the private ranges are no network to share on: say which were seen.
        if (!model.addresses().isEmpty())
            message_ = L10n::settings(SettingsUIKey::polish_shareNotStarted);
        else if (!model.unusableAddresses().isEmpty())
            message_ = model.noAddressReason();
        else
            message_ = L10n::settings(SettingsUIKey::polish_shareNoNetwork);
        emit changed();
        return;
    }
    const QUrl link = model.session()->url;
    if (!isProbeableShareURL(link, model.addresses()) ||
        !(QDateTime::currentDateTimeUtc() < model.session()->expires)) {
        message_ = L10n::settings(SettingsUIKey::polish_shareChanged);
        emit changed();
        return;
    }
    // Qt Network loads with the first check.
    if (const auto failure = OnDemand::network()) {
        message_ =
            LocalizedFailure::joined(L10n::settings(SettingsUIKey::polish_shareFailed), L10n::libraryFailure(*failure));
        emit changed();
        return;
    }
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        network_->setProxy(QNetworkProxy::NoProxy);
        network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        network_->setTransferTimeout(6000);
    }
    busy_ = true;
    message_ = L10n::settings(SettingsUIKey::polish_checking);
    QNetworkRequest request(link);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(5000);
    QNetworkReply *reply = network_->head(request);
    reply_ = reply;
    QPointer<LocalShareModel> watched(&model);
    connectSignalByName(reply, SIGNAL(finished()), this, [this, reply, generation, link, watched] {
        reply->deleteLater();
        if (generation != generation_ || !watched || !watched->session() || watched->session()->url != link) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status == 200 &&
                        reply->rawHeader("Cache-Control").contains("no-store") &&
                        reply->rawHeader("X-Robots-Tag").contains("noindex");
        message_ = L10n::settings(ok ? SettingsUIKey::polish_shareOK : SettingsUIKey::polish_shareFailed);
        busy_ = false;
        reply_ = nullptr;
        emit changed();
    });
    emit changed();
}

} // namespace tessaron
