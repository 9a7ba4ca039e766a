#pragma once

// The chat page: the conversation history with its search, the header with
// the current conversation, a new-chat button and the actions menu, the
// transcript of the current conversation with its streamed answer and the
// actions on each answer, and the composer (storage notice, status, context
// chips, question field, add, skills, send and stop).

#include "ai/ai_client.h"
#include "chat/store/chat_records.h"
#include "chat/window/chat_context_chip.h"
#include "imaging/material_image_source.h"
#include "knowledge_pages/blocks/rich_renderers.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace tessaron {

class ChatModel;
class ChatAnswerView;
class ChatInputEditor;
class ChatStorageNotice;
class KnowledgeWorkspaceModel;
class ChatSkillMenu;
class SkillLibraryModel;
class ChatImageLoader;
struct ChatTurn;

class ChatView : public QWidget {
    Q_OBJECT

  public:
    // `skills`: the library the skill picker offers and adds to.
    // `images`: what loads the answers' images.
    // `preview`: the large preview the answers' images open.
    ChatView(ChatModel &model, SkillLibraryModel &skills, const ChatImageLoader &images, const RichRenderers &renderers,
             MaterialImagePreviewOpener preview, QWidget *parent = nullptr);

    // What the workspace hands the page; each may stay empty.
    KnowledgeWorkspaceModel *workspace = nullptr;
    std::function<void(const ChatTurn &)> createFromAnswer;
    std::function<void(const QUuid &)> openKnowledge;
    std::function<void(const QUuid &)> openWorkSource;
    std::function<void(const QUuid &projectID)> openAnnotation;
    std::function<void()> configure;
    // The screenshot library page, and this page brought forward.
    std::function<void()> openLibrary;
    std::function<void()> bringForward;
    // The draft items' send-mode actions (recognition and summaries run elsewhere).
    std::function<void(const QUuid &)> recognizeImage;
    std::function<void(const QUuid &)> useImagePixels;
    std::function<void(const QUuid &)> summarizeContext;
    std::function<void(const QUuid &)> useExcerpt;
    std::function<bool(const QUuid &)> hasSummary;
    // Asks where to export; an empty answer cancels (tests answer it themselves).
    std::function<QString()> exportPath;
    // Asks before deleting a conversation.
    std::function<bool()> confirmDelete;

    ChatInputEditor *input() const { return input_; }
    QListWidget *history() const { return history_; }
    QWidget *transcript() const { return transcript_; }
    ChatStorageNotice *storageNotice() const { return notice_; }
    // Adds image or file attachments as the composer's add menu does.
    void addFiles(const QStringList &paths);
    void exportCurrent();
    void requestDelete(const QUuid &id);
    // The skill picker over the page; applying a skill that the model takes closes it.
    void showSkillPicker();
    ChatSkillMenu *skillMenu() const { return skillMenu_; }

    // Layout and scrolling (read by the window's tests).
    bool isWide() const;
    bool historyVisible() const { return historyVisible_; }
    bool historyPopoverShown() const;
    bool nearBottom() const { return nearBottom_; }
    bool imageHover() const { return imageHover_; }
    const QString &service() const { return service_; }
    void jumpToLatest();

    // The positions of the conversations whose title, draft, questions or
    // answers hold every word of `query` (lower-cased); all for a blank query.
    static QList<int> historyMatches(const QList<ChatConversation> &conversations, const QString &query);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void applyLayout();
    void showHistoryPopover();
    void closeHistoryPopover();
    void updateNearBottom();
    void scrollToEnd();
    void setImageHover(bool hovering);
    void refreshService();
    void refreshColors();
    void applyAppearance();
    void refreshSendButton();
    void refreshVisionNotice();
    QWidget *welcomeView();
    void rebuildHistory();
    void fillHistory(const QList<int> &matching);
    void rebuildTranscript();
    void rebuildComposer();
    void updateAnswer(const QUuid &conversation, const QUuid &turn);
    QWidget *turnRow(const ChatTurn &turn, bool last);
    ChatContextChipActions draftActions(const QUuid &id) const;

    // What the history list was last drawn from.
    struct HistoryInputs {
        QList<ChatConversation> conversations;
        QString query;
        std::optional<QUuid> selected, running;
        QSet<QUuid> recognizing;
        bool nearLimit = false;
        qint64 bytes = 0;
        bool operator==(const HistoryInputs &other) const;
    };
    std::optional<HistoryInputs> shownHistory_;
    quint64 historyGeneration_ = 0;

    ChatModel &model_;
    const ChatImageLoader &images_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    SkillLibraryModel &skills_;
    ChatSkillMenu *skillMenu_;
    QHBoxLayout *root_;
    QWidget *side_;
    QFrame *sideDivider_;
    QFrame *popover_ = nullptr;
    QToolButton *historyToggle_;
    bool historyVisible_ = true;
    bool reduceMotion_ = false;
    bool nearBottom_ = true;
    bool imageHover_ = false;
    QUuid session_;
    QString service_;
    QString appearance_; // the colours the page was last drawn in
    AIClientSnapshot snapshot_;
    std::optional<AIClientSnapshot> visionSnapshot_;
    std::optional<qsizetype> shownCount_;
    std::optional<QUuid> shownConversation_;
    QPushButton *jump_;
    QPropertyAnimation *jumping_ = nullptr;
    QFrame *composer_;
    QLabel *truncated_;
    QWidget *dropHint_;
    QWidget *vision_;
    QLabel *textOnly_;
    QPushButton *visionAction_;
    QCheckBox *tryVision_;
    QLabel *visionUnknown_;
    QToolButton *serviceButton_;
    QLabel *destination_;
    QPushButton *setUp_ = nullptr;
    QListWidget *history_;
    QLineEdit *historySearch_;
    QLabel *historyCount_;
    QLabel *storageWarning_;
    QLabel *title_;
    QLabel *subtitle_;
    QToolButton *actions_;
    QScrollArea *scroll_;
    QWidget *transcript_;
    QVBoxLayout *transcriptLayout_;
    QHash<QUuid, ChatAnswerView *> answers_;
    QHash<QUuid, ChatAnswerView *> reusable_;
    QHash<QUuid, QLabel *> phases_;
    QPointer<QPushButton> regenerate_; // the last turn's, while it shows one
    QString transcriptKey_;
    ChatStorageNotice *notice_;
    QHBoxLayout *chips_;
    QWidget *chipsRow_;
    QLabel *chipsSummary_;
    QHash<QUuid, ChatContextChip *> draftChips_;
    QHash<QUuid, QPair<bool, bool>> chipStates_;
    QWidget *recognitionRow_;
    QLabel *recognitionText_;
    ChatInputEditor *input_;
    QPushButton *send_;
    QPushButton *add_;
    QWidget *statusRow_;
    QLabel *status_;
};

} // namespace tessaron
