#include "ocr/text/ocr_reading_order.h"

#include "tools/ocr/reading_order.h"

#include <algorithm>

namespace tessaron {

namespace {

ocrtool::layout::Rect layoutRect(const QRectF &r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// The lines as the shared order sees them: extent, text, a table's bounds.
std::vector<ocrtool::layout::Piece> piecesOf(const OcrLines &lines) {
    std::vector<ocrtool::layout::Piece> pieces;
    pieces.reserve(lines.size());
    for (const OcrLine &l : lines) {
        ocrtool::layout::Piece piece{layoutRect(l.rect), l.text.toStdU16String(), std::nullopt};
        if (l.table) piece.table = layoutRect(l.table->bounds);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::vector<ocrtool::layout::Separator> layoutSeparators(const std::vector<OcrSeparator> &separators) {
    std::vector<ocrtool::layout::Separator> out;
    out.reserve(separators.size());
    for (const OcrSeparator &s : separators) out.push_back({s.x, s.top, s.bottom});
    return out;
}

} // namespace

std::vector<OcrLines> ocrPanes(const OcrLines &lines, const std::vector<OcrSeparator> &separators) {
    std::vector<OcrLines> out;
    for (const auto &pane : ocrtool::layout::panes(piecesOf(lines), layoutSeparators(separators))) {
        OcrLines members;
        members.reserve(pane.size());
        for (size_t i : pane) members.push_back(lines[i]);
        out.push_back(std::move(members));
    }
    return out;
}

bool ocrHoldsLabelledBlocks(const OcrLines &lines) {
    return ocrtool::layout::holdsLabelledBlocks(piecesOf(lines));
}

OcrLines ocrReadingOrder(const OcrLines &lines) {
    std::vector<OcrSeparator> separators;
    for (const auto &l : lines)
        for (const auto &s : l.separators)
            if (std::find(separators.begin(), separators.end(), s) == separators.end()) separators.push_back(s);
    OcrLines out;
    out.reserve(lines.size());
    for (size_t i : ocrtool::layout::readingOrder(piecesOf(lines), layoutSeparators(separators))) {
        out.push_back(lines[i]);
        out.back().separators.clear();
    }
    if (!out.empty()) out.front().separators = std::move(separators);
    return out;
}

} // namespace tessaron
