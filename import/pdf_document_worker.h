#pragma once

// Every PDF operation of a document import runs in a child process: the
// application's own executable started as
//   tessaron --pdf-worker PATH inspect|text|N
// under CPU-time and file-size limits. It reads the PDF, does one command,
// writes the result to standard output and exits with one of the codes below.

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <functional>
#include <optional>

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

    // Parent side. Each call copies the bytes into a private temporary
    // folder, runs one child on them (in a bubblewrap sandbox without network
    // and with a read-only file system when bubblewrap works here) under a
    // 768 MiB memory ceiling and a 30 s deadline, and blocks until it ended.
    // Throws NoteImportError (tooLarge, unreadable, locked),
    // LocalDocumentConverter::Failure (unavailable, timeout), OperationCancelled,
    // or the error of the folder or file that could not be made.
    struct Control {
        std::function<bool()> isCancelled; // polled while the child runs
        QString executable;                // empty: the running application
    };
    static constexpr qint64 memoryCeiling = 805'306'368;
    static constexpr int timeoutMs = 30'000;
    static constexpr int maximumImageSide = 4000;

    // The running executable when it is the application ("tessaron").
    static std::optional<QString> executableURL();
    static QByteArray perform(const QByteArray &data, const QString &command, const Control &control = {});
    static QImage pageImage(const QByteArray &data, int page, const Control &control = {});
    static QStringList pageTexts(const QByteArray &data, const Control &control = {});
    // False once the sandbox could not start and workers run without it; the
    // import sheet says so.
    static bool sandboxed();
};

} // namespace tessaron
