#include "capture/annotations/annotation_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace tessaron {

AnnotationTextView::AnnotationTextView(QWidget *parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background:transparent;"));
    document()->setDocumentMargin(0);
    connect(this, &QTextEdit::textChanged, this, &AnnotationTextView::fitToText);
}

void AnnotationTextView::keyPressEvent(QKeyEvent *event) {
    // An input method composing text keeps every key.
    const bool composing = !textCursor().block().layout()->preeditAreaText().isEmpty();
    if (!composing) {
        // Ctrl stands for the command modifier of other desktops.
        const bool command = event->modifiers() & Qt::ControlModifier;
        if (command && (event->key() == Qt::Key_B || event->key() == Qt::Key_I || event->key() == Qt::Key_U)) {
            const QString letter = event->key() == Qt::Key_B   ? QStringLiteral("b")
                                   : event->key() == Qt::Key_I ? QStringLiteral("i")
                                                               : QStringLiteral("u");
            if (onStyleShortcut) onStyleShortcut(letter);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            if (onCancel) onCancel();
            return;
        }
        if (command && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            if (onCommit) onCommit();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

double AnnotationTextView::measuredHeight() const {
    QTextLayout layout(toPlainText().isEmpty() ? QStringLiteral(" ")
                                               : toPlainText().replace(QLatin1Char('\n'), QChar::LineSeparator),
                       font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, viewport()->width()));
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return std::ceil(y);
}

void AnnotationTextView::paintEvent(QPaintEvent *event) {
    {
        QPainter p(viewport());
        if (annotationBackground)
            TextBackdrops::draw(p, annotationBackdrop, QRectF(0, 0, viewport()->width(), measuredHeight()),
                                *annotationBackground);
        if (outlineColor && !toPlainText().isEmpty()) {
            const double width = font().pointSizeF() > 0 ? font().pointSizeF() : font().pixelSize();
            QPen pen(*outlineColor, width * TextOutlineWeights::strokePercent(outlineWeight) / 100, Qt::SolidLine,
                     Qt::RoundCap, Qt::RoundJoin);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath glyphs;
            for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
                const QPointF origin = document()->documentLayout()->blockBoundingRect(block).topLeft();
                QTextLayout *layout = block.layout();
                for (int i = 0; i < layout->lineCount(); ++i)
                    for (const QGlyphRun &run : layout->lineAt(i).glyphRuns()) {
                        const auto indexes = run.glyphIndexes();
                        const auto positions = run.positions();
                        for (qsizetype g = 0; g < indexes.size(); ++g)
                            glyphs.addPath(run.rawFont().pathForGlyph(indexes[g]).translated(positions[g] + origin));
                    }
            }
            p.strokePath(glyphs, pen);
        }
    }
    QTextEdit::paintEvent(event);
}

void AnnotationTextView::fitToText() {
    if (automaticallyFitsWidth) {
        const double single = QFontMetricsF(font()).horizontalAdvance(toPlainText() + QLatin1Char(' '));
        double width = std::ceil(single + 8);
        width = std::min(std::max(width, 80.0), maximumEditorWidth);
        width = std::max(width, 20.0);
        resize(static_cast<int>(width), height());
    }
    document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
    const double used = document()->documentLayout()->documentSize().height() + 4;
    const double h = std::min(std::max(used, 30.0), maximumEditorHeight);
    resize(width(), static_cast<int>(std::ceil(h)));
}

} // namespace tessaron
