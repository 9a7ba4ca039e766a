// The launch bench's peer: a bare Qt Widgets window of the workspace window's
// size holding one label, the least a Qt program shows on its first frame.
// The label's text is the first argument when one is given.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(980, 620);
    auto *layout = new QVBoxLayout(&window);
    const QString text =
        argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("A bare Qt Widgets window with one label");
    auto *label = new QLabel(text, &window);
    QFont font = label->font();
    font.setPointSize(28);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    window.show();
    return app.exec();
}
