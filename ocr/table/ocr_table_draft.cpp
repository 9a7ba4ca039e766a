#include "ocr/table/ocr_table_draft.h"

#include "ocr/table/ocr_markdown_table.h"
#include "ocr/text/ocr_document.h"

#include <QRegularExpression>

namespace tessaron {

namespace {

// The reading as a whole token: no letter or digit may touch it. The user's
// text is quoted, so it can never change what the expression does.
std::optional<QRegularExpression> tokenExpression(const QString &reading) {
    QRegularExpression re(QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(reading) +
                          QStringLiteral("(?![\\p{L}\\p{N}])"));
    if (!re.isValid()) return std::nullopt;
    return re;
}

std::optional<QString> replaceUnique(const QRegularExpression &re, const QString &replacement, const QString &text) {
    auto it = re.globalMatch(text);
    if (!it.hasNext()) return std::nullopt;
    const auto match = it.next();
    if (it.hasNext()) return std::nullopt;
    QString out = text;
    out.replace(match.capturedStart(), match.capturedLength(), replacement);
    return out;
}

} // namespace

bool isAcceptableReplacement(const QString &text) {
    return !text.contains(QChar(0)) && text.size() <= 15999;
}

OcrTableRows toTableRows(const std::vector<QStringList> &rows) {
    return OcrTableRows(rows.begin(), rows.end());
}

OCRTableDraft::OCRTableDraft(const QString &markdown) {
    lines = markdown.split(u'\n');
    std::optional<OcrCodeFence> fence;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines[i];
        if (fence) {
            if (fence->closes(line)) fence.reset();
            ++i;
            continue;
        }
        if ((fence = OcrCodeFence::parse(line))) {
            ++i;
            continue;
        }
        const QStringList header = OcrMarkdownTable::cells(line);
        if (i + 1 >= lines.size() || header.size() < 2 || !OcrMarkdownTable::isRule(lines[i + 1]) ||
            OcrMarkdownTable::cells(lines[i + 1]).size() != header.size()) {
            ++i;
            continue;
        }
        const auto values = [](const QStringList &cells) {
            QStringList out;
            for (const QString &c : cells) out << OcrMarkdownTable::cellValue(c);
            return out;
        };
        Table table;
        table.rangeStart = i;
        table.rows << values(header);
        qsizetype j = i + 2;
        while (j < lines.size() && lines[j].contains(u'|')) {
            const QStringList cells = OcrMarkdownTable::cells(lines[j]);
            if (cells.size() != header.size()) break;
            table.rows << values(cells);
            ++j;
        }
        table.rangeEnd = j;
        table.originalRows = table.rows;
        tables << table;
        i = j;
    }
}

QString OCRTableDraft::markdown() const {
    QStringList out = lines;
    for (const Table &table : tables) {
        for (qsizetype n = 0; n < table.rows.size() && n < table.originalRows.size(); ++n) {
            const QStringList &edited = table.rows[n], &parsed = table.originalRows[n];
            if (edited == parsed) continue;
            const qsizetype index = table.rangeStart + n + (n == 0 ? 0 : 1);
            if (index >= out.size()) continue;
            QStringList cells = OcrMarkdownTable::cells(out[index]);
            for (qsizetype k = 0; k < cells.size() && k < edited.size() && k < parsed.size(); ++k) {
                if (edited[k] == parsed[k]) continue;
                QStringList pieces = edited[k].split(u'\n');
                for (QString &p : pieces) p = OcrMarkdownTable::literal(p);
                cells[k] = pieces.join(QStringLiteral("<br>"));
            }
            out[index] = QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
        }
    }
    return out.join(u'\n');
}

std::optional<OCRTableReview> OCRTableReview::make(const OcrLines &lines) {
    for (const auto &line : lines) {
        if (!line.table) continue;
        OCRTableReview review;
        review.layout = *line.table;
        if (const auto cards = OcrDocument::metricCardRows(review.layout, lines)) {
            review.transposed = true;
            review.rows = toTableRows(*cards);
        } else {
            review.rows = toTableRows(review.layout.rows);
        }
        review.originalRows = review.rows;
        return review;
    }
    return std::nullopt;
}

OcrTableLayout::Cell OCRTableReview::position(const OcrTableLayout::Cell &cell) const {
    if (transposed) return {cell.column + 1, cell.row};
    return cell;
}

std::optional<QString> OCRTableReview::apply(const OcrLine &line, const QString &oldText, const QString &newText,
                                             const QString &markdown) {
    if (!isAcceptableReplacement(newText)) return std::nullopt;
    const auto cell = layout.cell(line.rect);
    if (!cell) return std::nullopt;
    const auto at = position(*cell);
    if (at.row < 0 || at.row >= rows.size() || at.column < 0 || at.column >= rows[at.row].size()) return std::nullopt;
    OCRTableDraft draft(markdown);
    std::optional<qsizetype> match;
    for (qsizetype t = 0; t < draft.tables.size(); ++t) {
        if (draft.tables[t].rows != rows) continue;
        if (match) return std::nullopt;
        match = t;
    }
    if (!match) return std::nullopt;
    const QString &current = rows[at.row][at.column];
    QString updated;
    if (current == oldText) {
        updated = newText;
    } else {
        const auto replaced = replaceUniqueReading(oldText, newText, current);
        if (!replaced) return std::nullopt;
        updated = *replaced;
    }
    rows[at.row][at.column] = updated;
    draft.tables[*match].rows = rows;
    return draft.markdown();
}

std::optional<QString> replaceUniqueReading(const QString &reading, const QString &replacement, const QString &text) {
    if (reading.isEmpty() || !isAcceptableReplacement(replacement)) return std::nullopt;
    const auto re = tokenExpression(reading);
    if (!re) return std::nullopt;
    return replaceUnique(*re, replacement, text);
}

std::optional<QString> chooseReading(const QString &candidate, const OcrLine &line, const QString &cellText) {
    QStringList readings{line.text};
    if (line.alternateNumber) readings << *line.alternateNumber;
    if (readings.contains(cellText)) return candidate;
    std::optional<QString> proposal;
    int proposals = 0;
    for (const QString &reading : readings) {
        if (reading.isEmpty() || !isAcceptableReplacement(candidate)) continue;
        const auto re = tokenExpression(reading);
        if (!re) continue;
        if (auto replaced = replaceUnique(*re, candidate, cellText)) {
            proposal = replaced;
            ++proposals;
        }
    }
    if (proposals == 1) return proposal;
    return std::nullopt;
}

} // namespace tessaron
