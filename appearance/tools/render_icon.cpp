// Build step: renders the application icon's SVG to square PNGs.
// Usage: tessaron-render-icon <icon.svg> <size>:<out.png> ...
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s icon.svg size:out.png ...\n", argv[0]);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const QString spec = QString::fromLocal8Bit(argv[i]);
        const qsizetype colon = spec.indexOf(QLatin1Char(':'));
        const int side = spec.left(colon).toInt();
        if (colon <= 0 || side <= 0 || side > 4096) {
            std::fprintf(stderr, "bad size in %s\n", argv[i]);
            return 2;
        }
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        if (!image.save(spec.mid(colon + 1), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
