#include "import/document_conversion.h"

#include "import/pdf_document_worker.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/ocr_document.h"

#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace tessaron {

namespace {

void checkCancellation(const DocumentConversionControl &control) {
    if (control.isCancelled && control.isCancelled()) throw OperationCancelled();
}

QString recognizeScheduled(ScheduledOcrProvider &ocr, const QImage &image, const std::function<bool()> &isCancelled) {
    // The run's own cancellation reaches the recogniser between its steps.
    OCRWork::Context context = OCRWork::current();
    context.cancellation = std::make_shared<CancellationSource>(context.cancellation);
    if (isCancelled) context.cancellation->addCheck(isCancelled);
    // The page was rendered from the user's document, which anyone may have
    // made: its recogniser runs in the sandbox as the renderer did.
    context.untrustedSource = true;
    context.documentPage = true;
    OCRWork::Scope scope(context);
    try {
        const TrackedOcrResult result = ocr.runTrackedOCR([&image] { return image; });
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
    return LocalDocumentConverter::convert(data, fileExtension, {.isCancelled = control.isCancelled});
}

LocalDocumentConverter::Output convertDocumentWithOCR(const QByteArray &data, const QString &fileExtension,
                                                      const DocumentConversionControl &control) {
    LocalDocumentConverter::Output output = convertDocument(data, fileExtension, control);
    const int pages = int(output.pages.size());
    std::vector<int> scanned;
    for (int position = 0; position < pages; ++position)
        if (output.pages.at(position).needsOCR) scanned.push_back(position);

    auto abandoned = std::make_shared<std::atomic_bool>(false);
    const std::function<bool()> stopped = [abandoned, &control] {
        return abandoned->load() || (control.isCancelled && control.isCancelled());
    };
    const PDFDocumentWorker::Control worker{stopped, control.pdfWorker};
    struct Page {
        QImage image;
        QString text;
        std::exception_ptr error;
    };
    // Through the scheduled provider two pages are under way at once, each
    // rendered and then read in a sandboxed child of its own: much of a
    // child's run is its start and its model load, which leave the cores to
    // the other page. A given recogniser is called one page after another on
    // this thread, with the next page rendered meanwhile.
    ScheduledOcrProvider *const scheduled = control.recognize ? nullptr : control.ocr;
    const bool shared = scheduled != nullptr;
    const size_t depth = shared ? 2 : 1;
    const OCRWork::Context caller = OCRWork::current();
    const auto start = [&](int position) {
        return QtConcurrent::run(&renderPool(), [&data, &worker, &stopped, caller, scheduled, position] {
            Page page;
            try {
                page.image = PDFDocumentWorker::pageImage(data, position, worker);
                if (scheduled) {
                    if (stopped()) throw OperationCancelled();
                    OCRWork::Scope scope(caller);
                    page.text = recognizeScheduled(*scheduled, page.image, stopped);
                }
            } catch (...) {
                page.error = std::current_exception();
            }
            return page;
        });
    };
    std::deque<QFuture<Page>> running;
    size_t started = 0;
    const auto startNext = [&] {
        if (started < scanned.size()) running.push_back(start(scanned[started++]));
    };
    // Every way out waits for the pages still under way: they read this frame.
    const auto settle = qScopeGuard([&] {
        abandoned->store(true);
        for (QFuture<Page> &page : running) page.waitForFinished();
    });
    while (running.size() < depth && started < scanned.size()) startNext();

    qint64 markdownBytes = output.markdownBytes();
    int firstBlank = 0;
    for (size_t index = 0; index < scanned.size(); ++index) {
        const int position = scanned[index];
        checkCancellation(control);
        if (control.progress) control.progress(position + 1, pages);
        const Page done = running.front().result();
        running.pop_front();
        if (done.error) std::rethrow_exception(done.error);
        startNext();
        const QString text = shared ? done.text : control.recognize ? control.recognize(done.image) : QString();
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
