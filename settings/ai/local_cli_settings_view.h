#pragma once

#include "ai/local_cli_configuration.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class AIConnectionModel;
class FullRowDisclosure;

// Picks the command-line agent behind the local agent provider, shows for each
// whether it was found and works, and what the selected one uses. Keeps no
// state of its own: everything lives in the connection model it observes.
class LocalCLISettingsView : public QWidget {
    Q_OBJECT
  public:
    LocalCLISettingsView(AIConnectionModel *model, bool showTest, QWidget *parent = nullptr);

    // The executable the agent resolves to with its remembered path; looked up
    // anew on every call.
    std::optional<QString> detectedExecutablePath(LocalCLITool tool) const;
    LocalCLITool selectedTool() const;

    void selectTool(LocalCLITool tool);
    void refresh();
    void stopTest();
    void chooseExecutable();
    void useAutomaticDetection();

    // The file picker; answers the chosen file or nothing when cancelled.
    std::function<std::optional<QString>()> chooseFile;
    // Opens a web address; the desktop browser by default.
    std::function<void(const QUrl &)> openURL;

    const QUuid &refreshID() const { return refreshID_; }
    QPushButton *refreshButton() const { return refreshButton_; }
    QPushButton *agentButton(LocalCLITool tool) const;
    QString agentStatus(LocalCLITool tool) const;
    QPushButton *testButton() const { return testButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    QPushButton *installLink() const { return installLink_; }
    QLabel *statusLabel() const { return statusLabel_; }
    QPushButton *chooseButton() const { return chooseButton_; }
    QPushButton *autoDetectButton() const { return autoDetectButton_; }
    QLabel *executableLabel() const { return executableLabel_; }
    QLabel *effectiveModelLabel() const { return effectiveModelLabel_; }
    FullRowDisclosure *details() const { return details_; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void rebuild();
    void modelChanged();
    void setBase(const QString &base);

    AIConnectionModel *model_;
    bool showTest_;
    QUuid refreshID_ = QUuid::createUuid();
    QString lastSelectedModel_;
    bool detailsOpen_ = false;
    QWidget *body_ = nullptr;
    QPushButton *refreshButton_ = nullptr;
    QList<QPushButton *> agentButtons_;
    QList<QLabel *> agentStatuses_;
    QPushButton *testButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QPushButton *installLink_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QPushButton *chooseButton_ = nullptr;
    QPushButton *autoDetectButton_ = nullptr;
    QLabel *executableLabel_ = nullptr;
    QLabel *effectiveModelLabel_ = nullptr;
    FullRowDisclosure *details_ = nullptr;
};

} // namespace tessaron
