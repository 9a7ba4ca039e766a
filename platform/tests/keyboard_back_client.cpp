// A program of ours for the tests: a small window that, as it maps, has the
// keyboard given back to the window the user typed in. With "--hold" it
// keeps the keyboard it took until a line "let go" comes on its standard
// input, as a wait whose Esc it reads. Writes "settled given" or "settled
// kept" once the watch ends.
#include "platform/wayland/keyboard_back.h"

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    bool holding = hold;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0 || std::strncmp(line, "let go", 6) == 0) holding = false;
    });
    QLabel window(QStringLiteral("Waiting"));
    window.setWindowTitle(QStringLiteral("Keyboard back"));
    window.resize(200, 80);
    tessaron::platform::giveKeyboardBackAsItMaps(
        &window,
        [](bool given) {
            std::printf("settled %s\n", given ? "given" : "kept");
            std::fflush(stdout);
        },
        hold ? std::function<bool()>([&holding] { return holding; }) : std::function<bool()>());
    window.show();
    return app.exec();
}
