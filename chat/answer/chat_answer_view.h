#pragma once

// One answer laid out block by block. While the answer streams, the parse is
// incremental and the widgets of blocks that did not change are kept.

#include "chat/answer/chat_markdown.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tessaron {

class ChatAnswerView : public QWidget {
    Q_OBJECT

  public:
    explicit ChatAnswerView(QWidget *parent = nullptr);
    void setAnswer(const QString &text, bool streaming);
    int blockCount() const { return int(blocks_.size()); }
    // Inline Markdown as rich text (raw HTML in the answer is not interpreted).
    static QString renderInlineMarkdown(const QString &text);

  private:
    QWidget *makeBlock(const ChatMarkdown::Block &block, bool streaming);

    QVBoxLayout *layout_;
    ChatMarkdown::IncrementalParser parser_;
    QList<ChatMarkdown::Block> blocks_;
    QList<QWidget *> widgets_;
    QString text_;
};

// An image of an answer: inline and local ones at once, remote ones on request.
class ChatImageBlock : public QWidget {
    Q_OBJECT

  public:
    explicit ChatImageBlock(const ChatMarkdown::Image &image, QWidget *parent = nullptr);

  private:
    void show(const QImage &image);
    ChatMarkdown::Image image_;
    QLabel *picture_;
};

// A fenced code block with its language and a copy button.
class ChatCodeBlock : public QWidget {
    Q_OBJECT

  public:
    ChatCodeBlock(const QString &language, const QString &text, bool isComplete, bool isStreaming,
                  QWidget *parent = nullptr);
};

} // namespace tessaron
