#include "cards/layout/card_editorial.h"

#include "cards/layout/card_fonts.h"
#include "cards/layout/card_styled_text.h"

#include <QTextBoundaryFinder>

namespace tessaron::editorial {

QColor paper(std::optional<CaptureCardSeries> series) {
    if (series == CaptureCardSeries::journal) return {233, 230, 223};
    if (series == CaptureCardSeries::quote) return {22, 61, 53};
    return {241, 238, 229};
}

QColor ink(std::optional<CaptureCardSeries> series) {
    if (series == CaptureCardSeries::quote) return {239, 234, 223};
    return {41, 45, 41};
}

QColor accent(std::optional<CaptureCardSeries> series) {
    if (series == CaptureCardSeries::journal) return {167, 77, 56};
    if (series == CaptureCardSeries::quote) return {213, 189, 137};
    return {52, 92, 74};
}

QFont titleFont(double size) {
    return cardfonts::songBold(size);
}

QFont noteFont(double size) {
    return cardfonts::kai(size);
}

namespace {

QString trimSpacesAndTabs(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(start, end - start);
}

double lineWidth(const QString &text, const QFont &font) {
    CardTextAttributes a;
    a.font = font;
    const CardTextMeasure measure(CardStyledText(text, a), 1e7);
    double width = 0;
    for (const auto &line : measure.lines()) width = std::max(width, line.rect.width());
    return width;
}

} // namespace

QString wrapTitle(const QString &title, const QFont &font, double width) {
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, title);
    for (qsizetype at = 0; at >= 0 && at < title.size(); at = finder.toNextBoundary()) {
        finder.setPosition(at);
        // Word-like items (letters, digits, ideographs) are the tokens.
        const QChar c = title[at];
        if ((finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) &&
            (c.isLetterOrNumber() || c.isHighSurrogate()))
            starts.push_back(at);
    }
    if (starts.empty()) return title;
    QStringList pieces;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const qsizetype from = i == 0 ? 0 : starts[i];
        const qsizetype to = i + 1 < starts.size() ? starts[i + 1] : title.size();
        pieces << title.mid(from, to - from);
    }
    QStringList lines;
    QString current;
    for (const QString &piece : pieces) {
        if (current.isEmpty()) {
            current = piece;
            continue;
        }
        const QString candidate = current + piece;
        if (lineWidth(trimSpacesAndTabs(candidate), font) > width) {
            lines << trimSpacesAndTabs(current);
            current = piece;
        } else {
            current = candidate;
        }
    }
    if (!current.isEmpty()) lines << trimSpacesAndTabs(current);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tessaron::editorial
