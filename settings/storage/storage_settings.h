#pragma once

#include "settings/storage/storage_backup.h"

#include <QObject>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class ExperienceTasks;

// What the storage page needs of other areas. The knowledge-folder
// connection belongs to the knowledge workspace, which the application wires
// in; without it no knowledge folder is connected.
struct StorageSettingsServices {
    // The connected knowledge folder, if any.
    std::function<std::optional<QString>()> knowledgeLocation;
    // The connected folder after checking it is usable; throws when it is not.
    std::function<QString()> accessibleKnowledgeRoot;
    // Makes a folder the connected knowledge folder; throws on failure.
    std::function<void(const QString &)> connectKnowledgeFolder;
    std::function<void()> refreshKnowledgeWorkspace;
    // The knowledge connection's own folder chooser.
    std::function<void()> chooseKnowledgeFolder;
    // A modal folder chooser; nothing when cancelled.
    std::function<std::optional<QString>(const QString &title)> chooseFolder;
    std::function<bool()> hasActiveWork;
    std::function<void(const QString &)> reveal;
    std::function<void(const QString &)> open;
    // Empties the web views' caches, then calls back on the main thread.
    std::function<void(std::function<void()>)> clearWebCache;
    // Shows the vault, whose backup is its own.
    std::function<void()> showVault;
};

// The model of the storage page: usage per data folder, backup and restore
// in the background with phases, progress and cancellation (also from the
// task center), and what a restore brought back. Main thread only.
class StorageSettings : public QObject {
    Q_OBJECT
  public:
    struct Usage {
        QString id;
        qint64 bytes = 0;
        bool operator==(const Usage &) const = default;
    };
    struct Outcome {
        QString url;
        StorageBackup::Manifest manifest;
        QStringList skipped;
    };

    // Services left empty get the desktop's own (file panels, the file manager).
    StorageSettings(QString dataFolder, ExperienceTasks &tasks, StorageSettingsServices services,
                    QObject *parent = nullptr);
    ~StorageSettings() override;

    const StorageSettingsServices &services() const { return services_; }

    bool backupNeedsLocalChoice() const { return backupNeedsLocalChoice_; }
    QString phaseMessage() const { return phaseMessage_; }
    const std::vector<Usage> &usage() const { return usage_; }
    bool busy() const { return busy_; }
    QString message() const { return message_; }
    double progress() const { return progress_; }
    std::optional<QString> result() const { return result_; }
    QString summary() const { return summary_; }
    QString scanWarning() const { return scanWarning_; }
    bool restored() const { return restored_; }
    const std::vector<StorageBackup::RestoredCategory> &restoredCategories() const { return restoredCategories_; }
    const QStringList &restoredNotes() const { return restoredNotes_; }
    QString dataFolder() const { return root_; }
    bool hasKnowledgeConnection() const { return bool(services_.chooseKnowledgeFolder); }
    bool canConnectKnowledge() const { return bool(services_.connectKnowledgeFolder); }
    bool canShowVault() const { return bool(services_.showVault); }

    // Measures every backup root off the main thread; `done` runs once the
    // newest scan has published (or was dropped).
    void refreshUsage(std::function<void()> done = {});
    // `destination`: the folder of a backup started again; without it the user chooses one.
    void backup(bool localOnly, const std::optional<QString> &destination = std::nullopt);
    // What the task log keeps to start a backup again, and the start from it
    // (false when it names no backup).
    static QJsonObject backupResume(const QString &destination, bool localOnly);
    bool resume(const QJsonObject &resume);
    void restore();
    void cancel();
    void connectRestored(const QString &folder);
    void clearWebCache();
    void chooseKnowledgeFolder();
    void showVault();
    void revealInFinder(const QString &path);
    void openRestoredFolder(const QString &id, const QString &in);

    // Removes the web engine's disk caches the application keeps in its own
    // folders: everything under "<cacheRoot>/QtWebEngine" and the cache
    // folders of each profile in "<dataRoot>/QtWebEngine". Links are removed,
    // never followed. Cookies and site storage stay.
    static void removeWebCaches(const QString &dataRoot, const QString &cacheRoot);

    // Where the restores of the data folder note their unfinished folders,
    // which the next start removes if a restore was killed.
    static QString restoreLedger(const QString &dataFolder);

    static QString categoryName(const QString &id);
    // Restored knowledge folders of a manifest inside the restored folder.
    static QStringList restoredKnowledgeFolders(const StorageBackup::Manifest &manifest, const QString &folder);

  signals:
    void changed();

  private:
    using Work = std::function<Outcome(const StorageBackup::Handlers &)>;
    // `subject` and `resume`: what the task log shows of the job and what starting it again takes.
    void startJob(bool isRestore, Work work, std::function<void()> cleanup, const QString &subject = {},
                  const QJsonObject &resume = {});
    void complete(bool isRestore, const QUuid &entry, std::optional<Outcome> outcome, std::exception_ptr error);
    bool activeWork() const;
    std::vector<StorageBackup::Root> currentRoots(const std::optional<QString> &library) const;

    QString root_;
    ExperienceTasks &tasks_;
    StorageSettingsServices services_;

    bool backupNeedsLocalChoice_ = false;
    QString phaseMessage_;
    std::vector<Usage> usage_;
    bool busy_ = false;
    QString message_;
    double progress_ = 0;
    std::optional<QString> result_;
    QString summary_;
    QString scanWarning_;
    bool restored_ = false;
    std::vector<StorageBackup::RestoredCategory> restoredCategories_;
    QStringList restoredNotes_;

    std::shared_ptr<std::atomic<bool>> work_;
    QUuid scanID_ = QUuid::createUuid();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessaron
