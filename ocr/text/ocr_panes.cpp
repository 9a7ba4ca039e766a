#include "ocr/text/ocr_panes.h"

#include "tools/ocr/reading_order.h"

namespace tessaron {

std::vector<OcrSeparator> findPaneSeparators(const QImage &source, const OcrLines &lines) {
    if (source.isNull() || lines.size() < 4) return {};
    // 32-bit pixels hold blue, green and red in their first three bytes; a
    // grey image (a scanned page) is read as it is.
    const bool grey = source.format() == QImage::Format_Grayscale8;
    const QImage image = grey ? source : source.convertToFormat(QImage::Format_RGB32);
    const ocrtool::layout::PixelView view{image.constBits(), image.width(), image.height(),
                                          size_t(image.bytesPerLine()), grey ? 1 : 4};
    std::vector<ocrtool::layout::Rect> extents;
    extents.reserve(lines.size());
    for (const OcrLine &l : lines) extents.push_back({l.rect.x(), l.rect.y(), l.rect.width(), l.rect.height()});
    std::vector<OcrSeparator> out;
    for (const auto &s : ocrtool::layout::paneSeparators(view, extents)) out.push_back({s.x, s.top, s.bottom});
    return out;
}

} // namespace tessaron
