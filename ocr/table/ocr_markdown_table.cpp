#include "ocr/table/ocr_markdown_table.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaron {

namespace {

bool isEscapable(QChar c) {
    static const QString set = QStringLiteral("\\`*_{}[]<>()#!|~&+-.=%$^");
    return set.contains(c);
}

QString trimmedSpaces(const QString &s) {
    qsizetype a = 0, b = s.size();
    while (a < b && (s.at(a) == u' ' || s.at(a) == u'\t')) ++a;
    while (b > a && (s.at(b - 1) == u' ' || s.at(b - 1) == u'\t')) --b;
    return s.mid(a, b - a);
}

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

QString literal(const QString &text) {
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (isEscapable(c)) out.append(u'\\');
        out.append(c);
    }
    return out;
}

QString unescape(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\\' && i + 1 < text.size() && isEscapable(text.at(i + 1))) {
            out.append(text.at(++i));
            continue;
        }
        out.append(text.at(i));
    }
    return out;
}

QStringList cells(const QString &line) {
    QString t = trimmedSpaces(line);
    if (t.startsWith(u'|')) t.remove(0, 1);
    const bool trailingBar = t.endsWith(u'|') && !t.endsWith(QStringLiteral("\\|"));
    QStringList result;
    QString current;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == u'\\') {
            current.append(c);
            if (i + 1 < t.size()) current.append(t.at(++i));
        } else if (c == u'|') {
            result.append(trimmedSpaces(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    const QString pending = trimmedSpaces(current);
    if (!(trailingBar && pending.isEmpty())) result.append(pending);
    return result;
}

bool isRule(const QString &line) {
    static const QRegularExpression rule(QStringLiteral("^:?-{3,}:?$"));
    const QStringList c = cells(line);
    if (c.size() < 2) return false;
    for (const QString &cell : c)
        if (!rule.match(cell).hasMatch()) return false;
    return true;
}

QString cellValue(const QString &cell) {
    QStringList pieces = cell.split(QStringLiteral("<br>"));
    for (QString &p : pieces) p = unescape(p);
    return pieces.join(u'\n');
}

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

std::optional<OcrCodeFence> OcrCodeFence::parse(const QString &line) {
    const QString t = line.trimmed();
    if (t.isEmpty() || (t.at(0) != u'`' && t.at(0) != u'~')) return std::nullopt;
    const QChar marker = t.at(0);
    int n = 0;
    while (n < t.size() && t.at(n) == marker) ++n;
    if (n < 3) return std::nullopt;
    return OcrCodeFence{marker, n, t.mid(n).trimmed()};
}

bool OcrCodeFence::closes(const QString &line) const {
    const QString t = line.trimmed();
    if (t.size() < length) return false;
    return std::all_of(t.begin(), t.end(), [this](QChar c) { return c == marker; });
}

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
