#include "import/document_conversion.h"

#include "import/pdf_document_worker.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "ocr/engines/shared_ocr_provider.h"
#include "ocr/text/ocr_document.h"

#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>
#include <vector>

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
    // The page was rendered from the user's document, which anyone may have
    // made: its recogniser runs in the sandbox as the renderer did.
    context.untrustedSource = true;
    OCRWork::Scope scope(context);
    try {
        const TrackedOcrResult result = sharedOcrProvider()->runTrackedOCR([&image] { return image; });
        return OcrDocument(result.lines).text;
    } catch (const OcrError &) {
        // The engines report a page without text as a failure; for a
        // document that is one empty page, not the end of the import.
        return {};
    }
}

// Page renders wait on their worker process, not on this process's cores.
QThreadPool &renderPool() {
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] { pool.setMaxThreadCount(4); });
    return pool;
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
    std::vector<int> scanned;
    for (int position = 0; position < pages; ++position)
        if (output.pages.at(position).needsOCR) scanned.push_back(position);

    // The next page renders in its worker while this one is recognised, so
    // the worker's start and the rendering hide behind the recognition.
    auto abandoned = std::make_shared<std::atomic_bool>(false);
    const PDFDocumentWorker::Control worker{
        [abandoned, &control] { return abandoned->load() || (control.isCancelled && control.isCancelled()); },
        control.pdfWorker};
    struct Rendered {
        QImage image;
        std::exception_ptr error;
    };
    const auto render = [&](int position) {
        return QtConcurrent::run(&renderPool(), [&data, &worker, position] {
            try {
                return Rendered{PDFDocumentWorker::pageImage(data, position, worker), nullptr};
            } catch (...) {
                return Rendered{QImage(), std::current_exception()};
            }
        });
    };
    QFuture<Rendered> next;
    // Every way out waits for a render still running: it reads this frame.
    const auto settle = qScopeGuard([&] {
        abandoned->store(true);
        if (next.isValid()) next.waitForFinished();
    });
    if (!scanned.empty()) next = render(scanned.front());

    qint64 markdownBytes = output.markdownBytes();
    int firstBlank = 0;
    for (size_t index = 0; index < scanned.size(); ++index) {
        const int position = scanned[index];
        checkCancellation(control);
        if (control.progress) control.progress(position + 1, pages);
        const Rendered rendered = next.result();
        if (rendered.error) std::rethrow_exception(rendered.error);
        const QImage &image = rendered.image;
        next = index + 1 < scanned.size() ? render(scanned[index + 1]) : QFuture<Rendered>();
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
