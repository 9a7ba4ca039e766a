#pragma once

#include "settings/updates/preview_update_access.h"
#include "settings/updates/update_configuration.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

// The application's update service. Linux builds get their updates from the
// distribution's packages and there is no signed update feed for this
// program, so no updater is ever created: the service validates the build's
// update settings, keeps the user's automatic-check preference and reports
// itself as not configured. It never downloads or installs anything.
//
// The preview-feed rules are kept in force all the same: credentials come
// only from the owner-only credentials file and go only to the preview host.
class UpdateService : public QObject {
    Q_OBJECT
  public:
    static UpdateService &shared();
    explicit UpdateService(platform::UserDefaults &defaults, QObject *parent = nullptr);

    // Reads the build's information dictionary; does nothing when started.
    void start();
    void start(const QVariantMap &infoDictionary, const QString &environment, const QString &credentialsPath = {},
               const QString &previewHost = PreviewUpdateAccess::previewHost());

    // The menu action: shows why no check can run.
    void check();

    QString message() const { return message_; }
    bool automatic() const { return automatic_; }
    void setAutomatic(bool automatic);
    bool configured() const { return false; }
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

  signals:
    void changed();

  private:
    void setMessage(const QString &message);

    platform::UserDefaults &defaults_;
    bool started_ = false;
    bool automatic_ = true;
    bool requiresPreviewAccess_ = false;
    QString previewHost_;
    std::optional<QString> previewAuthorization_;
    std::optional<UpdateConfiguration> configuration_;
    QString message_;
};

// The task center window over the task log (settings/tasks/task_center.h):
// a fresh page each time it is shown.
class ExperienceCenter {
  public:
    static ExperienceCenter &shared();
    void show();
    // Closes the window and drops its page.
    void close();
    QObject *window() const;
};

} // namespace tessaron
