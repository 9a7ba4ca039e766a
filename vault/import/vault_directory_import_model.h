#pragma once

#include "vault/import/vault_directory_importer.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>

namespace tessaron::vault {

class VaultStore;

// One folder import in visible steps: the folder is scanned into a plan, the
// user sees the plan and confirms, the run encrypts it with progress, may be
// stopped and resumed, and the sheet closes when the user is done. Used on
// the GUI thread only; the scan and the run work on a pool thread and their
// results count only within the generation in which they began.
class VaultDirectoryImportModel : public QObject {
    Q_OBJECT

  public:
    enum class Phase { scanning, preview, running, finished };

    explicit VaultDirectoryImportModel(QObject *parent = nullptr);
    ~VaultDirectoryImportModel() override;

    bool visible() const { return visible_; }
    Phase phase() const { return phase_; }
    const std::optional<VaultImportPlan> &plan() const { return plan_; }
    const VaultImportProgress &progress() const { return progress_; }
    const QString &error() const { return error_; }
    bool isBusy() const { return phase_ == Phase::scanning || phase_ == Phase::running; }
    int remainingCount() const;
    qint64 totalBytes() const;

    // Shows the sheet and scans the folder; `depthLimit` folder levels may
    // still be made below the destination.
    void begin(const QString &folder, int depthLimit);
    // Encrypts what remains of the plan into `folder` (none: the top level).
    void start(std::shared_ptr<VaultStore> store, const QUuid &session, std::optional<QUuid> folder);
    // The stop button: ends the scan or the run early.
    void stop();
    // Drops the current import entirely and hides the sheet.
    void reset();

  signals:
    void changed();

  private:
    bool visible_ = false;
    Phase phase_ = Phase::scanning;
    std::optional<VaultImportPlan> plan_;
    VaultImportProgress progress_;
    QString error_;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<std::stop_source> task_;
};

} // namespace tessaron::vault
