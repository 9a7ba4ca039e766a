#pragma once

// The knowledge group of the settings: which knowledge folder is connected,
// changing it, and bringing hidden notes back into the library.

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace tessaron {

class KnowledgeWorkspaceModel;
class VaultConnection;

// The card of the connected knowledge folder.
class VaultConnectionView : public QWidget {
    Q_OBJECT
  public:
    explicit VaultConnectionView(VaultConnection &connection, QWidget *parent = nullptr);

  private:
    void refresh();

    VaultConnection &connection_;
    QLabel *title_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *path_ = nullptr;
    QPushButton *folder_ = nullptr;
    QPushButton *showLocation_ = nullptr;
    QPushButton *useManaged_ = nullptr;
    QLabel *hint_ = nullptr;
};

class KnowledgeSettingsView : public QWidget {
    Q_OBJECT
  public:
    KnowledgeSettingsView(VaultConnection &connection, KnowledgeWorkspaceModel &workspace, QWidget *parent = nullptr);

  private:
    QToolButton *maintenance_ = nullptr;
    QWidget *maintenanceContent_ = nullptr;
};

} // namespace tessaron
