#pragma once

// Notices about files of the knowledge storage that need attention: the
// files a store could not read (folded, each with its reason and a button
// that shows it in the file manager), and the backup kept from an earlier
// storage layout. They read nothing but what they are given.

#include "knowledge/store/knowledge_image_blobs.h"

#include <QWidget>

#include <functional>

namespace tessaron {

class FullRowDisclosure;

class KnowledgeStorageNotice : public QWidget {
    Q_OBJECT
  public:
    static constexpr int listedLimit = 50;

    explicit KnowledgeStorageNotice(QWidget *parent = nullptr);
    // Builds the notice anew (closed); with no issues it takes no space.
    void setIssues(const QList<KnowledgeStorageIssue> &issues);
    const QList<KnowledgeStorageIssue> &issues() const { return issues_; }
    FullRowDisclosure *disclosure() const { return disclosure_; }

    // Shows a file in the file manager; tests replace it.
    static std::function<void(const QString &path)> &reveal();

  private:
    QList<KnowledgeStorageIssue> issues_;
    FullRowDisclosure *disclosure_ = nullptr;
};

class KnowledgeMigrationBackupNotice : public QWidget {
    Q_OBJECT
  public:
    explicit KnowledgeMigrationBackupNotice(const QString &path, QWidget *parent = nullptr);
    FullRowDisclosure *disclosure() const { return disclosure_; }

  private:
    FullRowDisclosure *disclosure_;
};

} // namespace tessaron
