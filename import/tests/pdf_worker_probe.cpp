// The PDF worker mode on its own, started by the tests as a real child.
#include "import/pdf_document_worker.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication core(argc, argv);
    return tessaron::PDFDocumentWorker::run(QCoreApplication::arguments());
}
