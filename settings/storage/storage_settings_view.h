#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class ExperienceCenter;
class FullRowDisclosure;
class StorageSettings;

// The storage section of the knowledge settings: usage by category, backup
// and restore with their progress and results, what a restore brought back,
// and the clearing of the web caches. Everything it shows is its model's.
class StorageSettingsView : public QWidget {
    Q_OBJECT
  public:
    // The tasks button shows `tasks`.
    StorageSettingsView(StorageSettings &model, ExperienceCenter &tasks, QWidget *parent = nullptr);

    QPushButton *refreshButton() const { return refresh_; }
    QPushButton *backupButton() const { return backup_; }
    QPushButton *restoreButton() const { return restore_; }
    QPushButton *tasksButton() const { return tasks_; }
    QPushButton *cancelButton() const { return cancel_; }
    QPushButton *clearCacheButton() const { return clearCache_; }
    QWidget *localChoiceRow() const { return localChoice_; }
    QWidget *progressBlock() const { return progressBlock_; }
    QWidget *restoredBlock() const { return restoredBlock_; }
    QLabel *totalLabel() const { return total_; }
    QLabel *messageLabel() const { return message_; }
    QList<QPushButton *> connectButtons() const;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void refresh();

    StorageSettings &model_;
    QLabel *total_;
    QPushButton *refresh_;
    QVBoxLayout *usageRows_;
    QLabel *scanWarning_;
    QPushButton *backup_;
    QPushButton *restore_;
    QPushButton *tasks_;
    QWidget *localChoice_;
    QWidget *progressBlock_;
    QLabel *phase_;
    QWidget *spinner_;
    QProgressBar *progress_;
    QPushButton *cancel_;
    QLabel *message_;
    QLabel *summary_;
    QWidget *restoredBlock_;
    QVBoxLayout *restoredRows_;
    QVBoxLayout *connectRows_;
    QPushButton *reveal_;
    QPushButton *clearCache_;
};

} // namespace tessaron
