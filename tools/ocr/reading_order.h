// The order a reader takes the lines of a screenshot in, and the pane
// separators that part them: plain C++, shared by the OCR program (which
// prints its lines in this order) and the application's OCR path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocrtool::layout {

// Pixels, origin top left; right = x + width, bottom = y + height.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double width() const { return w; }
    double height() const { return h; }
    double left() const { return x; }
    double top() const { return y; }
    double right() const { return x + w; }
    double bottom() const { return y + h; }
    double centerX() const { return x + w / 2; }
    double centerY() const { return y + h / 2; }
    bool isNull() const { return w == 0 && h == 0; }
    // The bounding rectangle of both; a null rectangle adds nothing.
    Rect united(const Rect &other) const;
    // left <= px < right and top <= py < bottom.
    bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
};

// The extent of a line's text from the detector's box around its middle:
// that box grown on every side as the program grows it to read the line
// (0.8 of its area over its half perimeter), within the image. The program
// and the application order the lines by these same extents.
Rect textExtent(const Rect &kernel, double imageWidth, double imageHeight);

// A vertical rule or background edge between panes, at column x from top to bottom.
struct Separator {
    double x = 0, top = 0, bottom = 0;
    bool operator==(const Separator &) const = default;
};

// A recognised line: its text's extent, its text (UTF-16, as the
// application keeps it) and, for the lines of a recognised table, the
// table's bounds on one line of it.
struct Piece {
    Rect rect;
    std::u16string text;
    std::optional<Rect> table;
};

// Indices of the pieces in the order a reader takes them. Pieces whose boxes
// share a row (vertical overlap of more than half the smaller height) read
// left to right and rows top to bottom; the columns of a multi-column block
// (prose beside prose, or a sidebar beside text on rows of its own) read one
// after the other; a grid of short cells, and the lines inside a recognised
// table, read row by row. The separators part the pieces first (but for the
// column rules of a table drawn with rules, whose rows read across): where a
// separator has two pieces or more on either side within its height and none
// across it, each side reads as one whole, left before right, with the rows
// just above and below its run that go on parted as it parts them (a pane's
// tab, a chart's axis labels beside its legend); line numbers that count up
// or stand beside their lines are a gutter, read with their rows; a
// portrait's initials beside a bubble of lines read before it on its left and
// after it on its right. Stable:
// pieces of equal position keep their order.
std::vector<size_t> readingOrder(const std::vector<Piece> &pieces, const std::vector<Separator> &separators);

// Whether some pieces hold blocks side by side under labels of their own
// (an invoice's sender, addressee and payment), which the order reads block
// by block: rows across such blocks are no table's.
bool holdsLabelledBlocks(const std::vector<Piece> &pieces);

// The pieces of each pane the separators part (as the reading order parts
// them, tables or not), the pieces around the panes as one more; one pane of
// all pieces when nothing parts them.
std::vector<std::vector<size_t>> panes(const std::vector<Piece> &pieces, const std::vector<Separator> &separators);

// An image's pixels: `channels` bytes a pixel (the first three are the
// colour, in any order; paneSeparators also reads one byte of grey), rows
// `stride` bytes apart.
struct PixelView {
    const uint8_t *data = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;
    int channels = 3;
};

// The vertical rules and background edges of a window's image that part its
// panes (a sidebar's border, the edges of a list beside a detail view, of
// cards): runs of a colour change from one pixel column to the next, taller
// than a few lines of the text, that no line crosses. Short edges (buttons,
// fields, the rules of a table's cells) are not found; readingOrder decides
// which of the rest part the lines. `lines` are the text extents.
std::vector<Separator> paneSeparators(const PixelView &image, const std::vector<Rect> &lines);

} // namespace ocrtool::layout
