#pragma once

// The chat page: the conversation history, the transcript of the current
// conversation with its streamed answer, and the composer (context chips,
// question field, add, send and stop).

#include <QHash>
#include <QUuid>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace tessaron {

class ChatModel;
class ChatAnswerView;
class ChatInputEditor;

class ChatView : public QWidget {
    Q_OBJECT

  public:
    explicit ChatView(ChatModel &model, QWidget *parent = nullptr);

    ChatInputEditor *input() const { return input_; }
    // Adds image or file attachments as the composer's add menu does.
    void addFiles(const QStringList &paths);

  private:
    void rebuildHistory();
    void rebuildTranscript();
    void rebuildComposer();
    void updateAnswer(const QUuid &conversation, const QUuid &turn);

    ChatModel &model_;
    QListWidget *history_;
    QScrollArea *scroll_;
    QWidget *transcript_;
    QVBoxLayout *transcriptLayout_;
    QHash<QUuid, ChatAnswerView *> answers_;
    QString transcriptKey_;
    QHBoxLayout *chips_;
    QWidget *chipsRow_;
    ChatInputEditor *input_;
    QPushButton *send_;
    QPushButton *add_;
    QLabel *status_;
    QLabel *phase_;
};

} // namespace tessaron
