#include "ocr/text/ocr_document.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/text/ocr_line_helpers.h"
#include "ocr/text/ocr_line_normalization.h"
#include "ocr/text/ocr_reading_order.h"
#include "ocr/text/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {

const unicode::Regex &listItemPattern() {
    static const unicode::Regex pattern(QStringLiteral("^(?:[-*+]\\s|\\d+[.)、]\\s*)"));
    return pattern;
}

bool endsWithSentencePunctuation(const QString &text) {
    const QStringList g = unicode::graphemes(text);
    return !g.isEmpty() && QStringLiteral("。！？.!?：:；;").contains(g.back());
}

bool hasLetter(const QString &text) {
    for (char32_t c : unicode::scalars(text))
        if (unicode::isLetter(c)) return true;
    return false;
}

} // namespace

QString assembleOcrText(const OcrLines &lines) {
    std::vector<OcrDocumentRow> rows;
    for (const auto &line : lines) {
        if (!rows.empty()) {
            OcrDocumentRow &row = rows.back();
            if (std::abs(rectCenter(row.rect).y() - rectCenter(line.rect).y()) <
                0.45 * std::min(row.rect.height(), line.rect.height())) {
                row.parts.push_back(line);
                row.rect = row.rect.united(line.rect);
                continue;
            }
        }
        rows.push_back({line.rect, {line}});
    }
    if (rows.empty()) return {};
    std::vector<QString> texts;
    for (const auto &r : rows) texts.push_back(r.text());
    double rightEdge = rows.front().rect.right();
    std::vector<double> heights;
    for (const auto &r : rows) {
        rightEdge = std::max(rightEdge, r.rect.right());
        heights.push_back(r.rect.height());
    }
    std::sort(heights.begin(), heights.end());
    const double titleHeight = 1.8 * heights[heights.size() / 2];

    // The gap the page leaves between the lines of its paragraphs, in line
    // heights: double spacing leaves a line's height, a screen's text a
    // fifth of it. A gap well beyond it parts paragraphs whatever the
    // lines' widths (a page's paragraphs that end on a full line).
    std::vector<double> spacings;
    // The spacing above each row, where it and the row above are alike.
    std::vector<std::optional<double>> spacingAbove(rows.size());
    for (size_t i = 1; i < rows.size(); ++i) {
        const QRectF &a = rows[i - 1].rect, &b = rows[i].rect;
        const double h = std::max(std::min(a.height(), b.height()), 1.0);
        if (std::abs(a.height() - b.height()) < 0.25 * h && b.top() - a.bottom() >= -0.3 * h) {
            spacings.push_back((b.top() - a.bottom()) / h);
            spacingAbove[i] = spacings.back();
        }
    }
    std::vector<double> lineSpacings;
    for (size_t i = 2; i < rows.size(); ++i)
        if (spacingAbove[i - 1] && spacingAbove[i] && std::abs(*spacingAbove[i - 1] - *spacingAbove[i]) <= 0.25) {
            lineSpacings.push_back(*spacingAbove[i - 1]);
            lineSpacings.push_back(*spacingAbove[i]);
        }
    std::optional<double> usualSpacing;
    if (spacings.size() >= 3) {
        std::nth_element(spacings.begin(), spacings.begin() + qsizetype(spacings.size() / 2), spacings.end());
        usualSpacing = spacings[spacings.size() / 2];
    }
    // A page that parts its blocks by wider gaps (a board's cards, a list of
    // entries): there a short line at the usual spacing ends a line of its
    // block, not the block.
    const bool gapsPartBlocks =
        usualSpacing && std::any_of(spacingAbove.begin(), spacingAbove.end(),
                                    [&](const std::optional<double> &s) { return s && *s > *usualSpacing + 0.5; });
    // The distance from one row's middle to the next row's, against the
    // page's usual one: the program's boxes grow and shrink with their
    // glyphs (a line of small letters against one with capitals and
    // descenders, 13 against 22 pixels on one card), their middles much
    // less, so on a page of cards parted by gaps the rows of one card are
    // told by their middles.
    std::vector<double> pitches;
    for (size_t i = 1; i < rows.size(); ++i) {
        const double d = rectCenter(rows[i].rect).y() - rectCenter(rows[i - 1].rect).y();
        if (d > 0) pitches.push_back(d);
    }
    // The page's pitch between the lines of a block: the smallest that two
    // pairs of rows or more share, within a seventh (a page of short blocks,
    // chat bubbles, has more pairs of blocks than of lines).
    std::optional<double> usualPitch;
    std::sort(pitches.begin(), pitches.end());
    for (size_t i = 0; i + 1 < pitches.size() && !usualPitch; ++i)
        if (pitches[i + 1] <= 1.15 * pitches[i]) usualPitch = pitches[i];
    // Whether two rows stand within one card: edges of the window's panes
    // run down both sides of both of them (a board's card, a chat's
    // bubble). A heading over its paragraph on a page has none.
    const std::vector<OcrSeparator> &edges = lines.front().separators;
    auto withinOneCard = [&](const QRectF &a, const QRectF &b) {
        const QRectF both = a.united(b);
        auto runsDown = [&](const OcrSeparator &e) {
            return e.top <= rectCenter(a).y() && e.bottom >= rectCenter(b).y();
        };
        const bool left = std::any_of(edges.begin(), edges.end(), [&](const OcrSeparator &e) {
            return runsDown(e) && e.x <= both.left() + 0.5 * a.height() && both.left() - e.x < 4 * a.height();
        });
        const bool right = std::any_of(edges.begin(), edges.end(), [&](const OcrSeparator &e) {
            return runsDown(e) && e.x >= both.right() - 0.5 * a.height();
        });
        return left && right;
    };
    // The right edge of the column of text a row stands in: the rows that
    // share some of its width (a board's columns each have their own).
    auto rightEdgeOf = [&](const QRectF &row) {
        double edge = row.right();
        for (const auto &r : rows)
            if (r.rect.left() < row.right() && r.rect.right() > row.left()) edge = std::max(edge, r.rect.right());
        return std::min(edge, rightEdge);
    };
    // How wide a row's first word is, its characters taken as equally wide.
    auto firstWordWidth = [&](const QString &text, const QRectF &row) {
        const QString t = unicode::trimmed(text);
        if (t.isEmpty()) return 0.0;
        qsizetype end = 0;
        while (end < t.size() && !t[end].isSpace()) ++end;
        return row.width() * double(end + 1) / double(t.size());
    };
    // How wide a row's characters are, taken as equally wide.
    auto advanceOf = [&](const QString &text, const QRectF &row) {
        const qsizetype n = unicode::graphemeCount(unicode::trimmed(text));
        return n > 0 ? row.width() / double(n) : 0.0;
    };
    // How many rows begin at a left edge: a page's margin.
    auto rowsBeginningAt = [&](double left, double h) {
        return std::count_if(rows.begin(), rows.end(),
                             [&](const OcrDocumentRow &r) { return std::abs(r.rect.left() - left) < 0.8 * h; });
    };

    QString out = texts[0];
    std::optional<double> listLeft;
    if (listItemPattern().search(texts[0])) listLeft = rows[0].rect.left();
    for (size_t i = 1; i < rows.size(); ++i) {
        const OcrDocumentRow &P = rows[i - 1], &C = rows[i];
        const QString &pText = texts[i - 1], &cText = texts[i];
        const double h = std::max(std::min(P.rect.height(), C.rect.height()), 1.0);
        const double gap = C.rect.top() - P.rect.bottom();
        const double heightDiff = std::abs(P.rect.height() - C.rect.height());
        const double indentDiff = std::abs(P.rect.left() - C.rect.left());
        const double tolerance = 0.25 * h;
        // A page may set some paragraphs double-spaced and others close: a
        // gap the page leaves twice in a row somewhere is the spacing of a
        // paragraph's lines, not the end of one.
        const bool lineSpacing =
            spacingAbove[i] && std::any_of(lineSpacings.begin(), lineSpacings.end(),
                                           [&](double s) { return std::abs(s - *spacingAbove[i]) <= 0.25; });
        const bool widerGap = !lineSpacing && usualSpacing && gap / h > *usualSpacing + 0.5;
        const bool listOrCode = ocrLineIsListOrCode(pText) || ocrLineIsListOrCode(cText);
        const bool prevItem = listItemPattern().search(pText);
        const bool curItem = listItemPattern().search(cText);
        const bool multiPart = P.parts.size() > 1 || C.parts.size() > 1;
        // A line that ends short of its column's edge by less than the next
        // line's first word was wrapped there.
        const double columnEdge = rightEdgeOf(P.rect);
        const bool prevWrapped = P.rect.right() >= columnEdge - std::max(2 * h, firstWordWidth(cText, C.rect));
        const bool prevEndsShort = !prevWrapped || unicode::graphemeCount(pText) < 12;
        const bool prevOpenEnd = !pText.isEmpty() && !endsWithSentencePunctuation(pText);
        // A setting's description ends its sentence and the next setting's
        // title follows it, short and without a stop of its own: the title
        // starts a line, it does not go on the description.
        const bool prevEndsSentence = !pText.isEmpty() && endsWithSentencePunctuation(pText);
        const bool titleAfter = C.parts.size() == 1 && C.rect.right() < rightEdge - 2 * h && !cText.isEmpty() &&
                                !endsWithSentencePunctuation(cText);
        const bool listContinuation = listLeft && *listLeft + tolerance <= C.rect.left() &&
                                      C.rect.left() <= *listLeft + 3 * h && !ocrLineIsListOrCode(cText) &&
                                      heightDiff < tolerance && C.parts.size() == 1 && !prevEndsShort &&
                                      gap >= -0.3 * h && gap < 0.9 * h;
        const bool titleContinuation = P.parts.size() == 1 && C.parts.size() == 1 && h > titleHeight &&
                                       indentDiff < 0.8 * h && gap >= 0 && gap < 1.4 * h && heightDiff < 0.4 * h &&
                                       prevOpenEnd;
        // A paragraph's first line set in from the margin the lines under it
        // keep (a manuscript, a book): it goes on the line under it; a line
        // set in under a line at the margin begins the next paragraph.
        const double indent = P.rect.left() - C.rect.left();
        const bool firstLineIn = P.parts.size() == 1 && C.parts.size() == 1 && indent >= 0.8 * h && indent <= 6 * h &&
                                 heightDiff < 0.4 * h && gap >= -0.3 * h && gap < 2.6 * h && !widerGap && !listOrCode &&
                                 !prevItem && !curItem && !prevEndsShort && rowsBeginningAt(C.rect.left(), h) >= 2;
        const bool nextIndented = P.parts.size() == 1 && C.parts.size() == 1 && -indent >= 0.8 * h &&
                                  -indent <= 6 * h && heightDiff < 0.4 * h && !listOrCode && !prevItem && !curItem &&
                                  rowsBeginningAt(C.rect.left(), h) >= 2 && rowsBeginningAt(P.rect.left(), h) >= 2;
        int alignedPeers = 0;
        for (const auto &r : rows)
            if (r.parts.size() == 1 && std::abs(r.rect.left() - P.rect.left()) < 0.8 * h &&
                std::abs(r.rect.height() - h) < 0.4 * h)
                ++alignedPeers;
        bool join = false;
        QString separator;
        if ((titleContinuation || listContinuation || firstLineIn) && !widerGap)
            join = true;
        else if (indentDiff < 0.8 * h && !prevEndsShort && !listOrCode && !multiPart && alignedPeers >= 3 &&
                 heightDiff < 0.4 * h && gap >= 0 && gap < 2.6 * h && prevOpenEnd && !widerGap)
            join = true;
        else if (heightDiff < tolerance && indentDiff < 0.8 * h && !prevEndsShort && !listOrCode && !multiPart &&
                 gap >= -0.3 * h && gap < 0.9 * h && !(prevEndsSentence && titleAfter) && !widerGap)
            join = true;
        else if (!prevItem) {
            // A row above the one before it begins the next column, or pane.
            const bool backUp = gap < -h;
            const bool usualGap = gapsPartBlocks && !widerGap && !backUp && gap / h <= *usualSpacing + 0.25;
            const double pitch = rectCenter(C.rect).y() - rectCenter(P.rect).y();
            const bool nextRowOfBlock = gapsPartBlocks && usualPitch && !backUp && !nextIndented && pitch > 0 &&
                                        withinOneCard(P.rect, C.rect) && pitch <= 1.35 * *usualPitch &&
                                        heightDiff < 0.5 * std::max(P.rect.height(), C.rect.height());
            // A row well beyond the block's own pitch begins the next block
            // (a board column's first card under its header).
            const bool nextBlock = gapsPartBlocks && usualPitch && !backUp && pitch > 1.6 * *usualPitch;
            // A wrapped line and the line under it at the page's pitch, set
            // in letters as wide: one block, whatever their boxes' heights
            // (an apostrophe or a comma's tail grows the program's box, its
            // letters' advance stays).
            const double advance = advanceOf(pText, P.rect), nextAdvance = advanceOf(cText, C.rect);
            const bool wrappedInBlock =
                gapsPartBlocks && usualPitch && !backUp && !nextIndented && pitch > 0 && pitch <= 1.2 * *usualPitch &&
                P.parts.size() == 1 && C.parts.size() == 1 && indentDiff < 0.8 * h && prevWrapped && prevOpenEnd &&
                !listOrCode && unicode::graphemeCount(pText) >= 12 &&
                heightDiff < 0.5 * std::max(P.rect.height(), C.rect.height()) && advance > 0 && nextAdvance > 0 &&
                std::abs(advance - nextAdvance) <= 0.15 * std::min(advance, nextAdvance);
            if (nextRowOfBlock || wrappedInBlock)
                separator = QStringLiteral("\n");
            else if (nextBlock)
                separator = QStringLiteral("\n\n");
            else if (heightDiff >= tolerance || widerGap || nextIndented || backUp || (gap > 0.9 * h && !usualGap))
                separator = QStringLiteral("\n\n");
            else if (listOrCode || multiPart || usualGap)
                separator = QStringLiteral("\n");
            else if (prevEndsShort)
                separator = QStringLiteral("\n\n");
            else
                separator = QStringLiteral("\n");
        } else {
            separator = curItem ? QStringLiteral("\n") : QStringLiteral("\n\n");
        }
        if (join) {
            const QStringList pg = unicode::graphemes(pText), cg = unicode::graphemes(cText);
            const bool cjk = (!pg.isEmpty() && containsCJK(pg.back())) || (!cg.isEmpty() && containsCJK(cg.front()));
            separator = cjk ? QString() : QStringLiteral(" ");
        }
        out += separator + cText;
        if (curItem)
            listLeft = C.rect.left();
        else if (!listContinuation)
            listLeft.reset();
    }
    return out;
}

std::optional<double> OcrDocument::tallestLineHeight(int row, int column, const OcrTableLayout &table,
                                                     const OcrLines &lines) {
    if (column < 0 || row < 0 || size_t(column) + 1 >= table.columns.size() ||
        size_t(row) + 1 >= table.rowBoundaries.size())
        return std::nullopt;
    const QRectF cell(QPointF(table.columns[size_t(column)], table.rowBoundaries[size_t(row)]),
                      QPointF(table.columns[size_t(column) + 1], table.rowBoundaries[size_t(row) + 1]));
    std::optional<double> best;
    for (const auto &l : lines)
        if (rectContains(cell, rectCenter(l.rect))) best = std::max(best.value_or(0), l.rect.height());
    return best;
}

std::optional<std::vector<QStringList>> OcrDocument::metricCardRows(const OcrTableLayout &table,
                                                                    const OcrLines &lines) {
    static const unicode::Regex numeric(
        QStringLiteral("^[+−-]?[$€¥￥£]?\\s*\\d[\\d,. ]*(?:%|％|[kKmMbB]|KB|MB|GB|ms|s|万|亿|千|秒|分|円|元)?$"));
    static const QStringList placeholders{QString(),           QStringLiteral("—"),   QStringLiteral("–"),
                                          QStringLiteral("-"), QStringLiteral("N/A"), QStringLiteral("n/a")};
    if (table.rows.size() != 3) return std::nullopt;
    const qsizetype n = table.rows[0].size();
    if (n < 3 || n > 8 || table.rows[1].size() != n || table.rows[2].size() != n) return std::nullopt;
    if (table.columns.size() != size_t(n) + 1 || table.rowBoundaries.size() != 4) return std::nullopt;
    for (const auto &label : table.rows[0])
        if (label.isEmpty() || unicode::graphemeCount(label) >= 100 || !hasLetter(label)) return std::nullopt;
    for (const auto &value : table.rows[1]) {
        const QString t = unicode::trimmed(value);
        if (!numeric.search(t) && !placeholders.contains(t)) return std::nullopt;
    }
    int captions = 0;
    for (const auto &caption : table.rows[2])
        if (hasLetter(caption)) ++captions;
    if (captions < (n + 1) / 2) return std::nullopt;
    int prominent = 0;
    for (int c = 0; c < n; ++c) {
        if (!numeric.search(unicode::trimmed(table.rows[1][c]))) continue;
        const auto label = tallestLineHeight(0, c, table, lines), value = tallestLineHeight(1, c, table, lines),
                   caption = tallestLineHeight(2, c, table, lines);
        if (label && value && caption && *value >= 1.35 * std::max(*label, *caption)) ++prominent;
    }
    if (prominent < (n + 1) / 2) return std::nullopt;
    std::vector<QStringList> rows;
    rows.push_back({L10n::capture(CaptureUIKey::ocr_metricName), L10n::capture(CaptureUIKey::ocr_metricValue),
                    L10n::capture(CaptureUIKey::ocr_metricDetail)});
    for (int c = 0; c < n; ++c) rows.push_back({table.rows[0][c], table.rows[1][c], table.rows[2][c]});
    return rows;
}

OcrDocument::OcrDocument(const OcrLines &input) {
    // Rows left to right and columns one after the other: sorting by the top
    // edge alone scrambles a row whose pieces sit a pixel or two apart.
    const OcrLines sorted = ocrReadingOrder(input);
    QStringList raw;
    for (const auto &l : sorted) raw << l.text;
    rawText = raw.join(QLatin1Char('\n'));

    const OcrLine *tableLine = nullptr;
    for (const auto &l : sorted)
        if (l.table) {
            tableLine = &l;
            break;
        }
    if (tableLine) {
        OcrTableLayout T = *tableLine->table;
        if (auto rows = metricCardRows(T, sorted)) T.rows = *rows;
        OcrLines above, below;
        for (const auto &l : sorted) {
            const QPointF c = rectCenter(l.rect);
            if (rectContains(tableLine->table->bounds, c)) continue;
            (c.y() < tableLine->table->bounds.top() ? above : below).push_back(l);
        }
        QStringList parts;
        for (const QString &part : {assembleOcrText(above), T.markdown(), assembleOcrText(below)})
            if (!part.isEmpty()) parts << part;
        text = parts.join(QStringLiteral("\n\n"));
        const int firstRowCells = T.rows.empty() ? 0 : int(T.rows.front().size());
        notice = L10n::capture(CaptureUIKey::ocr_tableNotice,
                               {QString::number(T.rows.size()), QString::number(firstRowCells)});
        for (const auto &l : sorted)
            if (l.alternateNumber) {
                notice += QStringLiteral(" · ") + L10n::capture(CaptureUIKey::ocr_checkNumbers);
                break;
            }
        needsReview = true;
        return;
    }
    if (auto code = ocrCodeBlock(sorted)) {
        text = *code;
        notice = L10n::capture(CaptureUIKey::ocr_codeNotice);
        needsReview = true;
        return;
    }
    OcrLines kept = filterOcrNoiseLines(sorted);
    for (const auto &b : sorted) {
        const QString t = unicode::trimmed(b.text);
        if (t.size() != 1 ||
            !(kOcrBulletGlyphs.contains(t) || kOcrBulletLookalikes.contains(t) || kOcrBulletMarks.contains(t)))
            continue;
        // A sign kept beside its number is there already.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const OcrLine &k) { return k.rect == b.rect && k.text == b.text; }))
            continue;
        for (const auto &K : kept) {
            if (K.rect.left() >= b.rect.right() && K.rect.left() - b.rect.right() < 2.5 * K.rect.height() &&
                std::abs(rectCenter(K.rect).y() - rectCenter(b.rect).y()) < 0.5 * K.rect.height()) {
                kept.push_back(b);
                break;
            }
        }
    }
    // The panes' separators ride on the first line, which the filter may drop.
    if (!kept.empty() && !sorted.empty()) kept.front().separators = sorted.front().separators;
    kept = ocrReadingOrder(kept);
    bool uncertain = kept.empty();
    for (const auto &l : kept)
        if (l.confidence < 0.65) uncertain = true;
    notice = L10n::capture(uncertain ? CaptureUIKey::ocr_uncertainNotice : CaptureUIKey::ocr_cleanedNotice);
    needsReview = uncertain;
    text = assembleOcrText(kept);
}

} // namespace tessaron
