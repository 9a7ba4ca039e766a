// The installed program's scrolling capture as a user takes it: the program
// started on its own, its capture key pressed, a drag over a pager, Scrolling
// in the toolbar, Automatic in the control panel, Finish and Copy in the
// result window, every key and click a real event on the X server. The buttons are found over AT-SPI, as a screen
// reader finds them; the image is read back from the clipboard.
#include "app/capture_receivers.h"
#include "app/tests/accessible_tree.h"
#include "app/tests/display_environment.h"
#include "app/tests/xtest_devices.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "tests/support/xvfb.h"
#include "tests/support/wait.h"

#include <QClipboard>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace tessaron;
namespace support = tessaron::testing;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 20'000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The viewable windows of process `pid` no larger than `most`, where they
// stand on the screen (the tray icon is one, embedded in the tray host).
std::vector<QRect> smallWindowsOf(qint64 pid, QSize most) {
    std::vector<QRect> found;
    xcb_connection_t *c = xcb_connect(support::display()->name().toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return found;
    }
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_window_t> pending{root};
    while (!pending.empty()) {
        const xcb_window_t w = pending.back();
        pending.pop_back();
        if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        xcb_get_property_reply_t *owner =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                          *static_cast<const quint32 *>(xcb_get_property_value(owner)) == quint32(pid);
        std::free(owner);
        if (!ours) continue;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        xcb_translate_coordinates_reply_t *at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        if (viewable && geometry && at && geometry->width <= most.width() && geometry->height <= most.height() &&
            geometry->width > 4)
            found.emplace_back(at->dst_x, at->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(at);
    }
    xcb_disconnect(c);
    return found;
}

// The window's client area on the screen.
std::optional<QRect> clientArea(qint64 pid) {
    for (const platform::ScreenWindow &w : screenSource().windows())
        if (w.pid && *w.pid == pid) {
            QProcess info;
            info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.id)});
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
    return std::nullopt;
}

// The middle of the showing element of `application` with this name and
// role, once it has stood still on the screen for a moment: a click sent
// while the window manager still places its window lands elsewhere.
std::optional<QPoint> settledCentre(AtspiAccessible *application, const QString &name, std::optional<AtspiRole> role,
                                    int ms = 20'000) {
    std::optional<QRect> last;
    int still = 0;
    waitFor(
        [&] {
            AtspiAccessible *element = support::findShowing(application, name, role);
            const std::optional<QRect> extents = element ? support::screenExtents(element) : std::nullopt;
            if (element) g_object_unref(element);
            still = extents && extents == last ? still + 1 : 0;
            last = extents;
            if (still < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            return still >= 3;
        },
        ms);
    if (still < 3 || !last) return std::nullopt;
    return last->center();
}

bool labelShown(AtspiAccessible *application, const QString &text) {
    AtspiAccessible *label = support::findShowing(application, text, ATSPI_ROLE_LABEL);
    if (label) g_object_unref(label);
    return label != nullptr;
}

QImage plain(QImage image) {
    image = image.convertToFormat(QImage::Format_RGB32);
    image.setColorSpace(QColorSpace());
    return image;
}

} // namespace

// st running less -S over a 150-line listing (its prompt row changes at the
// end): the image is the listing whole, beginning with the first view and
// ending with the last, and the program and its tray icon are there after.
TEST(ScrollingProgram, TheRunningProgramCapturesAPagerWholeFromItsCaptureKey) {
    if (!support::display()) GTEST_SKIP() << "Xvfb not available";
    for (const char *tool : {"st", "less", "xwininfo", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (./dev deps installs it)";
    support::AccessibilityBuses buses;
    ASSERT_TRUE(buses.start()) << "no accessibility bus (at-spi2-core)";

    constexpr int lines = 150, rows = 24, linesShown = 23;
    QTemporaryDir dir;
    const QString listing = dir.filePath(QStringLiteral("listing.txt"));
    {
        QFile text(listing);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        for (int i = 1; i <= lines; ++i)
            text.write(QStringLiteral("L%1 the quick brown fox jumps over the lazy dog\n")
                           .arg(i, 4, 10, QLatin1Char('0'))
                           .toLatin1());
    }
    QProcess pager;
    pager.start(QStringLiteral("st"), {QStringLiteral("-g"), QStringLiteral("80x24+10+60"), QStringLiteral("-e"),
                                       QStringLiteral("less"), QStringLiteral("-S"), listing});
    ASSERT_TRUE(pager.waitForStarted());
    std::optional<QRect> region;
    ASSERT_TRUE(waitFor([&] { return (region = clientArea(pager.processId())).has_value(); }))
        << "st showed no window known by its process";
    waitFor([] { return false; }, 1500);
    region = clientArea(pager.processId());
    ASSERT_TRUE(region && region->width() > 100);
    const QImage top = screenSource().grab(*region);

    // A home of its own, told that its first run's windows were seen.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-scrolling-home-XXXXXX"));
    QProcessEnvironment environment = support::userEnvironment(home.path(), support::display()->name());
    {
        platform::UserDefaults defaults(home.path() + QStringLiteral("/config/Tessaron/defaults.json"));
        defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
        defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
        defaults.setString(QStringLiteral("tessaron.interfaceLanguage"), QStringLiteral("en"));
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), buses.sessionAddress());
    // The accessibility bus is found on the session bus, as a program finds
    // it: given the address, Qt connects but never announces the application.
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"), QStringList());
    ASSERT_TRUE(program.waitForStarted());
    const auto end = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(10'000)) program.kill();
        program.waitForFinished(5000);
        pager.kill();
        pager.waitForFinished(5000);
    });

    ASSERT_TRUE(waitFor([&] { return !smallWindowsOf(program.processId(), QSize(64, 64)).empty(); }, 30'000))
        << "no tray icon of the program in the tray";
    // Qt joins the accessibility bus as the program's first window shows.
    AtspiAccessible *application = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (application = support::accessibleApplication(program.processId())) != nullptr; }, 30'000))
        << "the program is not on the accessibility bus";
    const auto release = qScopeGuard([&] { g_object_unref(application); });

    // Capture Screenshot from its global key, F1; a drag over the pager,
    // then Scrolling in the toolbar beside the selection.
    support::XTestDevices devices;
    constexpr uint8_t kF1 = 67;
    devices.key(kF1);
    ASSERT_TRUE(waitFor([&] {
        AtspiAccessible *overlay = support::findShowing(application, QStringLiteral("Tessaron capture"));
        if (overlay) g_object_unref(overlay);
        return overlay != nullptr;
    })) << "F1 opened no capture overlay:\n"
        << qPrintable(support::describeTree(application));
    waitFor([] { return false; }, 300);
    devices.drag(region->topLeft(), region->bottomRight() + QPoint(1, 1));
    const std::optional<QPoint> scrolling =
        settledCentre(application, L10n::capture(CaptureUIKey::action_scrolling), ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(scrolling) << "the toolbar offers no scrolling capture:\n"
                           << qPrintable(support::describeTree(application));
    devices.click(*scrolling);

    const std::optional<QPoint> automatic =
        settledCentre(application, L10n::capture(CaptureUIKey::scroll_auto), std::nullopt, 30'000);
    ASSERT_TRUE(automatic) << "no control panel with Automatic:\n" << qPrintable(support::describeTree(application));
    devices.click(*automatic);
    const QString bottomReached = L10n::capture(CaptureUIKey::scroll_bottom);
    ASSERT_TRUE(waitFor([&] { return labelShown(application, bottomReached); }, 180'000))
        << "automatic scrolling did not reach the bottom";
    const QImage bottom = screenSource().grab(*region);

    const std::optional<QPoint> finish =
        settledCentre(application, L10n::capture(CaptureUIKey::scroll_finish), ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(finish);
    devices.click(*finish);
    const std::optional<QPoint> copy =
        settledCentre(application, L10n::capture(CaptureUIKey::scroll_resultCopy), ATSPI_ROLE_PUSH_BUTTON, 60'000);
    ASSERT_TRUE(copy) << "no result window with Copy";
    const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    EXPECT_TRUE(support::display()->screenshot(shots + QStringLiteral("/scrolling-program-result.png")));
    devices.click(*copy);
    QImage image;
    ASSERT_TRUE(waitFor([&] {
        image = QGuiApplication::clipboard()->image();
        return !image.isNull() && image.height() > region->height();
    })) << "the clipboard holds no image of the capture";

    // The listing whole: the first view on top, the last at the bottom (its
    // END prompt among it), one line of height for each line scrolled.
    image = plain(image);
    ASSERT_EQ(image.width(), region->width());
    // st's rows within its 2 px border are as tall as the face it finds,
    // which depends on the fonts installed.
    const int lineHeight = (region->height() - 4) / rows;
    EXPECT_EQ(image.height(), region->height() + (lines - linesShown) * lineHeight);
    const int half = region->height() / 2;
    EXPECT_EQ(image.copy(0, 0, region->width(), half), plain(top).copy(0, 0, region->width(), half))
        << "the image does not begin with the first view";
    EXPECT_EQ(image.copy(0, image.height() - half, region->width(), half),
              plain(bottom).copy(0, region->height() - half, region->width(), half))
        << "the image does not end with the last view";

    // The program lives on, its icon still in the tray.
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(smallWindowsOf(program.processId(), QSize(64, 64)).empty());
}
