#pragma once

#include "ocr/engines/ocr_line.h"

namespace tessaron {

// Line operations of the neural engine's seam and table handling.

// Joins a line cut by the vertical seam at `seamX` by the overlap of its texts.
OcrLines mergeSeamFragments(const OcrLines &fragments, const OcrLines &adding, double seamX);
// The detector may cut one line of text at a space between words into two
// regions, and the crop read for the right one then begins with the last
// letters of the left one ("the lazy dog" + "g near"). Lines given as text
// extents are joined with one space when they share a row and lie less than
// 0.6 of their height apart (or overlap by at most their height, as the
// extents of touching pieces do); the right line's repeated letters (at most
// two, ending at its first space) are dropped. Pieces on either side of a
// pane's separator (a sidebar's item and a line number of the editor beside
// it) stay apart.
OcrLines joinWordFragments(const OcrLines &lines, const std::vector<OcrSeparator> &separators = {});
// A time, date or decimal number read with the letter "o" or "O" beside a
// digit for a zero ("1o:42") gets its zero; other words are left as they are.
QString digitsForLookalikes(const QString &text);
// More than two rows of at least three lines each.
bool ocrLinesLookLikeTable(const OcrLines &lines);
// Weak neural lines replaced by confident table-engine pieces that cover them.
OcrLines replaceLowConfidenceLines(const OcrLines &lines, const OcrLines &tableLines);
bool isNumericCellText(const QString &text);
// Cell-by-cell reconciliation of table numbers between both readings.
OcrLines reconcileTableLines(const OcrLines &lines, const OcrLines &tableLines, const OcrTableLayout &layout);

} // namespace tessaron
