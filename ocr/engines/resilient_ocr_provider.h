#pragma once

#include "ocr/engines/ocr_line.h"

#include <QDateTime>

#include <mutex>
#include <optional>

namespace tessaron {

// A primary engine with an optional fallback that takes over for 300 seconds
// after an engine crash, time-out or recogniser failure.
class ResilientOcrProvider : public OcrProvider {
  public:
    ResilientOcrProvider(QString name, OcrProviderRef primary, OcrProviderRef fallback, bool skipPrimary = false);

    QString name() const override { return name_; }
    OcrLines recognize(const QImage &image) override;
    void prepare() override;

    static bool shouldFallBack(const std::exception_ptr &error);

    std::optional<QDateTime> retrySystemAfter() const;
    const OcrProviderRef &primary() const { return primary_; }
    const OcrProviderRef &fallback() const { return fallback_; }

  private:
    QString name_;
    OcrProviderRef primary_;
    OcrProviderRef fallback_;
    mutable std::mutex mutex_;
    std::optional<QDateTime> retrySystemAfter_;
};

} // namespace tessaron
