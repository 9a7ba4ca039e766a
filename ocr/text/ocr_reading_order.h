#pragma once

#include "ocr/engines/ocr_line.h"

namespace tessaron {

// Recognised lines in the order a reader takes them. Lines whose boxes share a
// row (vertical overlap of more than half the smaller height) read left to
// right and rows top to bottom; the columns of a multi-column block (prose
// beside prose, or a sidebar beside text on rows of its own) read one after
// the other; a grid of short cells, and the lines inside a recognised table,
// read row by row. Separators of the image's panes (carried by any line,
// found by findPaneSeparators) part the lines first: where a separator has
// two lines or more on either side within its height and none across it,
// each side reads as one piece, left before right. The result carries the
// separators on its first line. Stable: lines of equal position keep their
// order.
OcrLines ocrReadingOrder(const OcrLines &lines);

// Whether the lines hold blocks side by side under labels of their own,
// which the reading order reads block by block, not as a table's rows.
bool ocrHoldsLabelledBlocks(const OcrLines &lines);

// The lines of each pane the separators part (as the reading order parts
// them, tables or not), the lines around the panes as one more; one pane of
// all lines when nothing parts them.
std::vector<OcrLines> ocrPanes(const OcrLines &lines, const std::vector<OcrSeparator> &separators);

} // namespace tessaron
