#pragma once

// Placeholder of the PDF worker mode ("--pdf-worker"): reports that the mode
// is not available until the document import issue builds it.

#include <QStringList>

namespace tessaron {

class PDFDocumentWorker {
  public:
    // The complete argument list, program path included; the exit status.
    static int run(const QStringList &arguments);
};

} // namespace tessaron
