#include "image/board/composition_layout.h"

#include "image/board/board_text.h"
#include "image/board/collage_frames.h"
#include "image/board/collage_kinds.h"
#include "image/board/linked_collage.h"
#include "image/board/step_guide_layout.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tessaron::CompositionLayout {

QSizeF sourceSize(const ImagePiece &piece) {
    return piece.crop ? piece.crop->normalized().size() : piece.logicalSize;
}

std::optional<double> ratioAspect(const QString &ratio) {
    std::vector<double> numbers;
    for (const QString &part : ratio.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = part.toDouble(&ok);
        if (ok) numbers.push_back(v);
    }
    if (numbers.size() != 2 || !(numbers[1] > 0)) return std::nullopt;
    return numbers[0] / numbers[1];
}

bool showsCaption(const ImageDocument &d, const ImagePiece &piece) {
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    return !piece.caption.isEmpty() && !piece.fillsFrame.value_or(false) && mode != CollageMode::layout &&
           mode != CollageMode::poster;
}

ImageLayout layout(const ImageDocument &d) {
    return layout(d, BoardTextMeasurer::standard());
}

ImageLayout layout(const ImageDocument &d, const BoardTextMeasurer &measurer) {
    if (!d.isValid()) throw ImageEditingError(ImageEditingError::invalid);
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    if (d.collageTracks && mode != CollageMode::steps) return LinkedCollage::solve(d).layout;
    if (mode == CollageMode::steps) return StepGuide::layout(d, measurer);

    const int n = int(d.pieces.size());
    const double g = n == 1 ? 0 : d.gap;
    const std::optional<double> aspect = ratioAspect(d.appearance.ratio);
    const double padding = d.appearance.padding;
    const double W = baseWidth - 2 * padding;
    double H = baseWidth / aspect.value_or(0.75) - 2 * padding;
    const bool showsTitle = d.showsCanvasTitle.value_or(true);
    std::optional<QRectF> title;
    if (d.arrangement == ImageArrangement::freeform && d.canvasTitle) title = d.canvasTitle;

    std::vector<QSizeF> sizes;
    for (const ImagePiece &p : d.pieces) sizes.push_back(sourceSize(p));
    auto reserve = [&](size_t i) { return showsCaption(d, d.pieces[i]) ? captionReserve : 0.0; };

    std::vector<QRectF> frames;
    const bool composed = mode == CollageMode::layout || mode == CollageMode::poster;
    if (mode == CollageMode::stitch && d.arrangement == ImageArrangement::horizontal) {
        double tallest = 0;
        for (const QSizeF &s : sizes) tallest = std::max(tallest, s.height());
        double x = 0;
        for (const QSizeF &s : sizes) {
            const double w = s.width() * tallest / s.height();
            frames.emplace_back(x, 0, w, tallest);
            x += w + g;
        }
    } else if (mode == CollageMode::stitch) {
        double widest = 0;
        for (const QSizeF &s : sizes) widest = std::max(widest, s.width());
        double y = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const double h = sizes[i].height() * widest / sizes[i].width();
            frames.emplace_back(0, y, widest, h);
            y += h + reserve(i) + g;
        }
    } else if (!composed && d.arrangement == ImageArrangement::freeform) {
        for (const ImagePiece &p : d.pieces) frames.push_back(p.placement->normalized());
    } else if (!composed) {
        const int columns = d.arrangement == ImageArrangement::vertical     ? 1
                            : d.arrangement == ImageArrangement::horizontal ? n
                                                                            : std::min(int(std::ceil(std::sqrt(n))), 3);
        const int rows = (n + columns - 1) / columns;
        std::vector<double> widths(size_t(columns), 0), heights(size_t(rows), 0);
        for (int i = 0; i < n; ++i) {
            widths[size_t(i % columns)] = std::max(widths[size_t(i % columns)], sizes[size_t(i)].width());
            heights[size_t(i / columns)] =
                std::max(heights[size_t(i / columns)], sizes[size_t(i)].height() + reserve(size_t(i)));
        }
        for (int i = 0; i < n; ++i) {
            const int column = i % columns, row = i / columns;
            double x = column * g, y = row * g;
            for (int c = 0; c < column; ++c) x += widths[size_t(c)];
            for (int r = 0; r < row; ++r) y += heights[size_t(r)];
            x += (widths[size_t(column)] - sizes[size_t(i)].width()) / 2;
            frames.emplace_back(QPointF(x, y), sizes[size_t(i)]);
        }
    } else {
        const bool poster = mode == CollageMode::poster;
        const CollageTemplate templ = poster ? CollageKinds::templateOf(d.posterStyle.value_or(PosterStyle::editorial))
                                             : d.collageTemplate.value_or(CollageTemplate::grid);
        const bool titleBlock = poster && showsTitle;
        const bool large = d.posterStyle && CollageKinds::usesLargeTitle(*d.posterStyle);
        const double T = titleBlock ? (large ? std::min(0.3 * H, 176.0) : std::min(0.15 * H, 100.0)) : 0;
        const bool allFit = std::all_of(d.pieces.begin(), d.pieces.end(),
                                        [](const ImagePiece &p) { return p.fitsImageInFrame.value_or(false); });
        if (!aspect) {
            frames = CollageFrames::packedFrames(sizes, templ, W, g);
            if (titleBlock) {
                for (QRectF &f : frames) f.translate(0, T + g);
                title = QRectF(0, 0, W, T);
            }
            H = 0;
            for (const QRectF &f : frames) H = std::max(H, f.bottom());
        } else if (allFit) {
            frames = RatioCollage::frames(sizes, templ, QSizeF(W, titleBlock ? H - (T + g) : H), g);
            if (titleBlock) {
                for (QRectF &f : frames) f.translate(0, T + g);
                title = QRectF(0, 0, W, T);
            }
        } else if (titleBlock) {
            const CollageFrames::Poster p =
                CollageFrames::posterFrames(n, d.posterStyle.value_or(PosterStyle::editorial), QSizeF(W, H), g);
            frames = p.frames;
            title = p.title;
        } else {
            frames = CollageFrames::templateFrames(n, templ, QSizeF(W, H), g);
        }
    }

    QSizeF content;
    if (composed) {
        content = QSizeF(W, H);
    } else if (d.arrangement == ImageArrangement::freeform && d.canvasSize) {
        content = *d.canvasSize;
    } else {
        double right = 0, bottom = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            right = std::max(right, frames[i].right());
            bottom = std::max(bottom, frames[i].bottom() + (i < d.pieces.size() ? reserve(i) : 0));
        }
        content = QSizeF(right, bottom);
    }

    double inset = d.appearance.padding;
    if (d.collageOuterInset) {
        inset = *d.collageOuterInset;
    } else if (!composed && d.appearance.look == ImageLook::original &&
               std::none_of(d.pieces.begin(), d.pieces.end(),
                            [](const ImagePiece &p) { return p.fillsFrame.value_or(false); })) {
        inset = 0;
    }
    const double header = d.appearance.look == ImageLook::card && !title && showsTitle ? 54 : 0;
    QSizeF canvas(content.width() + 2 * inset, content.height() + 2 * inset + header);
    if (aspect) {
        canvas.setWidth(std::max(canvas.width(), canvas.height() * *aspect));
        canvas.setHeight(std::max(canvas.height(), canvas.width() / *aspect));
    }
    const QPointF origin((canvas.width() - content.width()) / 2,
                         (canvas.height() - content.height() - header) / 2 + header);

    ImageLayout out;
    out.size = canvas;
    out.contentOrigin = origin;
    out.contentSize = content;
    for (size_t i = 0; i < d.pieces.size() && i < frames.size(); ++i) {
        const QRectF frame = frames[i].translated(origin);
        std::optional<QRectF> caption;
        if (showsCaption(d, d.pieces[i])) caption = QRectF(frame.left(), frame.bottom() + 8, frame.width(), 48);
        out.pieces.push_back({d.pieces[i].id, frame, caption});
    }
    if (title)
        out.title = title->translated(origin);
    else if (header == 54)
        out.title = QRectF(origin.x(), origin.y() - 54, content.width(), 40);
    if (!(canvas.width() > 0 && canvas.height() > 0) || !std::isfinite(canvas.width()) ||
        !std::isfinite(canvas.height()))
        throw ImageEditingError(ImageEditingError::invalid);
    return out;
}

} // namespace tessaron::CompositionLayout
