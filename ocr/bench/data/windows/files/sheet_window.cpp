// A spreadsheet window made with Qt's own widgets for the OCR bench:
//   sheet_window chart     a sheet of monthly deliveries with a bar chart beside it
//   sheet_window scrolled  a long sheet scrolled down under its header, its last row
//                          half visible, a side bar of icons beside the rows
// Built and run by make_windows.sh; the window keeps one size at every scale.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kRow = 22;

const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
const int kVans[] = {142, 168, 155, 201, 236, 219};
const int kTrucks[] = {88, 95, 120, 114, 131, 158};

class Chart : public QWidget {
  public:
    Chart() { setFixedSize(330, 250); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        p.setPen(QColor(150, 150, 150));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        QFont title = font();
        title.setPointSizeF(title.pointSizeF() + 2);
        title.setBold(true);
        p.setFont(title);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 8, width(), 24), Qt::AlignCenter, QStringLiteral("Deliveries per month"));
        p.setFont(font());
        const QRect plot(48, 44, 200, 160);
        for (int v = 0; v <= 250; v += 50) {
            const int y = plot.bottom() - v * plot.height() / 250;
            p.setPen(QColor(225, 225, 225));
            p.drawLine(plot.left(), y, plot.right(), y);
            p.setPen(Qt::black);
            p.drawText(QRect(4, y - 9, plot.left() - 10, 18), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
        }
        const int slot = plot.width() / 6;
        for (int m = 0; m < 6; ++m) {
            const int x = plot.left() + m * slot + 4;
            const int hv = kVans[m] * plot.height() / 250, ht = kTrucks[m] * plot.height() / 250;
            p.fillRect(QRect(x, plot.bottom() - hv, 11, hv), QColor(0x2a, 0x6f, 0xdb));
            p.fillRect(QRect(x + 12, plot.bottom() - ht, 11, ht), QColor(0xf0, 0x8a, 0x24));
            p.drawText(QRect(x - 4, plot.bottom() + 4, slot, 18), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromLatin1(kMonths[m]));
        }
        p.setPen(Qt::black);
        p.drawLine(plot.bottomLeft(), plot.bottomRight());
        const int lx = plot.right() + 14;
        p.fillRect(QRect(lx, 100, 12, 12), QColor(0x2a, 0x6f, 0xdb));
        p.drawText(QRect(lx + 18, 96, 60, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vans"));
        p.fillRect(QRect(lx, 126, 12, 12), QColor(0xf0, 0x8a, 0x24));
        p.drawText(QRect(lx + 18, 122, 60, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Trucks"));
    }
};

QTableWidget *sheet(int rows, const QStringList &columns) {
    auto *t = new QTableWidget(rows, int(columns.size()));
    QStringList letters;
    for (int c = 0; c < columns.size(); ++c) letters << QString(QChar('A' + c));
    t->setHorizontalHeaderLabels(letters);
    t->verticalHeader()->setDefaultSectionSize(kRow);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setFixedHeight(kRow);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (int c = 0; c < columns.size(); ++c) t->setItem(0, c, new QTableWidgetItem(columns[c]));
    return t;
}

void put(QTableWidget *t, int row, int column, const QString &text, bool number) {
    auto *item = new QTableWidgetItem(text);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(row, column, item);
}

QWidget *formulaBar(const QString &cell, const QString &content) {
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    auto *name = new QLineEdit(cell);
    name->setFixedWidth(70);
    row->addWidget(name);
    for (const char *label : {"fx", "Σ", "="}) {
        auto *b = new QToolButton;
        b->setText(QString::fromUtf8(label));
        b->setAutoRaise(true);
        row->addWidget(b);
    }
    row->addWidget(new QLineEdit(content), 1);
    return bar;
}

QIcon drawnIcon(int kind) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    switch (kind) {
    case 0: // properties: a sheet with lines
        p.drawRect(4, 3, 12, 14);
        for (int y = 7; y <= 13; y += 3) p.drawLine(7, y, 13, y);
        break;
    case 1: { // styles: a brush
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.setBrush(QColor(60, 60, 60));
        p.drawEllipse(QPointF(10, 10), 2, 2);
        break;
    }
    case 2: // gallery: a picture
        p.drawRect(3, 4, 14, 12);
        p.drawLine(5, 14, 9, 9);
        p.drawLine(9, 9, 15, 14);
        break;
    default: // navigator: a compass
        p.drawEllipse(QPointF(10, 10), 7, 7);
        p.drawLine(10, 5, 12, 10);
        p.drawLine(12, 10, 10, 15);
        p.drawLine(10, 15, 8, 10);
        p.drawLine(8, 10, 10, 5);
        break;
    }
    return QIcon(pm);
}

QWidget *sideBar() {
    auto *bar = new QWidget;
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(2, 30, 2, 2);
    column->setSpacing(6);
    auto *fx = new QToolButton;
    fx->setText(QStringLiteral("fx"));
    fx->setAutoRaise(true);
    column->addWidget(fx);
    for (int k = 0; k < 4; ++k) {
        auto *b = new QToolButton;
        b->setIcon(drawnIcon(k));
        b->setAutoRaise(true);
        column->addWidget(b);
    }
    column->addStretch(1);
    return bar;
}

void menus(QMainWindow &w) {
    for (const char *m : {"File", "Edit", "View", "Insert", "Format", "Sheet", "Data", "Tools", "Help"})
        w.menuBar()->addMenu(QString::fromLatin1(m));
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("chart");
    QMainWindow w;
    menus(w);
    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    if (mode == QLatin1String("chart")) {
        w.setWindowTitle(QStringLiteral("deliveries.ods"));
        column->addWidget(formulaBar(QStringLiteral("A1"), QStringLiteral("Month")));
        QTableWidget *t = sheet(
            9, {QStringLiteral("Month"), QStringLiteral("Vans"), QStringLiteral("Trucks"), QStringLiteral("Total")});
        for (int m = 0; m < 6; ++m) {
            put(t, m + 1, 0, QString::fromLatin1(kMonths[m]), false);
            put(t, m + 1, 1, QString::number(kVans[m]), true);
            put(t, m + 1, 2, QString::number(kTrucks[m]), true);
            put(t, m + 1, 3, QString::number(kVans[m] + kTrucks[m]), true);
        }
        put(t, 7, 0, QStringLiteral("Sum"), false);
        int vans = 0, trucks = 0;
        for (int m = 0; m < 6; ++m) vans += kVans[m], trucks += kTrucks[m];
        put(t, 7, 1, QString::number(vans), true);
        put(t, 7, 2, QString::number(trucks), true);
        put(t, 7, 3, QString::number(vans + trucks), true);
        for (int c = 0; c < 4; ++c) t->setColumnWidth(c, 74);
        t->setFixedSize(40 + 4 * 74 + 20, kRow * 10 + 6);
        auto *left = new QVBoxLayout;
        left->addWidget(t);
        left->addStretch(1);
        body->addLayout(left);
        auto *right = new QVBoxLayout;
        right->setContentsMargins(16, 12, 16, 12);
        right->addWidget(new Chart);
        right->addStretch(1);
        body->addLayout(right);
        column->addLayout(body, 1);
        w.statusBar()->addWidget(new QLabel(QStringLiteral("Sheet 1 of 1")));
        w.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("Sum = 0")));
    } else {
        w.setWindowTitle(QStringLiteral("fleet.ods"));
        column->addWidget(formulaBar(QStringLiteral("B14"), QStringLiteral("Truck 14")));
        const QStringList types{QStringLiteral("Van"), QStringLiteral("Truck"), QStringLiteral("Bike")};
        const QStringList depots{QStringLiteral("Harbour"), QStringLiteral("North Gate"), QStringLiteral("Airport"),
                                 QStringLiteral("Old Town")};
        QTableWidget *t = sheet(41, {QStringLiteral("Vehicle"), QStringLiteral("Depot"), QStringLiteral("Trips"),
                                     QStringLiteral("Km"), QStringLiteral("Fuel")});
        for (int r = 1; r <= 40; ++r) {
            const QString type = types[r % 3];
            put(t, r, 0, type + QLatin1Char(' ') + QString::number(r), false);
            put(t, r, 1, depots[(r * 7) % 4], false);
            put(t, r, 2, QString::number(12 + (r * 37) % 29), true);
            put(t, r, 3, QString::number(180 + (r * 613) % 977), true);
            put(t, r, 4, QString::number(20 + (r * 53) % 71) + QStringLiteral(" L"), true);
        }
        for (int c = 0; c < 5; ++c) t->setColumnWidth(c, c < 2 ? 110 : 70);
        // Eleven whole rows under the header and the top half of the next.
        t->setFixedSize(44 + 2 * 110 + 3 * 70 + 20, kRow * 12 + 11 + 2);
        body->addWidget(t);
        body->addWidget(sideBar());
        column->addLayout(body);
        w.statusBar()->addWidget(new QLabel(QStringLiteral("Sheet 1 of 3")));
        w.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("Count = 1")));
        w.setCentralWidget(central);
        w.show();
        // Row 13 at the top, under the header.
        t->verticalScrollBar()->setValue(12 * kRow);
        w.setFixedSize(w.sizeHint());
        return app.exec();
    }
    w.setCentralWidget(central);
    w.show();
    w.setFixedSize(w.sizeHint());
    return app.exec();
}
