// Another application of a Wayland desktop for the tests: a window holding a
// text with a part of it selected, as a user left it, open to AT-SPI.
// Arguments: the text, then the part to select. Each change of the text is
// written to standard output, one line "text: ..." each.
#include <QApplication>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const QString part = QString::fromUtf8(argv[2]);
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
    edit.resize(400, 200);
    edit.show();
    return app.exec();
}
