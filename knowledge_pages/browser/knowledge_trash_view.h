#pragma once

// The knowledge trash: what it holds, restoring single entries, deleting
// single entries for good, retrying the cleanup of entries whose permanent
// deletion did not finish, and emptying it. Every change goes through the
// deletion model; while it is busy nothing can be started and the window
// cannot be closed.

#include "knowledge/store/knowledge_draft.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

// The deletion model as the trash window sees it.
class KnowledgeTrashModel : public QObject {
    Q_OBJECT
  public:
    struct Entry {
        QString id;
        QString title;
        ReferenceDate date = 0;
        bool deletionStarted = false;
    };
    using QObject::QObject;
    virtual bool busy() const = 0;
    virtual QString status() const = 0;
    virtual QList<Entry> entries() const = 0;
    // Unreadable files of the trash folder: name and reason.
    virtual QList<std::pair<QString, QString>> issues() const = 0;
    virtual void reload() = 0;
    virtual void restore(const QString &id) = 0;
    virtual void deletePermanently(const QStringList &ids) = 0;

  signals:
    void changed();
};

class KnowledgeTrashView : public QDialog {
    Q_OBJECT
  public:
    explicit KnowledgeTrashView(KnowledgeTrashModel &model, QWidget *parent = nullptr);

    // Asks to delete these for good; confirmed, they go to the model as listed now.
    void confirmDeletion(const QStringList &ids);
    // The confirmation itself (replaced in tests); true to go on.
    std::function<bool(int count)> confirm;

    // Closing is refused while the model works.
    void reject() override;

  private:
    void rebuild();

    KnowledgeTrashModel &model_;
    QPushButton *done_ = nullptr;
    QPushButton *emptyTrash_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
    QLabel *empty_ = nullptr;
    QLabel *issues_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace tessaron
