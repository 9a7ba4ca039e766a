#include "image/board/board_text.h"

#include "appearance/bundled_fonts.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace tessaron {

namespace BoardFonts {

namespace {

QFont make(const QString &name, double size, QFont::Weight weight) {
    // Laid out against a 72-dpi device, a point is a canvas point.
    return BundledFonts::layoutFont(name, std::max(size, 0.5), weight);
}

} // namespace

QFont system(double size, QFont::Weight weight) {
    static const QString sans = BundledFonts::faceFamily(BundledFonts::Face::sans);
    return make(sans, size, weight);
}

QFont serif(double size, QFont::Weight weight) {
    static const QString name = [] {
        const QString s = BundledFonts::faceFamily(BundledFonts::Face::serif);
        return s.isEmpty() ? BundledFonts::faceFamily(BundledFonts::Face::sans) : s;
    }();
    return make(name, size, weight);
}

} // namespace BoardFonts

namespace {

// Text is laid out for this device so that font points are canvas points.
QPaintDevice *layoutDevice() {
    static QImage *device = [] {
        auto *image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = int(std::lround(72 / 0.0254));
        image->setDotsPerMeterX(dotsPerMeter);
        image->setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

struct Line {
    double y = 0;
    double height = 0;
    QTextLine line;
};

// One laid-out paragraph of the text.
struct Paragraph {
    std::unique_ptr<QTextLayout> layout;
    std::vector<Line> lines;
};

QFont kerned(QFont font, double kern) {
    if (kern != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    return font;
}

std::vector<Paragraph> layOut(const BoardText &t, double width, double *totalHeight) {
    std::vector<Paragraph> out;
    const QStringList paragraphs = t.text.split(QLatin1Char('\n'));
    double y = 0;
    bool firstLine = true;
    int offset = 0;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &text = paragraphs[p];
        const QFont font = kerned(p == 0 && t.firstLineFont ? *t.firstLineFont : t.font, t.kern);
        Paragraph para;
        para.layout = std::make_unique<QTextLayout>(text, font, layoutDevice());
        QTextOption option(t.alignment);
        option.setWrapMode(t.truncateTail ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        para.layout->setTextOption(option);
        if (t.labelColor && t.labelLength > offset) {
            QTextLayout::FormatRange range;
            range.start = 0;
            range.length = int(std::min<qsizetype>(t.labelLength - offset, text.size()));
            range.format.setForeground(*t.labelColor);
            para.layout->setFormats({range});
        }
        para.layout->beginLayout();
        for (;;) {
            QTextLine line = para.layout->createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            if (!firstLine) y += t.lineSpacing;
            firstLine = false;
            line.setPosition(QPointF(0, 0));
            const double h = line.ascent() + line.descent() + line.leading();
            para.lines.push_back({y, h, line});
            y += h;
        }
        para.layout->endLayout();
        offset += int(text.size()) + 1;
        out.push_back(std::move(para));
    }
    if (totalHeight) *totalHeight = y;
    return out;
}

class StandardMeasurer : public BoardTextMeasurer {
  public:
    double height(const BoardText &text, double width) const override {
        if (text.text.isEmpty()) return 0;
        double h = 0;
        layOut(text, width, &h);
        return h;
    }
};

} // namespace

const BoardTextMeasurer &BoardTextMeasurer::standard() {
    static const StandardMeasurer measurer;
    return measurer;
}

namespace BoardTextDrawing {

void draw(QPainter &painter, const BoardText &t, const QRectF &rect) {
    if (t.text.isEmpty() || !(rect.width() > 0) || !(rect.height() > 0)) return;
    BoardText shown = t;
    if (t.truncateTail) {
        // One line per paragraph, cut with an ellipsis where it overflows.
        QStringList cut;
        for (const QString &paragraph : t.text.split(QLatin1Char('\n'))) {
            const QFontMetricsF metrics(kerned(t.font, t.kern), layoutDevice());
            cut << metrics.elidedText(paragraph, Qt::ElideRight, rect.width());
        }
        shown.text = cut.join(QLatin1Char('\n'));
    }
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(t.color);
    const std::vector<Paragraph> paragraphs = layOut(shown, rect.width(), nullptr);
    for (const Paragraph &para : paragraphs)
        for (const Line &line : para.lines) {
            if (line.y > rect.height()) break;
            line.line.draw(&painter, QPointF(rect.x(), rect.y() + line.y));
        }
    painter.restore();
}

double width(const QString &text, const QFont &font) {
    return QFontMetricsF(font, layoutDevice()).horizontalAdvance(text);
}

} // namespace BoardTextDrawing

} // namespace tessaron
