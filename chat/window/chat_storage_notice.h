#pragma once

// The chat store's notice at the top of the composer: a compact line for a
// storage message, or, when the conversations file could not be read, the
// recovery panel (restore the last good copy, keep the damaged data aside and
// start afresh, try again, show the files), each recovery after a confirmation.

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace tessaron {

class ChatModel;

class ChatStorageNotice : public QFrame {
    Q_OBJECT

  public:
    explicit ChatStorageNotice(ChatModel &model, QWidget *parent = nullptr);
    void refresh();

    // Asks before a recovery; tests answer it themselves.
    std::function<bool(bool useBackup)> confirm;
    // Shows a folder in the file manager.
    std::function<void(const QString &path)> reveal;

    QPushButton *restoreButton() const { return restore_; }
    QPushButton *freshButton() const { return fresh_; }
    QPushButton *retryButton() const { return retry_; }
    QPushButton *showFilesButton() const { return showFiles_; }
    QLabel *backupLine() const { return backup_; }

  private:
    void recover(bool useBackup);
    QString revealTarget() const;

    ChatModel &model_;
    QWidget *panel_;
    QWidget *compact_;
    QLabel *noticeText_;
    QPushButton *compactShow_;
    QLabel *backup_;
    QPushButton *restore_, *fresh_, *retry_, *showFiles_;
};

} // namespace tessaron
