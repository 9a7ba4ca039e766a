#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/table/ocr_table_glyph_recovery.h"
#include "ocr/table/ocr_table_layout.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {

using platform::RecognizeTextRequest;

std::shared_ptr<RecognizeTextRequest> makeCellRecognitionRequest() {
    auto request = std::make_shared<RecognizeTextRequest>();
    configureTextRecognition(*request, RecognizeTextRequest::RecognitionLevel::accurate);
    request->usesLanguageCorrection = false;
    request->minimumTextHeight = 0;
    return request;
}

std::shared_ptr<RecognizeTextRequest> makeEnglishCellRecognitionRequest() {
    auto request = std::make_shared<RecognizeTextRequest>();
    request->recognitionLevel = RecognizeTextRequest::RecognitionLevel::accurate;
    request->recognitionLanguages = {QStringLiteral("en-US")};
    request->usesLanguageCorrection = false;
    request->minimumTextHeight = 0;
    return request;
}

// The smallest whole-pixel rectangle holding `r`.
QRect integral(const QRectF &r) {
    const int x0 = int(std::floor(r.left())), y0 = int(std::floor(r.top()));
    const int x1 = int(std::ceil(r.right())), y1 = int(std::ceil(r.bottom()));
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

QImage enlargedGrey(const QImage &crop) {
    if (crop.isNull()) return {};
    QImage grey = crop.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return {};
    return grey.scaled(crop.width() * 3, crop.height() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

template <typename F> void mapBytes(QImage &image, F f) {
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) row[x] = f(row[x]);
    }
}

OcrLine lineFrom(const platform::RecognizedTextObservation &o, const platform::RecognizedText &candidate,
                 QPointF origin, QSizeF size) {
    const QRectF &b = o.boundingBox;
    OcrLine line;
    line.text = candidate.string;
    line.rect = QRectF(origin.x() + b.left() * size.width(), origin.y() + size.height() * (1 - b.bottom()),
                       b.width() * size.width(), b.height() * size.height());
    line.confidence = double(candidate.confidence);
    return line;
}

} // namespace

std::vector<OcrLine> OcrTableLayout::rereadCells(const QImage &image, const std::vector<OcrLine> &lines,
                                                 double budgetSeconds) const {
    const double deadline = OCRWork::uptime() + budgetSeconds;
    OcrLines work = lines;
    // True when the budget is spent: the caller gets the lines as they are.
    const auto checkpoint = [&] {
        OCRWork::checkCancellation();
        return !(OCRWork::uptime() < deadline);
    };
    const auto timeout = [&] { return std::max(deadline - OCRWork::uptime(), 0.01); };
    const QRect imageRect = image.rect();
    const auto occupied = [&](size_t r, size_t c) {
        for (const auto &l : work) {
            const QPointF m = rectCenter(l.rect);
            if (columns[c] <= m.x() && m.x() < columns[c + 1] && rowBoundaries[r] <= m.y() &&
                m.y() < rowBoundaries[r + 1])
                return true;
        }
        return false;
    };
    const size_t columnCount = columns.size() >= 2 ? columns.size() - 1 : 0;
    const size_t rowCount = rowBoundaries.size() >= 2 ? rowBoundaries.size() - 1 : 0;

    for (size_t c = 0; c < columnCount; ++c) {
        if (checkpoint()) return work;
        const QRect strip =
            integral(QRectF(columns[c], bounds.top(), columns[c + 1] - columns[c], bounds.height())) & imageRect;
        if (strip.isEmpty()) continue;
        const QImage cut = image.copy(strip);
        if (cut.isNull()) continue;
        for (const auto &o : OCRRequestRunner::recognize(cut, timeout(), makeCellRecognitionRequest)) {
            const auto top = o.topCandidates(1);
            if (top.empty()) continue;
            const OcrLine line = lineFrom(o, top.front(), strip.topLeft(), cut.size());
            const double midY = rectCenter(line.rect).y();
            std::optional<size_t> row;
            for (size_t r = 0; r < rowCount && !row; ++r)
                if (rowBoundaries[r] <= midY && midY < rowBoundaries[r + 1]) row = r;
            if (!row) continue;
            if (line.rect.top() < rowBoundaries[*row] - 2 || line.rect.bottom() > rowBoundaries[*row + 1] + 2) continue;
            if (occupied(*row, c)) continue;
            work.push_back(line);
        }
    }

    static const QRegularExpression percentage(QStringLiteral("^[0-9]+(?:[.,][0-9]+)?%$"));
    for (auto &line : work) {
        if (!line.text.contains(u'%')) continue;
        if (checkpoint()) return work;
        if (!rectContains(bounds, rectCenter(line.rect))) continue;
        const QRect area = integral(line.rect.adjusted(-2, -2, 2, 2)) & imageRect;
        if (area.isEmpty()) continue;
        QImage enlarged = enlargedGrey(image.copy(area));
        if (enlarged.isNull()) continue;
        mapBytes(enlarged, [](uchar v) { return v > 120 ? uchar(255) : v; });
        const auto observations = OCRRequestRunner::recognize(enlarged, timeout(), makeEnglishCellRecognitionRequest);
        if (observations.empty()) continue;
        const auto top = observations.front().topCandidates(1);
        if (top.empty() || !percentage.match(top.front().string).hasMatch()) continue;
        OcrLine replaced;
        replaced.text = top.front().string;
        replaced.rect = line.rect;
        replaced.confidence = std::min(line.confidence, double(top.front().confidence));
        line = replaced;
    }

    int examined = 0;
    for (size_t r = 0; r < rowCount && columnCount > 0; ++r) {
        for (size_t c = 0; c < columnCount; ++c) {
            if (checkpoint()) return work;
            if (occupied(r, c)) continue;
            const QRect R =
                integral(QRectF(QPointF(columns[c], rowBoundaries[r]), QPointF(columns[c + 1], rowBoundaries[r + 1]))) &
                imageRect;
            if (R.isEmpty()) continue;
            QImage crop = image.copy(R);
            if (crop.isNull()) continue;
            if (examined == 64) return OcrTableGlyphRecovery::recover(image, *this, work);
            ++examined;
            QPoint origin = R.topLeft();
            const QImage grey = crop.convertToFormat(QImage::Format_Grayscale8);
            if (!grey.isNull()) {
                int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
                for (int y = 0; y < grey.height(); ++y) {
                    const uchar *row = grey.constScanLine(y);
                    for (int x = 0; x < grey.width(); ++x)
                        if (row[x] < 170) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                            top = std::min(top, y);
                            bottom = std::max(bottom, y);
                        }
                }
                if (right < 0) continue;
                const QRect K = QRect(left - 8, top - 8, right - left + 1 + 16, bottom - top + 1 + 16) &
                                QRect(0, 0, crop.width(), crop.height());
                const QImage ink = K.isEmpty() ? QImage() : crop.copy(K);
                if (!ink.isNull()) {
                    crop = ink;
                    origin += K.topLeft();
                }
            }
            QImage enlarged = enlargedGrey(crop);
            if (enlarged.isNull()) continue;
            mapBytes(enlarged, [](uchar v) { return v < 170 ? uchar(0) : uchar(255); });
            auto observations = OCRRequestRunner::recognize(enlarged, timeout(), makeCellRecognitionRequest);
            if (observations.empty())
                observations = OCRRequestRunner::recognize(enlarged, timeout(), makeEnglishCellRecognitionRequest);
            for (const auto &o : observations) {
                const auto top = o.topCandidates(1);
                if (top.empty()) continue;
                work.push_back(lineFrom(o, top.front(), origin, crop.size()));
            }
        }
    }
    return OcrTableGlyphRecovery::recover(image, *this, work);
}

} // namespace tessaron
