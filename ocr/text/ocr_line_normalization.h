#pragma once

#include "ocr/engines/ocr_line.h"

namespace tessaron {

// One visual row of recognised lines.
struct OcrDocumentRow {
    QRectF rect;
    OcrLines parts;
    QString text() const; // normalised, Markdown-converted
};

OcrLines filterOcrNoiseLines(const OcrLines &lines);
bool ocrPiecesFormOneNumber(const OcrLine &left, const OcrLine &right);
bool isSingleCurrencySymbol(const QString &text);
bool containsCJK(const QString &text);
QString ocrMarkdownLine(const QString &line);
bool ocrLineIsListOrCode(const QString &text);

extern const QString kOcrBulletGlyphs; // "•●▪◦‣"

} // namespace tessaron
