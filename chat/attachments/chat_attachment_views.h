#pragma once

// The composer's intake views: the add menu, the file picker, the knowledge
// picker and the attachment thumbnail, and their wiring to a chat page.

#include "chat/attachments/chat_attachment_import.h"
#include "chat/store/chat_records.h"
#include "knowledge_pages/review/knowledge_reference.h"

#include <QDialog>
#include <QFrame>
#include <QFuture>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class ChatAttachmentImport;
class ChatModel;

// The context item that carries a knowledge reference into a chat.
ChatContext chatContext(const KnowledgeReferenceContext &reference);
class ChatView;
class KnowledgeWorkspaceModel;
class WorkspaceSearchField;

// The picture of an image attachment, decoded off the GUI thread to at most
// 160 pixels a side (chips) or 1024 (preview), letterboxed, with a placeholder
// symbol until it is ready.
class ChatAttachmentThumbnail : public QWidget {
    Q_OBJECT
  public:
    ChatAttachmentThumbnail(const ChatImageAttachment &image, bool preview, QWidget *parent = nullptr);
    void setPreview(bool preview);
    int thumbnailMaxPixels() const { return preview_ ? 1024 : 160; }
    const QImage &pixels() const { return pixels_; }

  signals:
    void decoded();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void load();

    ChatImageAttachment image_;
    bool preview_;
    QImage pixels_;
    QString key_;
};

// The popover of the add button: images, documents, screenshot library,
// knowledge and clipboard rows; a click closes it and runs the row's action.
class ChatAddMenu : public QFrame {
    Q_OBJECT
  public:
    ChatAddMenu(std::function<void()> files, std::function<void()> library, std::function<void()> knowledge,
                std::function<void()> clipboard, std::function<void()> images, QWidget *parent = nullptr);
    QList<QAbstractButton *> rows() const { return rows_; }

  private:
    QList<QAbstractButton *> rows_;
};

// The sheet over a file import: tick files within the free slots, add or cancel.
class ChatFilePicker : public QDialog {
    Q_OBJECT
  public:
    ChatFilePicker(ChatAttachmentImport *importer, ChatModel &chat, QWidget *parent = nullptr);
    ~ChatFilePicker() override;

  protected:
    void reject() override;
    void done(int result) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void refresh();
    void end();

    ChatAttachmentImport *importer_;
    ChatModel &chat_;
    QLabel *counter_;
    QLabel *message_;
    QProgressBar *progress_;
    QPushButton *add_;
    QList<std::pair<QString, QCheckBox *>> boxes_;
    bool ended_ = false;
};

// The content studio as the knowledge picker reads it; without one the
// picker lists notes only.
class ChatKnowledgeStudio {
  public:
    virtual ~ChatKnowledgeStudio() = default;
    // The latest version of each work, read again from the studio's store.
    virtual QFuture<QList<KnowledgeReferenceWork>> works() = 0;
    // The work key (its work's identifier, else its own) of the draft open in
    // the studio while that draft holds unsaved edits.
    virtual std::optional<QUuid> unsavedWork() const = 0;
};

// The sheet that adds knowledge notes and studio works to the composer;
// nothing ticked is trusted at Add: the sources are read again and must be
// unchanged. `studio` may be null.
class ChatKnowledgePicker : public QDialog {
    Q_OBJECT
  public:
    ChatKnowledgePicker(KnowledgeWorkspaceModel &workspace, ChatModel &chat, ChatKnowledgeStudio *studio,
                        QWidget *parent = nullptr);
    ~ChatKnowledgePicker() override;

    void reload();
    void addSelection();
    void setQuery(const QString &query);
    void setTicked(const QString &id, bool on);
    const QSet<QString> &selected() const { return selected_; }
    const QString &message() const { return message_; }
    bool loading() const { return loading_; }
    int freeSlots() const;
    const KnowledgeReferenceCatalog &catalog() const { return catalog_; }
    // Tests and the knowledge workspace model's owner may replace how the catalog is read.
    std::function<void(std::function<void(std::optional<KnowledgeReferenceCatalog>, QString)>)> loadCatalog;

  private:
    void refresh();
    void showPreview(const KnowledgeReferenceSource &source);
    QList<KnowledgeReferenceSource> selectedSources() const;

    KnowledgeWorkspaceModel &workspace_;
    ChatModel &chat_;
    ChatKnowledgeStudio *studio_;
    QString query_;
    QSet<QString> selected_;
    QString message_;
    std::optional<QUuid> session_;
    KnowledgeReferenceCatalog catalog_;
    bool loading_ = false;

    QLabel *counter_;
    QAbstractButton *refresh_;
    QProgressBar *busy_;
    WorkspaceSearchField *search_;
    QVBoxLayout *list_;
    QLabel *truncated_;
    QLabel *messageLabel_;
    QPushButton *add_;
};

// Wires a chat page's add button, its paste and drop of images and the
// knowledge picker flag to the intake above; attached documents go through
// `prepare`, and the picker offers the notes of `knowledge` and `studio`'s
// works (null: notes only). `add` absent: found by name.
void installChatIntake(ChatView &view, ChatModel &model, KnowledgeWorkspaceModel &knowledge,
                       ChatDocumentPreparer prepare, ChatKnowledgeStudio *studio, QAbstractButton *add = nullptr);
// The add button's popover, as the chat page shows it.
ChatAddMenu *showChatAddMenu(ChatView &view, ChatModel &model, const ChatDocumentPreparer &prepare, QWidget *anchor);

} // namespace tessaron
