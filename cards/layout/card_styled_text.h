#pragma once

// Styled card text and the one measuring helper every card drawing uses.
// Text carries a font, a colour and a content role per UTF-16 unit;
// measuring and drawing go through QTextLayout with the card rules: the
// suggested height rounded up plus 2, whole lines only, the visible range.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace tessaron {

enum class CardContentKind { paragraph, heading, bullet, quote, code };
QString rawValue(CardContentKind kind);

struct CardTextAttributes {
    QFont font;
    QColor color = Qt::black;
    std::optional<CardContentKind> role;
    bool collapsed = false; // trailing white space that takes no height
    bool strike = false;    // struck through by a pen stroke when drawn
    bool operator==(const CardTextAttributes &other) const = default;
};

struct CardStyledText {
    QString text;
    std::vector<CardTextAttributes> attributes; // one per UTF-16 unit
    double lineSpacing = 0;
    Qt::Alignment alignment = Qt::AlignLeft;

    CardStyledText() = default;
    CardStyledText(const QString &text, const CardTextAttributes &attributes);
    qsizetype size() const { return text.size(); }
    bool isEmpty() const { return text.isEmpty(); }
    void append(const QString &piece, const CardTextAttributes &attributes);
    CardStyledText mid(qsizetype start, qsizetype length) const;
    std::optional<CardContentKind> roleAt(qsizetype index) const;
};

// One measured line: its characters and its rectangle relative to the frame's top left.
struct CardTextLine {
    qsizetype start = 0;
    qsizetype length = 0;
    QRectF rect;
};

class CardTextMeasure {
  public:
    CardTextMeasure(const CardStyledText &text, double width);
    ~CardTextMeasure();
    CardTextMeasure(const CardTextMeasure &) = delete;
    CardTextMeasure &operator=(const CardTextMeasure &) = delete;

    // 0 for empty text, else ceil(suggested height) + 2.
    double measuredHeight() const;
    // The characters of the whole lines that fit in `height` from the top.
    qsizetype visibleCount(double height) const;
    const std::vector<CardTextLine> &lines() const { return lines_; }
    // Draws the lines that fit in `frame`.
    void draw(QPainter &painter, const QRectF &frame) const;
    // Where the characters of a range fall, one rectangle per line that fits
    // in `frame` (in its coordinates); `wholeLines` takes each whole line
    // without its trailing spaces instead.
    std::vector<QRectF> lineRects(qsizetype start, qsizetype length, bool wholeLines, const QRectF &frame) const;

  private:
    struct Private;
    Private *d;
    std::vector<CardTextLine> lines_;
    double suggestedHeight_ = 0;
};

double measuredHeight(const CardStyledText &text, double width);

} // namespace tessaron
