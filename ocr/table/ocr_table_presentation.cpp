#include "ocr/table/ocr_table_presentation.h"

#include "ocr/table/ocr_markdown_table.h"

#include <QRegularExpression>

#include <algorithm>

namespace tessaron {

OCRTablePresentation::Column OCRTablePresentation::column(qsizetype index, const QList<QStringList> &rows,
                                                          double preferredEm) {
    static const QRegularExpression number(QString::fromUtf8(
        "^[+\u2212-]?[$\u20AC\u00A5\uFFE5\u00A3]?\\s*\\d[\\d,. ]*(?:%|\uFF05|[kKmMbB]|KB|MB|GB|ms|s|\u4E07|\u4EBF|"
        "\u5343|\u79D2|\u5206|\u5186|\u5143)?$"));
    static const QStringList placeholders{QStringLiteral("\u2014"), QStringLiteral("\u2013"), QStringLiteral("-"),
                                          QStringLiteral("N/A")};
    QStringList values;
    for (qsizetype r = 1; r < rows.size(); ++r)
        if (index < rows[r].size()) values << rows[r][index].trimmed();
    bool anyDigit = false;
    for (const QString &v : values)
        for (QChar ch : v)
            if (ch.isDigit()) anyDigit = true;
    bool numeric = anyDigit;
    if (numeric)
        for (const QString &v : values) {
            if (v.isEmpty() || placeholders.contains(v)) continue;
            if (!number.match(v).hasMatch()) {
                numeric = false;
                break;
            }
        }
    const double minimum = numeric ? 84 : 140;
    return {std::min(std::max(minimum, preferredEm * 13 + 28), 340.0), numeric};
}

QList<OCRTablePresentation::Column> OCRTablePresentation::columns(const QList<QStringList> &rows,
                                                                  double availableWidth) {
    const auto plan = OcrColumnWidth::columns(rows);
    QList<Column> result;
    QList<double> weights;
    double used = 0, total = 0;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const Column c = column(i, rows, plan[i].preferredEm);
        result << c;
        used += c.width;
        const double w = c.numeric ? 0.25 : (plan[i].compact ? 0.8 : 1.8);
        weights << w;
        total += w;
    }
    const double spare = std::max(availableWidth - used, 0.0);
    if (total > 0)
        for (qsizetype i = 0; i < result.size(); ++i) result[i].width += weights[i] / total * spare;
    return result;
}

} // namespace tessaron
