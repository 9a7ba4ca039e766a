#pragma once

#include "ocr/engines/ocr_line.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include "core/child_process.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tessaron {

// How a child gets its image: as PNG, which every OCR program reads, or as
// its raw pixels (a binary grey or colour map), which the application's own
// OCR program reads without decoding anything.
enum class OcrInputForm { png, rawPixels };

// An OCR program started ahead of its image, so that it loads its models
// while the user still picks the region: a run hands the image to it in
// place of starting one. At most one waits; the program ends by itself when
// no image comes for a long while.
class ReadyOcrProgram {
  public:
    // `arguments` gives the program's waiting form for the path of its input.
    ReadyOcrProgram(QString program, std::function<QStringList(const QString &inputPath)> arguments,
                    OcrInputForm form = OcrInputForm::png);
    ReadyOcrProgram(const ReadyOcrProgram &) = delete;
    ReadyOcrProgram &operator=(const ReadyOcrProgram &) = delete;

    // Starts one unless one still waits. A child dies with the thread that
    // started it: call this from the main thread.
    void prepare();
    // The waiting child, if it still runs; nullptr otherwise.
    std::unique_ptr<core::StartedChild> take();
    OcrInputForm form() const { return form_; }

  private:
    std::mutex lock_;
    const QString program_;
    const OcrInputForm form_;
    const std::function<QStringList(const QString &)> arguments_;
    std::unique_ptr<core::StartedChild> waiting_;
};

// One run of one OCR program on one image under a watchdog. The hand-over
// (private folder, input file, output file, group termination, clean-up) is
// the foundation's child-process hand-over; this class adds the first-failure
// rule, the time-out error of the engine and cancellation from any thread.
// Work marked as of untrusted origin (OCRWork::Context) runs the program in
// the core's sandbox, with the resources and the program's folder read-only.
class LocalOCRProcess {
  public:
    explicit LocalOCRProcess(double terminationGrace) : terminationGrace_(terminationGrace) {}

    // Blocks until the child has ended. Returns its standard output as text.
    // With `ready`, a program of it that waits takes the image (not for
    // background work, nor for work of untrusted origin, which runs in the
    // sandbox) when it takes the image in the same form.
    QString runOcrProcess(const QImage &image, const QString &program,
                          const std::function<QStringList(const QString &inputPath)> &arguments, double timeLimit,
                          const LocalOCRError &timeoutError, qint64 outputLimitBytes = 64LL * 1024 * 1024,
                          ReadyOcrProgram *ready = nullptr, OcrInputForm form = OcrInputForm::png);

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

// The image's raw pixels for the application's own OCR program: a grey
// image as a grey map (P5), any other as a colour map (P6), 8 bits a sample,
// transparency drawn over white as the program draws a PNG's; empty for a
// null image.
QByteArray encodeOcrInputPixels(const QImage &image);

} // namespace tessaron
