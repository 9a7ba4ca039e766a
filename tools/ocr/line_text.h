// Corrections of a recognised line's text, and the checks of a crop's edges
// they rest on: plain C++, shared by the OCR program and the application's OCR path.
#pragma once

#include <string>
#include <vector>

#include "tools/ocr/reading_order.h"

namespace ocrtool::layout {

// A time, date or decimal number read with the letter "o" or "O" beside a
// digit for a zero ("1o:42") gets its zero, and one (or an amount after its
// currency sign) read with a stem ("l", "I", "|") beside a digit or a
// separator for a one ("€l,250.00", "l2:30") its one; other words are left
// as they are.
std::u16string digitsForLookalikes(std::u16string text);

// Rows to add below an image whose lower edge cuts through the descenders of
// its last line (the stems of "g", "p", "y" end at the edge, so that the
// recogniser takes the edge for the baseline and reads "sian", "vearlv"):
// the edge row copied downwards that many rows gives the stems back their
// length. 0 when the edge is paper, a rule or a band of colour, or a line
// cut through its middle.
int cutDescenderRows(const PixelView &image);

// A line of a text cut with descenders at the edge of its image: a "q" not
// before a "u" was a "g" whose tail the cut took ("siqn-in", "badqe"), and
// a word's opening bracket before a small letter without its closing one a
// "J" ("[un").
std::u16string descendersOfCutLine(std::u16string text);

// Which of the lines (text extents on the image) are half a line cut by the
// image's upper or lower edge: such a line reaches that edge, has ink on the
// edge row along it, and is well under the height of the image's tallest
// line; or half a line cut by a band inside the image (a sheet's last row
// under its scroll bar): its letters run into the band's edge, and it is well
// under the height most lines have. A lone line is never a sliver.
std::vector<bool> edgeSlivers(const PixelView &image, const std::vector<Rect> &lines);

} // namespace ocrtool::layout
