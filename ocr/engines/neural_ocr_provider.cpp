#include "ocr/engines/neural_ocr_provider.h"

#include "core/json_coding.h"
#include "ocr/engines/local_ocr_process.h"
#include "ocr/engines/neural_line_reconciliation.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/text/ocr_panes.h"
#include "ocr/text/ocr_reading_order.h"
#include "ocr/text/unicode_text.h"
#include "platform/app_paths.h"
#include "tools/ocr/detection_bands.h"
#include "tools/ocr/line_text.h"
#include "tools/ocr/reading_order.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaron {

namespace {
constexpr qint64 kOutputLimit = 16'000'000;
// The detector brings the short side of its input towards this many pixels,
// and its long side down to at most kDetectorSide.
constexpr double kDetectorShortSide = 736;
constexpr long long kDetectorSide = 2000;
// The program's own image limits.
constexpr long long kProgramSide = 48000, kProgramPixels = 64'000'000;
// Up to this long side the program reads an image in one run: its detector
// shrinks it by at most half, which screenshots at device scale 2 stand well.
constexpr long long kWholeImageSide = 2 * kDetectorSide;
// A page far taller than wide and no wider than the detector's side (a
// scrolled window, a long web page) the program looks at band by band
// itself, each at the scale of a page of one screen: up to this many pixels
// it is read in one run, its models loaded once, rather than in a tile per
// screen, each loading them again (half the work on a window scrolled over
// 20,000 rows).
constexpr long long kTallPagePixels = kProgramPixels / 2;
// A whole image that the detector shrinks is read again in tiles when the
// median height of the text kernels it found falls below this many pixels of
// its input, or when the character-weighted mean confidence of the reading
// falls below kSureWholeReading: body text of screenshots at device scale 1
// on a screen 2560 pixels wide came out with letters lost, and unsure.
constexpr double kSmallestDetectedText = 6, kSureWholeReading = 0.95;
// Text kernels seen at least this high are read as well whole as in tiles.
constexpr double kLargeDetectedText = 2 * kSmallestDetectedText;
// The tile of the grid whose time-out a whole-image run gets per share of its area.
constexpr double kTilePixels = 1536.0 * 1280.0;

bool isExecutableFile(const QString &path) {
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}
// Non-space characters of a text, each with its count.
QHash<QString, int> characterCounts(const QString &text) {
    QHash<QString, int> counts;
    for (const QString &g : unicode::graphemes(text))
        if (!unicode::trimmed(g).isEmpty()) ++counts[g];
    return counts;
}

// Up to this short side an image is a crop of a few lines, whose text may
// touch its edges: the detector then misses letters at the edge and splits
// words apart, so the program gets it with a margin. The detector sees such
// a crop at its long side's working width, so every row of margin adds to
// its work while the columns cost next to nothing: above and below, half
// the margin of the sides frees the glyphs from the edge as well.
constexpr int kThinImageSide = 256, kThinImageMargin = 16, kThinImageRows = 12;
constexpr int kOneLineSide = 128, kOneLineWidth = 1440;

// The colour most pixels of an image's edges have: its background.
QRgb edgeBackground(const QImage &image) {
    QHash<QRgb, int> counts;
    const int w = image.width(), h = image.height();
    for (int x = 0; x < w; ++x) {
        ++counts[image.pixel(x, 0)];
        ++counts[image.pixel(x, h - 1)];
    }
    for (int y = 0; y < h; ++y) {
        ++counts[image.pixel(0, y)];
        ++counts[image.pixel(w - 1, y)];
    }
    QRgb best = qRgb(255, 255, 255);
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most || (it.value() == most && it.key() < best)) {
            most = it.value();
            best = it.key();
        }
    return best;
}

QImage asRgb32(const QImage &image) {
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
               ? image
               : image.convertToFormat(QImage::Format_RGB32);
}

ocrtool::layout::PixelView pixelsOf(const QImage &image) {
    return {image.constBits(), image.width(), image.height(), size_t(image.bytesPerLine()), 4};
}

int cutDescenderRows(const QImage &crop) {
    return ocrtool::layout::cutDescenderRows(pixelsOf(asRgb32(crop)));
}

// The image with its last row copied `rows` times below it.
QImage withRowsBelow(const QImage &image, int rows) {
    if (rows <= 0) return image;
    const QImage source = asRgb32(image);
    QImage out(source.width(), source.height() + rows, source.format());
    const qsizetype line = qsizetype(source.width()) * 4;
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.scanLine(y), source.constScanLine(std::min(y, source.height() - 1)), size_t(line));
    return out;
}

// The lines (text extents) of a crop without half a line at its upper or
// lower edge, as the program leaves such a line out of the image it is
// given; a line whose descenders the lower edge cut keeps the letters the
// cut changed.
OcrLines withoutEdgeSlivers(const QImage &crop, OcrLines lines) {
    std::vector<ocrtool::layout::Rect> rects;
    for (const OcrLine &l : lines) rects.push_back({l.rect.x(), l.rect.y(), l.rect.width(), l.rect.height()});
    const QImage pixels = asRgb32(crop);
    const std::vector<bool> slivers = ocrtool::layout::edgeSlivers(pixelsOf(pixels), rects);
    const bool cut = ocrtool::layout::cutDescenderRows(pixelsOf(pixels)) > 0;
    OcrLines kept;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (slivers[i]) continue;
        if (cut && rects[i].bottom() >= crop.height() - 1) {
            const std::u16string text = ocrtool::layout::descendersOfCutLine(lines[i].text.toStdU16String());
            lines[i].text = QString::fromStdU16String(text);
        }
        kept.push_back(std::move(lines[i]));
    }
    return kept;
}

} // namespace

OcrLines textExtents(OcrLines lines, const QSizeF &image) {
    for (OcrLine &l : lines) {
        const ocrtool::layout::Rect r = ocrtool::layout::textExtent(
            {l.rect.x(), l.rect.y(), l.rect.width(), l.rect.height()}, image.width(), image.height());
        l.rect = QRectF(r.x, r.y, r.w, r.h);
    }
    return lines;
}

bool isOneLine(const QSize &image) {
    return !image.isEmpty() && image.height() < kOneLineSide && image.width() > image.height();
}

bool inkInOneBand(const QImage &image) {
    if (image.isNull()) return false;
    const QImage pixels = asRgb32(image);
    const QRgb paper = edgeBackground(pixels);
    constexpr int kContrast = 60; // as the program tells ink from its edges' colour
    const auto isInk = [paper](QRgb p) {
        return std::abs(qRed(p) - qRed(paper)) + std::abs(qGreen(p) - qGreen(paper)) +
                   std::abs(qBlue(p) - qBlue(paper)) >
               kContrast;
    };
    std::vector<std::pair<int, int>> runs; // first and last row of each run of rows with ink
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        if (!std::any_of(row, row + pixels.width(), isInk)) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    if (runs.empty()) return false;
    int tallest = 0;
    for (const auto &[first, last] : runs) tallest = std::max(tallest, last - first + 1);
    // Within a line a gap (an accent over a capital, a dot over an "i") is
    // a small part of its height; between lines it is not.
    for (size_t i = 1; i < runs.size(); ++i)
        if (4 * (runs[i].first - runs[i - 1].second - 1) >= tallest) return false;
    return true;
}

QSize thinImageMargin(const QSize &image) {
    const int shortSide = std::min(image.width(), image.height());
    if (image.isEmpty() || shortSide >= kThinImageSide) return {0, 0};
    // A crop of one line is blown up to the detector's working width; at the
    // width of a window's screenshot it sees the text at about the scale it
    // sees a window's, and fewer rows.
    const int line = isOneLine(image) ? (kOneLineWidth - image.width() + 1) / 2 : 0;
    return {std::max({kThinImageMargin, shortSide / 4, line}), std::max(kThinImageRows, shortSide / 8)};
}

QImage withMargin(const QImage &image, const QSize &margin) {
    QImage out(image.width() + 2 * margin.width(), image.height() + 2 * margin.height(), QImage::Format_RGB32);
    out.fill(edgeBackground(image.convertToFormat(QImage::Format_RGB32)));
    // Pixel for pixel: a capture of a screen at scale 2 comes with that
    // ratio, which the painter would draw at half its size.
    QImage pixels = image;
    pixels.setDevicePixelRatio(1);
    QPainter painter(&out);
    painter.drawImage(margin.width(), margin.height(), pixels);
    return out;
}

QRectF seamReadingRect(const QRectF &region, const QRectF &image) {
    const double height = std::min(image.height(), std::max(region.height(), kDetectorShortSide));
    double top = region.center().y() - height / 2;
    top = std::clamp(top, image.top(), image.bottom() - height);
    return QRectF(region.left(), std::floor(top), region.width(), std::ceil(height)).intersected(image);
}

bool reReadCoversFragments(const OcrLines &reRead, const OcrLines &fragments) {
    QHash<QString, int> read;
    double readWeight = 0, readConfidence = 0;
    for (const auto &l : reRead) {
        const auto counts = characterCounts(l.text);
        int n = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            read[it.key()] += it.value();
            n += it.value();
        }
        readWeight += n;
        readConfidence += n * l.confidence;
    }
    double fragmentWeight = 0, fragmentConfidence = 0;
    for (const auto &f : fragments) {
        // Fragments overlap each other at the seam, so each is held against the
        // re-read on its own; a character cut by the tile edge may be misread.
        const auto counts = characterCounts(f.text);
        int total = 0, found = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            total += it.value();
            found += std::min(it.value(), read.value(it.key()));
        }
        if (found < total - total / 10) return false;
        fragmentWeight += total;
        fragmentConfidence += total * f.confidence;
    }
    if (readWeight == 0) return false;
    if (fragmentWeight == 0) return true;
    return readConfidence / readWeight >= fragmentConfidence / fragmentWeight;
}

NeuralOcrProvider::NeuralOcrProvider(QString root, OcrProviderRef tableProvider, OCRWork::Limits limits,
                                     NeuralOcrPasses passes)
    : root_(std::move(root)), executable_(root_ + QStringLiteral("/x86_64/bin/tessaron-ocr")), limits_(limits),
      tableProvider_(std::move(tableProvider)), passes_(std::move(passes)),
      ready_(std::make_unique<ReadyOcrProgram>(
          executable_,
          [models = root_ + QStringLiteral("/models")](const QString &input) {
              return QStringList{QStringLiteral("--wait"), input, models};
          },
          OcrInputForm::rawPixels)) {}

void NeuralOcrProvider::prepare() {
    ready_->prepare();
}

void NeuralOcrProvider::reportPass(const QString &pass, double since) const {
    if (passes_.ran) passes_.ran(pass, OCRWork::uptime() - since);
}

std::shared_ptr<NeuralOcrProvider> NeuralOcrProvider::make(const QString &root, OcrProviderRef tableProvider,
                                                           const OCRWork::Limits &limits, NeuralOcrPasses passes) {
    if (!isExecutableFile(root + QStringLiteral("/x86_64/bin/tessaron-ocr"))) return nullptr;
    for (const char *model : {"det", "rec", "cls"})
        if (!QFileInfo::exists(root + QStringLiteral("/models/") + QLatin1String(model) + QStringLiteral(".onnx")))
            return nullptr;
    return std::shared_ptr<NeuralOcrProvider>(
        new NeuralOcrProvider(root, std::move(tableProvider), limits, std::move(passes)));
}

std::shared_ptr<NeuralOcrProvider> makeNeuralOcrProvider(NeuralOcrPasses passes) {
    const OCRWork::Limits limits{20, 600, 0.25};
    OcrProviderRef table = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), limits);
    return NeuralOcrProvider::make(platform::resourcePath(QStringLiteral("NeuralOCR")), table, limits,
                                   std::move(passes));
}

std::optional<OcrLine> NeuralOcrProvider::line(const Response::Line &L, const TesseractTiles::Tile &T) {
    const auto bad = [] { return LocalOCRError::makeImagePreparation(); };
    for (double v : {L.confidence, L.x, L.y, L.width, L.height})
        if (!std::isfinite(v)) throw bad();
    if (L.angle && !std::isfinite(*L.angle)) throw bad();
    if (L.x < 0 || L.y < 0 || !(L.width > 0) || !(L.height > 0)) throw bad();
    if (L.confidence < 0 || L.confidence > 1) throw bad();
    if (L.digitConfidence && !(*L.digitConfidence >= 0 && *L.digitConfidence <= 1)) throw bad();
    if (L.x + L.width > T.rect.width() + 1 || L.y + L.height > T.rect.height() + 1) throw bad();
    const QRectF rect(T.rect.left() + L.x, T.rect.top() + L.y, L.width, L.height);
    if (!rectContains(T.owned, rectCenter(rect))) return std::nullopt;
    if (unicode::trimmed(L.text).isEmpty()) return std::nullopt;
    OcrLine out;
    out.text = L.text;
    out.rect = rect;
    out.confidence = L.confidence;
    out.angle = L.angle.value_or(0);
    return out;
}

OcrLines decodeNeuralResponse(const QString &output, const TesseractTiles::Tile &tile,
                              std::vector<NeuralDigitReading> *digits) {
    const QByteArray bytes = output.toUtf8();
    if (bytes.size() > kOutputLimit) throw LocalOCRError::makeImagePreparation();
    const QJsonObject root = core::parseObject(bytes);
    NeuralOcrProvider::Response response;
    response.schema = core::requireInteger(root, QStringLiteral("schema"));
    const QJsonArray lines = core::requireArray(root, QStringLiteral("lines"));
    for (const QJsonValue &value : lines) {
        if (!value.isObject()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("lines"));
        const QJsonObject o = value.toObject();
        NeuralOcrProvider::Response::Line l;
        l.text = core::requireString(o, QStringLiteral("text"));
        l.confidence = core::requireDouble(o, QStringLiteral("confidence"));
        l.x = core::requireDouble(o, QStringLiteral("x"));
        l.y = core::requireDouble(o, QStringLiteral("y"));
        l.width = core::requireDouble(o, QStringLiteral("width"));
        l.height = core::requireDouble(o, QStringLiteral("height"));
        l.angle = core::optionalDouble(o, QStringLiteral("angle"));
        l.digitConfidence = core::optionalDouble(o, QStringLiteral("digitConfidence"));
        response.lines.push_back(std::move(l));
    }
    if (response.schema != 1 || response.lines.size() > 10'000) throw LocalOCRError::makeImagePreparation();
    OcrLines out;
    for (const auto &l : response.lines)
        if (auto converted = NeuralOcrProvider::line(l, tile)) {
            if (digits && l.digitConfidence) digits->push_back({converted->text, converted->rect, *l.digitConfidence});
            out.push_back(std::move(*converted));
        }
    return out;
}

std::vector<TesseractTiles::Tile> NeuralOcrProvider::planTiles(long long W, long long H) {
    const bool readable = W >= 1 && H >= 1 && W <= kProgramSide && H <= kProgramSide && W <= kProgramPixels / H;
    const bool tallPage = readable && H > W && W <= kDetectorSide && W <= kTallPagePixels / H &&
                          ocrtool::layout::detectionBands(int(W), int(H)).size() > 1;
    if (readable && (std::max(W, H) <= kWholeImageSide || tallPage)) {
        const QRectF whole(0, 0, double(W), double(H));
        return {{whole, whole}};
    }
    return TesseractTiles::plan(W, H, 1536);
}

OcrLines NeuralOcrProvider::printedLineExtents(const OcrLines &kernelLines, const QSizeF &image) {
    if (kernelLines.empty()) return {};
    const QRectF bounds(QPointF(0, 0), image);
    std::vector<double> heights;
    for (const OcrLine &l : kernelLines) heights.push_back(l.rect.height());
    std::nth_element(heights.begin(), heights.begin() + qsizetype(heights.size() / 2), heights.end());
    const double body = heights[heights.size() / 2];
    OcrLines out = kernelLines;
    for (OcrLine &l : out) {
        const QRectF r = l.rect;
        // Headings and small print keep a height of their own.
        const double kernel = r.height() >= body / 1.5 && r.height() <= 1.5 * body ? body : r.height();
        const double w = r.width(), h = r.height();
        const double d = w * h * 1.6 / (2 * (w + h));
        l.rect = QRectF(r.left() - d, r.center().y() - 0.75 * kernel, w + 2 * d, 1.5 * kernel).intersected(bounds);
    }
    return out;
}

bool NeuralOcrProvider::wholeImageReadPoorly(const OcrLines &kernels, const QSize &image) {
    // The program looks at a tall page band by band, at the scale of a page
    // of one screen of its width; at most that of the whole page.
    const double scale = std::min(1.0, ocrtool::layout::textScale(image.width(), image.height()));
    if (kernels.empty() || scale >= 1) return false;
    std::vector<double> heights;
    double characters = 0, confidence = 0;
    for (const auto &l : kernels) {
        heights.push_back(std::min(l.rect.width(), l.rect.height()));
        const double n = double(unicode::graphemeCount(l.text));
        characters += n;
        confidence += n * l.confidence;
    }
    std::nth_element(heights.begin(), heights.begin() + qsizetype(heights.size() / 2), heights.end());
    const double seen = heights[heights.size() / 2] * scale;
    // An unsure reading of text the detector saw large (a grainy scanned
    // page) is the page's, not the scale's: the tiles would cut and read the
    // same lines at the same resolution.
    return seen < kSmallestDetectedText ||
           (seen < kLargeDetectedText && characters > 0 && confidence / characters < kSureWholeReading);
}

QString NeuralOcrProvider::recognizeTile(const QImage &crop, const TesseractTiles::Tile &, double deadline, int index,
                                         int count, double timeLimit) const {
    const double remaining = deadline - OCRWork::uptime();
    if (remaining <= 0) throw LocalOCRError::makeTotalTimedOut();
    const double limit = timeLimit > 0 ? timeLimit : limits_.tileTimeout;
    const double timeout = std::min(limit, remaining);
    const LocalOCRError timeoutError =
        remaining > limit ? LocalOCRError::makeTileTimedOut(index + 1, count) : LocalOCRError::makeTotalTimedOut();
    LocalOCRProcess runner(limits_.terminationGrace);
    OCRWork::checkCancellation();
    const QString models = root_ + QStringLiteral("/models");
    return runner.runOcrProcess(
        crop, executable_,
        [&](const QString &input) {
            return QStringList{input, models};
        },
        timeout, timeoutError, kOutputLimit, ready_.get(), OcrInputForm::rawPixels);
}

OcrLines NeuralOcrProvider::readTiles(const QImage &image, const std::vector<TesseractTiles::Tile> &tiles,
                                      double deadline, double timeLimit, int done, int total,
                                      std::vector<NeuralDigitReading> *digits) const {
    const int count = int(tiles.size());
    OcrLines collected;
    for (int i = 0; i < count; ++i) {
        const auto &tile = tiles[size_t(i)];
        OCRWork::checkCancellation();
        if (!(deadline > OCRWork::uptime())) throw LocalOCRError::makeTotalTimedOut();
        const bool whole = tile.rect == QRectF(image.rect());
        const QImage crop = whole ? image : image.copy(tile.rect.toAlignedRect());
        if (crop.isNull()) throw LocalOCRError::makeImagePreparation();
        if (!isBlankImage(crop)) {
            // A crop of a few lines reaches the program with a margin of its
            // background, as the lines stood on screen (small print reads
            // better so), and with the length of the descenders its lower
            // edge cut through given back. A crop of one line (by its
            // height, or its ink in one band of rows) goes as it is:
            // the program does both itself, framing it where its ink comes
            // near the edges, as it does run alone; a frame of the path's own
            // on top made it read more rows (a fifth more on a line at scale
            // 2) for the same text.
            const QSize thin = whole ? thinImageMargin(crop.size()) : QSize(0, 0);
            const bool oneLine = !thin.isNull() && (isOneLine(crop.size()) || inkInOneBand(crop));
            const QSize margin = oneLine ? QSize(0, 0) : thin;
            const bool framed = !margin.isNull();
            const int cutRows = framed ? cutDescenderRows(crop) : 0;
            const QImage read = framed ? withMargin(withRowsBelow(crop, cutRows), margin) : crop;
            const int mx = margin.width(), my = margin.height();
            const TesseractTiles::Tile readTile{tile.rect.adjusted(-mx, -my, mx, my + cutRows), tile.owned};
            const QString output = recognizeTile(read, readTile, deadline, i, count, timeLimit);
            OCRWork::checkCancellation();
            OcrLines tileLines = decodeNeuralResponse(output, readTile, digits);
            if (framed)
                for (auto &l : tileLines) l.rect = l.rect.intersected(tile.rect);
            collected = joinSeam(std::move(collected), tileLines, tile, image, deadline);
        }
        OCRWork::report({done + i + 1, total, false});
    }
    return collected;
}

OcrLines NeuralOcrProvider::recognize(const QImage &image) {
    auto tiles = planTiles(image.width(), image.height());
    if (tiles.empty()) throw LocalOCRError::makeImageLimit();
    // A whole-image run gets the time of the tiles whose area it covers.
    const size_t shares =
        tiles.size() == 1 ? size_t(std::ceil(double(image.width()) * double(image.height()) / kTilePixels)) : 1;
    const double timeLimit = double(std::max<size_t>(shares, 1)) * limits_.tileTimeout;
    double deadline = ocrRecognitionDeadline(limits_, std::max(tiles.size(), shares));
    const int count = int(tiles.size());
    OCRWork::report({0, count, false});
    std::vector<NeuralDigitReading> digits;
    OcrLines collected = readTiles(image, tiles, deadline, tiles.size() == 1 ? timeLimit : 0, 0, count, &digits);
    if (passes_.tiledReread && tiles.size() == 1 && wholeImageReadPoorly(collected, image.size())) {
        const double since = OCRWork::uptime();
        const auto grid = TesseractTiles::plan(image.width(), image.height(), 1536);
        deadline = std::max(deadline, ocrRecognitionDeadline(limits_, grid.size()));
        digits.clear();
        collected = readTiles(image, grid, deadline, 0, count, count + int(grid.size()), &digits);
        reportPass(QStringLiteral("tiles"), since);
    }
    // A scanned page's lines take the height its body text has in common.
    const OcrLines kernels = mergeTileLines(collected);
    OcrLines extents = OCRWork::current().documentPage ? printedLineExtents(kernels, QSizeF(image.size()))
                                                       : textExtents(kernels, QSizeF(image.size()));
    if (tiles.size() == 1 && !thinImageMargin(image.size()).isNull())
        extents = withoutEdgeSlivers(image, std::move(extents));
    const std::vector<OcrSeparator> separators = findPaneSeparators(image, extents);
    OcrLines merged = joinWordFragments(extents, separators);
    for (auto &l : merged) l.text = digitsForLookalikes(l.text);
    if (merged.empty()) throw OcrError();
    // The separators stand among the lines' places: where no fragments were
    // joined those are the same, and the search (a pass over the whole
    // image) is not made again.
    const bool samePlaces = std::equal(merged.begin(), merged.end(), extents.begin(), extents.end(),
                                       [](const OcrLine &a, const OcrLine &b) { return a.rect == b.rect; });
    OcrLines result;
    if (samePlaces) {
        result = tablePass(image, merged, deadline, separators, digits);
        if (!result.empty()) result.front().separators = separators;
    } else {
        result = tablePass(image, merged, deadline, digits);
    }
    OCRWork::checkCancellation();
    if (!(deadline > OCRWork::uptime())) throw LocalOCRError::makeTotalTimedOut();
    return result;
}

OcrLines NeuralOcrProvider::joinSeam(OcrLines collected, const OcrLines &tileLines, const TesseractTiles::Tile &tile,
                                     const QImage &image, double deadline) const {
    const double seamX = tile.owned.left();
    if (seamX <= 0) {
        collected.insert(collected.end(), tileLines.begin(), tileLines.end());
        return collected;
    }
    const QRectF imageRect(0, 0, image.width(), image.height());
    auto crosses = [seamX](const QRectF &r) { return r.left() < seamX && seamX < r.right(); };
    for (const OcrLine &L : tileLines) {
        std::vector<size_t> matches;
        for (size_t p = 0; p < collected.size(); ++p) {
            const OcrLine &P = collected[p];
            if (!crosses(P.rect) || !crosses(L.rect)) continue;
            const QRectF I = P.rect.intersected(L.rect);
            if (I.isEmpty()) continue;
            if (I.height() < 0.75 * std::min(P.rect.height(), L.rect.height())) continue;
            if (!(std::abs(P.angle) < 5 && std::abs(L.angle) < 5)) continue;
            matches.push_back(p);
        }
        if (matches.empty()) {
            collected.push_back(L);
            continue;
        }
        OcrLines fragments;
        for (size_t p : matches) fragments.push_back(collected[p]);
        // Where both tiles read the same characters in their overlap, the
        // fragments join by that overlap and need no second reading.
        if (OcrLines joined = mergeSeamFragments(fragments, {L}, seamX); !joined.empty()) {
            for (auto it = matches.rbegin(); it != matches.rend(); ++it)
                collected.erase(collected.begin() + qsizetype(*it));
            collected.insert(collected.end(), joined.begin(), joined.end());
            continue;
        }
        if (!passes_.seamReread) {
            collected.push_back(L);
            continue;
        }
        const double since = OCRWork::uptime();
        QRectF region = L.rect;
        for (size_t p : matches) region = region.united(collected[p].rect);
        region = region.adjusted(-16, -12, 16, 12).toAlignedRect().toRectF().intersected(imageRect);
        if (region.isEmpty()) throw LocalOCRError::makeImagePreparation();
        OcrLines R;
        if (region.width() <= 4096) {
            // A strip as short as the line is blown up several times by the
            // detector, which then finds fragments: the program reads a taller
            // crop, and only the lines centred in the seam region count.
            const QRectF read = seamReadingRect(region, imageRect);
            const QImage cut = image.copy(read.toAlignedRect());
            if (cut.isNull()) throw LocalOCRError::makeImagePreparation();
            const TesseractTiles::Tile regionTile{read, region};
            const QString output = recognizeTile(cut, regionTile, deadline, 0, 1);
            OCRWork::checkCancellation();
            R = decodeNeuralResponse(output, regionTile);
            // A re-read replaces the tile readings only when it holds their text
            // at least as confidently; otherwise they stay side by side.
            OcrLines all = fragments;
            all.push_back(L);
            if (!R.empty() && !reReadCoversFragments(R, all)) R = all;
        } else if (tableProvider_) {
            const QImage cut = image.copy(region.toAlignedRect());
            if (cut.isNull()) throw LocalOCRError::makeImagePreparation();
            OCRWork::Context context = OCRWork::current();
            context.deadline = deadline;
            OCRWork::Scope scope(context);
            for (OcrLine l : tableProvider_->recognize(cut)) {
                l.rect.translate(region.topLeft());
                l.table.reset();
                l.alternateNumber.reset();
                R.push_back(l);
            }
        } else {
            // Nothing joined them by their overlap above.
            R = fragments;
            R.push_back(L);
        }
        reportPass(QStringLiteral("seam"), since);
        if (R.empty()) {
            collected.push_back(L);
            continue;
        }
        for (auto it = matches.rbegin(); it != matches.rend(); ++it)
            collected.erase(collected.begin() + qsizetype(*it));
        collected.insert(collected.end(), R.begin(), R.end());
    }
    return collected;
}

namespace {
// The table engine's reading settles the digits of numbers read less surely
// than kConfidentNumber; words it leaves as the program read them (only wide
// pages take its pieces for weak lines, and read it whole), so a doubtful word
// (or an icon read as a letter) is no reason to run it. On screenshots of
// windows the program's numbers from 0.88 up were right, and Tesseract's
// second look at them changed nothing at several times the program's cost.
constexpr double kConfidentNumber = 0.85;

// A whole number in decimal digits of any script (a sheet's row number may
// come back as a full-width "５"), or none.
std::optional<qlonglong> wholeNumber(const QString &text) {
    const QString digits = unicode::trimmed(text);
    if (digits.isEmpty() || digits.size() > 18) return std::nullopt;
    qlonglong n = 0;
    for (const QChar c : digits) {
        const int d = c.category() == QChar::Number_DecimalDigit ? c.digitValue() : -1;
        if (d < 0) return std::nullopt;
        n = 10 * n + d;
    }
    return n;
}

// The lines as the table pass judges them: a number whose line came from the
// program as it stands is sure when its digits are, so an unsure "%" or unit
// beside sure digits gives the table engine nothing to settle.
OcrLines judgedByDigits(const OcrLines &lines, const std::vector<NeuralDigitReading> &digits) {
    OcrLines judged = lines;
    for (OcrLine &l : judged) {
        if (!isNumericCellText(l.text)) continue;
        const QPointF centre = rectCenter(l.rect);
        for (const NeuralDigitReading &d : digits) {
            const double h = d.rect.height();
            if (d.text == l.text && rectContains(l.rect, rectCenter(d.rect)) &&
                rectContains(d.rect.adjusted(-h, -h, h, h), centre)) {
                l.confidence = std::max(l.confidence, d.confidence);
                break;
            }
        }
    }
    return judged;
}

// A whole number whose nearest neighbours above and below in its column
// read one less and one more, surely: a count (a sheet's row numbers, a
// gutter's line numbers) that needs no second reading. At the count's
// first or last place, the two after it or before it.
bool confirmedByCount(const OcrLine &l, const OcrLines &lines) {
    const std::optional<qlonglong> number = wholeNumber(l.text);
    if (!number) return false;
    const qlonglong n = *number;
    const auto neighbours = [&](const OcrLine &at) {
        const OcrLine *above = nullptr, *below = nullptr;
        for (const auto &other : lines) {
            if (&other == &at || other.rect.right() <= at.rect.left() || other.rect.left() >= at.rect.right()) continue;
            const double dy = rectCenter(other.rect).y() - rectCenter(at.rect).y();
            if (std::abs(dy) < 0.6 * at.rect.height() || std::abs(dy) > 4 * at.rect.height()) continue;
            const OcrLine *&nearest = dy < 0 ? above : below;
            if (!nearest || std::abs(dy) < std::abs(rectCenter(nearest->rect).y() - rectCenter(at.rect).y()))
                nearest = &other;
        }
        return std::pair{above, below};
    };
    const auto reads = [](const OcrLine *line, qlonglong value) {
        return line && line->confidence >= kConfidentNumber && wholeNumber(line->text) == value;
    };
    const auto [above, below] = neighbours(l);
    if (reads(above, n - 1) && reads(below, n + 1)) return true;
    if (!above && reads(below, n + 1)) return reads(neighbours(*below).second, n + 2);
    if (!below && reads(above, n - 1)) return reads(neighbours(*above).first, n - 2);
    return false;
}

// A number cut by the edge of its view: the last (or first) of its column and
// clearly shorter than the number beside it there, as a scrolled sheet's half
// row at its foot. Its letters are half gone for either engine, so a second
// reading has nothing to settle in it.
bool cutAtColumnEnd(const OcrLine &l, const OcrLines &lines) {
    const OcrLine *above = nullptr, *below = nullptr;
    for (const auto &other : lines) {
        if (&other == &l || other.rect.right() <= l.rect.left() || other.rect.left() >= l.rect.right()) continue;
        const double dy = rectCenter(other.rect).y() - rectCenter(l.rect).y();
        const double height = std::max(other.rect.height(), l.rect.height());
        if (std::abs(dy) < 0.6 * height || std::abs(dy) > 4 * height) continue;
        const OcrLine *&nearest = dy < 0 ? above : below;
        if (!nearest || std::abs(dy) < std::abs(rectCenter(nearest->rect).y() - rectCenter(l.rect).y()))
            nearest = &other;
    }
    if ((above == nullptr) == (below == nullptr)) return false;
    const OcrLine &beside = above ? *above : *below;
    return isNumericCellText(beside.text) && l.rect.height() < 0.8 * beside.rect.height();
}

bool doubtful(const OcrLine &l, const OcrLines &lines) {
    return isNumericCellText(l.text) && l.confidence < kConfidentNumber && !confirmedByCount(l, lines) &&
           !cutAtColumnEnd(l, lines);
}

bool readConfidently(const OcrLines &lines, const std::optional<OcrTableLayout> &layout) {
    for (const auto &l : lines) {
        if (layout && !rectContains(layout->bounds, rectCenter(l.rect))) continue;
        if (doubtful(l, lines)) return false;
    }
    return true;
}

// Without a table found in the program's reading, the table engine's second
// reading changes the page only through a table of its own, and a doubtful
// number can be a cell of one only where it stands in a row of three pieces
// or more and numbers stand in its column: at least two other rows close by
// (within four line heights) hold a number under or over it. Icons of a
// toolbar read as digits ("8", "00") stand among pictures and letters, and
// a code editor's line numbers beside their lines, in rows of two: neither
// is a reason to read the window again.
bool doubtfulInANumberColumn(const OcrLines &lines) {
    for (const auto &l : lines) {
        if (!doubtful(l, lines)) continue;
        const double middle = rectCenter(l.rect).y();
        const auto pieces = std::count_if(lines.begin(), lines.end(), [&](const OcrLine &other) {
            return std::abs(rectCenter(other.rect).y() - middle) < 0.6 * std::max(other.rect.height(), l.rect.height());
        });
        if (pieces < 3) continue;
        std::vector<double> rows;
        for (const auto &other : lines) {
            if (&other == &l || !isNumericCellText(other.text)) continue;
            const QRectF &r = other.rect;
            if (r.right() <= l.rect.left() || r.left() >= l.rect.right()) continue;
            const double y = rectCenter(r).y(), height = std::max(r.height(), l.rect.height());
            if (std::abs(y - middle) < 0.6 * height || std::abs(y - middle) > 4 * height) continue;
            if (std::none_of(rows.begin(), rows.end(),
                             [&](double seen) { return std::abs(seen - y) < 0.6 * r.height(); }))
                rows.push_back(y);
        }
        if (rows.size() >= 2) return true;
    }
    return false;
}

// Whether a table found within some rows is only part of a grid that goes on
// past them: the three rows right above or right below it, of lines outside
// those rows, each put one piece in every column of it or all but one, as
// its own rows do (a sheet's rows beyond the height of a side bar's icons,
// whose edges parted the window there). Over a sheet's grid stand at most
// its header and its column letters, then its formula bar and tool bars,
// whose icons crowd some columns and leave others empty.
bool gridGoesOnBeyond(const OcrTableLayout &table, const OcrLines &pane, const OcrLines &all) {
    if (table.columns.size() < 4) return false;
    const size_t columns = table.columns.size() - 1;
    const QRectF &b = table.bounds;
    std::vector<const OcrLine *> outside;
    for (const auto &l : all) {
        const bool inPane = std::any_of(pane.begin(), pane.end(), [&](const OcrLine &p) { return p.rect == l.rect; });
        const double x = rectCenter(l.rect).x();
        if (!inPane && x > b.left() && x < b.right()) outside.push_back(&l);
    }
    double height = 0;
    for (const auto &l : pane) height = std::max(height, l.rect.height());
    // The rows of outside lines within a few rows of the table's edge, by
    // the pieces each column holds.
    auto rowsBeside = [&](bool above) {
        std::vector<std::pair<double, std::vector<int>>> rows;
        for (const OcrLine *l : outside) {
            const double y = rectCenter(l->rect).y();
            if (above ? !(y < b.top() && y > b.top() - 4 * height) : !(y > b.bottom() && y < b.bottom() + 4 * height))
                continue;
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const auto &r) { return std::abs(r.first - y) < 0.5 * l->rect.height(); });
            if (row == rows.end()) row = rows.insert(rows.end(), {y, std::vector<int>(columns, 0)});
            for (size_t k = 0; k < columns; ++k)
                if (table.columns[k] <= rectCenter(l->rect).x() && rectCenter(l->rect).x() < table.columns[k + 1])
                    ++row->second[k];
        }
        // The three rows nearest to its edge.
        std::sort(rows.begin(), rows.end(),
                  [&](const auto &p, const auto &q) { return above ? p.first > q.first : p.first < q.first; });
        if (rows.size() < 3) return false;
        // Columns the table's own rows leave empty below its header (a
        // sheet's columns beyond its data, under their letters) are left
        // empty by the rows beyond it too.
        std::vector<bool> used(columns, false);
        for (size_t r = 1; r < table.rows.size(); ++r)
            for (size_t k = 0; k < columns && k < size_t(table.rows[r].size()); ++k)
                used[k] = used[k] || !table.rows[r][qsizetype(k)].isEmpty();
        const size_t usedColumns = size_t(std::count(used.begin(), used.end(), true));
        if (usedColumns < 3) return false;
        return std::all_of(rows.begin(), rows.begin() + 3, [&](const auto &r) {
            const auto &pieces = r.second;
            size_t filled = 0;
            for (size_t k = 0; k < columns; ++k) filled += used[k] && pieces[k] > 0;
            return filled + 1 >= usedColumns && *std::max_element(pieces.begin(), pieces.end()) <= 1;
        });
    };
    return rowsBeside(true) || rowsBeside(false);
}

// The table the drawn rules of an image give (as OcrTableLayout::verify
// finds it, without falling back on the lines' geometry), or none.
std::optional<OcrTableLayout> ruledTable(const QImage &image, const OcrLines &lines) {
    if (lines.size() < 6 || image.width() < 41 || image.height() < 31) return std::nullopt;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return std::nullopt;
    const int W = grey.width(), H = grey.height();
    std::vector<unsigned char> pixels(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y) std::memcpy(pixels.data() + size_t(y) * size_t(W), grey.constScanLine(y), size_t(W));
    const auto xs = OcrTableLayout::withLeftEdge(OcrTableLayout::rulingLines(true, W, H, pixels.data(), 1.0), lines);
    const auto ys = OcrTableLayout::rulingLines(false, W, H, pixels.data(), 1.0);
    if (xs.size() < 3 || xs.size() > 41 || ys.size() < 3 || ys.size() > 251 || (xs.size() == 3 && ys.size() == 3))
        return std::nullopt;
    return OcrTableLayout::infer(lines, xs, ys);
}

// A table whose rules span only part of a window (a spreadsheet's grid under
// its tool bars) is too short for the rules of the whole image: it is looked
// for again within each block of rows of three pieces or more, the image cut
// to the block.
std::optional<OcrTableLayout> tableWithinRows(const QImage &image, const OcrLines &lines, QImage grey) {
    OcrLines sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(), [](const OcrLine &a, const OcrLine &b) {
        return rectCenter(a.rect).y() < rectCenter(b.rect).y();
    });
    struct Row {
        QRectF rect;
        OcrLines lines;
    };
    std::vector<Row> rows;
    for (const auto &l : sorted) {
        if (!rows.empty() && std::abs(rectCenter(rows.back().lines.back().rect).y() - rectCenter(l.rect).y()) <
                                 0.6 * std::max(rows.back().lines.back().rect.height(), l.rect.height())) {
            rows.back().rect = rows.back().rect.united(l.rect);
            rows.back().lines.push_back(l);
            continue;
        }
        rows.push_back({l.rect, {l}});
    }
    const QRectF page(image.rect());
    std::optional<OcrTableLayout> best;
    size_t bestCells = 0;
    // The blocks are cut from the image in grey (`grey` where given), made
    // once: converting each cut on its own took more than the rest of the
    // table pass on a list of many rows.
    for (size_t start = 0; start < rows.size();) {
        size_t end = start;
        while (end < rows.size() && rows[end].lines.size() >= 3 &&
               (end == start || rows[end].rect.top() - rows[end - 1].rect.bottom() < 1.5 * rows[end - 1].rect.height()))
            ++end;
        if (end - start < 3) {
            start = std::max(end, start + 1);
            continue;
        }
        // The block's rows from the top, then without its first rows in
        // turn (the tool bars above a sheet), until a table is found.
        for (size_t first = start; first + 3 <= end; ++first) {
            QRectF block;
            double height = 0;
            for (size_t r = first; r < end; ++r) {
                block = block.isNull() ? rows[r].rect : block.united(rows[r].rect);
                height = std::max(height, rows[r].rect.height());
            }
            const QRect cut = block.adjusted(-height - 4, -height - 4, height + 4, height + 4)
                                  .toAlignedRect()
                                  .intersected(image.rect());
            // The whole image was looked at already.
            if (cut.isEmpty() || double(cut.width()) * cut.height() > 0.9 * page.width() * page.height()) continue;
            OcrLines inside;
            for (const auto &l : lines)
                if (cut.contains(rectCenter(l.rect).toPoint())) {
                    inside.push_back(l);
                    inside.back().rect.translate(-cut.topLeft());
                }
            if (grey.isNull()) grey = OcrTableLayout::greyOf(image);
            auto found = ruledTable(grey.copy(cut), inside);
            if (!found) continue;
            found->bounds.translate(cut.topLeft());
            for (double &x : found->columns) x += cut.left();
            for (double &y : found->rowBoundaries) y += cut.top();
            // The rows it left out above it may be rows of the same grid (a
            // sheet's, over its cell cursor): then it is no table of its own.
            OcrLines within;
            for (const auto &l : lines)
                if (cut.contains(rectCenter(l.rect).toPoint())) within.push_back(l);
            if (gridGoesOnBeyond(*found, within, lines)) break;
            const size_t cells = found->rows.empty() ? 0 : found->rows.size() * size_t(found->rows.front().size());
            if (cells > bestCells) {
                best = std::move(found);
                bestCells = cells;
            }
            break;
        }
        start = end;
    }
    return best;
}

// The band between the two boundaries around `at`, or from `from` to `to`.
std::pair<double, double> bandAround(double at, const std::vector<double> &boundaries, double from, double to) {
    for (size_t j = 0; j + 1 < boundaries.size(); ++j)
        if (boundaries[j] <= at && at < boundaries[j + 1]) return {boundaries[j], boundaries[j + 1]};
    return {from, to};
}

// What the table engine reads of a page with a found table: the cells that
// hold a doubtful reading (all of them within one rectangle), with a margin
// of two line heights for the engine's sake. Only its lines centred in those
// cells count (`owned`); cells the program read surely have nothing to
// settle. A page without a found table, or a wide page whose weak lines
// anywhere may be replaced, is read whole.
TesseractTiles::Tile tableReadingTile(const QImage &image, const OcrLines &lines,
                                      const std::optional<OcrTableLayout> &layout, bool wholePage) {
    const QRectF page(image.rect());
    if (wholePage || !layout) return {page, page};
    const QRectF &bounds = layout->bounds;
    QRectF owned;
    std::vector<double> heights;
    for (const auto &l : lines) {
        const QPointF centre = rectCenter(l.rect);
        if (!rectContains(bounds, centre)) continue;
        heights.push_back(l.rect.height());
        if (!doubtful(l, lines)) continue;
        const auto [left, right] = bandAround(centre.x(), layout->columns, bounds.left(), bounds.right());
        const auto [top, bottom] = bandAround(centre.y(), layout->rowBoundaries, bounds.top(), bounds.bottom());
        const QRectF cell = QRectF(QPointF(left, top), QPointF(right, bottom)).united(l.rect);
        owned = owned.isNull() ? cell : owned.united(cell);
    }
    if (owned.isEmpty()) return {page, page};
    double margin = 16;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + qsizetype(heights.size() / 2), heights.end());
        margin = std::max(margin, 2 * heights[heights.size() / 2]);
    }
    const QRectF read = owned.adjusted(-margin, -margin, margin, margin).toAlignedRect().toRectF().intersected(page);
    return {read, owned.intersected(page)};
}

// Whether the program read no Han, kana or full-width forms in the part of
// the image the table engine reads: one language model then reads it, where
// loading all four cost a small cut of a sheet five times its reading.
bool withoutCJKWithin(const OcrLines &lines, const QRectF &area) {
    for (const auto &l : lines) {
        if (!rectContains(area, rectCenter(l.rect))) continue;
        for (const QChar c : l.text)
            if (c.unicode() >= 0x2E80 && (c.unicode() <= 0x9FFF || (c.unicode() >= 0xF900 && c.unicode() <= 0xFAFF) ||
                                          (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF)))
                return false;
    }
    return true;
}

OcrLines dashAndAttach(OcrLines lines, const OcrTableLayout &table) {
    for (auto &l : lines) l = normalizeTableDash(l, table);
    if (auto inferred = OcrTableLayout::infer(lines, table.columns, table.rowBoundaries)) attachTable(lines, *inferred);
    return lines;
}
} // namespace

OcrLines NeuralOcrProvider::tablePass(const QImage &image, const OcrLines &N, double deadline,
                                      const std::vector<NeuralDigitReading> &digits) const {
    const auto separators = findPaneSeparators(image, N);
    OcrLines lines = tablePass(image, N, deadline, separators, digits);
    if (!lines.empty()) lines.front().separators = separators;
    return lines;
}

OcrLines NeuralOcrProvider::tablePass(const QImage &image, const OcrLines &read, double deadline,
                                      const std::vector<OcrSeparator> &separators,
                                      const std::vector<NeuralDigitReading> &digits) const {
    // The window's rules are found once, for the whole and for each pane.
    const OcrTableLayout::Rules rules = read.size() >= 6 ? OcrTableLayout::rules(image) : OcrTableLayout::Rules{};
    // Two cells the program read as one line (a sheet's row number and its
    // first cell) are two pieces where a drawn rule runs between them.
    const OcrLines N = OcrTableLayout::splitAtRules(rules, read);
    // A table lies within one pane of a window: a sidebar's items beside a
    // pane's rows are no column of it.
    std::vector<OcrLines> panes = ocrPanes(N, separators);
    std::optional<OcrTableLayout> layout = OcrTableLayout::verify(rules, N);
    bool looksLikeTable = false;
    // The edges of a grid of cards run down each row of cards: the runs at
    // one place across the table count together.
    const auto partedHeight = [&](const QRectF &b, double x) {
        double covered = 0;
        for (const OcrSeparator &s : separators)
            if (std::abs(s.x - x) <= 3)
                covered += std::max(0.0, std::min(s.bottom, b.bottom()) - std::max(s.top, b.top()));
        return covered;
    };
    if (layout && std::none_of(separators.begin(), separators.end(), [&](const OcrSeparator &s) {
            const QRectF &b = layout->bounds;
            return b.left() < s.x && s.x < b.right() && partedHeight(b, s.x) >= 0.5 * b.height();
        }))
        panes = {N};
    if (panes.size() > 1) {
        layout.reset();
        size_t most = 0;
        for (const OcrLines &pane : panes) {
            const auto found = OcrTableLayout::verify(rules, pane);
            looksLikeTable = looksLikeTable || ocrLinesLookLikeTable(pane);
            if (!found || gridGoesOnBeyond(*found, pane, N)) continue;
            const size_t inside = size_t(std::count_if(pane.begin(), pane.end(), [&](const OcrLine &l) {
                return rectContains(found->bounds, rectCenter(l.rect));
            }));
            if (inside > most) {
                most = inside;
                layout = found;
            }
        }
    }
    if (!layout) {
        std::vector<OcrLines> blocks = panes.size() > 1 ? panes : std::vector<OcrLines>{};
        blocks.push_back(N);
        // The rules' bitmap is the image in grey where they saw it whole and opaque.
        const QImage grey = rules.grey.size() == image.size() && !image.hasAlphaChannel() ? rules.grey : QImage();
        for (const OcrLines &lines : blocks) {
            layout = tableWithinRows(image, lines, grey);
            if (layout && &lines != &blocks.back() && gridGoesOnBeyond(*layout, lines, N)) layout.reset();
            if (layout) break;
        }
    }
    // Blocks under labels of their own read block by block, as the reading
    // order takes them: the rows across them are no table (an invoice's
    // sender, addressee and shipping beside each other).
    if (layout) {
        OcrLines inside;
        for (const OcrLine &l : N)
            if (rectContains(layout->bounds, rectCenter(l.rect))) inside.push_back(l);
        if (ocrHoldsLabelledBlocks(inside)) layout.reset();
    }
    bool wideUncertain = false;
    if (image.width() > 4096)
        for (const auto &l : N)
            if (l.confidence < 0.8) wideUncertain = true;
    if (!tableProvider_ || !passes_.table) return layout ? dashAndAttach(N, *layout) : N;
    if (panes.size() == 1 && !layout && !wideUncertain) looksLikeTable = ocrLinesLookLikeTable(N);
    if (!(layout || wideUncertain || looksLikeTable)) return N;
    // Where the program read every line of the table (or, with none found, of
    // the page) confidently, a second reading has nothing to settle.
    const OcrLines judged = judgedByDigits(N, digits);
    if (!wideUncertain && readConfidently(judged, layout)) return layout ? dashAndAttach(N, *layout) : N;
    // A table lies within one pane: a chart's axis beside a sheet is no column of it.
    if (!wideUncertain && !layout && std::none_of(panes.begin(), panes.end(), [&](const OcrLines &pane) {
            return doubtfulInANumberColumn(judgedByDigits(pane, digits));
        }))
        return N;

    OCRWork::report({0, 1, true});
    const double since = OCRWork::uptime();
    struct Reported {
        std::function<void()> done;
        ~Reported() { done(); }
    } reported{[&] { reportPass(QStringLiteral("table"), since); }};
    OCRWork::Context context = OCRWork::current();
    const OCRProgressHandler outer = context.progress;
    context.progress = [outer](const OCRProgress &p) {
        if (outer) outer({p.completed, p.total, true});
    };
    context.deadline = deadline - 1;
    OcrLines T;
    try {
        const auto tile = tableReadingTile(image, judged, layout, wideUncertain);
        if (withoutCJKWithin(N, tile.rect)) context.languages = QStringLiteral("eng");
        OCRWork::Scope scope(context);
        if (tile.rect == QRectF(image.rect())) {
            T = tableProvider_->recognize(image);
        } else {
            const QImage cut = image.copy(tile.rect.toAlignedRect());
            if (cut.isNull()) throw LocalOCRError::makeImagePreparation();
            for (OcrLine l : tableProvider_->recognize(cut)) {
                l.rect.translate(tile.rect.topLeft());
                if (!rectContains(tile.owned, rectCenter(l.rect))) continue;
                // A table the engine sees in a few rows is not the page's.
                l.table.reset();
                T.push_back(l);
            }
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The table pass only refines the result: the lines stand, with a confidence that says they are less sure.
        OCRWork::checkCancellation();
        OcrLines lowered = N;
        for (auto &l : lowered) {
            l.confidence = std::min(l.confidence, 0.4);
            l.table.reset();
            l.alternateNumber.reset();
        }
        return layout ? dashAndAttach(lowered, *layout) : lowered;
    }
    const OcrLines N2 = wideUncertain ? replaceLowConfidenceLines(N, T) : N;
    std::optional<OcrTableLayout> table;
    for (const auto &l : T)
        if (l.table) {
            table = l.table;
            break;
        }
    if (!table) table = layout;
    if (!table) return N2;
    return dashAndAttach(reconcileTableLines(N2, T, *table), *table);
}

} // namespace tessaron
