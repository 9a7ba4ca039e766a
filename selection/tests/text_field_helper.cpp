// A window with one text field for the accessibility tests: "plain" selects
// a word of a line edit, "password" selects the text of a password field,
// "primary" only owns the PRIMARY selection (run without accessibility),
// "unselected" owns it with nothing selected in the field, as a browser whose
// page AT-SPI does not reach; "lines" shows a plain text editor of several
// lines instead, nothing selected, for drags over them.
// Prints "ready" once the window is shown; "lines" then prints each line's
// place on the screen, "line <x> <y> <width> <height>", one a line.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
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
    const bool lines = mode == QLatin1String("lines");
    auto *editor = new QPlainTextEdit(&window);
    editor->setVisible(lines);
    if (lines) {
        field->hide();
        editor->setFont(font);
        editor->setPlainText(QStringLiteral("alpha beta gamma delta\nepsilon zeta eta theta\niota kappa lambda mu\n"
                                            "nu xi omicron pi\nrho sigma tau upsilon\nphi chi psi omega"));
        layout->addWidget(editor);
        window.resize(420, 260);
    }
    if (mode == QLatin1String("password")) {
        field->setEchoMode(QLineEdit::Password);
        field->setText(QStringLiteral("secret words"));
    } else {
        field->setText(QStringLiteral("alpha beta gamma"));
    }
    window.show();
    QWidget *focus = lines ? static_cast<QWidget *>(editor) : field;
    focus->setFocus();
    QTimer::singleShot(300, [&] {
        window.activateWindow();
        focus->setFocus();
        if (lines) {
            std::printf("ready\n");
            for (QTextBlock block = editor->document()->firstBlock(); block.isValid(); block = block.next()) {
                QTextCursor cursor(block);
                const QRect start = editor->cursorRect(cursor);
                cursor.movePosition(QTextCursor::EndOfBlock);
                const QRect end = editor->cursorRect(cursor);
                const QPoint at = editor->viewport()->mapToGlobal(start.topLeft());
                std::printf("line %d %d %d %d\n", at.x(), at.y(), end.right() - start.left(), start.height());
            }
            std::fflush(stdout);
            return;
        }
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
