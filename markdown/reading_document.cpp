#include "markdown/reading_document.h"

#include "markdown/east_asian_breaks.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_bounds.h"

#include "core/continuation.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace tessaron::markdown {

namespace {

bool isLaidOut(const QTextBlock &block) {
    return block.layout() && block.layout()->lineCount() > 0;
}

// Eats the layout's own timers while the document is not laid out to its
// end (they would take its next, doubled step) and lays it out itself, a
// bounded time per turn of the event loop.
class SteppedLayout : public QObject {
  public:
    explicit SteppedLayout(QTextDocument &document)
        : QObject(document.documentLayout()), document_(&document), layout_(document.documentLayout()) {
        setObjectName(QStringLiteral("tessaron-stepped-layout"));
        layout_->installEventFilter(this);
        // Blocks before a change may be laid out anew: look from the top again.
        connect(&document, &QTextDocument::contentsChange, this, [this] {
            next_ = QTextBlock();
            reached_ = QTextBlock();
        });
        schedule();
    }

    // See laidOutBottom().
    std::optional<qreal> bottom() const {
        if (finished()) return std::nullopt;
        if (reached_.isValid() && isLaidOut(reached_)) return bottom_;
        // Nothing reported since the text came or was laid out anew: what the
        // layout itself laid out from the top (the view's first screen).
        qreal bottom = 0;
        for (QTextBlock block = document_->firstBlock(); block.isValid() && isLaidOut(block); block = block.next())
            bottom = std::max(bottom, layout_->blockBoundingRect(block).bottom());
        return bottom;
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != layout_ || event->type() != QEvent::Timer || finished()) return false;
        schedule();
        return true;
    }

  private:
    // Time a turn lays out before the rest waits for the next turn.
    static constexpr qint64 turnNs = 12'000'000;

    bool finished() const { return document_->pageSize().isNull() || isLaidOut(document_->lastBlock()); }

    void schedule() {
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { step(); });
    }

    void step() {
        scheduled_ = false;
        if (finished()) return;
        // A new width or a change clears the layout from the top: start there.
        if (!next_.isValid() || (next_.previous().isValid() && !isLaidOut(next_.previous()))) {
            next_ = document_->firstBlock();
            width_ = 0;
            reached_ = QTextBlock();
        }
        QElapsedTimer clock;
        clock.start();
        QTextBlock reached;
        while (next_.isValid() && clock.nsecsElapsed() < turnNs) {
            // Lays the text out up to the block's end (a table whole).
            layout_->blockBoundingRect(next_);
            reached = next_;
            do next_ = next_.next();
            while (next_.isValid() && isLaidOut(next_));
        }
        if (reached.isValid()) report(reached);
        if (!finished()) schedule();
    }

    // The size laid out so far, as the layout itself reports it once done.
    void report(const QTextBlock &reached) {
        QRectF rect = layout_->blockBoundingRect(reached);
        QTextFrame *root = document_->rootFrame();
        for (QTextFrame *frame = document_->frameAt(reached.position()); frame && frame != root;
             frame = frame->parentFrame())
            if (frame->parentFrame() == root) rect = layout_->frameBoundingRect(frame);
        width_ = std::max(width_, rect.right());
        reached_ = reached;
        bottom_ = rect.bottom();
        if (finished()) return; // the layout says its own size
        emit layout_->documentSizeChanged(QSizeF(std::max(width_, document_->pageSize().width()), rect.bottom()));
    }

    QTextDocument *document_;
    QAbstractTextDocumentLayout *layout_;
    QTextBlock next_;
    QTextBlock reached_; // the last block laid out, and where it (or its table) ends
    qreal bottom_ = 0;
    qreal width_ = 0;
    bool scheduled_ = false;
};

} // namespace

void unsized(QTextDocument &document) {
    document.setPageSize(QSizeF(0, 0));
}

namespace {

// Where a block of many runs (code spans, links, emphases) is cut into
// pieces of at most maximumBlockRuns runs: at the start of a run, after a
// space where one comes within half a piece, never inside a user-perceived
// character. Qt lays a block out in time that grows with the square of its
// runs, so a paragraph of a thousand code spans is one long layout.
QList<qsizetype> runCuts(const QTextBlock &block) {
    QList<qsizetype> starts; // of every run but the first, in the block
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (const QTextFragment f = it.fragment(); f.isValid() && f.position() > block.position())
            starts.append(f.position() - block.position());
    if (starts.size() < maximumBlockRuns) return {};
    const QString text = block.text();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const auto cuttable = [&](qsizetype at) {
        graphemes.setPosition(at);
        return at > 0 && at < text.size() && graphemes.isAtBoundary();
    };
    QList<qsizetype> cuts;
    qsizetype runs = 0;
    for (const qsizetype at : starts) {
        ++runs;
        if (runs < maximumBlockRuns / 2 || !cuttable(at)) continue;
        if (runs < maximumBlockRuns && !text.at(at - 1).isSpace()) continue;
        cuts.append(at);
        runs = 0;
    }
    return cuts;
}

} // namespace

void splitLongBlocks(QTextDocument &document) {
    struct Long {
        int position;
        QList<qsizetype> cuts;
    };
    QList<Long> blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QList<qsizetype> cuts = pieceCuts(block.text(), maximumBlockCost);
        if (cuts.isEmpty()) cuts = runCuts(block);
        if (!cuts.isEmpty()) blocks.append({block.position(), std::move(cuts)});
    }
    if (blocks.isEmpty()) return;
    QTextCursor edit(&document);
    edit.beginEditBlock();
    // From the end: the places before a cut stay where they are.
    for (auto block = blocks.crbegin(); block != blocks.crend(); ++block) {
        edit.setPosition(block->position);
        const QTextBlockFormat whole = edit.blockFormat();
        const QTextCharFormat mark = edit.block().charFormat();
        QTextBlockFormat inner = whole;
        inner.setTopMargin(0);
        inner.setBottomMargin(0);
        inner.setTextIndent(0);
        inner.setMarker(QTextBlockFormat::MarkerType::NoMarker);
        QTextBlockFormat last = inner;
        last.setBottomMargin(whole.bottomMargin());
        for (qsizetype i = block->cuts.size() - 1; i >= 0; --i) {
            edit.setPosition(block->position + int(block->cuts[i]));
            edit.insertBlock(i + 1 == block->cuts.size() ? last : inner, mark);
            // The bullet of a list item stands before its first piece only.
            if (QTextList *list = edit.block().textList()) list->remove(edit.block());
        }
        QTextBlockFormat first = whole;
        first.setBottomMargin(0);
        edit.setPosition(block->position);
        edit.setBlockFormat(first);
    }
    edit.endEditBlock();
}

void layOutInSteps(QTextDocument &document) {
    keepShapedGlyphs(document);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    if (layout->findChild<QObject *>(QStringLiteral("tessaron-stepped-layout"), Qt::FindDirectChildrenOnly)) return;
    new SteppedLayout(document);
}

std::optional<qreal> laidOutBottom(const QTextDocument &document) {
    const QObject *stepped = document.documentLayout()->findChild<QObject *>(QStringLiteral("tessaron-stepped-layout"),
                                                                             Qt::FindDirectChildrenOnly);
    if (!stepped) return std::nullopt;
    return static_cast<const SteppedLayout *>(stepped)->bottom();
}

void setReadingMarkdown(QTextDocument &document, const QString &markdown, QTextDocument::MarkdownFeatures features) {
    const QString bounded = withEastAsianSoftBreaksJoined(readableMarkdown(markdown));
    // A reading view has no undo: nothing of the text is kept twice.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor edit(&document);
    edit.beginEditBlock();
    document.setMarkdown(bounded, features);
    splitLongBlocks(document);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

void readReadingMarkdownAway(QObject *context, const QString &markdown, QTextDocument::MarkdownFeatures features,
                             std::function<void(std::unique_ptr<QTextDocument>)> done) {
    // (A future's value is copied: the document travels in a shared holder.)
    using Read = std::shared_ptr<std::unique_ptr<QTextDocument>>;
    QtConcurrent::run([markdown, features, gui = context->thread()]() -> Read {
        auto read = std::make_unique<QTextDocument>();
        setReadingMarkdown(*read, markdown, features);
        unsized(*read);
        read->moveToThread(gui);
        return std::make_shared<std::unique_ptr<QTextDocument>>(std::move(read));
    }) | core::then(context, [done = std::move(done)](const Read &read) {
        if (read && *read) done(std::move(*read));
    });
}

} // namespace tessaron::markdown
