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

// The worker's environment is the parent's minimal one: the PDF module is
// found through the runtime layout's resources.
#if defined(TESSARON_TEST_RESOURCES)
#define TESSARON_PROBE_RESOURCES TESSARON_TEST_RESOURCES
#elif defined(TESSARON_BENCH_RESOURCES)
#define TESSARON_PROBE_RESOURCES TESSARON_BENCH_RESOURCES
#endif

int main(int argc, char **argv) {
#ifdef TESSARON_PROBE_RESOURCES
    if (qEnvironmentVariableIsEmpty("TESSARON_RESOURCES")) qputenv("TESSARON_RESOURCES", TESSARON_PROBE_RESOURCES);
#endif
    QCoreApplication core(argc, argv);
    return tessaron::PDFDocumentWorker::run(QCoreApplication::arguments());
}
