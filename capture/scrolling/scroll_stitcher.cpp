#include "capture/scrolling/scroll_stitcher.h"

#include "capture/annotations/annotation_renderer.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaron {

namespace {

constexpr double kSettleSeconds = 3.0;
constexpr int kSampleWidth = 192;

// Converted in place: the copy is the strip's only bitmap.
QImage renderedCopy(const QImage &image, const QRect &rect) {
    QImage copy = image.copy(rect);
    if (copy.isNull()) return {};
    return std::move(copy).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

ScrollStitcher::ScrollStitcher(qint64 maxPixels, int maxHeight) : maxPixels_(maxPixels), maxHeight_(maxHeight) {}

std::optional<ScrollFrameSample> ScrollStitcher::makeSample(const QImage &image) {
    if (image.width() < 16 || image.height() < 32) return std::nullopt;
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
        source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_RGB32);
    if (source.isNull()) return std::nullopt;
    ScrollFrameSample sample;
    const int w = source.width();
    sample.width = std::min(w, kSampleWidth);
    sample.height = source.height();
    sample.pixels.assign(std::size_t(sample.width) * std::size_t(sample.height), 0);
    // Squeezed horizontally only, by nearest column: one sample row stays one frame row.
    std::vector<int> columns(std::size_t(sample.width));
    for (int x = 0; x < sample.width; ++x) columns[std::size_t(x)] = int((qint64(2 * x + 1) * w) / (2 * sample.width));
    for (int y = 0; y < sample.height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        std::uint8_t *out = sample.pixels.data() + std::size_t(y) * std::size_t(sample.width);
        for (int x = 0; x < sample.width; ++x) out[x] = std::uint8_t(qGray(line[columns[std::size_t(x)]]));
    }
    return sample;
}

ScrollStitchResult ScrollStitcher::addFrame(const QImage &image, bool force, double time) {
    using Kind = ScrollStitchResult::Kind;
    const int w = image.width(), h = image.height();
    if (w < 1 || h < 1 || h > maxHeight_ || maxPixels_ / h < w) return ScrollStitchResult::of(Kind::invalidFrame);
    const auto sample = makeSample(image);
    if (!sample) return ScrollStitchResult::of(Kind::invalidFrame);

    bool same = false, stillExceptMotion = false;
    std::optional<ScrollMotionRegions> regions;
    const bool firstFrame = !candidate_.has_value();
    if (candidate_) {
        same = !frameChanged(*candidate_, *sample);
        regions = detectMotionRegions(*candidate_, *sample);
        stillExceptMotion =
            regions && alignFrames(*candidate_, *sample, {false, true, false}, &*regions, &*regions).has_value();
    }
    const bool matchesPrevious =
        previousWasDynamic_ && stillExceptMotion && previous_ &&
        alignFrames(*previous_, *sample, {false, true, false}, previousMotion_ ? &*previousMotion_ : nullptr, &*regions)
            .has_value();
    if (!waitingSince_) waitingSince_ = time;
    const double elapsed = time - *waitingSince_;
    bool settled;
    if (!stillExceptMotion)
        settled = same;
    else if (same || regions->horizontal)
        settled = true;
    else
        settled = elapsed >= kSettleSeconds || matchesPrevious;
    const bool marquee = stillExceptMotion && regions->horizontal;
    candidate_ = sample;
    motionStatus_ = {};

    if (!force && !settled && !previous_ && elapsed < kSettleSeconds) {
        if (!firstFrame)
            motionStatus_ = ScrollMotionStatus::waitingFor(std::max(1, int(std::ceil(kSettleSeconds - elapsed))));
        return ScrollStitchResult::of(Kind::waiting);
    }

    const bool dynamicJoin = marquee ? true : same ? false : stillExceptMotion ? true : elapsed >= kSettleSeconds;
    const ScrollStitchResult result = appendStrip(image, *sample, stillExceptMotion ? regions : std::nullopt);
    if (result.kind == Kind::joined) {
        previousWasDynamic_ = dynamicJoin;
        waitingSince_.reset();
    } else if (result.kind == Kind::unchanged) {
        waitingSince_.reset();
    }
    if (dynamicJoin && result.kind != Kind::noJoin)
        motionStatus_.kind =
            marquee ? ScrollMotionStatus::Kind::marqueeSnapshot : ScrollMotionStatus::Kind::dynamicSnapshot;
    if (!settled && elapsed < kSettleSeconds && result.kind == Kind::noJoin)
        return ScrollStitchResult::of(Kind::waiting);
    return result;
}

ScrollStitchResult ScrollStitcher::appendStrip(const QImage &image, const ScrollFrameSample &sample,
                                               const std::optional<ScrollMotionRegions> &regions) {
    using Kind = ScrollStitchResult::Kind;
    if (!previous_) {
        width_ = image.width();
        frameHeight_ = totalHeight_ = image.height();
        chunks_ = {image};
        previous_ = sample;
        previousMotion_ = regions;
        frameCount_ = 1;
        return ScrollStitchResult::joined(1, image.height());
    }
    if (image.width() != width_ || image.height() != frameHeight_) return ScrollStitchResult::of(Kind::invalidFrame);
    if (sample.pixels == previous_->pixels) return ScrollStitchResult::of(Kind::unchanged);

    const ScrollAlignOptions tries[] = {
        {false, false, false}, {true, false, false}, {false, false, true}, {true, false, true}};
    std::optional<ScrollAlignment> found;
    for (const auto &options : tries)
        if ((found = alignFrames(*previous_, sample, options))) break;
    if (!found && (previousMotion_ || regions)) {
        const ScrollMotionRegions *ra = previousMotion_ ? &*previousMotion_ : nullptr;
        const ScrollMotionRegions *rb = regions ? &*regions : nullptr;
        for (const auto &options : tries)
            if ((found = alignFrames(*previous_, sample, options, ra, rb))) break;
    }
    if (!found) {
        if (!frameChanged(*previous_, sample)) return ScrollStitchResult::of(Kind::unchanged);
        if (regions && alignFrames(*previous_, sample, {false, true, false},
                                   previousMotion_ ? &*previousMotion_ : nullptr, &*regions))
            return ScrollStitchResult::of(Kind::unchanged);
        return ScrollStitchResult::of(Kind::noJoin);
    }

    const int offset = found->offset, footer = found->footer;
    const int newTotal = totalHeight_ + offset;
    if (newTotal > maxHeight_) return ScrollStitchResult::of(Kind::heightLimit);
    if (maxPixels_ / newTotal < width_) return ScrollStitchResult::of(Kind::memoryLimit);
    const int cutRows = offset + footer;
    if (cutRows > image.height()) return ScrollStitchResult::of(Kind::invalidFrame);
    const QImage strip = renderedCopy(image, QRect(0, image.height() - cutRows, image.width(), cutRows));
    if (strip.isNull()) return ScrollStitchResult::of(Kind::invalidFrame);

    // The bottom bar the last join appended comes off first, so it is held once.
    std::vector<QImage> strips = chunks_;
    int n = footer;
    while (n > 0 && !strips.empty()) {
        QImage last = strips.back();
        strips.pop_back();
        if (n < last.height()) {
            const QImage kept = renderedCopy(last, QRect(0, 0, last.width(), last.height() - n));
            if (kept.isNull()) return ScrollStitchResult::of(Kind::invalidFrame);
            strips.push_back(kept);
            break;
        }
        n -= last.height();
    }
    strips.push_back(strip);
    chunks_ = std::move(strips);
    totalHeight_ = newTotal;
    previous_ = sample;
    previousMotion_ = regions;
    ++frameCount_;
    return ScrollStitchResult::joined(frameCount_, totalHeight_);
}

QImage ScrollStitcher::makeImage() const {
    if (chunks_.empty()) return {};
    QImage image(width_, totalHeight_, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // Display P3 when any strip is wide-gamut, else sRGB: an untagged grab is sRGB.
    image.setColorSpace(renderingColorSpace(chunks_));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    int y = 0;
    for (const QImage &strip : chunks_) {
        painter.drawImage(QPoint(0, y), strip);
        y += strip.height();
    }
    painter.end();
    return image;
}

void ScrollStitcher::resetMotionTracking() {
    candidate_.reset();
    waitingSince_.reset();
    motionStatus_ = {};
}

} // namespace tessaron
