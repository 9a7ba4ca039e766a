#pragma once

#include "settings/updates/preview_update_access.h"
#include "settings/updates/update_configuration.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;
class QTimer;
class QWidget;

namespace tessaron {

namespace platform {
class UserDefaults;
}

class PackageKitUpdater;

// The application's update service. On Linux the software-update framework
// is PackageKit on the system bus: a check asks it whether a newer
// `tessaron` is in the configured repositories, Install hands the package to
// it (it asks for authorisation itself), and the restart into the new version
// waits while the user is busy. Without PackageKit the service is not
// configured and says that updates come from the package manager.
//
// The preview-feed rules are kept in force all the same: credentials come
// only from the owner-only credentials file and go only to the preview host.
class UpdateService : public QObject {
    Q_OBJECT
  public:
    // `restart` starts the installed version (the application's relaunch);
    // `hasActiveWork` says whether the user is in the middle of something a
    // check, an installation or a relaunch must wait for.
    UpdateService(platform::UserDefaults &defaults, std::function<void()> restart, std::function<bool()> hasActiveWork,
                  QObject *parent = nullptr);
    // With the bus PackageKit is looked for on (the system bus by default).
    UpdateService(platform::UserDefaults &defaults, const QDBusConnection &bus, std::function<void()> restart,
                  std::function<bool()> hasActiveWork, QObject *parent = nullptr);
    ~UpdateService() override;

    // Reads the build's information dictionary and looks for PackageKit;
    // does nothing when started.
    void start();
    void start(const QVariantMap &infoDictionary, const QString &environment, const QString &credentialsPath = {},
               const QString &previewHost = PreviewUpdateAccess::previewHost());

    // The menu action: a user-initiated check, its feedback near the window
    // it came from.
    void check(QWidget *source = nullptr);
    void cancelCheck();
    // The install button: installs the update found, then restarts into it;
    // both wait while the user is busy.
    void installPendingUpdate();

    QString message() const { return message_; }
    bool automatic() const { return automatic_; }
    void setAutomatic(bool automatic);
    bool configured() const { return configured_; }
    bool checking() const { return checking_; }
    // Whether Check for Updates can be chosen now; every place that offers it agrees.
    bool canCheck() const { return configured_ && !checking_; }
    bool canCancelCheck() const { return canCancelCheck_; }
    // An update was found and waits for the install button, or an installed
    // one waits for its restart.
    bool installationPending() const { return installationPending_; }
    QString foundVersion() const { return foundVersion_; }
    bool requiresPreviewAccess() const { return requiresPreviewAccess_; }
    bool hasPreviewAuthorization() const { return previewAuthorization_.has_value(); }
    std::optional<UpdateConfiguration> configuration() const { return configuration_; }

    // What a download may carry: the preview credentials only for preview
    // feed URLs; an Authorization header bound elsewhere is removed.
    void prepareDownload(const QUrl &url, QHash<QByteArray, QByteArray> &headers) const;
    // With preview credentials, found updates and release notes must come
    // from the preview feed too.
    bool permitUpdate(const QUrl &downloadURL) const;
    bool permitReleaseNotes(const QUrl &releaseNotesURL) const;

    // One day between automatic checks.
    static constexpr int kCheckIntervalSeconds = 86400;

  signals:
    void changed();

  private:
    bool busy() const { return hasActiveWork_ && hasActiveWork_(); }
    void setMessage(const QString &message);
    void probed(bool available);
    void runCheck(bool userInitiated);
    void checkFinished(int outcome, const QString &version, const QString &packageId, bool userInitiated);
    void installed(bool ok);
    void restartWhenIdle();
    void applyAutomaticChecks();
    void showFeedback(const QString &text);

    platform::UserDefaults &defaults_;
    const std::function<void()> restart_;
    const std::function<bool()> hasActiveWork_;
    std::unique_ptr<PackageKitUpdater> updater_;
    QTimer *schedule_ = nullptr;
    bool started_ = false;
    bool automatic_ = true;
    bool configured_ = false;
    bool checking_ = false;
    bool canCancelCheck_ = false;
    bool installing_ = false;
    bool installed_ = false;
    bool installationPending_ = false;
    bool requiresPreviewAccess_ = false;
    QString foundVersion_;
    QString foundPackage_;
    QPointer<QObject> resultWindow_;
    QString previewHost_;
    std::optional<QString> previewAuthorization_;
    std::optional<UpdateConfiguration> configuration_;
    QString message_;
};

} // namespace tessaron
