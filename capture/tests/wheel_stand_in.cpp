// A program whose one wheel click moves its list 14 lines of 19 pixels, 266
// pixels, about half its window, as some terminals do. With --reference PATH
// it writes the whole list as one image instead and ends; with
// --first-click-starts its first click only starts the wheel and moves
// nothing, as GTK's smooth scrolling takes it.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

constexpr int kRows = 180, kRowHeight = 19, kWidth = 420, kHeight = 532, kClick = 14 * kRowHeight;

const char *const kWords[] = {"amber",  "basin",  "cedar",   "delta",  "ember", "fjord",   "glacier", "harbour",
                              "island", "kettle", "lantern", "meadow", "north", "orchard", "pebble",  "quarry"};

void paintRows(QPainter &painter, int top, int height) {
    painter.fillRect(QRect(0, 0, kWidth, height), QColor(0xfb, 0xfa, 0xf7));
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    painter.setFont(font);
    for (int row = std::max(0, top / kRowHeight); row < kRows && row * kRowHeight < top + height; ++row) {
        const int y = row * kRowHeight - top;
        QString text = QStringLiteral("L%1 ").arg(row + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(kWords[(row * 7 + k * 5) % 16]) + QLatin1Char(' ');
        painter.drawText(QRect(8, y, kWidth - 16, kRowHeight), Qt::AlignVCenter, text);
        painter.fillRect(QRect(0, y + kRowHeight - 1, kWidth, 1), QColor(0xdd, 0xdd, 0xdd));
    }
}

class List : public QWidget {
  public:
    explicit List(bool firstClickStarts) : started_(!firstClickStarts) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        paintRows(painter, top_, height());
    }
    void wheelEvent(QWheelEvent *event) override {
        if (!std::exchange(started_, true)) return;
        const int clicks = -event->angleDelta().y() / 120;
        top_ = std::clamp(top_ + clicks * kClick, 0, kRows * kRowHeight - height());
        update();
    }

  private:
    bool started_;
    int top_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--reference")); at > 0 && at + 1 < arguments.size()) {
        QImage image(kWidth, kRows * kRowHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        paintRows(painter, 0, image.height());
        painter.end();
        return image.save(arguments[at + 1]) ? 0 : 1;
    }
    List list(arguments.contains(QStringLiteral("--first-click-starts")));
    list.setWindowTitle(QStringLiteral("Wheel stand-in"));
    list.setFixedSize(kWidth, kHeight);
    list.move(40, 40);
    list.show();
    return QApplication::exec();
}
