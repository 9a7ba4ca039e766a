// A listing in xterm captured as one image through the application, as a
// user does it: the tray's Scrolling Capture, a drag over the terminal
// (which starts the scrolling capture at once), automatic scrolling from the
// control panel to the end of the listing, then Finish. The tray icon stays
// in the tray throughout and after.
#include "app/capture_receivers.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/tests/display_environment.h"
#include "app/tests/xtest_devices.h"
#include "capture/scrolling/scrolling_result_window.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "tests/support/terminal_window.h"
#include "tests/support/window_placed.h"
#include "tests/support/xvfb.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

using namespace tessaron;
namespace support = tessaron::testing;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 15'000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

void pause(int ms) {
    waitFor([] { return false; }, ms);
}

void drag(QPoint from, QPoint to) {
    support::XTestDevices().drag(from, to);
}

void click(const QWidget *widget) {
    support::XTestDevices().click(widget->mapToGlobal(widget->rect().center()));
}

QAbstractButton *visibleButton(const char *name) {
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *button = qobject_cast<QAbstractButton *>(widget);
            button && button->objectName() == QLatin1String(name) && button->isVisible())
            return button;
    return nullptr;
}

// Clicks the panel's button once the window manager has mapped and placed
// the panel: a click sent before lands on what was there.
bool clickButton(const char *name) {
    const bool ready = waitFor([&] {
        const QAbstractButton *button = visibleButton(name);
        return button && button->isEnabled() && support::placedOnServer(button);
    });
    if (ready) click(visibleButton(name));
    return ready;
}

// The tray icon embedded in the tray host, as wide as the tray gives it.
bool trayIconShown(const QSystemTrayIcon *icon) {
    return icon->isVisible() && icon->geometry().width() > 8 && icon->geometry().height() > 8;
}

} // namespace

TEST(ScrollingTerminal, TheTraysScrollingCaptureTakesATerminalListingWhole) {
    if (!support::display()) GTEST_SKIP() << "Xvfb not available";
    if (support::xtermPath().isEmpty()) GTEST_SKIP() << "xterm is not installed (./dev deps installs it)";
    constexpr int lines = 120, rows = 24, lineHeight = 19;
    support::TerminalWindow terminal(QStringLiteral("%g the quick brown fox"), lines, rows, QString(),
                                     QStringLiteral("tessaron-tray-scroll"));
    const std::optional<QRect> window = terminal.waitForWindow();
    ASSERT_TRUE(window) << "xterm showed no window";
    pause(300);
    terminal.scrollToTop(*window);

    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    auto app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(app->applicationDidFinishLaunching());
    // The status item is made once the first window's frame is out.
    ASSERT_TRUE(waitFor([&] { return app->menuBar().item() != nullptr; }));
    QSystemTrayIcon *tray = app->menuBar().item();
    ASSERT_TRUE(waitFor([&] { return trayIconShown(tray); })) << "no tray icon in the tray";

    // The tray menu's Scrolling Capture.
    QAction *scrolling = nullptr;
    for (QAction *action : tray->contextMenu()->actions())
        if (action->text() == L10n::shell(ShellUIKey::menu_scroll)) scrolling = action;
    ASSERT_NE(scrolling, nullptr);
    ASSERT_TRUE(scrolling->isEnabled());
    scrolling->trigger();
    ASSERT_TRUE(waitFor([] { return SnipSession::active() != nullptr; }));
    pause(400);
    // A drag over the terminal hands the region to the scrolling capture: no
    // toolbar, no plain screenshot.
    drag(window->topLeft(), window->bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([] { return ScrollingSession::active() != nullptr; }))
        << "the overlay made no scrolling capture";
    EXPECT_EQ(SnipSession::active(), nullptr);
    ScrollingSession *session = ScrollingSession::active();
    ASSERT_NE(session->scrollDriver(), nullptr) << "the terminal was not taken as the source";
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1; })) << session->message().toStdString();
    // Hiding our windows for the capture left the tray icon where it was.
    EXPECT_TRUE(trayIconShown(tray));

    ASSERT_TRUE(clickButton("scroll.automatic"));
    ASSERT_TRUE(waitFor([&] { return session->automatic(); }));
    ASSERT_TRUE(waitFor([&] { return session->paused(); }, 120'000)) << session->message().toStdString();
    EXPECT_EQ(session->message(), L10n::capture(CaptureUIKey::scroll_bottom));
    EXPECT_FALSE(session->needsAdjustment());
    ASSERT_TRUE(clickButton("scroll.finish"));
    ASSERT_TRUE(waitFor([] { return !ScrollingResultWindow::openWindows().isEmpty(); }, 30'000));
    ScrollingResultWindow *result = ScrollingResultWindow::openWindows().front();
    ASSERT_TRUE(waitFor([&] { return result->isVisible(); }));
    pause(800);
    const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(support::display()->screenshot(shots + QStringLiteral("/scrolling-terminal-result.png")));

    // Every line once: the borders, the listing and the blank line under it
    // that the end of the scroll-back shows.
    const QImage image = result->image();
    EXPECT_EQ(image.width(), window->width());
    EXPECT_EQ(image.height(), 4 + (lines + 1) * lineHeight);
    // The tray icon is still in the tray, and its menu still opens.
    EXPECT_TRUE(trayIconShown(tray));
    for (ScrollingResultWindow *open : ScrollingResultWindow::openWindows()) open->close();
}

namespace {

// What the test asks for: wheel clicks up that reach the top of a
// terminal's scroll-back (none where the program opens at the top).
struct ScrolledProgram {
    const char *name;
    const char *executable;
    int wheelUpToTop;
    int rows;       // the window's rows inside st's 2 px border, for the image's height; 0: not checked
    int linesShown; // lines of the listing in one view
};

void PrintTo(const ScrolledProgram &program, std::ostream *out) {
    *out << program.name;
}

// st with less -S (its prompt row changes as it scrolls and at the end),
// lxterminal with its scroll bar inside the region, and a Tk text, which
// sets no _NET_WM_PID on its window.
const ScrolledProgram kScrolledPrograms[] = {
    {"pager", "st", 0, 24, 23},
    {"scrollbar", "lxterminal", 300, 0, 0},
    {"tk", "wish", 0, 0, 0},
};

class TrayScrolling : public ::testing::TestWithParam<ScrolledProgram> {};

QStringList programArguments(const ScrolledProgram &program, const QString &listing, const QString &script) {
    const QString name = QString::fromLatin1(program.name);
    if (name == QLatin1String("pager"))
        return {QStringLiteral("-g"),   QStringLiteral("80x24+10+60"), QStringLiteral("-e"),
                QStringLiteral("less"), QStringLiteral("-S"),          listing};
    if (name == QLatin1String("scrollbar"))
        return {QStringLiteral("--geometry=80x24"), QStringLiteral("-e"),
                QStringLiteral("/bin/sh -c \"cat '%1'; exec sleep 600\"").arg(listing)};
    return {script};
}

std::optional<platform::ScreenWindow> windowOf(qint64 pid) {
    std::optional<platform::ScreenWindow> found;
    waitFor([&] {
        for (const platform::ScreenWindow &w : screenSource().windows())
            if (w.pid && *w.pid == pid) found = w;
        return found.has_value();
    });
    return found;
}

// The window's client area on the screen.
QRect clientArea(quint32 id) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    info.waitForFinished(10'000);
    QHash<QString, int> values;
    for (const QString &line : QString::fromLatin1(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    return QRect(values.value(QStringLiteral("Absolute upper-left X")),
                 values.value(QStringLiteral("Absolute upper-left Y")), values.value(QStringLiteral("Width")),
                 values.value(QStringLiteral("Height")));
}

} // namespace

// From the tray while another window has the focus: the capture brings the
// program under the region to the front and starts at once; automatic
// scrolling goes to the end of the listing and stops with "Reached the
// bottom."; the image begins with the view the capture started on and ends
// with the last view, bar included.
TEST_P(TrayScrolling, AutomaticCaptureTakesTheWholeListing) {
    const ScrolledProgram &program = GetParam();
    if (!support::display()) GTEST_SKIP() << "Xvfb not available";
    for (const char *tool : {program.executable, "xterm"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (./dev deps installs it)";
    constexpr int lines = 150;
    QTemporaryDir dir;
    const QString listing = dir.filePath(QStringLiteral("listing.txt"));
    const QString script = dir.filePath(QStringLiteral("listing.tcl"));
    {
        QFile text(listing), tcl(script);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly) && tcl.open(QIODevice::WriteOnly));
        tcl.write("wm geometry . 600x400+10+60\n"
                  "text .t -font {{DejaVu Sans Mono} 10} -wrap none -bg white -fg black -yscrollcommand {.s set}\n"
                  "scrollbar .s -command {.t yview}\npack .s -side right -fill y\n"
                  "pack .t -side left -fill both -expand 1\n");
        for (int i = 1; i <= lines; ++i) {
            const QByteArray line = QStringLiteral("L%1 the quick brown fox jumps over the lazy dog")
                                        .arg(i, 4, 10, QLatin1Char('0'))
                                        .toLatin1();
            text.write(line + '\n');
            tcl.write(".t insert end \"" + line + (i < lines ? "\\n" : "") + "\"\n");
        }
        tcl.write(".t configure -state disabled\n");
    }
    QProcess shown;
    shown.start(QString::fromLatin1(program.executable), programArguments(program, listing, script));
    ASSERT_TRUE(shown.waitForStarted());
    const std::optional<platform::ScreenWindow> window = windowOf(shown.processId());
    ASSERT_TRUE(window) << program.executable << " showed no window known by its process";
    // At the left, so that the control panel finds room beside it: without a
    // compositing manager a panel over the region would be in every frame.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(window->id),
                                                  QStringLiteral("10"), QStringLiteral("60")});
    pause(500);
    const QRect region = clientArea(window->id);
    pause(1500);
    if (program.wheelUpToTop)
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(region.center().x()),
                           QString::number(region.center().y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                           QString::number(program.wheelUpToTop), QStringLiteral("--delay"), QStringLiteral("3"),
                           QStringLiteral("4")});
    pause(800);
    const QImage top = screenSource().grab(region);

    // Another program has the focus, beside it.
    QProcess other;
    other.start(QStandardPaths::findExecutable(QStringLiteral("xterm")),
                {QStringLiteral("-geometry"), QStringLiteral("30x6+900+500"), QStringLiteral("-e"),
                 QStringLiteral("sleep"), QStringLiteral("600")});
    ASSERT_TRUE(other.waitForStarted());
    const std::optional<platform::ScreenWindow> otherWindow = windowOf(other.processId());
    ASSERT_TRUE(otherWindow);
    screenSource().requestActivation(otherWindow->id);
    ASSERT_TRUE(
        waitFor([&] { return screenSource().activeWindowProcess() == std::optional<qint32>(other.processId()); }));

    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    AppDelegate *app = AppDelegate::current();
    std::unique_ptr<AppDelegate> owned;
    if (!app) {
        owned = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
        installApplicationServices();
        ASSERT_TRUE(owned->applicationDidFinishLaunching());
        app = owned.get();
    }
    // The status item is made once the first window's frame is out.
    ASSERT_TRUE(waitFor([&] { return app->menuBar().item() != nullptr; }));
    QSystemTrayIcon *tray = app->menuBar().item();
    ASSERT_TRUE(waitFor([&] { return trayIconShown(tray); })) << "no tray icon in the tray";
    QAction *scrolling = nullptr;
    for (QAction *action : tray->contextMenu()->actions())
        if (action->text() == L10n::shell(ShellUIKey::menu_scroll)) scrolling = action;
    ASSERT_NE(scrolling, nullptr);
    scrolling->trigger();
    ASSERT_TRUE(waitFor([] { return SnipSession::active() != nullptr; }));
    pause(400);
    drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(waitFor([] { return ScrollingSession::active() != nullptr; }));
    ScrollingSession *session = ScrollingSession::active();
    ASSERT_NE(session->scrollDriver(), nullptr) << "the program was not taken as the source";
    // Not paused for the window that had the focus: the program came to the front.
    ASSERT_TRUE(waitFor([&] { return session->frames() >= 1 || session->paused(); }))
        << session->message().toStdString();
    EXPECT_FALSE(session->paused()) << session->message().toStdString();
    EXPECT_EQ(screenSource().activeWindowProcess(), std::optional<qint32>(shown.processId()));

    if (session->paused()) session->togglePause();
    ASSERT_TRUE(clickButton("scroll.automatic"));
    ASSERT_TRUE(waitFor([&] { return session->automatic(); }));
    ASSERT_TRUE(waitFor([&] { return session->paused(); }, 120'000)) << session->message().toStdString();
    EXPECT_EQ(session->message(), L10n::capture(CaptureUIKey::scroll_bottom));
    EXPECT_FALSE(session->needsAdjustment());
    const QImage bottom = screenSource().grab(region);
    ASSERT_TRUE(clickButton("scroll.finish"));
    ASSERT_TRUE(waitFor([] { return !ScrollingResultWindow::openWindows().isEmpty(); }, 30'000));
    ScrollingResultWindow *result = ScrollingResultWindow::openWindows().front();
    ASSERT_TRUE(waitFor([&] { return result->isVisible(); }));
    pause(800);
    const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(support::display()->screenshot(
        shots + QStringLiteral("/scrolling-%1-result.png").arg(QLatin1String(program.name))));
    const QImage image = result->image().convertToFormat(QImage::Format_RGB32);
    const auto plain = [](QImage i) {
        i = i.convertToFormat(QImage::Format_RGB32);
        i.setColorSpace(QColorSpace());
        return i;
    };
    ASSERT_EQ(image.width(), region.width());
    ASSERT_GT(image.height(), region.height() * 3);
    // Within rendering noise: Tk redraws some glyphs a shade apart.
    const auto differing = [&](const QImage &a, const QImage &b) {
        const QImage pa = plain(a), pb = plain(b);
        if (pa.size() != pb.size()) return 1.0;
        qint64 off = 0;
        for (int y = 0; y < pa.height(); ++y)
            for (int x = 0; x < pa.width(); ++x) {
                const QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
                off += std::abs(qRed(p) - qRed(q)) > 16 || std::abs(qGreen(p) - qGreen(q)) > 16 ||
                       std::abs(qBlue(p) - qBlue(q)) > 16;
            }
        return double(off) / double(pa.width() * pa.height());
    };
    EXPECT_LT(differing(image.copy(0, 0, region.width(), region.height() / 2),
                        top.copy(0, 0, region.width(), region.height() / 2)),
              0.001)
        << "the image does not begin with the first view";
    // The lower half of the last view (above it a fixed bar, a menu bar,
    // stands at the top of the image once), the scroll bar's columns left
    // out: its thumb was elsewhere in earlier views.
    const int half = region.height() / 2, inner = region.width() - 24;
    EXPECT_LT(differing(image.copy(0, image.height() - half, inner, half),
                        bottom.copy(0, region.height() - half, inner, half)),
              0.001)
        << "the image does not end with the last view";
    if (program.rows) {
        // A row is as tall as the face st finds, which depends on the fonts installed.
        const int lineHeight = (region.height() - 4) / program.rows;
        EXPECT_EQ(image.height(), region.height() + (lines - program.linesShown) * lineHeight);
    }
    for (ScrollingResultWindow *open : ScrollingResultWindow::openWindows()) open->close();
    other.kill();
    shown.kill();
    other.waitForFinished();
    shown.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Programs, TrayScrolling, ::testing::ValuesIn(kScrolledPrograms),
                         [](const ::testing::TestParamInfo<ScrolledProgram> &info) {
                             return std::string(info.param.name);
                         });
