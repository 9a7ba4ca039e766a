#include "cards/layout/card_styled_text.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <array>
#include <cmath>

namespace tessaron {

namespace {
constexpr std::array kKindNames = {u"paragraph", u"heading", u"bullet", u"quote", u"code"};
} // namespace

QString rawValue(CardContentKind kind) {
    return QString::fromUtf16(kKindNames[std::size_t(kind)]);
}

CardStyledText::CardStyledText(const QString &text_, const CardTextAttributes &attributes_)
    : text(text_), attributes(std::size_t(text_.size()), attributes_) {}

void CardStyledText::append(const QString &piece, const CardTextAttributes &a) {
    text += piece;
    attributes.insert(attributes.end(), std::size_t(piece.size()), a);
}

CardStyledText CardStyledText::mid(qsizetype start, qsizetype length) const {
    CardStyledText out;
    out.text = text.mid(start, length);
    out.attributes.assign(attributes.begin() + start, attributes.begin() + start + out.text.size());
    out.lineSpacing = lineSpacing;
    out.alignment = alignment;
    return out;
}

std::optional<CardContentKind> CardStyledText::roleAt(qsizetype index) const {
    if (index < 0 || index >= size()) return std::nullopt;
    return attributes[std::size_t(index)].role;
}

struct CardTextMeasure::Private {
    QTextLayout layout;
    std::vector<double> lineTops;
};

CardTextMeasure::CardTextMeasure(const CardStyledText &styled, double width) : d(new Private) {
    if (styled.isEmpty()) return;
    // Line feeds and carriage returns break lines inside one layout paragraph.
    QString text = styled.text;
    for (QChar &c : text)
        if (c == u'\n' || c == u'\r' || c == QChar(0x2029) || c == QChar(0x85)) c = QChar::LineSeparator;
    d->layout.setText(text);
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype i = 0; i < styled.size();) {
        qsizetype j = i + 1;
        while (j < styled.size() && styled.attributes[std::size_t(j)] == styled.attributes[std::size_t(i)]) ++j;
        const CardTextAttributes &a = styled.attributes[std::size_t(i)];
        QTextCharFormat format;
        QFont font = a.font;
        if (a.collapsed) font.setPointSizeF(0.1);
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setForeground(a.color);
        formats.append({int(i), int(j - i), format});
        i = j;
    }
    d->layout.setFormats(formats);
    QTextOption option(styled.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    d->layout.setTextOption(option);
    d->layout.setFont(styled.attributes.front().font);
    d->layout.beginLayout();
    double y = 0;
    // Text after the last visible character takes no height.
    qsizetype contentEnd = styled.size();
    while (contentEnd > 0 && styled.text[contentEnd - 1].isSpace()) --contentEnd;
    bool first = true;
    for (QTextLine line = d->layout.createLine(); line.isValid(); line = d->layout.createLine()) {
        line.setLineWidth(width);
        const bool collapsed = line.textStart() >= contentEnd && contentEnd < styled.size();
        if (!first) y += collapsed ? 0 : styled.lineSpacing;
        first = false;
        line.setPosition(QPointF(0, y));
        const double height = collapsed ? 0.0 : line.height();
        lines_.push_back({line.textStart(), line.textLength(), QRectF(line.x(), y, line.naturalTextWidth(), height)});
        y += height;
    }
    d->layout.endLayout();
    suggestedHeight_ = y;
}

CardTextMeasure::~CardTextMeasure() {
    delete d;
}

double CardTextMeasure::measuredHeight() const {
    if (lines_.empty()) return 0;
    return std::ceil(suggestedHeight_ - 1e-9) + 2;
}

qsizetype CardTextMeasure::visibleCount(double height) const {
    qsizetype count = 0;
    for (const CardTextLine &line : lines_) {
        if (line.rect.bottom() > height + 1e-6) break;
        count = line.start + line.length;
    }
    return count;
}

void CardTextMeasure::draw(QPainter &painter, const QRectF &frame) const {
    const qsizetype visible = visibleCount(frame.height());
    for (int i = 0; i < d->layout.lineCount(); ++i) {
        const QTextLine line = d->layout.lineAt(i);
        if (line.textStart() >= visible) break;
        line.draw(&painter, frame.topLeft());
    }
}

std::vector<QRectF> CardTextMeasure::lineRects(qsizetype start, qsizetype length, bool wholeLines,
                                               const QRectF &frame) const {
    std::vector<QRectF> out;
    const qsizetype visible = visibleCount(frame.height());
    for (int i = 0; i < d->layout.lineCount(); ++i) {
        const QTextLine line = d->layout.lineAt(i);
        if (line.textStart() >= visible) break;
        qsizetype from = line.textStart(), to = line.textStart() + line.textLength();
        if (!wholeLines) {
            from = std::max(from, start);
            to = std::min(to, start + length);
        }
        if (to - from <= 0) continue;
        double x0 = 0, x1 = line.naturalTextWidth();
        if (!wholeLines) {
            x0 = line.cursorToX(int(from));
            x1 = line.cursorToX(int(to));
        }
        const QRectF rect = QRectF(frame.left() + line.x() + x0, frame.top() + line.y(), std::max(x1 - x0, 0.0),
                                   line.ascent() + line.descent())
                                .intersected(frame);
        if (rect.width() > 0) out.push_back(rect);
    }
    return out;
}

double measuredHeight(const CardStyledText &text, double width) {
    return CardTextMeasure(text, width).measuredHeight();
}

} // namespace tessaron
