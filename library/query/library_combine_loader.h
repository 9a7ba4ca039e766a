#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QImage>
#include <QString>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaron {

// Why an image of a combine was refused: `limit` (count, size or pixel
// budget) or `invalid` (it could not be decoded).
class LibraryCombineError : public Error, public LocalizedError {
  public:
    enum Case { limit = 1, invalid = 2 };
    explicit LibraryCombineError(Case c) : Error(QStringLiteral("ImageEditingError"), c, QStringLiteral("combine")) {}
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

// Decodes an image file: refuses a symbolic link, a file over 300,000,000
// bytes, sides outside 4...48,000 pixels or more than `maxPixels` (limit);
// a decoding failure is `invalid`.
QImage loadLibraryImageFile(const QString &path, qint64 maxPixels);

// Loads the 2 to 16 images of a combine within 64,000,000 pixels together:
// headers first, then each image in order. One load at a time per loader;
// the application makes one.
class LibraryCombineLoader {
  public:
    using Loaded = std::vector<std::pair<QImage, QString>>; // image, file name

    // `progress` gets the count decoded so far; `cancelled` is polled between
    // files (a cancellation throws CancellationError).
    Loaded images(const QStringList &paths, const std::function<void(int)> &progress = {},
                  const std::function<bool()> &cancelled = {});

    static constexpr qint64 kPixelBudget = 64000000;

  private:
    std::mutex one_;
};

} // namespace tessaron
