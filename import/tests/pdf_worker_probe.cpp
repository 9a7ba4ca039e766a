// The PDF worker mode on its own, started by the tests as a real child.
#include "import/pdf_document_worker.h"

#include <QCoreApplication>

#ifdef __SANITIZE_ADDRESS__
// The worker runs with the parent's minimal environment, so the sanitizer run's
// suppression file does not reach it: Qt Pdf's own leaks on a damaged or locked
// file and on pages without text are named here (see tools/dev/lsan-suppressions.txt).
extern "C" const char *__lsan_default_suppressions() {
    return "leak:QPdfDocumentPrivate::initiateAsyncLoadWithTotalSizeKnown\n"
           "leak:QPdfDocumentPrivate::tryLoadDocument\n"
           "leak:QPdfDocument::getAllText\n";
}
#endif

int main(int argc, char **argv) {
    QCoreApplication core(argc, argv);
    return tessaron::PDFDocumentWorker::run(QCoreApplication::arguments());
}
