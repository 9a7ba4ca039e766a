#include "import/document_conversion.h"

#include "import/pdf_document_worker.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/text/ocr_document.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

void checkCancellation(const DocumentConversionControl &control) {
    if (control.isCancelled && control.isCancelled()) throw OperationCancelled();
}

QString recognizeShared(const QImage &image, const std::function<bool()> &isCancelled) {
    // The run's own cancellation reaches the recogniser between its steps.
    OCRWork::Context context = OCRWork::current();
    context.cancellation = std::make_shared<CancellationSource>(context.cancellation);
    if (isCancelled) context.cancellation->addCheck(isCancelled);
    OCRWork::Scope scope(context);
    const TrackedOcrResult result = sharedOcrProvider()->runTrackedOCR([&image] { return image; });
    return OcrDocument(result.lines).text;
}

bool blank(const QString &text) {
    return text.trimmed().isEmpty();
}

} // namespace

LocalDocumentConverter::Output convertDocument(const QByteArray &data, const QString &fileExtension,
                                               const DocumentConversionControl &control) {
    if (fileExtension == QLatin1String("pdf"))
        PDFDocumentWorker::perform(data, QStringLiteral("inspect"), {control.isCancelled, control.pdfWorker});
    return LocalDocumentConverter::convert(data, fileExtension, LocalDocumentConverter::defaultMemoryLimit,
                                           LocalDocumentConverter::defaultTimeout, control.isCancelled);
}

LocalDocumentConverter::Output convertDocumentWithOCR(const QByteArray &data, const QString &fileExtension,
                                                      const DocumentConversionControl &control) {
    LocalDocumentConverter::Output output = convertDocument(data, fileExtension, control);
    const int pages = int(output.pages.size());
    qint64 markdownBytes = output.markdownBytes();
    int firstBlank = 0;
    for (int position = 0; position < pages; ++position) {
        if (!output.pages.at(position).needsOCR) continue;
        checkCancellation(control);
        if (control.progress) control.progress(position + 1, pages);
        const QImage image = PDFDocumentWorker::pageImage(data, position, {control.isCancelled, control.pdfWorker});
        const QString text = control.recognize ? control.recognize(image) : recognizeShared(image, control.isCancelled);
        checkCancellation(control);
        auto &page = output.pages[position];
        if (blank(text)) {
            // One empty scanned page (a separator, a blank back side) must
            // not cost the whole document.
            output.blankPages.append(position + 1);
            if (!firstBlank) firstBlank = position + 1;
            continue;
        }
        markdownBytes += text.toUtf8().size() - page.markdown.toUtf8().size();
        page.markdown = text;
        output.usedOCR = true;
        if (markdownBytes > LocalDocumentConverter::maximumMarkdownBytes)
            throw NoteImportError(NoteImportError::tooLarge);
    }
    if (firstBlank && blank(output.markdown) &&
        std::all_of(output.pages.cbegin(), output.pages.cend(),
                    [](const LocalDocumentConverter::Output::Page &page) { return blank(page.markdown); }))
        throw NoteImportError(NoteImportError::noText, firstBlank);
    checkCancellation(control);
    return output;
}

QFuture<LocalDocumentConverter::Output> prepareDocument(QByteArray data, QString fileExtension,
                                                        DocumentConversionControl control) {
    return QtConcurrent::run([data = std::move(data), fileExtension = std::move(fileExtension),
                              control = std::move(control)](QPromise<LocalDocumentConverter::Output> &promise) {
        DocumentConversionControl own = control;
        own.isCancelled = [&promise, outer = control.isCancelled] {
            return promise.isCanceled() || (outer && outer());
        };
        try {
            promise.addResult(convertDocumentWithOCR(data, fileExtension, own));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

} // namespace tessaron
