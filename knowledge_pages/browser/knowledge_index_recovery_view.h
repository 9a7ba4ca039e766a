#pragma once

// Shown while the workspace's index can be restored from its last good copy:
// one button that restores it after a confirmation. The outcome is the
// model's status message; the button is disabled while a restore runs.

#include <QWidget>

class QPushButton;

namespace tessaron {

class KnowledgeWorkspaceModel;

class KnowledgeIndexRecoveryView : public QWidget {
    Q_OBJECT
  public:
    explicit KnowledgeIndexRecoveryView(KnowledgeWorkspaceModel &model, QWidget *parent = nullptr);

    bool restoring() const { return restoring_; }
    QPushButton *button() const { return button_; }
    // What the confirmed alert starts.
    void restore();

  private:
    void refresh();

    KnowledgeWorkspaceModel &model_;
    bool restoring_ = false;
    QPushButton *button_ = nullptr;
};

} // namespace tessaron
