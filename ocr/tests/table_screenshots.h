#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace tessaron::testing {

// A spreadsheet window's grid: ruled cells, a bold header row, numbers.
inline QImage renderSpreadsheet() {
    QTableWidget table(5, 4);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    table.setFont(font);
    table.horizontalHeader()->hide();
    table.verticalHeader()->hide();
    table.setShowGrid(true);
    table.setStyleSheet(QStringLiteral("QTableWidget { background: white; color: black; gridline-color: #808080; }"));
    const char *cells[5][4] = {{"Region", "Units", "Revenue", "Growth"},
                               {"North", "1200", "$45,300", "12%"},
                               {"South", "860", "$31,150", "8%"},
                               {"East", "1475", "$52,900", "15%"},
                               {"West", "930", "$33,400", "5%"}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) {
            auto *item = new QTableWidgetItem(QString::fromLatin1(cells[r][c]));
            if (r == 0) {
                QFont bold = font;
                bold.setBold(true);
                item->setFont(bold);
            }
            table.setItem(r, c, item);
        }
    for (int c = 0; c < 4; ++c) table.setColumnWidth(c, 170);
    for (int r = 0; r < 5; ++r) table.setRowHeight(r, 44);
    table.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table.resize(4 * 170 + 4, 5 * 44 + 4);
    return table.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A web page: a paragraph above a table of text columns without rules.
inline QImage renderWebTable() {
    QImage image(900, 420, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(40, 50, QStringLiteral("The team compared three laptops for the office."));
    p.drawText(40, 80, QStringLiteral("Prices include tax and delivery."));
    const char *rows[5][3] = {{"Model", "Weight", "Price"},
                              {"Aster", "1.2 kg", "$899"},
                              {"Birch", "1.4 kg", "$1,049"},
                              {"Cedar", "1.1 kg", "$1,299"},
                              {"Dune", "1.6 kg", "$749"}};
    const int xs[3] = {40, 340, 600};
    for (int r = 0; r < 5; ++r) {
        QFont f = font;
        f.setBold(r == 0);
        p.setFont(f);
        for (int c = 0; c < 3; ++c) p.drawText(xs[c], 150 + 48 * r, QString::fromLatin1(rows[r][c]));
    }
    return image;
}

// A spreadsheet's grid as a sheet program draws it at `scale`: a grey header
// row of column letters over grey rules, row numbers from `firstRow` on the
// left, cells in `face` at `pixels` a scale (13: 10 pt), numbers
// right-aligned, the rest left; rows 4 px a scale higher than the letters.
// `cells` are the rows' values, column A first; `widths` the columns' at a
// 13 px face, wider in proportion for a larger one.
inline QImage renderCellSheet(const QString &face, int scale, int firstRow,
                              const std::vector<std::vector<QString>> &cells, std::vector<int> widths, int pixels = 13,
                              bool bold = false) {
    for (int &w : widths) w = w * std::max(pixels, 13) / 13;
    const int rowHeight = (pixels + 4) * scale, numbers = (pixels + 17) * scale, margin = 24 * scale;
    int width = numbers;
    for (int w : widths) width += w * scale;
    const int height = rowHeight * int(cells.size() + 1);
    QImage image(width + 2 * margin, height + 2 * margin, QImage::Format_RGB32);
    image.fill(QColor(0xef, 0xef, 0xef));
    QPainter p(&image);
    p.translate(margin, margin);
    p.fillRect(0, 0, width, height, Qt::white);
    p.fillRect(0, 0, width, rowHeight, QColor(0xd8, 0xd8, 0xd8));
    p.fillRect(0, 0, numbers, height, QColor(0xd8, 0xd8, 0xd8));
    QFont font(face);
    font.setPixelSize(pixels * scale);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(font);
    p.setPen(QPen(QColor(0xc0, 0xc0, 0xc0), scale));
    const auto line = [&](int x0, int y0, int x1, int y1) {
        // Rules on whole pixels: a pen of `scale` pixels is centred on them.
        const double half = scale % 2 ? 0.5 : 0;
        p.drawLine(QPointF(x0 + half, y0 + half), QPointF(x1 + half, y1 + half));
    };
    for (size_t r = 0; r <= cells.size() + 1; ++r) line(0, int(r) * rowHeight, width, int(r) * rowHeight);
    const int pad = 3 * scale;
    // How many cells each text takes: a text wider than its cell runs on
    // over the empty cells after it, and the rules under it are not drawn.
    const QFontMetrics metrics(font);
    std::vector<std::vector<size_t>> spans(cells.size(), std::vector<size_t>(widths.size(), 1));
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < widths.size() && c < cells[r].size(); ++c) {
            bool number = false;
            cells[r][c].toDouble(&number);
            int room = widths[c] * scale;
            const int needed = metrics.horizontalAdvance(cells[r][c]) + 2 * pad;
            while (!number && needed > room && c + spans[r][c] < widths.size() &&
                   (c + spans[r][c] >= cells[r].size() || cells[r][c + spans[r][c]].isEmpty()))
                room += widths[c + spans[r][c]++] * scale;
        }
    // Whether the rule right of column c is hidden in row r.
    const auto hidden = [&](size_t r, size_t c) {
        for (size_t k = 0; k <= c && r < cells.size(); ++k)
            if (k + spans[r][k] > c + 1) return true;
        return false;
    };
    int x = numbers;
    line(0, 0, 0, height);
    line(x, 0, x, height);
    for (size_t c = 0; c < widths.size(); ++c) {
        x += widths[c] * scale;
        bool any = false;
        for (size_t r = 0; r < cells.size(); ++r) any = any || hidden(r, c);
        if (!any) {
            line(x, 0, x, height);
            continue;
        }
        line(x, 0, x, rowHeight);
        for (size_t r = 0; r < cells.size(); ++r)
            if (!hidden(r, c)) line(x, int(r + 1) * rowHeight, x, int(r + 2) * rowHeight);
    }
    p.setPen(Qt::black);
    const auto text = [&](QRect cell, const QString &value, Qt::Alignment align) {
        p.drawText(cell.adjusted(pad, 0, -pad, 0), int(align | Qt::AlignVCenter), value);
    };
    x = numbers;
    for (size_t c = 0; c < widths.size(); ++c) {
        text(QRect(x, 0, widths[c] * scale, rowHeight), QString(QChar(char16_t(u'A' + c))), Qt::AlignHCenter);
        x += widths[c] * scale;
    }
    for (size_t r = 0; r < cells.size(); ++r) {
        const int top = int(r + 1) * rowHeight;
        text(QRect(0, top, numbers, rowHeight), QString::number(firstRow + int(r)), Qt::AlignHCenter);
        x = numbers;
        for (size_t c = 0; c < widths.size() && c < cells[r].size(); ++c) {
            bool number = false;
            cells[r][c].toDouble(&number);
            int span = 0;
            for (size_t k = c; k < c + spans[r][c]; ++k) span += widths[k] * scale;
            text(QRect(x, top, span, rowHeight), cells[r][c], number ? Qt::AlignRight : Qt::AlignLeft);
            x += widths[c] * scale;
        }
    }
    return image;
}

// A terminal's table drawn with box-drawing characters, as a report tool
// prints it: a prompt, the table's rules and rows in `face` at `pixels` a
// scale, light on dark, lines 1.25 of the size apart, then a prompt again.
// `rules` draws a rule between data rows too; `double` draws the rules
// double. `text` is what a reader reads: the prompts and the cells, row by
// row, without the rules.
struct BoxTable {
    QImage image;
    QString text;
};

inline BoxTable renderBoxTable(const QString &face, int scale, int pixels,
                               const std::vector<std::vector<QString>> &rows, bool rules = false,
                               bool doubled = false) {
    std::vector<int> widths;
    for (const auto &row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], int(row[c].size()) + 2);
        }
    const QString h = doubled ? QStringLiteral("═") : QStringLiteral("─"),
                  v = doubled ? QStringLiteral("║") : QStringLiteral("│");
    const QString corners = doubled ? QStringLiteral("╔╦╗╠╬╣╚╩╝") : QStringLiteral("┌┬┐├┼┤└┴┘");
    const auto rule = [&](int at) {
        QString out = corners[at];
        for (size_t c = 0; c < widths.size(); ++c)
            out += h.repeated(widths[c]) + (c + 1 < widths.size() ? corners[at + 1] : corners[at + 2]);
        return out;
    };
    const auto cells = [&](const std::vector<QString> &row) {
        QString out = v;
        for (size_t c = 0; c < widths.size(); ++c)
            out += (QLatin1Char(' ') + (c < row.size() ? row[c] : QString())).leftJustified(widths[c]) + v;
        return out;
    };
    QStringList lines{QStringLiteral("$ report --table"), rule(0)};
    QStringList text{QStringLiteral("$ report --table")};
    for (size_t r = 0; r < rows.size(); ++r) {
        lines << cells(rows[r]);
        QStringList read;
        for (const QString &cell : rows[r]) read << cell;
        text << read.join(QLatin1Char(' '));
        if (r == 0 || (rules && r + 1 < rows.size())) lines << rule(3);
    }
    lines << rule(6) << QStringLiteral("$");
    text << QStringLiteral("$");
    QFont font(face);
    font.setPixelSize(pixels * scale);
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics metrics(font);
    const int pitch = pixels * scale * 5 / 4, margin = 8 * scale;
    int width = 0;
    for (const QString &l : lines) width = std::max(width, metrics.horizontalAdvance(l));
    QImage image(width + 2 * margin + 40 * scale, int(lines.size()) * pitch + 2 * margin + 24 * scale,
                 QImage::Format_RGB32);
    image.fill(QColor(0x1e, 0x1e, 0x1e));
    QPainter p(&image);
    p.setFont(font);
    p.setPen(QColor(0xd4, 0xd4, 0xd4));
    for (qsizetype k = 0; k < lines.size(); ++k)
        p.drawText(QRect(margin, margin + int(k) * pitch, image.width(), pitch), Qt::AlignLeft | Qt::AlignVCenter,
                   lines[k]);
    return {image, text.join(QLatin1Char('\n'))};
}

} // namespace tessaron::testing
