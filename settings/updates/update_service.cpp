#include "settings/update_service.h"

#include "analytics/bundle_info.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "settings/updates/package_kit_updater.h"
#include "controls/feedback_hud.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <QWidget>

#ifndef TESSARON_UPDATE_ENVIRONMENT
#define TESSARON_UPDATE_ENVIRONMENT ""
#endif

namespace tessaron {

namespace {

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

// The first automatic check of a launch waits for the launch to settle.
constexpr int kFirstAutomaticCheckMs = 5 * 60 * 1000;

} // namespace

UpdateService::UpdateService(platform::UserDefaults &defaults, std::function<void()> restart,
                             std::function<bool()> hasActiveWork, QObject *parent)
    : UpdateService(defaults, QDBusConnection::systemBus(), std::move(restart), std::move(hasActiveWork), parent) {}

UpdateService::UpdateService(platform::UserDefaults &defaults, const QDBusConnection &bus,
                             std::function<void()> restart, std::function<bool()> hasActiveWork, QObject *parent)
    : QObject(parent), defaults_(defaults), restart_(std::move(restart)), hasActiveWork_(std::move(hasActiveWork)),
      updater_(std::make_unique<PackageKitUpdater>(bus)), schedule_(new QTimer(this)) {
    automatic_ = platform::Settings::automaticUpdates.read(defaults_);
    platform::Settings::automaticDownloads.write(false, defaults_);
    schedule_->setSingleShot(true);
    connect(schedule_, &QTimer::timeout, this, [this] {
        schedule_->start(kCheckIntervalSeconds * 1000);
        if (!checking_ && !installing_ && !installationPending_ && !busy()) runCheck(false);
    });
}

UpdateService::~UpdateService() = default;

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
    QPointer<UpdateService> self(this);
    updater_->probe([self](bool available) {
        if (self) self->probed(available);
    });
}

void UpdateService::probed(bool available) {
    configured_ = available;
    if (!available) {
        setMessage(L10n::settings(SettingsUIKey::update_packageManager));
        emit changed();
        return;
    }
    setMessage(QString());
    applyAutomaticChecks();
    emit changed();
}

void UpdateService::check(QWidget *source) {
    QWidget *window = source ? source->window() : QApplication::activeWindow();
    resultWindow_ = window;
    if (!configured_) {
        showFeedback(message_.isEmpty() ? L10n::settings(SettingsUIKey::update_packageManager) : message_);
        return;
    }
    if (checking_ || installing_) return;
    if (busy()) {
        showFeedback(L10n::settings(SettingsUIKey::experience_updateBusy));
        return;
    }
    runCheck(true);
}

void UpdateService::runCheck(bool userInitiated) {
    checking_ = true;
    canCancelCheck_ = userInitiated;
    if (userInitiated) setMessage(L10n::settings(SettingsUIKey::update_checking));
    emit changed();
    QPointer<UpdateService> self(this);
    updater_->check([self, userInitiated](PackageKitUpdater::Result result) {
        if (self)
            self->checkFinished(static_cast<int>(result.outcome), result.version, result.packageId, userInitiated);
    });
}

void UpdateService::checkFinished(int outcome, const QString &version, const QString &packageId, bool userInitiated) {
    checking_ = false;
    canCancelCheck_ = false;
    switch (static_cast<PackageKitUpdater::Outcome>(outcome)) {
    case PackageKitUpdater::Outcome::found:
        foundVersion_ = version;
        foundPackage_ = packageId;
        installationPending_ = true;
        setMessage(L10n::settings(SettingsUIKey::update_found, {version}));
        showFeedback(message_);
        break;
    case PackageKitUpdater::Outcome::current:
        if (message_ == L10n::settings(SettingsUIKey::update_checking)) setMessage(QString());
        if (userInitiated) showFeedback(L10n::settings(SettingsUIKey::update_current));
        break;
    case PackageKitUpdater::Outcome::failed:
        if (message_ == L10n::settings(SettingsUIKey::update_checking)) setMessage(QString());
        if (userInitiated) showFeedback(L10n::settings(SettingsUIKey::update_unavailable));
        break;
    case PackageKitUpdater::Outcome::cancelled:
        setMessage(L10n::settings(SettingsUIKey::update_cancelled));
        break;
    }
    emit changed();
}

void UpdateService::cancelCheck() {
    if (!canCancelCheck_) return;
    updater_->cancel();
    checking_ = false;
    canCancelCheck_ = false;
    setMessage(L10n::settings(SettingsUIKey::update_cancelled));
    emit changed();
}

void UpdateService::installPendingUpdate() {
    if (!installationPending_ || installing_) return;
    if (busy()) {
        setMessage(L10n::settings(SettingsUIKey::experience_updateBusy));
        return;
    }
    if (installed_) {
        restartWhenIdle();
        return;
    }
    installing_ = true;
    setMessage(L10n::settings(SettingsUIKey::update_installing));
    emit changed();
    QPointer<UpdateService> self(this);
    updater_->install(foundPackage_, [self](bool ok) {
        if (self) self->installed(ok);
    });
}

void UpdateService::installed(bool ok) {
    installing_ = false;
    if (!ok) {
        setMessage(L10n::settings(SettingsUIKey::update_installFailed));
        showFeedback(message_);
        emit changed();
        return;
    }
    installed_ = true;
    restartWhenIdle();
    emit changed();
}

void UpdateService::restartWhenIdle() {
    // The restart into the new version waits until the user is done; only
    // the install button continues it.
    if (busy()) {
        setMessage(L10n::settings(SettingsUIKey::experience_updateBusy));
        return;
    }
    installationPending_ = false;
    setMessage(QString());
    emit changed();
    if (restart_) restart_();
}

void UpdateService::setAutomatic(bool automatic) {
    platform::Settings::automaticUpdates.write(automatic, defaults_);
    if (automatic_ == automatic) return;
    automatic_ = automatic;
    applyAutomaticChecks();
    emit changed();
}

void UpdateService::applyAutomaticChecks() {
    platform::Settings::automaticUpdates.write(automatic_, defaults_);
    const bool on = configured_ && automatic_ && (!requiresPreviewAccess_ || previewAuthorization_);
    if (!on)
        schedule_->stop();
    else if (!schedule_->isActive())
        schedule_->start(kFirstAutomaticCheckMs);
}

void UpdateService::showFeedback(const QString &text) {
    QWidget *window = qobject_cast<QWidget *>(resultWindow_.data());
    if (!window) window = QApplication::activeWindow();
    QPointer<QWidget> target = window && window->isVisible() ? window : nullptr;
    QTimer::singleShot(0, qApp, [text, target] {
        FeedbackHUD::show(text, std::nullopt, target ? FeedbackAnchor::window(target) : FeedbackAnchor::none(), 3.0);
    });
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
