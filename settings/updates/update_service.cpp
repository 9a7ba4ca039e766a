#include "settings/update_service.h"

#include "analytics/bundle_info.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "ui/feedback_hud.h"

#ifndef TESSARON_UPDATE_ENVIRONMENT
#define TESSARON_UPDATE_ENVIRONMENT ""
#endif

namespace tessaron {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

} // namespace

UpdateService &UpdateService::shared() {
    static UpdateService *instance = new UpdateService(platform::UserDefaults::standard());
    return *instance;
}

UpdateService::UpdateService(platform::UserDefaults &defaults, QObject *parent) : QObject(parent), defaults_(defaults) {
    automatic_ = platform::Settings::automaticUpdates.read(defaults_);
    platform::Settings::automaticDownloads.write(false, defaults_);
}

void UpdateService::start() {
    start(mainBundleInfoDictionary(), QStringLiteral(TESSARON_UPDATE_ENVIRONMENT));
}

void UpdateService::start(const QVariantMap &infoDictionary, const QString &environment, const QString &credentialsPath,
                          const QString &previewHost) {
    if (started_) return;
    started_ = true;
    previewHost_ = previewHost;
    configuration_ = UpdateConfiguration::fromInfoDictionary(infoDictionary);
    if (configuration_) {
        requiresPreviewAccess_ = environment == QLatin1String("test") &&
                                 PreviewUpdateAccess::isPreviewFeed(configuration_->feed, previewHost_);
        if (requiresPreviewAccess_) previewAuthorization_ = PreviewUpdateAccess::authorization(credentialsPath);
    }
    // Even a valid configuration has no updater to drive here: nothing is
    // ever downloaded or installed, so the service stays unconfigured.
    setMessage(L10n::settings(SettingsUIKey::experience_updateUnconfigured));
}

void UpdateService::check() {
    setMessage(L10n::settings(SettingsUIKey::experience_updateUnconfigured));
    FeedbackHUD::show(message_, std::nullopt, FeedbackAnchor::none(), 3.0);
}

void UpdateService::setAutomatic(bool automatic) {
    platform::Settings::automaticUpdates.write(automatic, defaults_);
    if (automatic_ == automatic) return;
    automatic_ = automatic;
    emit changed();
}

void UpdateService::prepareDownload(const QUrl &url, QHash<QByteArray, QByteArray> &headers) const {
    if (previewAuthorization_ && !PreviewUpdateAccess::isPreviewFeed(url, previewHost_)) headers.remove(kAuthorization);
}

bool UpdateService::permitUpdate(const QUrl &downloadURL) const {
    return !previewAuthorization_ || PreviewUpdateAccess::isPreviewFeed(downloadURL, previewHost_);
}

bool UpdateService::permitReleaseNotes(const QUrl &releaseNotesURL) const {
    return !previewAuthorization_ || PreviewUpdateAccess::isPreviewFeed(releaseNotesURL, previewHost_);
}

void UpdateService::setMessage(const QString &message) {
    if (message_ == message) return;
    message_ = message;
    emit changed();
}

} // namespace tessaron
