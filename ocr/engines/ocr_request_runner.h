#pragma once

#include "ocr/engines/ocr_line.h"
#include "platform/text_recognizer.h"

#include <exception>
#include <functional>
#include <memory>

namespace tessaron {

// A platform recognition request that ran past its deadline.
class OCRRequestError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case { timedOut = 1 };
    OCRRequestError() : Error(QStringLiteral("ocr-request"), timedOut, QStringLiteral("text recognition timed out")) {}
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("OCRRequestError"); }
    QString analyticsCaseName() const override { return QStringLiteral("timedOut"); }
};

using RecognitionObservations = std::vector<platform::RecognizedTextObservation>;
using TextRequestFactory = std::function<std::shared_ptr<platform::RecognizeTextRequest>()>;
using TextRequestPerform = std::function<void(const QImage &, platform::RecognizeTextRequest &)>;

// Runs one platform recognition request with a hard deadline, cancellation
// (the calling thread's OCRWork cancellation) and one retry on an opaque copy
// when the recogniser's image reader fails. Blocks the calling thread only
// until the first completion: a recogniser that keeps working is left behind.
struct OCRRequestRunner {
    static RecognitionObservations recognize(const QImage &image, double timeout, const TextRequestFactory &request,
                                             const TextRequestPerform &perform = standardPerform);
    static void standardPerform(const QImage &image, platform::RecognizeTextRequest &request);
};

// Level and languages of every text request of the application.
void configureTextRecognition(platform::RecognizeTextRequest &request,
                              platform::RecognizeTextRequest::RecognitionLevel level);

// The recogniser's internal image-reader failure, within four errors of the chain.
bool isSystemOCRFailure(const std::exception &error);
bool isSystemOCRFailure(const std::exception_ptr &error);

// An opaque sRGB copy of the image over white.
QImage opaqueCopy(const QImage &image);

} // namespace tessaron
