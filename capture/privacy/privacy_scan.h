#pragma once

// Sensitive text in a capture: where phone numbers, e-mail addresses,
// identity and bank card numbers and keys stand in an image, and the colour
// a cover over one of them takes.

#include "platform/text_recognizer.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

struct PrivacyRegion {
    QUuid id;
    int kindIndex = 0;  // 0 phone, 1 e-mail, 2 identity card, 3 bank card, 4 key
    QRectF rect;        // pixels of the scanned image, origin top left
    bool exact = false; // the matched text's own box, not its whole line

    friend bool operator==(const PrivacyRegion &, const PrivacyRegion &) = default;
};

enum class PrivacyCoverStyle { charcoal, light, background };

namespace PrivacyCoverStyles {
const std::vector<PrivacyCoverStyle> &allCases();
QString rawValue(PrivacyCoverStyle style);
std::optional<PrivacyCoverStyle> fromRawValue(const QString &raw);
QString title(PrivacyCoverStyle style);
// The opaque fill of a cover over `rect` (image pixels): a fixed grey, or the
// colour around the rectangle (charcoal when none can be sampled).
QColor backgroundColor(PrivacyCoverStyle style, const QImage &image, const QRectF &rect);
} // namespace PrivacyCoverStyles

// The kind label of a region (the index clamped to 0...4).
QString privacyKindTitle(int kindIndex);

// Reads one band of the image; the observations' boxes are normalised to the
// band with the origin at its bottom left. Throws on a recognition failure.
using PrivacyBandReader = std::function<std::vector<platform::RecognizedTextObservation>(const QImage &band)>;
PrivacyBandReader standardPrivacyBandReader();

// Reads the image in full-width bands of 1280 rows (with 128 rows of overlap)
// and returns the sensitive text found in discovery order. Throws the
// recogniser's error, or CancellationError once `cancelled` is set.
std::vector<PrivacyRegion> scanPrivacyRegions(const QImage &image, const PrivacyBandReader &read,
                                              const std::atomic<bool> *cancelled = nullptr);

// The cover the overlay applies for a region: its rectangle in canvas points
// (pixels times `pointsPerPixel`) grown by 5 points on every side.
QRectF privacyCoverRect(const QRectF &pixelRect, const QSizeF &pointsPerPixel);

} // namespace tessaron
