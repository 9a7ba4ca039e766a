#include "ocr/text/ocr_line_normalization.h"

#include "ocr/text/ocr_line_helpers.h"
#include "ocr/text/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

const QString kOcrBulletGlyphs = QStringLiteral("•●▪◦‣");
const QString kOcrBulletLookalikes = QStringLiteral("·∙⋅");
const QString kOcrBulletMarks = QStringLiteral("-–*");

namespace {
const QStringList &signPieces() {
    static const QStringList s{QStringLiteral("+"),  QStringLiteral("-"),  QStringLiteral("−"),
                               QStringLiteral("＋"), QStringLiteral("－"), QStringLiteral("±")};
    return s;
}
const QStringList &unitPieces() {
    static const QStringList s{QStringLiteral("%"),  QStringLiteral("％"), QStringLiteral("‰"),  QStringLiteral("°"),
                               QStringLiteral("℃"),  QStringLiteral("℉"),  QStringLiteral("元"), QStringLiteral("円"),
                               QStringLiteral("秒"), QStringLiteral("ms"), QStringLiteral("s"),  QStringLiteral("kg"),
                               QStringLiteral("g"),  QStringLiteral("MB"), QStringLiteral("GB"), QStringLiteral("KB"),
                               QStringLiteral("mm"), QStringLiteral("cm"), QStringLiteral("km"), QStringLiteral("m"),
                               QStringLiteral("px"), QStringLiteral("Hz")};
    return s;
}
bool containsNumeric(const QString &text) {
    for (char32_t c : unicode::scalars(text))
        if (unicode::isNumeric(c)) return true;
    return false;
}
} // namespace

bool isSingleCurrencySymbol(const QString &text) {
    const auto u = unicode::scalars(text);
    return u.size() == 1 && unicode::isCurrency(u[0]);
}

bool containsCJK(const QString &text) {
    for (char32_t c : unicode::scalars(text))
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
    return false;
}

bool ocrPiecesFormOneNumber(const OcrLine &left, const OcrLine &right) {
    const double h = std::max(left.rect.height(), right.rect.height());
    if (std::abs(rectCenter(left.rect).y() - rectCenter(right.rect).y()) > 0.45 * h) return false;
    const double gap = right.rect.left() - left.rect.right();
    if (!(gap >= -0.35 * h && gap <= 0.8 * h)) return false;
    const QString a = unicode::trimmedSpaces(left.text), b = unicode::trimmedSpaces(right.text);
    if (signPieces().contains(a) || isSingleCurrencySymbol(a)) {
        const QStringList g = unicode::graphemes(b);
        if (!g.isEmpty() &&
            (unicode::isNumeric(unicode::firstScalar(g.front())) || QStringLiteral("+-−.").contains(g.front())))
            return true;
    }
    const QStringList ga = unicode::graphemes(a);
    if (!ga.isEmpty() && unicode::isNumeric(unicode::firstScalar(ga.back())))
        return unitPieces().contains(b) || isSingleCurrencySymbol(b);
    return false;
}

OcrLines filterOcrNoiseLines(const OcrLines &lines) {
    OcrLines out;
    if (ocrLinesLookLikeCode(lines)) {
        for (const auto &l : lines)
            if (!unicode::trimmed(l.text).isEmpty()) out.push_back(l);
        return out;
    }
    std::vector<const OcrLine *> numeric;
    for (const auto &l : lines)
        if (containsNumeric(l.text)) numeric.push_back(&l);
    for (const auto &l : lines) {
        const QString t = unicode::trimmed(l.text);
        if (t.isEmpty()) continue;
        const QStringList g = unicode::graphemes(t);
        if (g.size() >= 3) {
            out.push_back(l);
            continue;
        }
        bool keep = false;
        for (const QString &ch : g)
            if (unicode::isLetter(unicode::firstScalar(ch)) || unicode::isNumeric(unicode::firstScalar(ch)))
                keep = true;
        for (char32_t c : unicode::scalars(t))
            if (c >= 0x4E00 && c <= 0x9FFF) keep = true;
        if (!keep && (signPieces().contains(t) || unitPieces().contains(t) || isSingleCurrencySymbol(t))) {
            for (const OcrLine *n : numeric)
                if (ocrPiecesFormOneNumber(l, *n) || ocrPiecesFormOneNumber(*n, l)) keep = true;
        }
        if (keep) out.push_back(l);
    }
    return out;
}

QString ocrMarkdownLine(const QString &line) {
    const QString t = unicode::trimmed(line);
    if (t.isEmpty()) return t;
    const QStringList g = unicode::graphemes(t);
    // A list's bullets read as the glyph, a middle dot, a dash or a star
    // before the item's text: all are the same "- " item.
    const bool bullet =
        g.front().size() == 1 &&
        (kOcrBulletGlyphs.contains(g.front()) ||
         (kOcrBulletLookalikes.contains(g.front()) && g.size() > 2 &&
          unicode::isWhiteSpace(unicode::firstScalar(g[1]))) ||
         (kOcrBulletMarks.contains(g.front()) && g.size() > 2 && unicode::isWhiteSpace(unicode::firstScalar(g[1]))));
    if (!bullet) return t;
    const QString body = unicode::trimmed(t.mid(g.front().size()));
    if (body.isEmpty()) return t;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < body.size(); ++i)
        if (body[i] == QLatin1Char(':') || body[i] == QChar(0xFF1A)) {
            colon = i;
            break;
        }
    if (colon < 0) return QStringLiteral("- ") + body;
    const QString label = unicode::trimmedSpaces(body.left(colon));
    const QString value = body.mid(colon + 1);
    const int labelLength = unicode::graphemeCount(label);
    bool forbidden = false;
    for (QChar c : label)
        if (QStringLiteral("*`[]<>\\").contains(c)) forbidden = true;
    const QString scheme = unicode::lowercased(label);
    const bool isScheme =
        scheme == QStringLiteral("http") || scheme == QStringLiteral("https") || scheme == QStringLiteral("ftp");
    if (labelLength >= 2 && labelLength <= 24 && !forbidden && !isScheme && !value.startsWith(QStringLiteral("//")) &&
        !unicode::trimmedSpaces(value).isEmpty())
        return QStringLiteral("- **") + label + body[colon] + QStringLiteral("** ") + unicode::trimmedSpaces(value);
    return QStringLiteral("- ") + body;
}

bool ocrLineIsListOrCode(const QString &text) {
    static const unicode::Regex list(
        QStringLiteral("^\\s*(?:[-*•●▪>·∙⋅]|\\d+[.)、]|[一二三四五六七八九十]+[、.])\\s*"));
    static const unicode::Regex punctuation(QStringLiteral("(?:[{};]|=>|\\t| {3,})"));
    static const unicode::Regex start(QStringLiteral("^(?:let |var |func |def |class |import |//|#|```|\\$ )"));
    return list.search(text) || punctuation.search(text) || start.search(text);
}

QString OcrDocumentRow::text() const {
    OcrLines sorted = parts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OcrLine &a, const OcrLine &b) { return a.rect.left() < b.rect.left(); });
    QString out;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && !ocrPiecesFormOneNumber(sorted[i - 1], sorted[i])) out += QLatin1Char('\t');
        QString piece = sorted[i].text;
        piece.replace(QChar(0x00A0), QLatin1Char(' '));
        piece.remove(QChar(0x200B));
        out += unicode::trimmed(piece);
    }
    return ocrMarkdownLine(out);
}

} // namespace tessaron
