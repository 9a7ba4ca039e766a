// Windows made with Qt's own widgets for the OCR bench:
//   panel_window code      a code viewer: line numbers in a gutter, fold marks
//                          beside the lines that open a block
//   panel_window kanban    a board of three columns of cards
//   panel_window settings  a settings page: each row a title over its
//                          description, its control at the right
// Built and run by make_windows.sh; the window keeps one size at every scale.
#include <QApplication>

#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>

#include <array>

namespace {

// The code with a gutter of numbers and fold marks, painted as a viewer does.
class CodeView : public QWidget {
  public:
    explicit CodeView(QStringList lines) : lines_(std::move(lines)) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
        mono.setPointSize(10);
        setFont(mono);
        setFixedSize(680, kLine * int(lines_.size()) + 8);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xfd, 0xfd, 0xfb));
        p.fillRect(QRect(0, 0, kGutter + kFold, height()), QColor(0xee, 0xee, 0xea));
        p.setPen(QColor(0xd0, 0xd0, 0xc8));
        p.drawLine(kGutter + kFold, 0, kGutter + kFold, height());
        // Where each open brace's block ends.
        std::vector<int> ends(size_t(lines_.size()), -1), open;
        for (int i = 0; i < lines_.size(); ++i) {
            const QString t = lines_[i].trimmed();
            if (t.startsWith(QLatin1Char('}')) && !open.empty()) {
                ends[size_t(open.back())] = i;
                open.pop_back();
            }
            if (t.endsWith(QLatin1Char('{'))) open.push_back(i);
        }
        // A block that goes on below the view runs to its foot.
        for (int i : open) ends[size_t(i)] = int(lines_.size());
        for (int i = 0; i < lines_.size(); ++i) {
            const int y = 4 + i * kLine;
            p.setPen(QColor(0x8a, 0x8a, 0x80));
            p.drawText(QRect(0, y, kGutter - 6, kLine), Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
            if (ends[size_t(i)] >= 0) {
                const QRect box(kGutter + 2, y + kLine / 2 - 4, 9, 9);
                p.setPen(QColor(0x70, 0x70, 0x68));
                p.drawLine(box.center().x(), box.bottom(), box.center().x(), 4 + ends[size_t(i)] * kLine + kLine / 2);
                p.drawLine(box.center().x(), 4 + ends[size_t(i)] * kLine + kLine / 2, box.right(),
                           4 + ends[size_t(i)] * kLine + kLine / 2);
                p.fillRect(box, QColor(0xfd, 0xfd, 0xfb));
                p.drawRect(box);
                p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
            }
            const QString &text = lines_[i];
            const bool comment = text.trimmed().startsWith(QStringLiteral("//"));
            const bool directive = text.startsWith(QLatin1Char('#'));
            p.setPen(comment     ? QColor(0x2e, 0x7d, 0x32)
                     : directive ? QColor(0x8e, 0x24, 0xaa)
                                 : QColor(0x1a, 0x1a, 0x1a));
            p.drawText(QRect(kGutter + kFold + 8, y, width(), kLine), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }

  private:
    static constexpr int kLine = 19, kGutter = 34, kFold = 14;
    QStringList lines_;
};

QStringList sourceLines(const QString &path, int count) {
    QFile f(path);
    QStringList lines;
    if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    return lines.mid(0, count);
}

QLabel *label(const QString &text, int pointDelta, bool bold, const QColor &colour) {
    auto *l = new QLabel(text);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() + pointDelta);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return l;
}

struct Card {
    const char *title, *body, *tag, *who;
};

QWidget *card(const Card &c) {
    auto *frame = new QFrame;
    frame->setStyleSheet(
        QStringLiteral("QFrame#card { background: white; border: 1px solid #d6d9de; border-radius: 6px; }"));
    frame->setObjectName(QStringLiteral("card"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(3);
    column->addWidget(label(QString::fromUtf8(c.title), 0, true, QColor(0x1f, 0x23, 0x28)));
    auto *body = label(QString::fromUtf8(c.body), -1, false, QColor(0x4a, 0x50, 0x58));
    body->setWordWrap(true);
    column->addWidget(body);
    auto *foot = new QHBoxLayout;
    foot->addWidget(label(QString::fromUtf8(c.tag), -1, false, QColor(0x1a, 0x5f, 0xb4)));
    foot->addStretch(1);
    foot->addWidget(label(QString::fromUtf8(c.who), -1, false, QColor(0x4a, 0x50, 0x58)));
    column->addLayout(foot);
    return frame;
}

QWidget *board() {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("board"));
    w->setStyleSheet(QStringLiteral("QWidget#board { background: #eef0f3; } QLabel { background: transparent; }"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    const std::vector<std::pair<const char *, std::vector<Card>>> columns{
        {"To do",
         {{"Draft the launch email", "Two versions, one for current customers.", "Marketing", "Ana"},
          {"Fix the export crash", "Large sheets stop at row 65,536.", "Bug", "Omar"},
          {"Order new badges", "Forty for the spring fair.", "Office", "Lena"}}},
        {"In progress",
         {{"Pricing page copy", "Shorter plan names and a clear yearly price.", "Marketing", "Ana"},
          {"Move builds to arm64", "Half of the runners are done.", "Infra", "Jonas"}}},
        {"Done",
         {{"Renew the domain", "Paid for three more years.", "Office", "Lena"},
          {"Sign-in with passkeys", "Shipped in version 4.2.", "Feature", "Omar"}}},
    };
    for (const auto &[title, cards] : columns) {
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        auto *head = new QHBoxLayout;
        head->addWidget(label(QString::fromUtf8(title), 1, true, QColor(0x1f, 0x23, 0x28)));
        head->addStretch(1);
        head->addWidget(label(QString::number(cards.size()), 0, false, QColor(0x6a, 0x70, 0x78)));
        column->addLayout(head);
        for (const Card &c : cards) column->addWidget(card(c));
        column->addStretch(1);
        auto *holder = new QWidget;
        holder->setFixedWidth(230);
        holder->setLayout(column);
        row->addWidget(holder);
    }
    return w;
}

QWidget *settings() {
    auto *w = new QWidget;
    w->setStyleSheet(QStringLiteral("background: white;"));
    w->setMinimumWidth(580);
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(0);
    column->addWidget(label(QStringLiteral("Sync and backup"), 4, true, QColor(0x1f, 0x23, 0x28)));
    column->addSpacing(10);
    const std::vector<std::array<const char *, 3>> rows{
        {"Sync over mobile data", "Pictures wait for a Wi-Fi network unless this is on.", "Off"},
        {"Back up every night", "A copy of the library is kept on the server for thirty days.", "On"},
        {"Keep old versions", "Older copies of a changed note are kept for a week.", "7 days"},
        {"Upload original pictures", "Full-size files use more space than the previews.", "Off"},
        {"Storage used", "Notes, pictures and their history on this device.", "2.4 GB"},
    };
    for (const auto &r : rows) {
        auto *rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: #e2e4e8;"));
        column->addWidget(rule);
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 10, 0, 10);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(label(QString::fromUtf8(r[0]), 0, false, QColor(0x1f, 0x23, 0x28)));
        text->addWidget(label(QString::fromUtf8(r[1]), -1, false, QColor(0x6a, 0x70, 0x78)));
        line->addLayout(text, 1);
        line->addWidget(label(QString::fromUtf8(r[2]), 0, false, QColor(0x1a, 0x5f, 0xb4)));
        column->addLayout(line);
    }
    column->addStretch(1);
    return w;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("code");
    QMainWindow w;
    if (mode == QLatin1String("code")) {
        w.setWindowTitle(QStringLiteral("scheduler.cpp"));
        for (const char *m : {"File", "Edit", "View", "Go", "Help"}) w.menuBar()->addMenu(QString::fromLatin1(m));
        auto *central = new QWidget;
        auto *column = new QVBoxLayout(central);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *tabs = new QTabBar;
        tabs->addTab(QStringLiteral("scheduler.cpp"));
        column->addWidget(tabs);
        column->addWidget(new CodeView(sourceLines(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(), 22)));
        w.setCentralWidget(central);
        w.statusBar()->addWidget(new QLabel(QStringLiteral("Line 1, Column 1")));
        w.statusBar()->addPermanentWidget(new QLabel(QStringLiteral("UTF-8")));
    } else if (mode == QLatin1String("kanban")) {
        w.setWindowTitle(QStringLiteral("Launch board"));
        w.setCentralWidget(board());
    } else {
        w.setWindowTitle(QStringLiteral("Settings"));
        w.setCentralWidget(settings());
    }
    w.show();
    w.setFixedSize(w.sizeHint());
    return app.exec();
}
