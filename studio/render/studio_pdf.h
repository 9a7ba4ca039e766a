#pragma once

// A studio document as a PDF laid out again off screen at the shown width
// (widened until its tables fit), one page as tall as the article up to
// the height common viewers open, then further pages; and that PDF as a
// long PNG 1080 pixels wide.

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

namespace tessaron {

class StudioPreviewError : public Error, public LocalizedError {
  public:
    enum Case { tooLong = 1, imageTooLong, tooWide };
    explicit StudioPreviewError(Case c);
    Case errorCase() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

namespace StudioPdf {

constexpr int maximumWidth = 8'192;          // CSS pixels
constexpr int maximumHeight = 60'000;        // CSS pixels
constexpr double maximumPageHeight = 14'400; // points: taller pages many viewers refuse
constexpr int pngWidth = 1080;
constexpr int maximumPNGHeight = 14'814;

// Lays `html` out at `width` CSS pixels and prints it. Fails with
// StudioPreviewError, or AIError::badResponse when the page does not load.
QFuture<QByteArray> pdf(const QString &html, int width, int height);

// The pages of a PDF one under the other at 1080 pixels wide (any thread).
QByteArray longImagePNG(const QByteArray &pdf);

} // namespace StudioPdf

} // namespace tessaron
