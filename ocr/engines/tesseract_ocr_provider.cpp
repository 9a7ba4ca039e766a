#include "ocr/engines/tesseract_ocr_provider.h"

#include "core/files.h"
#include "ocr/engines/local_ocr_process.h"
#include "ocr/text/unicode_text.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tessaron {

namespace {
const char *const kLanguages = "chi_sim+eng+chi_tra+jpn";

bool isExecutableFile(const QString &path) {
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}
} // namespace

double ocrRecognitionDeadline(const OCRWork::Limits &limits, size_t tileCount) {
    const double total =
        std::min(std::max(double(tileCount) * limits.tileTimeout * 1.5 + 15, 45.0), limits.maximumTotal);
    return std::min(OCRWork::uptime() + total, OCRWork::deadline());
}

std::vector<int> TesseractOcrProvider::systemVersion() {
    utsname u{};
    std::vector<int> v{0, 0, 0};
    if (::uname(&u) != 0) return v;
    const QStringList parts = QString::fromLatin1(u.release).split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        QString digits;
        for (QChar c : parts[i]) {
            if (!c.isDigit()) break;
            digits += c;
        }
        v[size_t(i)] = digits.toInt();
    }
    return v;
}

TesseractOcrProvider::TesseractOcrProvider(QString root, OCRWork::Limits limits)
    : root_(std::move(root)), executable_(root_ + QStringLiteral("/x86_64/bin/tesseract")), limits_(limits) {}

std::shared_ptr<TesseractOcrProvider> TesseractOcrProvider::make(const QString &root, const OCRWork::Limits &limits) {
    if (!isExecutableFile(root + QStringLiteral("/x86_64/bin/tesseract"))) return nullptr;
    QJsonObject manifest;
    try {
        const QByteArray bytes = core::readFileLimited(root + QStringLiteral("/x86_64/runtime.json"), 1 << 20);
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        if (!doc.isObject()) return nullptr;
        manifest = doc.object();
    } catch (const Error &) {
        return nullptr;
    }
    const QJsonValue minimum = manifest.value(QStringLiteral("minimumSystemVersion"));
    if (!minimum.isArray() || minimum.toArray().size() < 2) return nullptr;
    std::vector<int> wanted;
    for (const QJsonValue &v : minimum.toArray()) {
        if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) return nullptr;
        wanted.push_back(int(v.toDouble()));
    }
    wanted.resize(std::max<size_t>(3, wanted.size()), 0);
    wanted.resize(3);
    if (systemVersion() < wanted) return nullptr;
    for (const char *language : {"eng", "chi_sim", "chi_tra", "jpn"})
        if (!QFileInfo::exists(root + QStringLiteral("/tessdata/") + QLatin1String(language) +
                               QStringLiteral(".traineddata")))
            return nullptr;
    return std::shared_ptr<TesseractOcrProvider>(new TesseractOcrProvider(root, limits));
}

QString TesseractOcrProvider::allLanguages() {
    return QString::fromLatin1(kLanguages);
}

QString TesseractOcrProvider::languagesForScript(const QString &detection) {
    QString script;
    double confidence = -1;
    for (const QString &line : detection.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Script: "))) script = line.mid(8).trimmed();
        if (line.startsWith(QStringLiteral("Script confidence: "))) confidence = line.mid(19).trimmed().toDouble();
    }
    // Below this the detection guesses between scripts (a page of a few words).
    if (!(confidence >= 2)) return allLanguages();
    if (script == QStringLiteral("Latin")) return QStringLiteral("eng");
    if (script == QStringLiteral("Han")) return QStringLiteral("chi_sim+chi_tra+eng");
    if (script == QStringLiteral("Japanese") || script == QStringLiteral("Katakana") ||
        script == QStringLiteral("Hiragana"))
        return QStringLiteral("jpn+eng");
    return allLanguages();
}

QString TesseractOcrProvider::pageLanguages(const QImage &page, double timeout) const {
    if (!QFileInfo::exists(root_ + QStringLiteral("/tessdata/osd.traineddata"))) return allLanguages();
    const QString root = root_;
    try {
        LocalOCRProcess runner(limits_.terminationGrace);
        const QString detection = runner.runOcrProcess(
            page, executable_,
            [&](const QString &input) {
                return QStringList{input,
                                   QStringLiteral("stdout"),
                                   QStringLiteral("--tessdata-dir"),
                                   root + QStringLiteral("/tessdata"),
                                   QStringLiteral("--psm"),
                                   QStringLiteral("0"),
                                   QStringLiteral("-l"),
                                   QStringLiteral("osd")};
            },
            timeout, LocalOCRError::makeTotalTimedOut());
        return languagesForScript(detection);
    } catch (const CancellationError &) {
        throw;
    } catch (const Error &) {
        // No script found (too few characters, a picture), or no detection
        // to be had: every model reads the page, which reports its own failure.
        OCRWork::checkCancellation();
        return allLanguages();
    }
}

QStringList TesseractOcrProvider::arguments(const QString &input, const QString &root, int segmentation,
                                            const QString &languages) {
    return {input,
            QStringLiteral("stdout"),
            QStringLiteral("--tessdata-dir"),
            root + QStringLiteral("/tessdata"),
            QStringLiteral("-l"),
            languages,
            QStringLiteral("--psm"),
            QString::number(segmentation),
            QStringLiteral("-c"),
            QStringLiteral("tessedit_create_tsv=1")};
}

QString TesseractOcrProvider::recognizeTSV(const QImage &tile, int segmentation, double timeout,
                                           const LocalOCRError &timeoutError, const QString &languages) const {
    LocalOCRProcess runner(limits_.terminationGrace);
    OCRWork::checkCancellation();
    const QString root = root_;
    return runner.runOcrProcess(
        tile, executable_, [&](const QString &input) { return arguments(input, root, segmentation, languages); },
        timeout, timeoutError);
}

OcrLines TesseractOcrProvider::recognize(const QImage &image) {
    const auto tiles = TesseractTiles::plan(image.width(), image.height(), 4096);
    if (tiles.empty()) throw LocalOCRError::makeImageLimit();
    const double deadline = ocrRecognitionDeadline(limits_, tiles.size());
    const auto count = std::int64_t(tiles.size());
    OCRWork::report({0, count, false});
    // A scanned page loads only its script's models: an English page reads
    // with one model in place of four.
    const QString languages = !OCRWork::current().languages.isEmpty() ? OCRWork::current().languages
                              : OCRWork::current().documentPage
                                  ? pageLanguages(image, std::min(limits_.tileTimeout, deadline - OCRWork::uptime()))
                                  : allLanguages();
    OcrLines all;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const auto &tile = tiles[i];
        OCRWork::checkCancellation();
        if (OCRWork::uptime() >= deadline) throw LocalOCRError::makeTotalTimedOut();
        const QImage crop = image.copy(tile.rect.toAlignedRect());
        if (crop.isNull()) throw LocalOCRError::makeImagePreparation();
        if (!isBlankImage(crop)) {
            auto runMode = [&](int mode) {
                const double remaining = deadline - OCRWork::uptime();
                if (remaining <= 0) throw LocalOCRError::makeTotalTimedOut();
                const double timeout = std::min(remaining, limits_.tileTimeout);
                const LocalOCRError timeoutError = remaining <= limits_.tileTimeout
                                                       ? LocalOCRError::makeTotalTimedOut()
                                                       : LocalOCRError::makeTileTimedOut(int(i) + 1, int(count));
                const QString output = recognizeTSV(crop, mode, timeout, timeoutError, languages);
                OCRWork::checkCancellation();
                return lines(output, tile);
            };
            OcrLines tileLines = runMode(3);
            if (tileLines.empty()) tileLines = runMode(11);
            all.insert(all.end(), tileLines.begin(), tileLines.end());
        }
        OCRWork::report({std::int64_t(i) + 1, count, false});
    }
    OCRWork::checkCancellation();
    if (OCRWork::uptime() >= deadline) throw LocalOCRError::makeTotalTimedOut();
    OcrLines merged = mergeTileLines(all);
    if (merged.empty()) throw OcrError();
    if (auto layout = OcrTableLayout::verify(image, merged)) {
        for (auto &line : merged) line = normalizeTableDash(line, *layout);
        if (auto inferred = OcrTableLayout::infer(merged, layout->columns, layout->rowBoundaries))
            attachTable(merged, *inferred);
    }
    OCRWork::checkCancellation();
    if (!(OCRWork::uptime() < deadline)) throw LocalOCRError::makeTotalTimedOut();
    return merged;
}

bool isCJKCharacter(const QString &character) {
    for (char32_t c : unicode::scalars(character))
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
    return false;
}

namespace {
bool parseNumber(const QString &field, double &out) {
    bool ok = false;
    const QString t = field;
    if (t.isEmpty() || t != t.trimmed()) return false;
    out = t.toDouble(&ok);
    return ok && std::isfinite(out);
}
} // namespace

OcrLines TesseractOcrProvider::lines(const QString &tsv, const TesseractTiles::Tile &tile) {
    QStringList rows = tsv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    OcrLines result;
    if (rows.size() < 2) return result;
    std::vector<QString> keys;
    std::map<QString, std::vector<Word>> groups;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QString &row = rows[r];
        QStringList fields;
        qsizetype start = 0;
        for (int f = 0; f < 11; ++f) {
            const qsizetype tab = row.indexOf(QLatin1Char('\t'), start);
            if (tab < 0) break;
            fields << row.mid(start, tab - start);
            start = tab + 1;
        }
        if (fields.size() != 11) continue;
        fields << row.mid(start);
        if (fields[0] != QStringLiteral("5")) continue;
        double left, top, width, height, conf;
        if (!parseNumber(fields[6], left) || !parseNumber(fields[7], top) || !parseNumber(fields[8], width) ||
            !parseNumber(fields[9], height) || !parseNumber(fields[10], conf))
            continue;
        if (conf < 0 || !(width > 0) || !(height > 0)) continue;
        const QString text = unicode::trimmed(fields[11]);
        if (text.isEmpty()) continue;
        const QRectF rect(left + tile.rect.left(), top + tile.rect.top(), width, height);
        if (!rectContains(tile.owned, rectCenter(rect))) continue;
        const QString key =
            fields[1] + QLatin1Char(':') + fields[2] + QLatin1Char(':') + fields[3] + QLatin1Char(':') + fields[4];
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) keys.push_back(key);
        it->second.push_back({text, rect, std::min(conf / 100.0, 1.0)});
    }
    for (const auto &key : keys) {
        OcrLines grouped = groupWords(groups[key]);
        result.insert(result.end(), grouped.begin(), grouped.end());
    }
    return result;
}

OcrLines TesseractOcrProvider::groupWords(const std::vector<Word> &words) {
    OcrLines out;
    if (words.empty()) return out;
    std::vector<double> heights;
    for (const auto &w : words) heights.push_back(w.rect.height());
    std::sort(heights.begin(), heights.end());
    const double gapLimit = std::max(1.5 * heights[heights.size() / 2], 12.0);
    QString text = words[0].text;
    QRectF rect = words[0].rect;
    double sum = words[0].confidence;
    int n = 1;
    auto emitLine = [&] {
        OcrLine line;
        line.text = text;
        line.rect = rect;
        line.confidence = sum / n;
        out.push_back(line);
    };
    for (size_t i = 1; i < words.size(); ++i) {
        const Word &w = words[i];
        if (w.rect.left() - rect.right() > gapLimit) {
            emitLine();
            text = w.text;
            rect = w.rect;
            sum = w.confidence;
            n = 1;
            continue;
        }
        const QStringList last = unicode::graphemes(text);
        const QStringList first = unicode::graphemes(w.text);
        const bool cjk =
            (!last.isEmpty() && isCJKCharacter(last.back())) || (!first.isEmpty() && isCJKCharacter(first.front()));
        text += (cjk ? QString() : QStringLiteral(" ")) + w.text;
        rect = rect.united(w.rect);
        sum += w.confidence;
        ++n;
    }
    emitLine();
    return out;
}

OcrLine normalizeTableDash(const OcrLine &line, const OcrTableLayout &layout) {
    static const QStringList marks{QStringLiteral("一"), QStringLiteral("_"), QStringLiteral("-"), QStringLiteral("–")};
    if (!marks.contains(line.text) || !(line.rect.width() >= 4 * line.rect.height())) return line;
    const QPointF c = rectCenter(line.rect);
    if (!rectContains(layout.bounds, c)) return line;
    if (layout.rowBoundaries.size() < 2 || c.y() < layout.rowBoundaries[1]) return line;
    std::optional<size_t> column;
    for (size_t i = 0; i + 1 < layout.columns.size() && !column; ++i)
        if (layout.columns[i] <= c.x() && c.x() < layout.columns[i + 1]) column = i;
    if (!column) return line;
    bool anyNumeric = false;
    for (size_t r = 1; r < layout.rows.size(); ++r) {
        const QStringList &row = layout.rows[r];
        if (qsizetype(*column) >= row.size()) continue;
        const QString cell = row[qsizetype(*column)];
        if (cell.isEmpty()) continue;
        const bool numeric = unicode::isNumeric(unicode::firstScalar(cell));
        if (numeric)
            anyNumeric = true;
        else if (!marks.contains(cell) && cell != QStringLiteral("—"))
            return line;
    }
    if (!anyNumeric) return line;
    OcrLine out = line;
    out.text = QStringLiteral("—");
    out.table.reset();
    return out;
}

} // namespace tessaron
