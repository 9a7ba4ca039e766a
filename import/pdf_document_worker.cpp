#include "import/pdf_document_worker.h"

#include <cstdio>

namespace tessaron {

int PDFDocumentWorker::run(const QStringList &) {
    std::fputs("PDF worker is not available in this build.\n", stderr);
    return 2;
}

} // namespace tessaron
