// A window with one text field for the accessibility tests: "plain" selects
// a word of a line edit, "password" selects the text of a password field,
// "primary" only owns the PRIMARY selection (run without accessibility),
// "unselected" owns it with nothing selected in the field, as a browser whose
// page AT-SPI does not reach.
// Prints "ready" once the window is shown.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plain");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Helper Notes"));
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    QFont font = field->font();
    font.setPixelSize(18);
    field->setFont(font);
    layout->addWidget(field);
    window.resize(420, 80);
    window.move(200, 200);
    if (mode == QLatin1String("password")) {
        field->setEchoMode(QLineEdit::Password);
        field->setText(QStringLiteral("secret words"));
    } else {
        field->setText(QStringLiteral("alpha beta gamma"));
    }
    window.show();
    field->setFocus();
    QTimer::singleShot(300, [&] {
        window.activateWindow();
        field->setFocus();
        if (mode == QLatin1String("password"))
            field->selectAll();
        else if (mode != QLatin1String("unselected"))
            field->setSelection(6, 4);
        if (mode == QLatin1String("primary") || mode == QLatin1String("unselected"))
            QGuiApplication::clipboard()->setText(QStringLiteral("primary words"), QClipboard::Selection);
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
