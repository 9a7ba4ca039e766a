#pragma once

// One answer laid out block by block. While the answer streams, the parse is
// incremental and the widgets of blocks that did not change are kept. Only
// rows in and near the visible part of the scrolling transcript get widgets,
// built in slices that leave the GUI thread to other work in between; the
// rest are heights estimated from their length. Long paragraphs, code blocks
// and tables are shown as several rows.

#include "imaging/material_image_source.h"
#include "chat/answer/chat_image_source.h"
#include "chat/answer/chat_markdown.h"
#include "knowledge/markdown/math_content.h"
#include "knowledge_pages/blocks/rich_renderers.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QLabel;

namespace tessaron {

class ChatAnswerView : public QWidget {
    Q_OBJECT

  public:
    // `images`: what loads the answer's images; `renderers`: what draws its
    // formulas and diagrams; `preview`: the large preview an image of the answer opens.
    ChatAnswerView(const ChatImageLoader &images, const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                   QWidget *parent = nullptr);
    ~ChatAnswerView() override;
    // While streaming, the text is parsed on a worker thread (one parse at a
    // time, later texts coalesced) and the GUI thread only applies the blocks
    // that changed. A finished answer is settled at once when it is short, and
    // parsed on a worker first when it is long.
    void setAnswer(const QString &text, bool streaming);
    int blockCount() const { return int(blocks_.size()); }
    // Rows with a widget (a long block is shown as several rows).
    int builtRowCount() const;
    int rowCount() const { return int(rows_.size()); }
    // A text is still being parsed.
    bool parsing() const { return parsing_; }
    // Rows in view are still waiting for their widgets.
    bool building() const { return building_; }
    // GUI-thread time of the last applied change, in nanoseconds (for the benchmark).
    qint64 lastApplyNanoseconds() const { return lastApply_; }
    // Formulas and diagrams are typeset only where the web engine can run;
    // elsewhere they stay source text.
    static bool richBlocksAvailable();
    // Inline Markdown as rich text (raw HTML in the answer is not interpreted).
    static QString renderInlineMarkdown(const QString &text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  public:
    struct Parser;
    // A parse of a text: the change against the parser's previous text, that
    // text, and the whole block list.
    struct ParseResult {
        ChatMarkdown::IncrementalParser::Update change;
        QString previous;
        QList<ChatMarkdown::Block> all;
    };

  protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    // One shown row: a block, or one piece of a long block.
    struct Row {
        qsizetype block = 0;
        qsizetype start = 0, length = -1; // the piece: characters of a text, lines of code, rows of a table
        bool first = true;
        qsizetype weight = 0; // characters or lines, for the height estimate
        int lines = 1;
        QWidget *widget = nullptr;
        int measuredWidth = -1, measuredHeight = 0; // of the widget, or kept after it went
        int estimatedWidth = -1, estimatedHeight = 0;
    };
    QWidget *makeRow(const Row &row);
    void appendRows(qsizetype block);
    int rowHeight(Row &row, int width);
    int gapBefore(const Row &row) const;
    // A row's height at a width it is not shown at, without measuring its widget.
    int guessedHeight(const Row &row, int width) const;
    int estimate(const Row &row, int width) const;
    void startParse(const QString &text, bool streaming);
    void startPreview(const QString &text);
    void apply(const ParseResult &result, bool streaming);
    void layoutRows();
    void scheduleLayout();
    void watchScrolling();

    std::shared_ptr<Parser> parser_;
    const ChatImageLoader &images_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    QList<ChatMarkdown::Block> blocks_;
    // Tables shown as plain grids, by block: the grid and where each of its lines starts.
    struct Grid {
        QString text;
        QList<qsizetype> starts;
    };
    QHash<qsizetype, Grid> grids_;
    const Grid &gridOf(qsizetype block);
    QList<Row> rows_;
    QString text_;        // the latest text handed in
    QString appliedText_; // the text the shown blocks are of
    bool streaming_ = false;
    bool appliedStreaming_ = false;
    bool parsing_ = false;
    bool building_ = false;
    bool layoutScheduled_ = false;
    std::optional<QString> queued_;
    qint64 generation_ = 0;
    qint64 lastApply_ = 0;
    int contentHeight_ = 0;
    // The height last worked out for another width, until the rows change.
    mutable int guessWidth_ = -1, guessHeight_ = 0;
    // Row widgets whose content changed their height since they were measured.
    QSet<QWidget *> changed_;
    mutable int lineSpacing_ = 0, charWidth_ = 0, codeLineSpacing_ = 0; // of the fonts, for estimates
    QPointer<QWidget> viewport_;
    bool scrolled_ = false; // was inside a scroll area once
    QMetaObject::Connection scrolling_;
};

// An image of an answer: an embedded `data:` image loads at once, an https
// one after the user pressed Load, any other source is refused. The load runs
// off the GUI thread and is cancelled when the block goes away.
class ChatImageBlock : public QWidget {
    Q_OBJECT

  public:
    ChatImageBlock(const ChatMarkdown::Image &image, const ChatImageLoader &loader, MaterialImagePreviewOpener preview,
                   QWidget *parent = nullptr);
    ~ChatImageBlock() override;
    bool loading() const { return loading_; }
    bool hasPicture() const { return asset_.has_value(); }
    // Why no picture shows: the last failure, or a refused source; empty otherwise.
    QString failureText() const;
    QString markdownText() const;

  private:
    void startLoad();
    void refresh();
    ChatMarkdown::Image image_;
    ChatImageLoader loader_; // a copy: a load in flight may outlive the block
    MaterialImagePreviewOpener preview_;
    ChatImageSource source_;
    std::optional<ChatImageAsset> asset_;
    std::optional<ChatImageError> failure_;
    QString libraryFailure_; // which library the load could not have, when that was the failure
    bool loading_ = false;
    bool approved_ = false;
    std::shared_ptr<std::atomic_bool> cancelled_;
    QWidget *body_ = nullptr;
};

// Text with formulas, the formulas typeset as pictures set in the text's own
// size (drawn off-screen by the formula picture renderer, so the page itself
// holds no web view): a paragraph with inline formulas, or a display formula
// centred on its own. Until its pictures are there, and for a formula that
// cannot be typeset, the formula shows as written.
class ChatFormulaView : public QWidget {
    Q_OBJECT

  public:
    ChatFormulaView(const QString &markdown, bool display, MathImageRenderer &renderer, QWidget *parent = nullptr);
    QString markdown() const { return markdown_; }
    // Every formula is drawn as a picture or known not to typeset.
    bool settled() const { return settled_; }
    // Formulas shown as pictures.
    int pictures() const { return pictures_; }
    QLabel *label() const { return label_; }
    // Formulas that will not be typeset: shown as written.
    bool anyFailed() const { return settled_ && pictures_ < formulas_.size(); }

  signals:
    void settledChanged();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refresh();
    MathImageRenderer &renderer_;
    QString markdown_;
    bool display_ = false;
    QList<MathContent::Expression> formulas_;
    QLabel *label_ = nullptr;
    int asked_ = 0, pictures_ = 0, fittedWidth_ = 0, widest_ = 0;
    bool settled_ = false;
};

// A quoted paragraph: its text beside a bar down its whole height.
class ChatQuoteRow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kQuoteBar = 3;
    ChatQuoteRow(QLabel *text, QWidget *parent = nullptr);
    QLabel *text() const { return text_; }
    QColor barColor() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QLabel *text_;
};

// A fenced code block with its language and a copy button.
class ChatCodeBlock : public QWidget {
    Q_OBJECT

  public:
    // `shown` is the part of `text` on show (a piece of a long block); only
    // the first piece has the header and its copy button, which copies all.
    ChatCodeBlock(const QString &language, const QString &text, bool isComplete, bool isStreaming,
                  QWidget *parent = nullptr, const std::optional<QString> &shown = std::nullopt, bool header = true);
};

} // namespace tessaron
