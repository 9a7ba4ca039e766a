#pragma once

// Failures of the image exports: an output size outside the limits, or the
// image, PNG or compression machinery failing.

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

class ImageExportError : public Error, public LocalizedError {
  public:
    enum Kind { dimensions = 1, encode };
    explicit ImageExportError(Kind kind);
    Kind kind() const { return Kind(code()); }
    std::optional<QString> errorDescription() const override;
};

// The composed picture would exceed the full-size export's limits.
class ImageNativeExportError : public Error, public LocalizedError {
  public:
    ImageNativeExportError(qint64 width, qint64 height);
    qint64 width() const { return width_; }
    qint64 height() const { return height_; }
    std::optional<QString> errorDescription() const override;

  private:
    qint64 width_, height_;
};

} // namespace tessaron
