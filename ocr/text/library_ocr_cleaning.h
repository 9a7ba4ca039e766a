#pragma once

#include "ocr/engines/ocr_line.h"

#include <QImage>
#include <QSet>

#include <optional>
#include <utility>

namespace tessaron {

// The text of a library item with and without its watermark lines.
struct LibraryOCRResult {
    QString original;
    QString cleaned;
    QStringList removed;
};

LibraryOCRResult cleanLibraryOCR(const OcrLines &lines, const QImage &image, const QString &watermarkText);
std::pair<OcrLines, OcrLines> detectWatermarkLines(const OcrLines &lines, const QString &watermarkText,
                                                   const QImage &image, double width, double height);
QSet<QString> watermarkTerms(const QString &text);
QString watermarkKey(const QString &text);
std::optional<double> lineContrast(const QImage &image, const QRectF &rect);

} // namespace tessaron
