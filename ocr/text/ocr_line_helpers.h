#pragma once

#include "ocr/engines/ocr_line.h"

#include <functional>
#include <optional>

namespace tessaron {

// Code among OCR lines: gutter removal, the code test and the fenced block.
bool ocrLinesLookLikeCode(const OcrLines &lines);
std::optional<QString> ocrCodeBlock(const OcrLines &lines);
OcrLines removeCodeLineNumbers(const OcrLines &lines);
void sortLines(OcrLines &lines, const std::function<double(const QRectF &)> &key);
bool containsNonASCII(const QString &text);

} // namespace tessaron
