// Another application of a Wayland desktop for the tests: a window holding a
// text with a part of it selected, as a user left it, open to AT-SPI.
// Arguments: the text, then the part to select, then "--maximized" for a
// window that fills the desktop's work area with a caret that does not
// blink (a screen that stays the same). Each change of the text is written
// to standard output, one line "text: ..." each; "painted" once it shows.
#include <QApplication>
#include <QEvent>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const QString part = QString::fromUtf8(argv[2]);
    const bool maximized = argc > 3 && QByteArray(argv[3]) == "--maximized";
    if (maximized) QApplication::setCursorFlashTime(0);
    QTextEdit edit;
    edit.setWindowTitle(QStringLiteral("notes.txt"));
    edit.setPlainText(text);
    const qsizetype at = text.indexOf(part);
    if (at < 0) return 2;
    QTextCursor cursor(edit.document());
    cursor.setPosition(int(at));
    cursor.setPosition(int(at + part.size()), QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    QObject::connect(&edit, &QTextEdit::textChanged, [&edit] {
        std::printf("text: %s\n", edit.toPlainText().toUtf8().constData());
        std::fflush(stdout);
    });
    // Its first paint, for a test that waits until the window shows.
    struct Painted : QObject {
        bool said = false;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && !said) {
                said = true;
                std::printf("painted\n");
                std::fflush(stdout);
            }
            return QObject::eventFilter(watched, event);
        }
    } painted;
    edit.viewport()->installEventFilter(&painted);
    edit.resize(400, 200);
    if (maximized)
        edit.showMaximized();
    else
        edit.show();
    return app.exec();
}
