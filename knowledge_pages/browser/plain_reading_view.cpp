#include "knowledge_pages/browser/plain_reading_view.h"

#include "core/continuation.h"
#include "markdown/emoji_advances.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_document.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tessaron {

namespace {

// A text that costs at most this is measured whole for its height.
constexpr qint64 measuredCost = 64'000;

bool isBlockBreak(QChar c) {
    // What a text document starts a new block at.
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

} // namespace

struct PlainReadingView::Prepared {
    QString text;
    // (A future's value is copied: the document travels in a shared holder.)
    std::shared_ptr<std::unique_ptr<QTextDocument>> document;
    QList<qsizetype> blockStarts;
    qint64 cost = 0;
};

PlainReadingView::PlainReadingView(QWidget *parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    setFont(markdown::withColourEmoji(font()));
}

namespace {
// Shown, the view lays its first piece out whole in the same step as it
// takes the text (for the caret's place): letters without spaces of other
// scripts, each looked for through the fallback fonts, made a reader's
// piece take more than 100 ms there.
constexpr qint64 pieceCost = markdown::maximumBlockCost / 2;
} // namespace

PlainReadingView::Prepared PlainReadingView::prepare(const QString &text, const QFont &font, qreal margin) {
    Prepared prepared;
    prepared.text = text;
    prepared.cost = markdown::layoutCost(text);
    // The text with a block break at every cut of a line too dear to lay out at once.
    QString shown;
    shown.reserve(text.size() + text.size() / 1'000);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = start;
        while (end < text.size() && !isBlockBreak(text[end])) ++end;
        qsizetype from = start;
        for (const qsizetype cut : markdown::pieceCuts(QStringView(text).mid(start, end - start), pieceCost)) {
            shown += QStringView(text).mid(from, start + cut - from);
            shown += QChar::ParagraphSeparator;
            from = start + cut;
        }
        shown += QStringView(text).mid(from, end - from);
        if (end >= text.size()) break;
        // The break itself, a carriage return before a line feed with it.
        const qsizetype breakLength = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
        shown += QStringView(text).mid(end, breakLength);
        start = end + breakLength;
    }
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDocumentMargin(margin);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setPlainText(shown);
    // Where each block starts in the text: after the text of the one before
    // and the break that ended it, none at a cut.
    qsizetype at = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        prepared.blockStarts.append(at);
        at += block.length() - 1;
        // A cut falls inside a line: the text goes on there without a break.
        if (at >= text.size()) continue;
        if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
            at += 2;
        else if (isBlockBreak(text[at]))
            at += 1;
    }
    prepared.document = std::make_shared<std::unique_ptr<QTextDocument>>(std::move(document));
    return prepared;
}

void PlainReadingView::setText(const QString &text) {
    const qint64 generation = ++generation_;
    if (text.size() <= nearbyLimit) {
        preparing_ = false;
        adopt(prepare(text, font(), document()->documentMargin()));
        return;
    }
    preparing_ = true;
    QPointer<PlainReadingView> self(this);
    QtConcurrent::run([text, font = font(), margin = document()->documentMargin(), gui = thread()] {
        Prepared prepared = prepare(text, font, margin);
        (*prepared.document)->moveToThread(gui);
        return prepared;
    }) | core::then(this, [self, generation](Prepared prepared) {
        if (!self || generation != self->generation_) return;
        self->preparing_ = false;
        self->adopt(std::move(prepared));
    });
}

void PlainReadingView::adopt(Prepared &&prepared) {
    text_ = std::move(prepared.text);
    blockStarts_ = std::move(prepared.blockStarts);
    cost_ = prepared.cost;
    QTextDocument *document = prepared.document->release();
    // The first document is its text control's, which drops it itself; a
    // document adopted before is this view's.
    QTextDocument *previous = this->document();
    const bool ours = previous && previous->parent() == this;
    document->setParent(this);
    // Before the view lays it out.
    markdown::keepEmojiAdvances(*document);
    setDocument(document);
    markdown::keepShapedGlyphs(*document);
    if (ours) delete previous;
    fitHeight();
    emit textShown();
}

qsizetype PlainReadingView::textPosition(int position) const {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid() || block.blockNumber() >= blockStarts_.size()) return text_.size();
    return std::min(text_.size(), blockStarts_[block.blockNumber()] + (position - block.position()));
}

QMimeData *PlainReadingView::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    auto *data = new QMimeData;
    const qsizetype from = textPosition(selection.selectionStart());
    const qsizetype to = textPosition(selection.selectionEnd());
    data->setText(text_.mid(from, std::max<qsizetype>(0, to - from)));
    return data;
}

void PlainReadingView::setMaximumTextHeight(int height) {
    maximumTextHeight_ = height;
    fitHeight();
}

void PlainReadingView::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) fitHeight();
}

void PlainReadingView::fitHeight() {
    if (maximumTextHeight_ <= 0) return;
    int height = maximumTextHeight_;
    if (cost_ <= measuredCost) {
        // Short: every block laid out at the width in view, as the view lays them out.
        qreal content = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            content += document()->documentLayout()->blockBoundingRect(block).height();
        const QMargins margins = contentsMargins();
        height = std::min(maximumTextHeight_, int(std::ceil(content + 2 * document()->documentMargin())) +
                                                  margins.top() + margins.bottom() + 2);
    }
    if (height != this->height()) setFixedHeight(height);
}

} // namespace tessaron
