#pragma once

// One document through the converter, a PDF checked by the PDF worker first,
// and every page without a text layer rendered and recognised, two pages at
// a time through the shared recogniser. Shared by the import, chat
// attachments and re-parsing.

#include "import/local_document_converter.h"

#include <QFuture>
#include <QImage>

#include <functional>

namespace tessaron {

struct OcrLine;
class ScheduledOcrProvider;

struct DocumentConversionControl {
    std::function<bool()> isCancelled;
    // Before each page that needs OCR: its 1-based number and the page count.
    std::function<void(int page, int pages)> progress;
    // The recognised text of one page image, called one page after another
    // on the converting thread; default: a tracked run of `ocr`, assembled
    // into the OCR document's text.
    std::function<QString(const QImage &)> recognize;
    // Reads the pages when `recognize` is unset; with neither, pages that
    // need OCR stay blank.
    ScheduledOcrProvider *ocr = nullptr;
    QString pdfWorker; // empty: the running application
};

// The converter run alone (after the PDF worker's look at a PDF). Blocking.
LocalDocumentConverter::Output convertDocument(const QByteArray &data, const QString &fileExtension,
                                               const DocumentConversionControl &control = {});

// The conversion with page OCR. Blocking; run it away from the main thread.
// A recognised page on which nothing is found stays empty and is listed in
// the output's `blankPages`; only a document left without any text fails
// with NoteImportError::noText.
LocalDocumentConverter::Output convertDocumentWithOCR(const QByteArray &data, const QString &fileExtension,
                                                      const DocumentConversionControl &control = {});

// The same on a worker thread; cancelling the future stops the run.
// `progress` of the control is called on that thread.
QFuture<LocalDocumentConverter::Output> prepareDocument(QByteArray data, QString fileExtension,
                                                        DocumentConversionControl control = {});

} // namespace tessaron
