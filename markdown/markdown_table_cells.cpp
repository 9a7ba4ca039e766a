#include "markdown/markdown_table_cells.h"

#include "markdown/markdown_text.h"

#include <QRegularExpression>

namespace tessaron::markdown::TableCells {

namespace {
bool isEscapable(QChar c) {
    static const QString set = QStringLiteral("\\`*_{}[]<>()#!|~&+-.=%$^");
    return set.contains(c);
}

// The formula test looks past surrounding blanks; the value itself is kept.
QString spreadsheetField(const QString &value) {
    static const QRegularExpression signedNumber(
        QStringLiteral("\\A[+-](?:[0-9]+|[0-9]{1,3}(?:,[0-9]{3})+)(?:\\.[0-9]+)?%?\\z"));
    QString v = value;
    const QString t = v.trimmed();
    if (!t.isEmpty() && QStringLiteral("=+-@").contains(t.at(0)) && !signedNumber.match(t).hasMatch()) v.prepend(u'\'');
    bool quote = false;
    for (QChar c : v)
        if (c == u'\t' || c == u'"' || isLineBreak(c)) quote = true;
    if (!quote) return v;
    v.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + v + u'"';
}
} // namespace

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
    QString t = trimmedBlanks(line);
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
            result.append(trimmedBlanks(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    const QString pending = trimmedBlanks(current);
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

QString escapedCell(const QString &text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u'|' || c == u'<' || c == u'>') escaped += u'\\';
        escaped += c;
    }
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    escaped.replace(u'\r', u'\n');
    return escaped.split(u'\n').join(QStringLiteral("<br>"));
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
        for (const QString &cell : r) fields.append(spreadsheetField(cell));
        lines.append(fields.join(u'\t'));
    }
    return lines.join(u'\n');
}

} // namespace tessaron::markdown::TableCells
