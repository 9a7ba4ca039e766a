#include "platform/app_paths.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaron"));
    QApplication::setQuitOnLastWindowClosed(false);
    QLabel window(QStringLiteral("Tessaron"));
    window.setWindowTitle(QStringLiteral("Tessaron"));
    window.resize(320, 120);
    window.show();
    return app.exec();
}
