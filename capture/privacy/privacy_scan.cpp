#include "capture/privacy/privacy_scan.h"

#include "ai/text_analysis.h"
#include "capture/pixels/window_hover_outline.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/engines/ocr_work.h"

#include <algorithm>

namespace tessaron {

namespace PrivacyCoverStyles {

const std::vector<PrivacyCoverStyle> &allCases() {
    static const std::vector<PrivacyCoverStyle> all = {PrivacyCoverStyle::charcoal, PrivacyCoverStyle::light,
                                                       PrivacyCoverStyle::background};
    return all;
}

QString rawValue(PrivacyCoverStyle style) {
    switch (style) {
    case PrivacyCoverStyle::charcoal:
        return QStringLiteral("charcoal");
    case PrivacyCoverStyle::light:
        return QStringLiteral("light");
    case PrivacyCoverStyle::background:
        return QStringLiteral("background");
    }
    return {};
}

std::optional<PrivacyCoverStyle> fromRawValue(const QString &raw) {
    for (PrivacyCoverStyle style : allCases())
        if (rawValue(style) == raw) return style;
    return std::nullopt;
}

QString title(PrivacyCoverStyle style) {
    switch (style) {
    case PrivacyCoverStyle::charcoal:
        return L10n::capture(CaptureUIKey::privacy_dark);
    case PrivacyCoverStyle::light:
        return L10n::capture(CaptureUIKey::privacy_light);
    case PrivacyCoverStyle::background:
        return L10n::capture(CaptureUIKey::privacy_match);
    }
    return {};
}

QColor backgroundColor(PrivacyCoverStyle style, const QImage &image, const QRectF &rect) {
    const QColor charcoal = QColor::fromRgbF(0.22f, 0.22f, 0.22f);
    switch (style) {
    case PrivacyCoverStyle::charcoal:
        return charcoal;
    case PrivacyCoverStyle::light:
        return QColor::fromRgbF(0.88f, 0.88f, 0.88f);
    case PrivacyCoverStyle::background:
        if (auto sampled = surroundingColor(image, rect, QSizeF(image.size()))) {
            QColor c = *sampled;
            c.setAlphaF(1);
            return c;
        }
        return charcoal;
    }
    return charcoal;
}

} // namespace PrivacyCoverStyles

QString privacyKindTitle(int kindIndex) {
    static const CaptureUIKey keys[] = {CaptureUIKey::privacy_typePhone, CaptureUIKey::privacy_typeEmail,
                                        CaptureUIKey::privacy_typeID, CaptureUIKey::privacy_typeCard,
                                        CaptureUIKey::privacy_typeKey};
    return L10n::capture(keys[std::clamp(kindIndex, 0, 4)]);
}

PrivacyBandReader standardPrivacyBandReader() {
    return [](const QImage &band) {
        platform::RecognizeTextRequest request;
        configureTextRecognition(request, platform::RecognizeTextRequest::RecognitionLevel::accurate);
        request.usesLanguageCorrection = false;
        request.minimumTextHeight = 0;
        platform::ImageRequestHandler(band).perform(request);
        return std::move(request.results);
    };
}

namespace {

int kindIndexOf(const QString &kind) {
    static const char16_t *const kinds[] = {u"手机号", u"邮箱", u"身份证", u"银行卡", u"密钥"};
    for (int i = 0; i < 5; ++i)
        if (kind == QString::fromUtf16(kinds[i])) return i;
    return 0;
}

// A normalised, bottom-left box of the band in image pixels.
QRectF toImage(const QRectF &box, const QRectF &crop) {
    return QRectF(crop.width() * box.left(), crop.top() + crop.height() * (1 - box.bottom()),
                  crop.width() * box.width(), crop.height() * box.height());
}

QRectF quadBounds(const platform::RecognizedTextQuad &q) {
    const double minX = std::min({q.topLeft.x(), q.topRight.x(), q.bottomLeft.x(), q.bottomRight.x()});
    const double maxX = std::max({q.topLeft.x(), q.topRight.x(), q.bottomLeft.x(), q.bottomRight.x()});
    const double minY = std::min({q.topLeft.y(), q.topRight.y(), q.bottomLeft.y(), q.bottomRight.y()});
    const double maxY = std::max({q.topLeft.y(), q.topRight.y(), q.bottomLeft.y(), q.bottomRight.y()});
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

void checkCancelled(const std::atomic<bool> *cancelled) {
    if (cancelled && cancelled->load()) throw CancellationError();
}

} // namespace

std::vector<PrivacyRegion> scanPrivacyRegions(const QImage &image, const PrivacyBandReader &read,
                                              const std::atomic<bool> *cancelled) {
    std::vector<PrivacyRegion> regions;
    for (const OcrTiles::Tile &band : OcrTiles::strips(image.width(), image.height())) {
        checkCancelled(cancelled);
        const QRectF crop = band.rect;
        const QImage cropped = image.copy(crop.toRect());
        if (cropped.isNull()) continue;
        for (const platform::RecognizedTextObservation &line : read(cropped)) {
            if (line.candidates.empty()) continue;
            const platform::RecognizedText &best = line.candidates.front();
            const QRectF lineRect = toImage(line.boundingBox, crop);
            const double centre = lineRect.center().y();
            // Bands overlap: a line belongs to the band that owns its centre.
            if (centre < band.ownedY.first || centre >= band.ownedY.second) continue;
            for (const SensitiveHit &hit : scanSensitiveContent(best.string)) {
                PrivacyRegion region;
                region.id = QUuid::createUuid();
                region.kindIndex = kindIndexOf(hit.kind);
                region.rect = lineRect;
                const qsizetype end = hit.location + hit.length;
                if (hit.location >= 0 && hit.length > 0 && end <= best.string.size())
                    if (auto quad = best.boundingBox(hit.location, end)) {
                        const QRectF box = toImage(quadBounds(*quad), crop);
                        if (!box.isEmpty() && box.width() > 1 && box.height() > 1) {
                            region.rect = box;
                            region.exact = true;
                        }
                    }
                const bool seen = std::any_of(regions.begin(), regions.end(),
                                              [&](const PrivacyRegion &r) { return r.rect == region.rect; });
                if (!seen) regions.push_back(region);
            }
        }
    }
    checkCancelled(cancelled);
    return regions;
}

QRectF privacyCoverRect(const QRectF &pixelRect, const QSizeF &pointsPerPixel) {
    const QRectF scaled(pixelRect.x() * pointsPerPixel.width(), pixelRect.y() * pointsPerPixel.height(),
                        pixelRect.width() * pointsPerPixel.width(), pixelRect.height() * pointsPerPixel.height());
    return scaled.adjusted(-5, -5, 5, 5);
}

} // namespace tessaron
