#pragma once

#include "ocr/engines/ocr_line.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <mutex>

namespace tessaron {

// One run of one OCR program on one image under a watchdog. The hand-over
// (private folder, input.png, output file, group termination, clean-up) is
// the foundation's child-process hand-over; this class adds the first-failure
// rule, the time-out error of the engine and cancellation from any thread.
// Work marked as of untrusted origin (OCRWork::Context) runs the program in
// the core's sandbox, with the resources and the program's folder read-only.
class LocalOCRProcess {
  public:
    explicit LocalOCRProcess(double terminationGrace) : terminationGrace_(terminationGrace) {}

    // Blocks until the child has ended. Returns its standard output as text.
    QString runOcrProcess(const QImage &image, const QString &program,
                          const std::function<QStringList(const QString &inputPath)> &arguments, double timeLimit,
                          const LocalOCRError &timeoutError, qint64 outputLimitBytes = 64LL * 1024 * 1024);

    // Records `error` unless a failure is already recorded and ends a running
    // child (SIGTERM, then SIGKILL after the grace). Any thread, any moment.
    void cancelOcrProcess(std::exception_ptr error);

    bool hasFailure() const;

    // The environment children get: fixed, not the application's.
    static QStringList childEnvironment(const QString &folder);

  private:
    mutable std::mutex lock_;
    std::exception_ptr failure_;
    double terminationGrace_;
};

// Encodes an image as PNG for a child (fast compression): grey, RGB, or
// RGBA where the image has an alpha channel; empty for a null image.
QByteArray encodeOcrInputPng(const QImage &image);

} // namespace tessaron
