#include "ocr/text/ocr_line_helpers.h"

#include "markdown/code_content.h"
#include "ocr/text/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
bool sameRow(const OcrLine &a, const OcrLine &b) {
    return std::abs(rectCenter(a.rect).y() - rectCenter(b.rect).y()) <
           0.45 * std::min(a.rect.height(), b.rect.height());
}
long long nearest(double x) {
    return std::llround(x);
} // halves away from zero

std::optional<long long> asciiInteger(const QString &text) {
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    long long v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}
bool isLineTerminator(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// One to five decimal digits of any script, as "^\d{1,5}$" takes it (a line
// break after them included). Matched by hand: the pattern's compilation
// (the digits of every script gathered) cost more than the rest of a short
// crop's document.
bool isLineNumber(const QString &text) {
    std::u32string c = unicode::scalars(text);
    if (c.size() >= 2 && c[c.size() - 2] == U'\r' && c.back() == U'\n')
        c.resize(c.size() - 2);
    else if (!c.empty() && isLineTerminator(c.back()))
        c.pop_back();
    return !c.empty() && c.size() <= 5 && std::all_of(c.begin(), c.end(), [](char32_t d) { return QChar::isDigit(d); });
}
} // namespace

void sortLines(OcrLines &lines, const std::function<double(const QRectF &)> &key) {
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const OcrLine &a, const OcrLine &b) { return key(a.rect) < key(b.rect); });
}

bool containsNonASCII(const QString &text) {
    for (char32_t c : unicode::scalars(text))
        if (c > 0x7F) return true;
    return false;
}

OcrLines removeCodeLineNumbers(const OcrLines &lines) {
    OcrLines numbers, others;
    for (const auto &l : lines) (isLineNumber(l.text) ? numbers : others).push_back(l);
    sortLines(numbers, [](const QRectF &r) { return r.center().y(); });
    if (numbers.size() < 3 || others.empty()) return lines;
    double left = others.front().rect.left();
    for (const auto &o : others) left = std::min(left, o.rect.left());
    const double h0 = numbers.front().rect.height();
    const double topRight = numbers.front().rect.right();
    for (const auto &n : numbers) {
        if (!(n.rect.right() + 0.5 * h0 < left)) return lines;
        if (!(std::abs(n.rect.right() - topRight) < h0)) return lines;
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        const auto a = asciiInteger(numbers[i].text), b = asciiInteger(numbers[i + 1].text);
        if (!a && !b) continue;
        if (!a || !b || *b != *a + 1) return lines;
    }
    for (const auto &n : numbers) {
        bool found = false;
        for (const auto &o : others)
            if (sameRow(n, o)) found = true;
        if (!found) return lines;
    }
    return others;
}

bool ocrLinesLookLikeCode(const OcrLines &lines) {
    QStringList texts;
    for (const auto &l : removeCodeLineNumbers(lines)) texts << l.text;
    return markdown::CodeContent::isLikelyCode(texts.join(QLatin1Char('\n')));
}

std::optional<QString> ocrCodeBlock(const OcrLines &input) {
    if (!ocrLinesLookLikeCode(input)) return std::nullopt;
    OcrLines lines;
    for (const auto &l : removeCodeLineNumbers(input))
        if (!unicode::trimmed(l.text).isEmpty()) lines.push_back(l);
    sortLines(lines, [](const QRectF &r) { return r.top(); });
    if (lines.empty()) return std::nullopt;
    std::vector<OcrLines> rows;
    for (const auto &l : lines) {
        if (!rows.empty() && sameRow(rows.back().front(), l))
            rows.back().push_back(l);
        else
            rows.push_back({l});
    }
    for (auto &row : rows) sortLines(row, [](const QRectF &r) { return r.left(); });

    std::vector<double> samples, heights;
    for (const auto &l : lines) {
        heights.push_back(l.rect.height());
        const QString t = unicode::trimmedSpaces(l.text);
        const int count = unicode::graphemeCount(t);
        if (count >= 4 && !containsNonASCII(t) && l.rect.width() > 0) samples.push_back(l.rect.width() / count);
    }
    double charWidth;
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        charWidth = samples[samples.size() / 2];
    } else {
        std::sort(heights.begin(), heights.end());
        charWidth = 0.55 * heights[heights.size() / 2];
    }
    charWidth = std::max(charWidth, 2.0);
    double left = lines.front().rect.left();
    for (const auto &l : lines) left = std::min(left, l.rect.left());
    std::vector<double> ds;
    for (size_t i = 1; i < rows.size(); ++i) {
        const double d = rectCenter(rows[i].front().rect).y() - rectCenter(rows[i - 1].front().rect).y();
        if (d > 0) ds.push_back(d);
    }
    std::sort(ds.begin(), ds.end());
    const double pitch = ds.empty() ? 20.0 : ds[(ds.size() - 1) / 4];
    QStringList textRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            const double d = rectCenter(rows[i].front().rect).y() - rectCenter(rows[i - 1].front().rect).y();
            const long long n = nearest(d / pitch) - 1;
            for (long long k = 0; k < std::min(n, 3LL); ++k) textRows << QString();
        }
        QString text;
        double cursor = left;
        for (const auto &l : rows[i]) {
            const long long spaces = std::clamp(nearest((l.rect.left() - cursor) / charWidth), 0LL, 120LL);
            text += QString(int(spaces), QLatin1Char(' ')) + unicode::trimmed(l.text);
            cursor = l.rect.right();
        }
        textRows << text;
    }
    return markdown::CodeContent::fenced(textRows.join(QLatin1Char('\n')), std::nullopt);
}

} // namespace tessaron
