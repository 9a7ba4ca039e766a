#include "ocr/text/library_ocr_cleaning.h"

#include "ocr/text/ocr_document.h"
#include "ocr/text/ocr_line_helpers.h"
#include "ocr/text/ocr_line_normalization.h"
#include "ocr/text/unicode_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tessaron {

namespace {

// Platform names that watermarks carry, kept in code-point order.
const QStringList &platformNames() {
    static const QStringList names = [] {
        QStringList n{QStringLiteral("小红书"),  QStringLiteral("抖音"),     QStringLiteral("快手"),
                      QStringLiteral("微博"),    QStringLiteral("知乎"),     QStringLiteral("bilibili"),
                      QStringLiteral("tiktok"),  QStringLiteral("douyin"),   QStringLiteral("xiaohongshu"),
                      QStringLiteral("rednote"), QStringLiteral("腾讯视频"), QStringLiteral("优酷"),
                      QStringLiteral("youtube"), QStringLiteral("instagram")};
        std::sort(n.begin(), n.end(),
                  [](const QString &a, const QString &b) { return unicode::scalars(a) < unicode::scalars(b); });
        return n;
    }();
    return names;
}

const QStringList &noticeTexts() {
    static const QStringList n{QStringLiteral("仅供内部交流"), QStringLiteral("仅供内部使用"),
                               QStringLiteral("内部资料"),     QStringLiteral("草稿"),
                               QStringLiteral("样稿"),         QStringLiteral("confidential"),
                               QStringLiteral("draft"),        QStringLiteral("sample")};
    return n;
}

const unicode::Regex &handlePattern() {
    static const unicode::Regex pattern([] {
        QStringList escaped;
        for (const auto &name : platformNames()) escaped << unicode::escapePattern(name);
        return QStringLiteral("^(?:") + escaped.join(QLatin1Char('|')) +
               QStringLiteral(")(?:@[\\p{L}\\p{N}_.\\-]{2,40}|(?:号|id)?[:：][\\p{L}\\p{N}_.@\\-]{3,48})$");
    }());
    return pattern;
}
const unicode::Regex &accountPattern() {
    static const unicode::Regex pattern(QStringLiteral(
        "^(?:@[\\p{L}\\p{N}_.\\-]{2,40}|(?:小红书号|抖音号|快手号|微博|id)[:：][\\p{L}\\p{N}_.@\\-]{3,48})$"));
    return pattern;
}
const unicode::Regex &labelPattern() {
    static const unicode::Regex pattern(
        QStringLiteral("^(?:小红书号|抖音号|快手号|水印)[:：][\\p{L}\\p{N}_.@\\-]{3,48}$"));
    return pattern;
}

bool hasLetter(const QString &text) {
    for (char32_t c : unicode::scalars(text))
        if (unicode::isLetter(c)) return true;
    return false;
}

QRectF grown(const QRectF &r, double dx, double dy) {
    return r.adjusted(-dx, -dy, dx, dy);
}
bool intersects(const QRectF &a, const QRectF &b) {
    return !a.intersected(b).isEmpty();
}

} // namespace

QString watermarkKey(const QString &text) {
    QString key = unicode::lowercased(unicode::nfkc(text));
    QString out;
    for (char32_t c : unicode::scalars(key)) {
        if (unicode::isWhiteSpace(c) || c == 0x200B) continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QSet<QString> watermarkTerms(const QString &text) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar c : {QChar(0x0B), QChar(0x0C), QChar(0x0D), QChar(0x85), QChar(0x2028), QChar(0x2029)})
        normalised.replace(c, QLatin1Char('\n'));
    QSet<QString> terms;
    int taken = 0;
    for (const QString &piece : normalised.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (taken++ >= 50) break;
        const QString key = watermarkKey(unicode::firstGraphemes(piece, 100));
        if (!key.isEmpty()) terms.insert(key);
    }
    return terms;
}

std::optional<double> lineContrast(const QImage &image, const QRectF &rect) {
    const QRect region = rect.toAlignedRect().intersected(image.rect());
    if (region.isEmpty()) return std::nullopt;
    const QImage crop = image.copy(region);
    if (crop.isNull() || crop.width() == 0 || crop.height() == 0) return std::nullopt;
    QImage raster(std::min(crop.width(), 320), std::min(crop.height(), 96), QImage::Format_RGB32);
    if (raster.isNull()) return std::nullopt;
    raster.fill(Qt::white);
    {
        QPainter p(&raster);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(raster.rect(), crop);
    }
    const QImage grey = raster.convertToFormat(QImage::Format_Grayscale8);
    std::array<long long, 256> histogram{};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) ++histogram[row[x]];
    }
    const long long count = (long long)grey.width() * grey.height();
    auto level = [&](double p) {
        const long long target = std::max((long long)std::floor(p * double(count)), 1LL);
        long long running = 0;
        for (int v = 0; v < 256; ++v) {
            running += histogram[size_t(v)];
            if (running >= target) return v;
        }
        return 255;
    };
    return double(level(0.99) - level(0.01)) / 255.0;
}

std::pair<OcrLines, OcrLines> detectWatermarkLines(const OcrLines &lines, const QString &watermarkText,
                                                   const QImage &image, double W, double H) {
    if (W <= 0 || H <= 0) return {lines, {}};
    const size_t count = lines.size();
    std::vector<QString> keys(count);
    std::vector<size_t> C;
    for (size_t i = 0; i < count; ++i) {
        keys[i] = watermarkKey(lines[i].text);
        const QRectF &r = lines[i].rect;
        if (r.width() > 0 && r.height() > 0 && std::isfinite(r.x()) && std::isfinite(r.y()) &&
            std::isfinite(r.width()) && std::isfinite(r.height()) && !keys[i].isEmpty())
            C.push_back(i);
    }
    std::vector<int> keyLength(count);
    for (size_t i : C) keyLength[i] = unicode::graphemeCount(keys[i]);
    std::set<size_t> R, userRemoved;
    const QSet<QString> terms = watermarkTerms(watermarkText);
    for (size_t i : C)
        if (terms.contains(keys[i])) {
            R.insert(i);
            userRemoved.insert(i);
        }

    std::map<size_t, std::optional<double>> memo;
    int measured = 0;
    auto contrast = [&](size_t i) -> std::optional<double> {
        auto it = memo.find(i);
        if (it != memo.end()) return it->second;
        if (measured >= 160) return std::nullopt;
        ++measured;
        const auto value = lineContrast(image, lines[i].rect);
        memo[i] = value;
        return value;
    };
    const double minSide = std::min(W, H);
    const double margin = std::min(0.12 * minSide, 80.0);
    auto level = [&](size_t i) { return std::abs(lines[i].angle) < 8; };
    auto slanted = [&](size_t i) {
        const double a = std::abs(lines[i].angle);
        return std::isfinite(lines[i].angle) && a >= 12 && a <= 65;
    };

    std::vector<double> sample;
    int sampled = 0;
    for (size_t i : C) {
        if (R.count(i) || !level(i) || keyLength[i] < 12) continue;
        if (sampled++ >= 24) break;
        if (auto v = contrast(i)) sample.push_back(*v);
    }
    std::sort(sample.begin(), sample.end());
    const double baseline = sample.size() >= 2 ? sample[sample.size() / 2] : 0.0;
    auto faint = [&](size_t i) {
        const auto v = contrast(i);
        return v && *v > 0.025 && *v < 0.28 && *v < 0.5 * baseline;
    };

    // Repeated text.
    std::map<QString, std::vector<size_t>> groups;
    for (size_t i : C)
        if (!R.count(i)) groups[keys[i]].push_back(i);
    for (const auto &[key, group] : groups) {
        const int length = unicode::graphemeCount(key);
        if (group.size() < 3 || length < 4 || length > 80 || !hasLetter(key)) continue;
        double minH = lines[group[0]].rect.height(), maxH = minH;
        double minCy = 1e300, maxCy = -1e300, minCx = 1e300, maxCx = -1e300;
        for (size_t i : group) {
            const QRectF &r = lines[i].rect;
            minH = std::min(minH, r.height());
            maxH = std::max(maxH, r.height());
            minCy = std::min(minCy, rectCenter(r).y());
            maxCy = std::max(maxCy, rectCenter(r).y());
            minCx = std::min(minCx, rectCenter(r).x());
            maxCx = std::max(maxCx, rectCenter(r).x());
        }
        if (maxH > 1.65 * minH) continue;
        const double threshold = std::max(4 * minH, 0.18 * minSide);
        const double vSpread = maxCy - minCy, hSpread = maxCx - minCx;
        bool allSlanted = true;
        double minA = 1e300, maxA = -1e300;
        for (size_t i : group) {
            if (!slanted(i)) allSlanted = false;
            minA = std::min(minA, lines[i].angle);
            maxA = std::max(maxA, lines[i].angle);
        }
        if (allSlanted && maxA - minA < 12 && vSpread > threshold) {
            R.insert(group.begin(), group.end());
            continue;
        }
        if (group.size() < 4 || group.size() > 120 || !(hSpread > 0.25 * W) || !(vSpread > threshold) ||
            !(baseline > 0.4))
            continue;
        const std::set<size_t> members(group.begin(), group.end());
        int sharing = 0;
        for (size_t i : group) {
            for (size_t j : C) {
                if (members.count(j)) continue;
                if (std::abs(rectCenter(lines[i].rect).y() - rectCenter(lines[j].rect).y()) <
                    0.65 * std::min(lines[i].rect.height(), lines[j].rect.height())) {
                    ++sharing;
                    break;
                }
            }
        }
        if (2 * sharing >= int(group.size())) continue;
        bool allFaint = true;
        for (size_t i : group)
            if (!faint(i)) allFaint = false;
        if (allFaint) R.insert(group.begin(), group.end());
    }

    std::vector<size_t> longLines;
    for (size_t i : C)
        if (keyLength[i] >= 12 && level(i)) longLines.push_back(i);
    auto enoughContent = [&](size_t i) {
        return std::count_if(longLines.begin(), longLines.end(), [i](size_t j) { return j != i; }) >= 2;
    };
    auto reachesSide = [&](const QRectF &u) { return u.left() < margin || u.right() > W - margin; };
    auto reachesTop = [&](const QRectF &u) { return u.top() < margin; };
    auto reachesBottom = [&](const QRectF &u) { return u.bottom() > H - margin; };

    // Platform marks.
    for (size_t i : C) {
        if (R.count(i)) continue;
        const bool handle = handlePattern().search(keys[i]);
        const bool name = platformNames().contains(keys[i]);
        if (!handle && !name) continue;
        const QRectF &r = lines[i].rect;
        if (!(r.height() < 0.06 * minSide) || !(r.width() < (handle ? 0.45 : 0.24) * W)) continue;
        if (!enoughContent(i)) continue;
        const QRectF zone = r.adjusted(-0.8 * r.width(), -2.5 * r.height(), 0.8 * r.width(), 2.5 * r.height());
        std::vector<size_t> mark{i};
        for (size_t j : C) {
            if (j == i) continue;
            const QRectF &rj = lines[j].rect;
            if (intersects(rj, zone) && rj.height() < 0.06 * minSide && rj.width() < 0.45 * W &&
                accountPattern().search(keys[j]))
                mark.push_back(j);
        }
        QRectF U = r;
        for (size_t j : mark) U = U.united(lines[j].rect);
        if (!reachesSide(U) || !(reachesTop(U) || reachesBottom(U))) continue;
        if (!reachesBottom(U) && !(mark.size() > 1 || handle)) continue;
        const QRectF isolation = grown(U, r.height(), r.height());
        bool alone = true;
        for (size_t j : C)
            if (std::find(mark.begin(), mark.end(), j) == mark.end() && intersects(lines[j].rect, isolation))
                alone = false;
        if (alone) R.insert(mark.begin(), mark.end());
    }

    // Corner labels and notices.
    for (size_t i : C) {
        if (R.count(i)) continue;
        const QRectF &r = lines[i].rect;
        if (labelPattern().search(keys[i]) && reachesSide(r) && (reachesTop(r) || reachesBottom(r)) &&
            r.width() < 0.45 * W && r.height() < 0.06 * minSide && enoughContent(i)) {
            const QRectF around = grown(r, 1.5 * r.height(), 1.5 * r.height());
            bool alone = true;
            for (size_t j : C)
                if (j != i && intersects(lines[j].rect, around)) alone = false;
            if (alone) R.insert(i);
        }
        if (noticeTexts().contains(keys[i]) && slanted(i) && baseline > 0.4 && faint(i)) R.insert(i);
    }

    // Never leave only noise behind because of the heuristics.
    std::set<size_t> A;
    for (size_t i : R)
        if (!userRemoved.count(i)) A.insert(i);
    if (!A.empty()) {
        OcrLines rest;
        for (size_t i = 0; i < count; ++i)
            if (!A.count(i)) rest.push_back(lines[i]);
        if (filterOcrNoiseLines(rest).empty())
            for (size_t i : A) R.erase(i);
    }
    OcrLines kept, removed;
    for (size_t i = 0; i < count; ++i) (R.count(i) ? removed : kept).push_back(lines[i]);
    return {kept, removed};
}

LibraryOCRResult cleanLibraryOCR(const OcrLines &lines, const QImage &image, const QString &watermarkText) {
    bool anyTable = false;
    for (const auto &l : lines)
        if (l.table) anyTable = true;
    const OcrLines L = anyTable ? lines : filterOcrNoiseLines(lines);
    LibraryOCRResult result;
    result.original = OcrDocument(L).text;
    if (anyTable || ocrLinesLookLikeCode(L)) {
        result.cleaned = result.original;
        return result;
    }
    const auto [kept, removed] = detectWatermarkLines(L, watermarkText, image, image.width(), image.height());
    result.cleaned = OcrDocument(kept).text;
    for (const auto &l : removed) result.removed << l.text;
    return result;
}

} // namespace tessaron
