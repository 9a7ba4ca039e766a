#pragma once

// The captured items moved out of the inbox into the workspace trash: put
// single items back, delete single items or all of them for good after a
// confirmation. All storage work, status and the busy flag are the model's.

#include <QDialog>
#include <QSet>
#include <QUuid>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class KnowledgeWorkspaceModel;
struct DeletedCapture;

class InboxTrashView : public QDialog {
    Q_OBJECT
  public:
    explicit InboxTrashView(KnowledgeWorkspaceModel &model, QWidget *parent = nullptr);

    // The trash newest deletion first (stable for equal dates).
    static QList<DeletedCapture> listed(const KnowledgeWorkspaceModel &model);
    // Asks to delete these for good (the confirmation), as the row and empty-trash buttons do.
    void confirmPurge(const QSet<QUuid> &ids);

    // Closing is refused while the model works.
    void reject() override;

  private:
    void rebuild();

    KnowledgeWorkspaceModel &model_;
    QLabel *count_ = nullptr;
    QPushButton *emptyTrash_ = nullptr;
    QPushButton *done_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
    QWidget *empty_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace tessaron
