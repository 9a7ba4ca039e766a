#pragma once

#include "ocr/engines/ocr_line.h"

namespace tessaron {

// The vertical rules and background edges of a window's image that part its
// panes (a sidebar's border, the edges of a list beside a detail view, of
// cards): runs of a colour change from one pixel column to the next, taller
// than a few lines of the recognised text, that no line crosses. Short edges
// (buttons, fields, the rules of a table's cells) and edges with no text on
// one side are not found here; the reading order (ocrReadingOrder) decides
// which of them part the lines it is given.
std::vector<OcrSeparator> findPaneSeparators(const QImage &image, const OcrLines &lines);

} // namespace tessaron
