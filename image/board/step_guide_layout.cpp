#include "image/board/step_guide_layout.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <cmath>

namespace tessaron::StepGuide {

namespace {
constexpr double margin = 32, contentWidth = 836, titleGap = 28, sideGap = 28;
constexpr double belowImage = 16, besideImage = 4, measureBound = 100000, extra = 4;
} // namespace

Geometry geometry(StepGuideLayout layout) {
    switch (layout) {
    case StepGuideLayout::side:
        return {390, 418, 40};
    case StepGuideLayout::compact:
        return {260, 548, 24};
    case StepGuideLayout::vertical:
        break;
    }
    return {836, 836, 40};
}

QColor stepColor() {
    static const QColor color = QColor::fromRgb(217, 54, 62);
    return color;
}

QString stepText(const ImagePiece &piece, int index) {
    QString out = L10n::image(ImageUIKey::shared_video_annotation_stepCount, {QString::number(index + 1)});
    const QString title = piece.stepTitle.value_or(QString()).trimmed();
    if (!title.isEmpty()) out += QStringLiteral(" · ") + title;
    if (!piece.caption.isEmpty()) out += QLatin1Char('\n') + piece.caption;
    return out;
}

BoardText attributedText(const QString &text, bool isTitle) {
    BoardText t;
    t.text = text;
    t.font = BoardFonts::system(isTitle ? 28 : 17);
    t.firstLineFont = BoardFonts::system(isTitle ? 28 : 19, QFont::DemiBold);
    t.lineSpacing = isTitle ? 3 : 6;
    t.color = QColor::fromRgbF(0.2f, 0.23f, 0.23f);
    if (!isTitle) {
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
        const qsizetype dot = firstLine.indexOf(QStringLiteral(" · "));
        t.labelColor = stepColor();
        t.labelLength = int(dot < 0 ? firstLine.size() : dot);
    }
    return t;
}

namespace {
double measured(const BoardTextMeasurer &measurer, const BoardText &text, double width) {
    return std::ceil(std::min(measurer.height(text, width), measureBound)) + extra;
}
} // namespace

ImageLayout layout(const ImageDocument &d, const BoardTextMeasurer &measurer) {
    const StepGuideLayout kind = d.stepLayout.value_or(StepGuideLayout::vertical);
    const Geometry g = geometry(kind);
    ImageLayout out;
    const double titleHeight = measured(measurer, attributedText(d.title, true), contentWidth);
    out.title = QRectF(margin, margin, contentWidth, titleHeight);
    double top = margin + titleHeight + titleGap;
    for (size_t i = 0; i < d.pieces.size(); ++i) {
        const ImagePiece &piece = d.pieces[i];
        const QSizeF source = CompositionLayout::sourceSize(piece);
        const double imageHeight = source.height() * g.imageWidth / source.width();
        const double textHeight = measured(measurer, attributedText(stepText(piece, int(i)), false), g.textWidth);
        QRectF image, text;
        if (kind == StepGuideLayout::vertical) {
            image = QRectF(margin, top, contentWidth, imageHeight);
            text = QRectF(margin, image.bottom() + belowImage, contentWidth, textHeight);
        } else {
            image = QRectF(margin, top, g.imageWidth, imageHeight);
            text = QRectF(margin + g.imageWidth + sideGap, top + besideImage, g.textWidth, textHeight);
        }
        out.pieces.push_back({piece.id, image, text});
        top = std::max(image.bottom(), text.bottom()) + g.stepGap;
    }
    out.size = QSizeF(CompositionLayout::baseWidth, top);
    out.contentOrigin = QPointF(0, 0);
    out.contentSize = out.size;
    return out;
}

} // namespace tessaron::StepGuide
