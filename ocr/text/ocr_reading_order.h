#pragma once

#include "ocr/engines/ocr_line.h"

namespace tessaron {

// Recognised lines in the order a reader takes them. Lines whose boxes share a
// row (vertical overlap of more than half the smaller height) read left to
// right and rows top to bottom; the columns of a multi-column block (prose
// beside prose, or a sidebar beside text on rows of its own) read one after
// the other; a grid of short cells, and the lines inside a recognised table,
// read row by row. Stable: lines of equal position keep their order.
OcrLines ocrReadingOrder(const OcrLines &lines);

} // namespace tessaron
