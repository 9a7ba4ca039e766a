#pragma once

#include "ocr/engines/ocr_line.h"

#include <optional>

namespace tessaron {

// The text of one image as every feature sees it: the raw lines, the readable
// (Markdown-flavoured) text, a notice on how it was built, and whether the
// user should verify it.
struct OcrDocument {
    QString rawText;
    QString text;
    QString notice;
    bool needsReview = true;

    OcrDocument() = default;
    explicit OcrDocument(const OcrLines &lines);

    static std::optional<std::vector<QStringList>> metricCardRows(const OcrTableLayout &table, const OcrLines &lines);
    static std::optional<double> tallestLineHeight(int row, int column, const OcrTableLayout &table,
                                                   const OcrLines &lines);
};

// Rows of lines assembled into paragraphs, lists and blocks.
QString assembleOcrText(const OcrLines &lines);

} // namespace tessaron
