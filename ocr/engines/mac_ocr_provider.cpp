#include "ocr/engines/mac_ocr_provider.h"

#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/engines/ocr_work.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
using Level = platform::RecognizeTextRequest::RecognitionLevel;

int cellCount(const std::optional<OcrTableLayout> &layout) {
    if (!layout || layout->rows.empty()) return 0;
    return int(layout->rows.size()) * int(layout->rows.front().size());
}
} // namespace

std::shared_ptr<platform::RecognizeTextRequest> makeBaseTextRequest() {
    auto request = std::make_shared<platform::RecognizeTextRequest>();
    configureTextRecognition(*request, Level::accurate);
    request->minimumTextHeight = 0;
    request->usesLanguageCorrection = true;
    return request;
}

std::shared_ptr<platform::RecognizeTextRequest> makeTableStripRequest() {
    auto request = std::make_shared<platform::RecognizeTextRequest>();
    configureTextRecognition(*request, Level::accurate);
    request->minimumTextHeight = 0;
    request->usesLanguageCorrection = false;
    return request;
}

std::shared_ptr<MacOcrProvider> makeMacOcrProvider() {
    return std::make_shared<MacOcrProvider>(QStringLiteral("macOS Vision"), recognizeBaseText, recognizeTableStrips);
}

OcrLines MacOcrProvider::recognize(const QImage &image) {
    OCRWork::checkCancellation();
    const OcrLines base = baseTextPass_(image);
    if (base.empty()) throw OcrError();
    OCRWork::checkCancellation();
    std::optional<OcrLines> tableLines;
    try {
        tableLines = tableTextPass_(image, base);
    } catch (const CancellationError &) {
        throw CancellationError();
    } catch (...) {
        // The table pass only refines the result: without it the plain lines stand.
        tableLines.reset();
    }
    OCRWork::checkCancellation();
    OcrLines L = base;
    if (tableLines) {
        const auto A = OcrTableLayout::verify(image, *tableLines);
        if (A) {
            const auto B = OcrTableLayout::verify(image, base);
            if (cellCount(B) < cellCount(A)) {
                OcrLines replaced;
                for (const auto &l : base)
                    if (!rectContains(A->bounds, rectCenter(l.rect))) replaced.push_back(l);
                for (const auto &l : *tableLines)
                    if (rectContains(A->bounds, rectCenter(l.rect))) replaced.push_back(l);
                L = std::move(replaced);
            }
        }
    }
    const auto F = OcrTableLayout::verify(image, L);
    if (!F) return L;
    OcrLines result = L;
    OcrTableLayout table = *F;
    try {
        OcrLines R = F->rereadCells(image, L);
        const auto N = OcrTableLayout::infer(R, F->columns, F->rowBoundaries);
        size_t k = 0;
        for (const auto &l : L)
            if (rectContains(F->bounds, rectCenter(l.rect))) ++k;
        if (N && R.size() >= (3 * k) / 4) {
            result = std::move(R);
            table = *N;
        }
    } catch (...) {
        // The layout pass only refines the result: the lines read so far stand; a stop still ends the run.
        OCRWork::checkCancellation();
    }
    OCRWork::checkCancellation();
    attachTable(result, table);
    return result;
}

OcrLines recognizeBaseText(const QImage &image) {
    OCRWork::checkCancellation();
    const auto strips = OcrTiles::strips(image.width(), image.height());
    const auto total = std::int64_t(strips.size());
    OCRWork::report({0, total, false});
    OcrLines result;
    for (size_t i = 0; i < strips.size(); ++i) {
        const auto &strip = strips[i];
        OCRWork::checkCancellation();
        const QImage crop = image.copy(strip.rect.toAlignedRect());
        if (crop.isNull()) continue;
        const auto observations = OCRRequestRunner::recognize(crop, 12, makeBaseTextRequest);
        const double W = crop.width(), H = crop.height();
        OcrLines kept;
        for (const auto &observation : observations) {
            const auto candidates = observation.topCandidates(1);
            if (candidates.empty()) continue;
            const auto &candidate = candidates.front();
            const QRectF &box = observation.boundingBox;
            const QRectF rect(W * box.left(), strip.rect.top() + H * (1 - box.bottom()), W * box.width(),
                              H * box.height());
            const double c = rectCenter(rect).y();
            if (!(strip.ownedY.first <= c && c < strip.ownedY.second)) continue;
            double angle = 0;
            if (const auto quad = candidate.boundingBox(0, candidate.string.size())) {
                angle = std::atan2(H * (quad->topLeft.y() - quad->topRight.y()),
                                   W * (quad->topRight.x() - quad->topLeft.x())) *
                        180 / M_PI;
                if (!std::isfinite(angle)) angle = 0;
            }
            OcrLine line;
            line.text = candidate.string;
            line.rect = rect;
            line.confidence = double(candidate.confidence);
            line.angle = angle;
            kept.push_back(line);
        }
        OCRWork::checkCancellation();
        result.insert(result.end(), kept.begin(), kept.end());
        OCRWork::report({std::int64_t(i) + 1, total, false});
    }
    return result;
}

std::optional<OcrLines> recognizeTableStrips(const QImage &image, const OcrLines &lines) {
    if (lines.size() < 6) return std::nullopt;
    const int W = image.width(), H = image.height();
    if (W < 600 || H > 1800 || !(W > H)) return std::nullopt;
    std::vector<double> heights;
    for (const auto &l : lines) heights.push_back(l.rect.height());
    std::sort(heights.begin(), heights.end());
    const double median = heights[heights.size() / 2];
    if (!(median < 32)) return std::nullopt;
    const int factor = median < 12 ? 3 : 2;
    const double deadline = OCRWork::uptime() + 4;
    OcrLines result;
    for (int s = 0; s < W; s += 460) {
        OCRWork::checkCancellation();
        if (!(OCRWork::uptime() < deadline)) return std::nullopt;
        const int x0 = std::max(s - 50, 0), x1 = std::min(s + 510, W);
        const QImage crop = image.copy(QRect(x0, 0, x1 - x0, H));
        if (crop.isNull()) continue;
        const QImage enlarged =
            crop.scaled(crop.width() * factor, crop.height() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (enlarged.isNull()) continue;
        const double timeout = std::max(deadline - OCRWork::uptime(), 0.01);
        const auto observations = OCRRequestRunner::recognize(enlarged, timeout, makeTableStripRequest);
        const double cw = crop.width(), ch = crop.height();
        for (const auto &observation : observations) {
            const auto candidates = observation.topCandidates(1);
            if (candidates.empty()) continue;
            const QRectF &box = observation.boundingBox;
            const QRectF rect(x0 + box.left() * cw, (1 - box.bottom()) * ch, box.width() * cw, box.height() * ch);
            const double c = rectCenter(rect).x();
            if (!(c >= s && c < std::min(s + 460, W))) continue;
            OcrLine line;
            line.text = candidates.front().string;
            line.rect = rect;
            line.confidence = double(candidates.front().confidence);
            result.push_back(line);
        }
    }
    return result;
}

} // namespace tessaron
