#include "markdown/markdown_table_cells.h"

#include "markdown/markdown_text.h"

#include <QRegularExpression>

#include <algorithm>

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
// Columns a character takes in a fixed-pitch face.
int charWidth(char32_t c) {
    const auto category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                      (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

int textWidth(const QString &text) {
    int width = 0;
    for (const char32_t c : text.toUcs4()) width += charWidth(c);
    return width;
}

QString gridCell(const QString &text) {
    QString cell = text;
    for (QChar &c : cell)
        if (c == u'\t' || isLineBreak(c)) c = u' ';
    return cell;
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

QString plainGrid(const QList<QStringList> &rows, const QByteArray &alignments, bool firstRowIsHeader) {
    QList<QStringList> cells;
    cells.reserve(rows.size());
    QList<int> widths;
    for (const QStringList &row : rows) {
        QStringList line;
        line.reserve(row.size());
        for (const QString &cell : row) line.append(gridCell(cell));
        // Empty cells at the end of a row are left out, as their padding.
        while (!line.isEmpty() && line.last().trimmed().isEmpty()) line.removeLast();
        for (qsizetype c = 0; c < line.size(); ++c) {
            if (widths.size() <= c) widths.append(1);
            widths[c] = std::max(widths[c], textWidth(line[c]));
        }
        cells.append(line);
    }
    qsizetype rowWidth = 0;
    for (const int width : widths) rowWidth += width + 3;
    // Padding grows a row to the widest of its column: past the bound the
    // cells are only joined, and the grid stays as long as the table's text.
    const bool padded = rowWidth * cells.size() <= maximumGridCharacters;
    QString grid;
    for (qsizetype r = 0; r < cells.size(); ++r) {
        const QStringList &line = cells[r];
        QString text;
        for (qsizetype c = 0; c < line.size(); ++c) {
            if (c > 0) text += QStringLiteral(" | ");
            if (!padded) {
                text += line[c];
                continue;
            }
            const int space = widths[c] - textWidth(line[c]);
            const char align = c < alignments.size() ? alignments[c] : 'l';
            const int before = align == 'r' ? space : align == 'c' ? space / 2 : 0;
            text += QString(before, u' ') + line[c] + QString(space - before, u' ');
        }
        while (text.endsWith(u' ')) text.chop(1);
        grid += text + u'\n';
        if (r > 0 || !firstRowIsHeader) continue;
        for (qsizetype c = 0; c < widths.size(); ++c) {
            if (c > 0) grid += QStringLiteral("-+-");
            grid += QString(padded ? widths[c] : 1, u'-');
        }
        grid += u'\n';
    }
    return grid;
}

} // namespace tessaron::markdown::TableCells
