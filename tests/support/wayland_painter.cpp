// A Wayland window of known pixels for the screen-cast tests: full screen
// (or, given "--window WxH", an ordinary window of that size), its upper
// half a pattern the tests can work out for any pixel (wayland_painter.h),
// its lower half a colour that changes in large steps with every repaint
// (sixty a second).

#include "tests/support/wayland_painter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QStringList>
#include <QTimer>

namespace {

class Painter : public QRasterWindow {
  public:
    Painter() {
        // A steady pace of its own: the compositor's frame callbacks may pause.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { update(); });
        timer->start(16);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        const QSize pixels = size() * devicePixelRatio();
        if (pattern_.size() != pixels) {
            pattern_ = QImage(pixels.width(), pixels.height() / 2, QImage::Format_RGB32);
            for (int y = 0; y < pattern_.height(); ++y)
                for (int x = 0; x < pattern_.width(); ++x)
                    pattern_.setPixel(x, y, tessaron::testing::paintedPattern(x, y));
            pattern_.setDevicePixelRatio(devicePixelRatio());
        }
        QPainter p(this);
        p.drawImage(0, 0, pattern_);
        ++frame_;
        p.fillRect(QRect(0, height() / 2, width(), height() - height() / 2),
                   QColor((frame_ * 37) % 256, (frame_ * 91) % 256, 0x40));
    }

  private:
    QImage pattern_;
    int frame_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    Painter window;
    const QStringList arguments = app.arguments();
    const qsizetype asked = arguments.indexOf(QStringLiteral("--window"));
    if (asked < 0) {
        window.showFullScreen();
        return app.exec();
    }
    const QStringList size = arguments.value(asked + 1).split(QLatin1Char('x'));
    if (size.size() != 2) return 2;
    window.resize(size[0].toInt(), size[1].toInt());
    window.setMinimumSize(window.size());
    window.setMaximumSize(window.size());
    window.show();
    return app.exec();
}
