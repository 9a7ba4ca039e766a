// The overlay's extra actions that stay on the overlay: the privacy review and
// the watermark.

#include "capture/session/snip_overlay_window.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/privacy/privacy_review.h"
#include "capture/tools/snip_tool_model.h"
#include "capture/watermark_services.h"
#include "core/continuation.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_work.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {
PrivacyBandReader &privacyBandReader() {
    static PrivacyBandReader read;
    return read;
}

struct PrivacyScanOutcome {
    std::vector<PrivacyRegion> regions;
    bool failed = false;
    bool cancelled = false;
};
} // namespace

WatermarkServices &installedWatermarkServices() {
    static WatermarkServices services;
    return services;
}

void setWatermarkServices(WatermarkServices services) {
    installedWatermarkServices() = std::move(services);
}

const WatermarkServices &watermarkServices() {
    return installedWatermarkServices();
}

void SnipOverlayWindow::applyWatermark(std::shared_ptr<const AnnotationWatermark> layer) {
    const EditState before = editState();
    std::erase_if(items_, [](const PaintItemRef &item) { return bool(item->watermark); });
    if (layer) {
        auto item = std::make_shared<PaintItem>(PaintKind::text, QColor(Qt::transparent), QPointF(0, 0), 1.5);
        item->watermark = std::move(layer);
        items_.push_back(item);
    }
    recordEdit(before);
    showToolbar();
    update();
}

void SnipOverlayWindow::openWatermarkEditor() {
    const WatermarkServices &services = watermarkServices();
    if (!services.openEditor) return;
    commitTextEditing();
    const QImage image = selectionImage();
    if (image.isNull()) return;
    const double factor = std::min(1600.0 / std::max(image.width(), image.height()), 1.0);
    QImage preview = factor < 1 ? image.scaled(std::max(1, int(std::lround(image.width() * factor))),
                                               std::max(1, int(std::lround(image.height() * factor))),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : image;
    std::vector<PaintItemRef> others;
    WatermarkLayer initial;
    for (const PaintItemRef &item : items_)
        if (item->watermark)
            initial = item->watermark; // the last one wins
        else
            others.push_back(item);
    const std::optional<QImage> rendered = renderAnnotations(preview, others, nullptr, selection_.size());
    if (!rendered) return;
    watermarkEditing_ = true;
    releaseKeyboard(); // the editor takes the keyboard while it is open
    QPointer<SnipOverlayWindow> self(this);
    services.openEditor(
        initial, *rendered, selection_.size(), this,
        [self](WatermarkLayer layer) {
            if (self && !self->completed_ && self->isVisible()) self->applyWatermark(std::move(layer));
        },
        [self] {
            if (!self) return;
            self->watermarkEditing_ = false;
            if (!self->completed_ && self->isVisible()) {
                self->activateWindow();
                self->grabKeyboard();
            }
        });
}

void SnipOverlayWindow::setPrivacyBandReader(PrivacyBandReader read) {
    privacyBandReader() = std::move(read);
}

SnipOverlayWindow::~SnipOverlayWindow() {
    if (privacyScanCancel_) privacyScanCancel_->store(true);
}

void SnipOverlayWindow::startPrivacyReview() {
    if (privacyScanning_ || privacyReviewOpen_) return;
    commitTextEditing();
    const QImage image = selectionImage();
    if (image.isNull()) return;
    const std::optional<QImage> rendered = renderAnnotations(image, items_, nullptr, selection_.size());
    if (!rendered) return;
    const EditState before = editState();
    privacyScanning_ = true;
    showHint(L10n::capture(CaptureUIKey::privacy_scanning), false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    privacyScanCancel_ = cancel;
    const PrivacyBandReader read = privacyBandReader() ? privacyBandReader() : standardPrivacyBandReader();
    const QImage scanned = *rendered;
    QtConcurrent::run([scanned, read, cancel] {
        PrivacyScanOutcome outcome;
        try {
            outcome.regions = scanPrivacyRegions(scanned, read, cancel.get());
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        } catch (...) {
            outcome.failed = true;
        }
        return outcome;
    }) | core::then(this, [this, before, scanned](PrivacyScanOutcome outcome) {
        privacyScanning_ = false;
        if (outcome.cancelled) return;
        if (outcome.failed) {
            showHint(L10n::capture(CaptureUIKey::privacy_scanFailed), false);
            return;
        }
        if (completed_ || !isVisible() || !(editState() == before)) {
            showHint(L10n::capture(CaptureUIKey::privacy_selectionChanged), false);
            return;
        }
        if (outcome.regions.empty()) {
            showHint(L10n::capture(CaptureUIKey::privacy_noMatches), false);
            return;
        }
        showHint(QString(), false);
        privacyReviewOpen_ = true;
        QPointer<SnipOverlayWindow> self(this);
        // Marks reach as far beyond a region as the applied cover will.
        const double outset = 5.0 * scanned.width() / std::max(1.0, selection_.width());
        auto *review = new PrivacyReviewController(
            scanned, std::move(outcome.regions), this,
            [self] {
                if (self) self->privacyReviewOpen_ = false;
            },
            [self, before, scanned](const std::vector<PrivacyRegion> &regions, PrivacyCoverStyle style) {
                if (self) self->coverPrivacyRegions(regions, style, before, scanned);
            },
            outset);
        review->present();
        update();
    });
}

void SnipOverlayWindow::coverPrivacyRegions(const std::vector<PrivacyRegion> &regions, PrivacyCoverStyle style,
                                            const EditState &before, const QImage &rendered) {
    if (completed_ || !isVisible() || !(editState() == before) || rendered.isNull()) {
        showHint(L10n::capture(CaptureUIKey::privacy_selectionChanged), false);
        return;
    }
    const QSizeF scale(selection_.width() / rendered.width(), selection_.height() / rendered.height());
    for (const PrivacyRegion &region : regions) {
        const QRectF cover = privacyCoverRect(region.rect, scale);
        auto item = std::make_shared<PaintItem>(
            PaintKind::cover, PrivacyCoverStyles::backgroundColor(style, rendered, region.rect), cover.topLeft(), 1.5);
        item->points.push_back(cover.bottomRight());
        item->cornerRadius = 3;
        item->rectangularEffect = false;
        items_.push_back(item);
    }
    recordEdit(before);
    update();
    showHint(L10n::count(CaptureUIKey::privacy_redactedCount, regions.size()), true);
}

} // namespace tessaron
