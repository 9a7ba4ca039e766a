// Another application of a Wayland desktop for the tests: a window holding a
// text with a part of it selected, as a user left it, open to AT-SPI.
// Arguments: the text, then the part to select, then "--maximized" for a
// window that fills the desktop's work area with a caret that does not
// blink (a screen that stays the same), "--large" for large type, and
// "--clipboard-image=FILE" to save each image the clipboard holds, as
// another program pastes it (a Wayland client reads the clipboard only
// while it has the keyboard), "--wheel" to write each wheel event as it
// comes, one line "wheel: DEGREES" each (an eighth of a degree a unit,
// negative downwards). Each change of the text is written to
// standard output, one line "text: ..." each; "painted" once it shows;
// "clipboard image" for each image saved, "clipboard: ..." for each text.
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>
#include <QWheelEvent>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const QString part = QString::fromUtf8(argv[2]);
    bool maximized = false, large = false, wheel = false;
    QString imageFile;
    for (int i = 3; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--maximized") maximized = true;
        if (argument == "--large") large = true;
        if (argument == "--wheel") wheel = true;
        if (argument.startsWith("--clipboard-image="))
            imageFile = QString::fromUtf8(argument.mid(int(sizeof "--clipboard-image=") - 1));
    }
    if (!imageFile.isEmpty())
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [imageFile] {
            const QMimeData *data = QApplication::clipboard()->mimeData();
            if (data && data->hasText()) {
                std::printf("clipboard: %s\n", data->text().toUtf8().constData());
                std::fflush(stdout);
            }
            if (!data || !data->hasImage()) return;
            const QImage image = qvariant_cast<QImage>(data->imageData());
            if (image.isNull() || !image.save(imageFile, "PNG")) return;
            std::printf("clipboard image\n");
            std::fflush(stdout);
        });
    if (maximized) QApplication::setCursorFlashTime(0);
    QTextEdit edit;
    edit.setWindowTitle(QStringLiteral("notes.txt"));
    if (large) {
        QFont font = edit.font();
        font.setPointSize(24);
        edit.setFont(font);
    }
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
    // Each wheel event as Qt hands it over: one for each frame the compositor sent.
    struct Wheel : QObject {
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Wheel) {
                std::printf("wheel: %d\n", static_cast<QWheelEvent *>(event)->angleDelta().y());
                std::fflush(stdout);
            }
            return QObject::eventFilter(watched, event);
        }
    } wheels;
    if (wheel) edit.viewport()->installEventFilter(&wheels);
    edit.resize(400, 200);
    if (maximized)
        edit.showMaximized();
    else
        edit.show();
    return app.exec();
}
