#pragma once

// The magnification of the annotation canvas: its limits, the fit of a
// picture into a viewport, and the steps of the wheel and the keyboard.

#include <QSizeF>
#include <QString>

namespace tessaron::ImageCanvasZoom {

inline constexpr double minimum = 0.02;
inline constexpr double maximum = 8.0;
// Changes smaller than this are the canvas's own zoom echoing back.
inline constexpr double tolerance = 0.001;

// Within minimum...maximum; a non-finite or non-positive value gives 1.
double clamped(double zoom);
// Fits `picture` (points) into `viewport` with 12 points on each side, never
// enlarging beyond 100 %; an empty picture fits at 1.
double fitScale(const QSizeF &viewport, const QSizeF &picture);
// One step in or out from `zoom` along the preset ladder (25, 50, 100 % ...).
double stepped(double zoom, bool zoomIn);
// Ctrl+wheel: one notch (120 units) multiplies by 1.25, smoothly between.
double wheeled(double zoom, int angleDelta);
// The menu label: the whole percentage, fraction dropped, and "%".
QString label(double zoom);

} // namespace tessaron::ImageCanvasZoom
