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
// What a recogniser makes of a list's bullet besides the glyph itself: a
// middle dot ("·∙⋅"), or a hyphen, dash or star ("-–*"), before the item's
// text or as a piece of its own.
extern const QString kOcrBulletLookalikes;
extern const QString kOcrBulletMarks;

} // namespace tessaron
