#include "ocr/table/ocr_markdown_table.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaron {

namespace {

QString spreadsheetCell(const QString &value) {
    static const QRegularExpression signedNumber(
        QStringLiteral("\\A[+-](?:[0-9]+|[0-9]{1,3}(?:,[0-9]{3})+)(?:\\.[0-9]+)?%?\\z"));
    QString v = value.trimmed();
    if (!v.isEmpty() && QStringLiteral("=+-@").contains(v.at(0)) && !signedNumber.match(v).hasMatch()) v.prepend(u'\'');
    bool quote = false;
    for (QChar c : v)
        if (c == u'\t' || c == u'"' || c == u'\n' || c == u'\r') quote = true;
    if (!quote) return v;
    v.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + v + u'"';
}

} // namespace

namespace OcrMarkdownTable {

QString spreadsheetValues(const QList<QStringList> &rows) {
    QStringList lines;
    for (const QStringList &r : rows) {
        QStringList fields;
        for (const QString &cell : r) fields.append(spreadsheetCell(cell));
        lines.append(fields.join(u'\t'));
    }
    return lines.join(u'\n');
}

} // namespace OcrMarkdownTable

QList<OcrColumnWidth> OcrColumnWidth::columns(const QList<QStringList> &rows) {
    const auto width = [](const QString &cell) {
        const QString text = OcrMarkdownTable::unescape(cell);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        double w = 0;
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
            const QStringView piece = QStringView(text).mid(start, end - start);
            w += (piece.size() == 1 && piece.at(0).unicode() < 0x80) ? 0.62 : 1.0;
            start = end;
        }
        return w;
    };
    qsizetype count = 0;
    for (const QStringList &row : rows) count = std::max(count, row.size());
    QList<OcrColumnWidth> result;
    for (qsizetype i = 0; i < count; ++i) {
        double w = 0;
        for (const QStringList &row : rows)
            if (i < row.size()) w = std::max(w, width(row[i]));
        if (w <= 8)
            result.append({true, std::max(w, 3.0)});
        else
            result.append({false, std::clamp(w, 10.0, 24.0)});
    }
    return result;
}

} // namespace tessaron
