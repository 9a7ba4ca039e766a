#pragma once

#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableWidget>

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

} // namespace tessaron::testing
