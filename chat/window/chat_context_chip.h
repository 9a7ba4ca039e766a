#pragma once

// One context item of a question as a small chip; a click opens a preview
// panel with the image, the ways back to where the item came from, and its
// text, paging through a long source 8000 characters at a time. On the
// draft's chips the panel also offers the actions that change how the item
// is sent. The chip owns no data: its creator hands it the item and actions.

#include "chat/store/chat_records.h"

#include <QFrame>
#include <QPointer>

#include <functional>

namespace tessaron {

// Paging of a long source by user-perceived characters.
namespace ChatSourcePages {
inline constexpr int pageSize = 8000;
int pageCount(const QString &source);
QString page(const QString &source, int index);
} // namespace ChatSourcePages

struct ChatContextChipActions {
    std::function<void(const QUuid &)> openKnowledge;
    std::function<void(const QUuid &)> openWorkSource;
    // Opens the image document a reference points into (installed by the application).
    std::function<void(const QUuid &projectID)> openAnnotation;
    std::function<void()> convertToText;
    std::function<void()> usePixels;
    std::function<void()> summarize;
    bool resumeSummary = false;
    std::function<void()> useExcerpt;
    bool editable = false;
};

class ChatContextChip : public QFrame {
    Q_OBJECT

  public:
    ChatContextChip(const ChatContext &item, ChatContextChipActions actions, QWidget *parent = nullptr);
    ~ChatContextChip() override;

    // A changed item of the same id: the panel's view state stays.
    void setContext(const ChatContext &item, ChatContextChipActions actions);
    const ChatContext &context() const { return item_; }

    bool expanded() const { return bool(panel_); }
    void setExpanded(bool open);
    bool showOriginal() const { return showOriginal_; }
    void setShowOriginal(bool on);
    int sourcePage() const { return sourcePage_; }
    void setSourcePage(int page);
    QWidget *panel() const { return panel_; }

    // Values the panel shows (exposed for the window's tests).
    bool visualMode() const;
    QString kindText() const;
    QString sourceText() const;
    int shownPage() const;
    QString displayedText() const;

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void rebuildLabel();
    void rebuildPanel();
    void runAction(const std::function<void()> &action);

    ChatContext item_;
    ChatContextChipActions actions_;
    bool showOriginal_ = false;
    int sourcePage_ = 0;
    QPointer<QFrame> panel_;
};

} // namespace tessaron
