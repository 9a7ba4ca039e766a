#pragma once

// Conversions between stored annotations and the capture editor's items, and
// between inks and colours.

#include "capture/annotations/edit_history.h"
#include "capture/annotations/watermark_layer.h"
#include "image/document/image_document.h"

#include <QColor>

namespace tessaron {

namespace ImageInks {
// sRGB components of a colour; one that has no sRGB form is opaque black.
ImageInk fromColor(const QColor &color);
// The sRGB colour of a four-component ink, else opaque black; no clamping.
QColor color(const ImageInk &ink);
// A text colour that reads on the ink as a background.
QColor contrastingTextColor(const ImageInk &ink);
} // namespace ImageInks

namespace ImageAnnotations {
// A new item for drawing and editing (nothing shared with the annotation).
PaintItemRef paintItem(const ImageAnnotation &annotation);
// The stored form of an item's value copy; not validated here.
ImageAnnotation fromSnapshot(const PaintSnapshot &snapshot);
} // namespace ImageAnnotations

} // namespace tessaron
