#pragma once

// One answer laid out block by block. While the answer streams, the parse is
// incremental and the widgets of blocks that did not change are kept.

#include "chat/answer/chat_markdown.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tessaron {

class ChatAnswerView : public QWidget {
    Q_OBJECT

  public:
    explicit ChatAnswerView(QWidget *parent = nullptr);
    ~ChatAnswerView() override;
    // While streaming, the text is parsed on a worker thread (one parse at a
    // time, later texts coalesced) and the GUI thread only applies the blocks
    // that changed. A finished answer is settled at once.
    void setAnswer(const QString &text, bool streaming);
    int blockCount() const { return int(blocks_.size()); }
    // A streamed text is still being parsed.
    bool parsing() const { return parsing_; }
    // GUI-thread time of the last applied change, in nanoseconds (for the benchmark).
    qint64 lastApplyNanoseconds() const { return lastApply_; }
    // Formulas and diagrams are typeset only where the web engine can run;
    // elsewhere they stay source text.
    static bool richBlocksAvailable();
    // Inline Markdown as rich text (raw HTML in the answer is not interpreted).
    static QString renderInlineMarkdown(const QString &text);

  public:
    struct Parser;
    // A parse of a text: the change against the parser's previous text, that
    // text, and the whole block list.
    struct ParseResult {
        ChatMarkdown::IncrementalParser::Update change;
        QString previous;
        QList<ChatMarkdown::Block> all;
    };

  private:
    QWidget *makeBlock(const ChatMarkdown::Block &block, bool streaming);
    void startParse(const QString &text);
    void apply(const ParseResult &result, bool streaming);

    QVBoxLayout *layout_;
    std::shared_ptr<Parser> parser_;
    QList<ChatMarkdown::Block> blocks_;
    QList<QWidget *> widgets_;
    QString text_;        // the latest text handed in
    QString appliedText_; // the text the shown blocks are of
    bool streaming_ = false;
    bool appliedStreaming_ = false;
    bool parsing_ = false;
    std::optional<QString> queued_;
    qint64 generation_ = 0;
    qint64 lastApply_ = 0;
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
