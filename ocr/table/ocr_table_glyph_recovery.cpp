#include "ocr/table/ocr_table_glyph_recovery.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace tessaron {

std::vector<unsigned char> ocrGreyPixels(const QImage &image) {
    if (image.isNull()) return {};
    QImage canvas(image.size(), QImage::Format_RGB32);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint(0, 0), image);
    }
    const QImage grey = canvas.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return {};
    const auto w = size_t(grey.width());
    std::vector<unsigned char> out(w * size_t(grey.height()));
    for (int y = 0; y < grey.height(); ++y) std::memcpy(out.data() + size_t(y) * w, grey.constScanLine(y), w);
    return out;
}

std::optional<OcrTableGlyphRecovery::Glyph> OcrTableGlyphRecovery::glyph(const QImage &image, const unsigned char *grey,
                                                                         const QRectF &rect) {
    if (!grey) return std::nullopt;
    const int W = image.width(), H = image.height();
    const int x0 = std::max(0, int(std::floor(rect.left()))), y0 = std::max(0, int(std::floor(rect.top())));
    const int x1 = std::min(W, int(std::ceil(rect.right()))), y1 = std::min(H, int(std::ceil(rect.bottom())));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    int left = x1, right = -1, top = y1, bottom = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (grey[size_t(y) * size_t(W) + size_t(x)] <= 164) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    const int w = right - left + 1, h = bottom - top + 1;
    if (w < 2 || h < 5 || !(double(w) / h < 1.1)) return std::nullopt;
    Glyph g;
    g.rect = QRectF(left, top, w, h);
    for (int r = 0; r < 32; ++r) {
        const int y = top + std::min(r * h / 32, h - 1);
        for (int c = 0; c < 24; ++c) {
            const int x = left + std::min(c * w / 24, w - 1);
            const double v = (245.0 - grey[size_t(y) * size_t(W) + size_t(x)]) / 160.0;
            g.pixels[size_t(r * 24 + c)] = std::clamp(v, 0.0, 1.0);
        }
    }
    return g;
}

OcrLines OcrTableGlyphRecovery::recover(const QImage &image, const OcrTableLayout &layout, const OcrLines &lines) {
    const auto grey = ocrGreyPixels(image);
    if (grey.empty()) return lines;
    std::vector<std::pair<QChar, Glyph>> samples;
    std::map<QChar, int> perDigit;
    for (const auto &line : lines) {
        if (line.text.size() != 1 || !line.text.at(0).isDigit() || line.text.at(0).unicode() > u'9') continue;
        if (line.confidence < 0.8 || !rectContains(layout.bounds, rectCenter(line.rect))) continue;
        const QChar digit = line.text.at(0);
        if (auto g = glyph(image, grey.data(), line.rect.adjusted(-2, -2, 2, 2)); g && perDigit[digit] < 12) {
            ++perDigit[digit];
            samples.emplace_back(digit, *g);
        }
    }
    if (samples.empty() || layout.rowBoundaries.size() < 3 || layout.columns.size() < 2) return lines;
    OcrLines result = lines;
    int attempts = 0;
    for (size_t r = 1; r + 1 < layout.rowBoundaries.size(); ++r) {
        for (size_t c = 0; c + 1 < layout.columns.size(); ++c) {
            const QRectF cell(QPointF(layout.columns[c], layout.rowBoundaries[r]),
                              QPointF(layout.columns[c + 1], layout.rowBoundaries[r + 1]));
            std::vector<size_t> inside;
            for (size_t i = 0; i < result.size(); ++i)
                if (rectContains(cell, rectCenter(result[i].rect))) inside.push_back(i);
            const bool tried = inside.empty() || (inside.size() == 1 && result[inside[0]].text.size() == 1 &&
                                                  !result[inside[0]].text.at(0).isDigit());
            if (!tried) continue;
            const auto g = glyph(image, grey.data(), cell.adjusted(2, 2, -2, -2));
            if (!g) continue;
            if (attempts == 64) return result;
            ++attempts;
            const double aspect = g->rect.width() / g->rect.height();
            std::map<QChar, double> best;
            for (const auto &[digit, sample] : samples) {
                const double sampleAspect = sample.rect.width() / sample.rect.height();
                if (std::abs(aspect - sampleAspect) >= 0.16) continue;
                const double ratio = g->rect.height() / sample.rect.height();
                if (ratio < 0.75 || ratio > 1.3) continue;
                double sum = 0;
                for (size_t k = 0; k < 768; ++k) sum += std::abs(g->pixels[k] - sample.pixels[k]);
                const double distance = std::min(sum / 768, 1.0);
                auto it = best.find(digit);
                if (it == best.end() || distance < it->second) best[digit] = distance;
            }
            if (best.empty()) continue;
            std::vector<std::pair<double, QChar>> ranked;
            for (const auto &[digit, d] : best) ranked.emplace_back(d, digit);
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            if (!(ranked[0].first < 0.09)) continue;
            if (ranked.size() > 1 && !(ranked[1].first - ranked[0].first > 0.08)) continue;
            OcrLines kept;
            for (const auto &l : result)
                if (!rectContains(cell, rectCenter(l.rect))) kept.push_back(l);
            OcrLine line;
            line.text = QString(ranked[0].second);
            line.rect = g->rect;
            line.confidence = 1 - ranked[0].first;
            kept.push_back(line);
            result = std::move(kept);
        }
    }
    return result;
}

} // namespace tessaron
