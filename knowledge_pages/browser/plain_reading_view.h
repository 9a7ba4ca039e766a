#pragma once

// Plain text shown read-only and selectable, of any length and in any
// script. A label lays its whole text out at once (a card's original text of
// 1.9 MB of emoji held the window for minutes); here every line that would
// cost more than a bounded time to lay out is shown as consecutive blocks
// (markdown/layout_cost.h), and only the blocks in view are laid out. A long
// text is prepared on a worker, the text shown before it staying until then.
// Copying gives the text as it is, without the cuts.

#include <QList>
#include <QPlainTextEdit>
#include <QString>

namespace tessaron {

class PlainReadingView : public QPlainTextEdit {
    Q_OBJECT

  public:
    // A text longer than this (in code units) is prepared on a worker.
    static constexpr qsizetype nearbyLimit = 32'000;

    explicit PlainReadingView(QWidget *parent = nullptr);

    void setText(const QString &text);
    // The text handed in last, whole.
    const QString &text() const { return text_; }
    // The last text is still being prepared on a worker.
    bool preparing() const { return preparing_; }
    // Grows with a short text up to this height and scrolls past it; a
    // text too long to measure at once gets the whole height. Without it
    // (0), the owner sizes the view.
    void setMaximumTextHeight(int height);
    // The room around the text; kept by every text set after it.
    void setTextMargin(qreal margin) { document()->setDocumentMargin(margin); }

  signals:
    // The last text handed in is on show.
    void textShown();

  protected:
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    struct Prepared;
    static Prepared prepare(const QString &text, const QFont &font, qreal margin);
    void adopt(Prepared &&prepared);
    void fitHeight();
    // The place in the text of a place in the document.
    qsizetype textPosition(int position) const;

    QString text_;
    // Where each block of the document starts in the text shown.
    QList<qsizetype> blockStarts_;
    qint64 cost_ = 0;
    qint64 generation_ = 0;
    bool preparing_ = false;
    int maximumTextHeight_ = 0;
};

} // namespace tessaron
