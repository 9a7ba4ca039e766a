#include "ocr/engines/neural_line_reconciliation.h"

#include "ocr/engines/ocr_tiles.h"
#include "ocr/text/unicode_text.h"
#include "tools/ocr/line_text.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
bool sameCharacter(const QString &a, const QString &b) {
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}
// Where the characters that are not white space stand among all.
std::vector<qsizetype> nonSpacePositions(const QStringList &characters) {
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < characters.size(); ++i)
        if (!unicode::isWhiteSpace(unicode::firstScalar(characters[i]))) at.push_back(i);
    return at;
}
double area(const QRectF &r) {
    return r.width() * r.height();
}
} // namespace

OcrLines mergeSeamFragments(const OcrLines &fragments, const OcrLines &adding, double s) {
    OcrLines gathered = fragments;
    if (s <= 0) {
        gathered.insert(gathered.end(), adding.begin(), adding.end());
        return gathered;
    }
    bool joined = false;
    for (const OcrLine &L : adding) {
        bool merged = false;
        const QStringList lChars = unicode::graphemes(L.text);
        for (size_t k = gathered.size(); k > 0 && !merged; --k) {
            OcrLine &E = gathered[k - 1];
            if (!(E.rect.left() < s && s < E.rect.right() && L.rect.left() < s && s < L.rect.right())) continue;
            if (!(L.rect.left() > E.rect.left() && L.rect.right() > E.rect.right())) continue;
            const QRectF I = E.rect.intersected(L.rect);
            if (I.isEmpty()) continue;
            if (I.height() < 0.75 * std::min(E.rect.height(), L.rect.height())) continue;
            if (!(std::abs(E.angle) < 5 && std::abs(L.angle) < 5)) continue;
            // The overlap is compared without word spaces: two tiles may set
            // them differently around a Latin word amid Chinese text.
            const QStringList eChars = unicode::graphemes(E.text);
            const std::vector<qsizetype> eAt = nonSpacePositions(eChars), lAt = nonSpacePositions(lChars);
            const int e = int(eAt.size()), l = int(lAt.size());
            for (int Y = std::min({e, l, 256}); Y >= 2; --Y) {
                bool equal = true;
                int letters = 0;
                for (int i = 0; i < Y && equal; ++i) {
                    const QString &ec = eChars[eAt[size_t(e - Y + i)]];
                    if (!sameCharacter(ec, lChars[lAt[size_t(i)]])) equal = false;
                    if (unicode::isAlphabetic(unicode::firstScalar(ec))) ++letters;
                }
                if (!equal || letters < 2) continue;
                const double X = std::min(Y * L.rect.width() / l, Y * E.rect.width() / e);
                if (I.width() < 0.4 * X || I.width() > 2.5 * X) continue;
                OcrLine m;
                m.text = QStringList(eChars.mid(0, eAt[size_t(e - Y)])).join(QString()) +
                         QStringList(lChars.mid(lAt.front())).join(QString());
                m.rect = E.rect.united(L.rect);
                m.confidence = std::min(E.confidence, L.confidence);
                m.angle = E.angle;
                E = m;
                merged = true;
                break;
            }
        }
        if (merged)
            joined = true;
        else
            gathered.push_back(L);
    }
    return joined ? gathered : OcrLines{};
}

namespace {
// The slope the detector gives a box of one short word is its letters'
// shape (the tail of a "y"), not the line's.
bool tilted(const OcrLine &l) {
    return std::abs(l.angle) >= 5 && l.rect.width() >= 4 * l.rect.height();
}

// Pieces whose extents overlap by more than this share of their height were
// cut so close that each crop holds a glyph of the other: the tail of a "g"
// read as "J", of a "1" as "I", the start of the next word as "r".
constexpr double kCloseCut = 0.3, kVeryCloseCut = 0.5;

// Whether a lone character at the cut is a glyph of the neighbour read
// again. A one-letter word or a number keeps its place unless the cut is
// very close.
bool strayAtCut(const QString &character, double gap, double height) {
    if (gap >= -kCloseCut * height) return false;
    const char32_t c = unicode::firstScalar(character);
    const bool word = c == U'a' || c == U'A' || c == U'I' || c == U'&' || (c >= U'0' && c <= U'9');
    return !word || gap < -kVeryCloseCut * height;
}

// A lone character at position `at` (first or last) of some characters: one
// grapheme, with white space between it and the rest.
bool loneAt(const QStringList &characters, bool first) {
    if (characters.size() < 3) return false;
    const QString &next = first ? characters[1] : characters[characters.size() - 2];
    const QString &lone = first ? characters.front() : characters.back();
    return unicode::isWhiteSpace(unicode::firstScalar(next)) && !unicode::isWhiteSpace(unicode::firstScalar(lone));
}
} // namespace

OcrLines joinWordFragments(const OcrLines &input, const std::vector<OcrSeparator> &separators) {
    // A separator that runs past the row between the two pieces parts them.
    const auto parted = [&](const QRectF &left, const QRectF &right) {
        const double from = std::min(left.right(), right.left()), to = std::max(left.right(), right.left());
        const QRectF row = left.united(right);
        return std::any_of(separators.begin(), separators.end(), [&](const OcrSeparator &s) {
            return s.x >= from - 0.25 * row.height() && s.x <= to + 0.25 * row.height() && s.x > left.left() &&
                   s.x < right.right() && s.top <= row.top() && s.bottom >= row.bottom();
        });
    };
    OcrLines lines = input;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const OcrLine &a, const OcrLine &b) { return a.rect.left() < b.rect.left(); });
    std::vector<bool> gone(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (gone[i] || lines[i].table || tilted(lines[i])) continue;
        // The nearest line to the right on the same row, joined as long as one follows.
        for (bool joined = true; joined;) {
            joined = false;
            OcrLine &E = lines[i];
            for (size_t j = i + 1; j < lines.size(); ++j) {
                const OcrLine &L = lines[j];
                if (gone[j] || L.table || tilted(L)) continue;
                const double h = std::min(E.rect.height(), L.rect.height());
                const double overlap =
                    std::min(E.rect.bottom(), L.rect.bottom()) - std::max(E.rect.top(), L.rect.top());
                if (overlap < 0.75 * h) continue;
                const double gap = L.rect.left() - E.rect.right();
                // Extents grown from kernels that touch overlap by up to a
                // line height; the nearest one on this row decides.
                if (gap < -h || gap >= 0.6 * h || L.rect.right() <= E.rect.right() || parted(E.rect, L.rect)) break;
                QStringList eChars = unicode::graphemes(unicode::trimmed(E.text)),
                            lChars = unicode::graphemes(unicode::trimmed(L.text));
                if (loneAt(lChars, true) && strayAtCut(lChars.front(), gap, h))
                    lChars = lChars.mid(2);
                else if (loneAt(eChars, false) && strayAtCut(eChars.back(), gap, h))
                    eChars = eChars.mid(0, eChars.size() - 2);
                qsizetype repeated = 0;
                for (qsizetype k = std::min<qsizetype>({2, eChars.size(), lChars.size() - 1}); k >= 1 && !repeated;
                     --k) {
                    if (!unicode::isWhiteSpace(unicode::firstScalar(lChars[k]))) continue;
                    bool same = true;
                    for (qsizetype c = 0; c < k && same; ++c)
                        same = sameCharacter(eChars[eChars.size() - k + c], lChars[c]);
                    if (same) repeated = k;
                }
                const QString rest = unicode::trimmed(QStringList(lChars.mid(repeated)).join(QString()));
                E.text = unicode::trimmed(eChars.join(QString())) + QLatin1Char(' ') + rest;
                E.rect = E.rect.united(L.rect);
                E.confidence = std::min(E.confidence, L.confidence);
                gone[j] = true;
                joined = true;
                break;
            }
        }
    }
    OcrLines out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!gone[i]) out.push_back(lines[i]);
    sortLinesByPosition(out);
    return out;
}

bool ocrLinesLookLikeTable(const OcrLines &input) {
    OcrLines lines = input;
    std::stable_sort(lines.begin(), lines.end(), [](const OcrLine &a, const OcrLine &b) {
        return rectCenter(a.rect).y() < rectCenter(b.rect).y();
    });
    std::vector<std::vector<const OcrLine *>> rows;
    for (const auto &l : lines) {
        if (!rows.empty()) {
            const OcrLine *last = rows.back().back();
            if (std::abs(rectCenter(last->rect).y() - rectCenter(l.rect).y()) <
                0.6 * std::max(last->rect.height(), l.rect.height())) {
                rows.back().push_back(&l);
                continue;
            }
        }
        rows.push_back({&l});
    }
    int full = 0;
    for (const auto &r : rows)
        if (r.size() >= 3) ++full;
    return full > 2;
}

OcrLines replaceLowConfidenceLines(const OcrLines &lines, const OcrLines &tableLines) {
    OcrLines out;
    for (const auto &L : lines) {
        if (L.confidence >= 0.8) {
            out.push_back(L);
            continue;
        }
        OcrLines candidates;
        for (const auto &C : tableLines) {
            const QRectF I = L.rect.intersected(C.rect);
            if (I.isEmpty()) continue;
            if (I.height() >= 0.5 * std::min(L.rect.height(), C.rect.height()) && I.width() >= 0.6 * C.rect.width())
                candidates.push_back(C);
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const OcrLine &a, const OcrLine &b) { return a.rect.left() < b.rect.left(); });
        const double t = std::max(L.rect.height(), 0.15 * L.rect.width());
        bool replace = !candidates.empty() && candidates.front().rect.left() <= L.rect.left() + t &&
                       candidates.back().rect.right() >= L.rect.right() - t;
        for (const auto &c : candidates)
            if (c.confidence < 0.8) replace = false;
        if (replace)
            out.insert(out.end(), candidates.begin(), candidates.end());
        else
            out.push_back(L);
    }
    return mergeTileLines(out);
}

bool isNumericCellText(const QString &text) {
    const QString t = unicode::trimmed(text);
    if (t.isEmpty()) return false;
    static const QString allowed = QStringLiteral(".,%％‰+-−—–_一 sSmM");
    for (const QString &ch : unicode::graphemes(t)) {
        const char32_t c = unicode::firstScalar(ch);
        if (unicode::isNumeric(c) || unicode::isCurrency(c) || allowed.contains(ch)) continue;
        return false;
    }
    return true;
}

OcrLines reconcileTableLines(const OcrLines &lines, const OcrLines &tableLines, const OcrTableLayout &layout) {
    OcrLines list = lines;
    auto noSpace = [](const QString &s) {
        QString out;
        for (const QString &ch : unicode::graphemes(s))
            if (!unicode::isWhiteSpace(unicode::firstScalar(ch))) out += ch;
        return out;
    };
    for (const auto &T : tableLines) {
        const auto cell = layout.cell(T.rect);
        if (!cell) continue;
        std::vector<size_t> group;
        for (size_t i = 0; i < list.size(); ++i) {
            const QRectF I = list[i].rect.intersected(T.rect);
            if (!I.isEmpty() && area(I) > 0.35 * std::min(area(list[i].rect), area(T.rect))) group.push_back(i);
        }
        if (group.empty()) {
            OcrLine added = T;
            added.table.reset();
            list.push_back(added);
            continue;
        }
        if (!isNumericCellText(T.text)) continue;
        bool ok = true;
        for (size_t i : group)
            if (!isNumericCellText(list[i].text) || layout.cell(list[i].rect) != cell) ok = false;
        if (!ok) continue;
        std::vector<size_t> sorted = group;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](size_t a, size_t b) { return list[a].rect.left() < list[b].rect.left(); });
        const OcrLine &first = list[sorted.front()];
        for (size_t i : sorted)
            if (!(std::abs(rectCenter(list[i].rect).y() - rectCenter(first.rect).y()) < 0.55 * first.rect.height()))
                ok = false;
        if (!ok) continue;
        QString joined;
        QRectF rect = T.rect;
        for (size_t i : sorted) {
            joined += list[i].text;
            rect = rect.united(list[i].rect);
        }
        OcrLine m;
        m.rect = rect;
        m.angle = T.angle;
        if (noSpace(joined) == noSpace(T.text)) {
            // Two readings that agree are no less sure than the surer one:
            // the table engine's own confidence must not mark an exact cell.
            double neural = 1;
            for (size_t i : sorted) neural = std::min(neural, list[i].confidence);
            m.text = T.text;
            m.confidence = std::max(T.confidence, neural);
            m.alternateNumber = first.alternateNumber;
        } else if (T.confidence < 0.65) {
            m.text = joined;
            m.confidence = std::min(T.confidence, 0.4);
            m.alternateNumber = T.text;
        } else {
            m.text = T.text;
            m.confidence = std::min(T.confidence, 0.4);
            m.alternateNumber = joined;
        }
        std::sort(group.begin(), group.end(), std::greater<>());
        for (size_t i : group) list.erase(list.begin() + qsizetype(i));
        list.push_back(m);
    }
    return mergeTileLines(list);
}

QString digitsForLookalikes(const QString &text) {
    return QString::fromStdU16String(ocrtool::layout::digitsForLookalikes(text.toStdU16String()));
}

} // namespace tessaron
