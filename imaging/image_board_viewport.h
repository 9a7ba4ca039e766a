#pragma once

// Zoom and pan of a view that shows one picture or board: fit, fit to width or
// an explicit scale, with a pan offset in view points. The placement keeps a
// 16-point margin and never lets a gap wider than that open at an edge.

#include <QPointF>
#include <QSizeF>
#include <QString>

namespace tessaron {

struct ImageBoardViewport {
    enum class Mode { scale, fit, width };

    Mode mode = Mode::fit;
    double factor = 1; // used only in scale mode
    QPointF offset;

    static ImageBoardViewport fit() { return {}; }
    static ImageBoardViewport width() { return {Mode::width, 1, {}}; }
    static ImageBoardViewport scaled(double factor) { return {Mode::scale, factor, {}}; }

    friend bool operator==(const ImageBoardViewport &a, const ImageBoardViewport &b) {
        return a.mode == b.mode && a.offset == b.offset && (a.mode != Mode::scale || a.factor == b.factor);
    }

    struct Placement {
        QPointF origin; // the content's top-left corner in the view
        double scale = 1;
    };
    // Places content of `canvasSize` points in a view of `viewSize` points.
    Placement effectiveScale(const QSizeF &canvasSize, const QSizeF &viewSize) const;

    // "Fit", "Width" or the scale as a whole percentage ("125%").
    QString label() const;
    // The percentage alone, for labels that name fit and width in their own words.
    static QString percentLabel(double factor);
};

} // namespace tessaron
