#pragma once

// The row under a finished answer: copy it, make a knowledge item of it
// through the window's action, and collect it into the knowledge workspace
// without leaving the chat. What the row shows of a collect lives only as
// long as the row.

#include "chat/store/chat_records.h"
#include "knowledge/store/knowledge_draft.h"

#include <QFuture>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tessaron {

class KnowledgeWorkspaceModel;

// A finished turn as a new captured item of the workspace (built by
// `knowledgeDraft`), followed by a refresh. Fails with WorkspaceError when the
// turn is not complete or its answer is blank.
QFuture<KnowledgeDraft> collectChatAnswer(KnowledgeWorkspaceModel &workspace, const ChatTurn &turn);
// Writes a collected item back. The store's revision check guards it: when
// the stored item changed since it was collected (edited, recognised,
// archived), the write is refused with WorkspaceError::conflict instead of
// putting the old copy over the newer one. An archived note is formatted.
QFuture<KnowledgeDraft> updateCollectedAnswer(KnowledgeWorkspaceModel &workspace, const KnowledgeDraft &saved);

// Copies a text and confirms it for two seconds.
class ChatCopyButton : public QPushButton {
    Q_OBJECT

  public:
    ChatCopyButton(const QString &text, const QString &title, QWidget *parent = nullptr);
    void setCopyText(const QString &text) { text_ = text; }

  private:
    QString text_, title_;
};

class FullRowDisclosure;

// The partial answer of an attempt that was retried, in a collapsed box:
// plain selectable text (scrolling past 120 px) and a copy button.
class PartialRetryView : public QWidget {
    Q_OBJECT

  public:
    explicit PartialRetryView(const QString &text, QWidget *parent = nullptr);
    bool isExpanded() const;
    void setExpanded(bool expanded);

  private:
    FullRowDisclosure *disclosure_;
};

class ChatAnswerActions : public QWidget {
    Q_OBJECT

  public:
    using Create = std::function<void(const ChatTurn &)>;
    ChatAnswerActions(const ChatTurn &turn, KnowledgeWorkspaceModel *workspace, Create create,
                      QWidget *parent = nullptr);

    QPushButton *collectButton() const { return collect_; }
    QPushButton *createButton() const { return createButton_; }
    QLabel *errorLabel() const { return error_; }
    const std::optional<KnowledgeDraft> &saved() const { return saved_; }
    bool saving() const { return saving_; }

  private:
    void startCollect();
    void pressCollected();
    void refresh();

    ChatTurn turn_;
    KnowledgeWorkspaceModel *workspace_;
    Create create_;
    std::optional<KnowledgeDraft> saved_;
    bool saving_ = false;
    QString errorText_;
    QPushButton *collect_;
    QPushButton *createButton_ = nullptr;
    QLabel *error_;
};

} // namespace tessaron
