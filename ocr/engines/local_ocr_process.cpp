#include "ocr/engines/local_ocr_process.h"

#include "core/child_process.h"
#include "core/files.h"
#include "ocr/engines/ocr_work.h"
#include "platform/app_paths.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>

#include <cmath>

namespace tessaron {

QByteArray encodeOcrInputPng(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80); // zlib level 1: the file lives for one run
    if (!writer.write(image)) return {};
    return bytes;
}

QStringList LocalOCRProcess::childEnvironment(const QString &folder) {
    QStringList env = core::minimalChildEnvironment(folder);
    // The neural program calls its matrix library from its own workers: the
    // library's own threads would only spin beside them.
    env << QStringLiteral("OMP_THREAD_LIMIT=2") << QStringLiteral("OPENBLAS_NUM_THREADS=1");
    return env;
}

void LocalOCRProcess::cancelOcrProcess(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(error);
    // The running child is ended by the hand-over's poll, which sees the
    // recorded failure within one poll interval, then waits the grace.
}

bool LocalOCRProcess::hasFailure() const {
    std::lock_guard guard(lock_);
    return bool(failure_);
}

QString LocalOCRProcess::runOcrProcess(const QImage &image, const QString &program,
                                       const std::function<QStringList(const QString &)> &arguments, double timeLimit,
                                       const LocalOCRError &timeoutError, qint64 outputLimitBytes) {
    const double deadline = OCRWork::uptime() + std::max(0.0, timeLimit);
    auto throwIfFailed = [this] {
        std::lock_guard guard(lock_);
        if (failure_) std::rethrow_exception(failure_);
    };
    auto watchdog = [&] {
        if (OCRWork::isCancelled()) cancelOcrProcess(std::make_exception_ptr(CancellationError()));
        if (OCRWork::uptime() >= deadline) cancelOcrProcess(std::make_exception_ptr(timeoutError));
        return hasFailure();
    };

    watchdog();
    throwIfFailed();
    const QByteArray png = encodeOcrInputPng(image);
    if (png.isEmpty()) throw core::FileError(EIO, QStringLiteral("cannot write the OCR input image"));
    watchdog();
    throwIfFailed();

    core::ChildProcessRequest request;
    request.program = program;
    request.arguments = [&](const QString &folder) { return arguments(folder + QStringLiteral("/input.png")); };
    request.environment = [](const QString &folder) { return childEnvironment(folder); };
    request.inputFiles.insert(QStringLiteral("input.png"), png);
    request.outputFileName = QStringLiteral("output.txt");
    // The watchdog below ends the child; this is only a backstop.
    request.timeoutMs = int(std::min(3600.0, std::max(0.0, timeLimit) + 60.0) * 1000);
    request.outputLimitBytes = outputLimitBytes;
    request.pollIntervalMs = 10;
    request.terminationGraceMs = std::max(1, int(std::lround(terminationGrace_ * 1000)));
    request.isCancelled = watchdog;
    if (OCRWork::current().untrustedSource)
        request.sandbox = core::Sandbox{{platform::resourcesDirectory(), QFileInfo(program).absolutePath()}};

    const core::ChildProcessResult result = core::runChildProcess(request);
    using Status = core::ChildProcessResult::Status;
    // A recorded failure wins, whatever the child's exit status was.
    throwIfFailed();
    switch (result.status) {
    case Status::Exited:
        if (result.exitCode != 0) throw LocalOCRError::makeEngineExit(result.exitCode);
        break;
    case Status::Signaled:
        throw LocalOCRError::makeEngineExit(result.signal);
    case Status::TimedOut:
        throw timeoutError;
    case Status::Cancelled:
        throw CancellationError();
    case Status::OutputLimit:
    case Status::MemoryLimit:
        throw LocalOCRError::makeImagePreparation();
    case Status::LaunchFailed:
        throw core::FileError(ENOEXEC, result.message);
    }
    QString text = QString::fromUtf8(result.output);
    if (text.toUtf8() != result.output) throw core::FileError(EILSEQ, QStringLiteral("OCR output is not UTF-8"));
    return text;
}

} // namespace tessaron
