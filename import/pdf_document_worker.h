#pragma once

// Every PDF operation of a document import runs in a child process: the
// application's own executable started as
//   tessaron --pdf-worker PATH inspect|text|N
// under CPU-time and file-size limits. It reads the PDF, does one command,
// writes the result to standard output and exits with one of the codes below.

#include <QByteArray>
#include <QStringList>

namespace tessaron {

class PDFDocumentWorker {
  public:
    enum ExitCode { succeeded = 0, failed = 65, locked = 66, limitReached = 67 };

    static constexpr qint64 inputLimit = 25'000'000;
    static constexpr qint64 outputLimit = 80'000'000; // text, JSON, PNG and the output file
    static constexpr int maximumPages = 500;
    static constexpr double maximumScale = 3.0;
    static constexpr double maximumSidePoints = 4000.0;

    // The child's body: the complete argument list, program path included;
    // returns the exit status. Writes nothing but standard output.
    static int run(const QStringList &arguments);
};

} // namespace tessaron
