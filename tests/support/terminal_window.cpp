#include "tests/support/terminal_window.h"

#include "tests/support/wait.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tessaron::testing {

namespace {

QProcessEnvironment environmentFor(const QString &display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

QString run(const QString &program, const QStringList &arguments, const QString &display) {
    QProcess process;
    process.setProcessEnvironment(environmentFor(display));
    process.start(program, arguments);
    if (!process.waitForFinished(20'000)) return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

QString xtermPath() {
    return QStandardPaths::findExecutable(QStringLiteral("xterm"));
}

TerminalWindow::TerminalWindow(const QString &format, int lines, int rows, const QString &display, const QString &name)
    : display_(display), name_(name) {
    process_.setProcessEnvironment(environmentFor(display));
    // After the listing the terminal is asked where its cursor is: it answers
    // once it has taken in everything before the question, and the answer
    // read, a file says the listing is in.
    const QString shell = QStringLiteral("printf '\\033[?25l'; seq -f '%1' 1 %2; stty raw -echo; printf '\\033[6n'; "
                                         "dd bs=32 count=1 >/dev/null 2>&1; : > '%3'; exec sleep 600")
                              .arg(format)
                              .arg(lines)
                              .arg(listed());
    process_.start(xtermPath(),
                   {QStringLiteral("-name"), name, QStringLiteral("-geometry"), QStringLiteral("80x%1+10+40").arg(rows),
                    QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                    QStringLiteral("11"), QStringLiteral("+sb"), QStringLiteral("-bw"), QStringLiteral("0"),
                    QStringLiteral("-bg"), QStringLiteral("white"), QStringLiteral("-fg"), QStringLiteral("black"),
                    QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), shell});
    process_.waitForStarted(10'000);
}

TerminalWindow::~TerminalWindow() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString TerminalWindow::listed() const {
    return marks_.filePath(QStringLiteral("listed"));
}

std::optional<QRect> TerminalWindow::waitForWindow(int ms) {
    std::optional<QRect> found;
    waitUntil([&] { return QFile::exists(listed()) && (found = window()); }, std::chrono::milliseconds(ms));
    return found;
}

std::optional<QRect> TerminalWindow::window() const {
    const QString ids =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"), name_}, display_)
            .trimmed();
    if (ids.isEmpty()) return std::nullopt;
    const QString window = ids.split(QLatin1Char('\n')).first().trimmed();
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, display_);
    auto number = [&](const char *label) {
        const QRegularExpression re(QLatin1String(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const auto match = re.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const QRect rect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                     number("Height"));
    if (rect.width() > 100 && rect.height() > 100) return rect;
    return std::nullopt;
}

void TerminalWindow::scrollToTop(const QRect &window) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(window.center().x()), QString::number(window.center().y()),
         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("140"), QStringLiteral("--delay"),
         QStringLiteral("2"), QStringLiteral("4")},
        display_);
}

} // namespace tessaron::testing
