// Pins on a real X server: a private Xvfb with openbox, fresh HOME and XDG
// folders, a QApplication on xcb. Skips when Xvfb cannot start.
#include "library/pins/pin_window.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "platform/screen_source.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <xcb/xcb.h>
#include "tests/support/wait.h"
#include "tests/support/screen_settle.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

QString xprop(QWidget *w, const char *property) {
    QProcess p;
    p.start(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(w->winId()), QString::fromLatin1(property)});
    p.waitForFinished(3000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Polls (events included) until the condition holds; false after a generous wait.
template <typename F> bool eventually(F condition) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(10000));
}

QImage sample(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(40, 110, 105));
    QPainter p(&image);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Pinned %1 x %2").arg(w).arg(h));
    return image;
}

// What the application hands its pins, with this program's own screen.
const PinServices &onScreen() {
    static ShortcutStore *shortcuts = new ShortcutStore(platform::UserDefaults::standard());
    // This program's own library, in its test home: closed pins are filed there.
    static auto *library = new LibraryStore(LibraryStore::libraryDirectory(), tessaron::testing::testOcr());
    static auto *saves = new ImageSaveQueue();
    static const PinServices services = std::make_shared<const PinWindowServices>(
        PinWindowServices{tessaron::testing::testScreen(), *shortcuts, *library, *saves});
    return services;
}

} // namespace

TEST(PinDisplayTest, OpenMoveLockCloseAndRestoreOnX11) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    auto *pin = new PinWindow(sample(420, 260), QRect(80, 90, 420, 260), onScreen());
    pin->show();
    ASSERT_TRUE(eventually([&] { return pin->isVisible() && xprop(pin, "_NET_WM_STATE").contains("ABOVE"); }));
    // On every desktop: openbox answers with the all-desktops number, other
    // window managers with the sticky state.
    EXPECT_TRUE(eventually([&] {
        return xprop(pin, "_NET_WM_STATE").contains("STICKY") || xprop(pin, "_NET_WM_DESKTOP").contains("4294967295");
    }));

    // Drag by the background.
    const QPoint start = pin->pos();
    QTest::mousePress(pin, Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 60), pin->mapToGlobal(QPointF(80, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pin, &move);
    QTest::mouseRelease(pin, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_TRUE(eventually([&] { return pin->pos() == start + QPoint(60, 40); }));

    auto *second = new PinWindow(sample(240, 160), QRect(620, 420, 240, 160), onScreen());
    second->show();
    second->toggleLock();
    second->toggleThrough();
    EXPECT_TRUE(eventually([&] { return second->isVisible(); }));
    tessaron::testing::settleScreen();
    if (const char *out = std::getenv("TESSARON_PIN_SCREENSHOT")) g_display->screenshot(QString::fromLocal8Bit(out));

    const QRect frame = pin->frame();
    pin->closeDiscard();
    EXPECT_TRUE(eventually([&] { return PinWindowStack::pins().size() == 1; }));
    PinWindowStack::pinLastCapture(onScreen());
    ASSERT_EQ(PinWindowStack::pins().size(), 2);
    PinWindow *back = PinWindowStack::pins().last();
    EXPECT_TRUE(eventually([&] { return back->isVisible() && back->frame() == frame; }));

    // Restore Previous Pins brings back what was closed, shows the hidden, frees the locked.
    auto *third = new PinWindow(sample(200, 120), QRect(100, 400, 200, 120), onScreen());
    third->show();
    EXPECT_TRUE(eventually([&] { return third->isVisible(); }));
    const QRect thirdFrame = third->frame();
    third->closeDiscard();
    EXPECT_TRUE(eventually([&] { return PinWindowStack::pins().size() == 2; }));
    PinWindowStack::setAllHidden(true);
    PinWindowStack::restorePins(onScreen());
    ASSERT_EQ(PinWindowStack::pins().size(), 3);
    EXPECT_TRUE(PinWindowStack::closedPins().empty());
    PinWindow *restored = PinWindowStack::pins().last();
    EXPECT_TRUE(eventually([&] { return restored->isVisible() && restored->frame() == thirdFrame; }));
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->locked());
    EXPECT_FALSE(second->clickThrough());
    for (PinWindow *p : PinWindowStack::pins()) p->closeDiscard();
    PinWindowStack::dropClosedPins();
}

namespace {

// What a window can tell of a compositing manager: its selection is owned.
class CompositorSelection {
  public:
    CompositorSelection() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t owner = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 13, "_NET_WM_CM_S0"), nullptr);
        xcb_set_selection_owner(c_, owner, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~CompositorSelection() { xcb_disconnect(c_); }
    CompositorSelection(const CompositorSelection &) = delete;
    CompositorSelection &operator=(const CompositorSelection &) = delete;

  private:
    xcb_connection_t *c_ = nullptr;
};

// A window of another kind under the pin, counting the presses it gets.
class Backdrop : public QWidget {
  public:
    explicit Backdrop(QColor color) : QWidget(nullptr, Qt::FramelessWindowHint), color_(color) {}
    int presses = 0;

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color_); }
    void mousePressEvent(QMouseEvent *event) override {
        ++presses;
        event->accept();
    }

  private:
    QColor color_;
};

// Counts the presses a window gets.
class PressCounter : public QObject {
  public:
    int presses = 0;

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) return false;
    if (output) *output = process.readAllStandardOutput();
    return true;
}

// The window manager's frame around a window (the window itself when unframed).
xcb_window_t frameOf(WId window) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t frame = xcb_window_t(window);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (xcb_window_t at = frame;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        if (parent == XCB_WINDOW_NONE || parent == root) break;
        frame = at = parent;
    }
    xcb_disconnect(c);
    return frame;
}

// As a user clicks: the pointer there first, then the button; where
// `receiver` is given, once the server says the pointer is over that window
// (a window manager that frames the pin takes its input shape from an event
// it handles in its own time).
bool clickAt(const QPoint &point, const QWidget *receiver = nullptr) {
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                  QString::number(point.y())}))
        return false;
    if (receiver) {
        const QByteArray wanted = "window:" + QByteArray::number(frameOf(receiver->winId()));
        QByteArray location;
        eventually([&] {
            return xdotool({QStringLiteral("getmouselocation")}, &location) && location.trimmed().endsWith(wanted);
        });
    }
    return xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

double luma(QRgb c) {
    return (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255.0;
}

} // namespace

// On the screen the pin shows its picture exactly where it was taken, over
// a window of the same colour as the picture's edge. Without a compositing
// manager a line of one pixel just outside sets it apart; with one, the
// window reaches beyond the picture for its shadow. Either way a press
// beside the picture, on the edge, reaches the window under it, and a press
// on the picture reaches the pin.
TEST(PinDisplayTest, ThePictureStaysWhereItWasTakenAndItsEdgeLetsPressesThrough) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    struct Case {
        const char *name;
        bool compositor;
        QColor around;
    };
    const Case cases[] = {
        {"no compositor, light desktop", false, QColor(245, 245, 245)},
        {"no compositor, dark desktop", false, QColor(28, 30, 34)},
        {"compositor, light desktop", true, QColor(245, 245, 245)},
        {"compositor, dark desktop", true, QColor(28, 30, 34)},
    };
    const QRect taken(420, 300, 200, 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CompositorSelection> compositor;
        if (c.compositor) compositor.emplace();
        ASSERT_TRUE(
            eventually([&] { return tessaron::testing::testScreen().compositingManagerRunning() == c.compositor; }));
        Backdrop below(c.around);
        below.setGeometry(taken.adjusted(-120, -120, 120, 120));
        below.show();
        ASSERT_TRUE(eventually(
            [&] { return below.isVisible() && below.geometry().contains(taken.adjusted(-40, -40, 40, 40)); }));
        // The picture goes on as the desktop around it does.
        QImage picture(taken.size(), QImage::Format_RGB32);
        picture.fill(c.around);
        {
            QPainter p(&picture);
            p.fillRect(QRect(60, 30, 80, 60), QColor(200, 60, 40));
        }
        auto *pin = new PinWindow(picture, taken, onScreen());
        PressCounter pressed;
        pin->installEventFilter(&pressed);
        pin->show();
        ASSERT_TRUE(eventually([&] { return pin->isVisible(); }));
        tessaron::testing::settleScreen();
        EXPECT_EQ(pin->shadowed(), c.compositor);
        EXPECT_EQ(pin->frame(), taken);

        // A loaded server can show the pin's first paint a while after the
        // screen looked still, so the picture is given the same generous wait
        // as every other step; a picture shown out of place never matches.
        QImage shown;
        int wrong = 0;
        QRect wrongAt;
        eventually([&] {
            shown = tessaron::testing::testScreen().grab(taken).convertToFormat(QImage::Format_RGB32);
            if (shown.size() != picture.size()) return false;
            wrong = 0;
            wrongAt = QRect();
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != picture.pixel(x, y)) {
                        ++wrong;
                        wrongAt |= QRect(x, y, 1, 1);
                    }
            return wrong == 0;
        });
        ASSERT_EQ(shown.size(), picture.size());
        EXPECT_EQ(wrong, 0) << "wrong pixels within " << wrongAt.x() << "," << wrongAt.y() << " " << wrongAt.width()
                            << "x" << wrongAt.height();
        if (!c.compositor) {
            // The edge around it is looked at again as the picture was.
            QImage ring;
            const auto stands = [&](const QPoint &p) {
                return std::abs(luma(ring.pixel(p)) - luma(c.around.rgb())) > 0.3;
            };
            const QPoint line[] = {{0, 60}, {100, 0}, {taken.width() + 1, 60}, {100, taken.height() + 1}};
            eventually([&] {
                ring = tessaron::testing::testScreen().grab(taken.adjusted(-1, -1, 1, 1));
                return ring.size() == taken.size() + QSize(2, 2) &&
                       std::all_of(std::begin(line), std::end(line), stands);
            });
            ASSERT_EQ(ring.size(), taken.size() + QSize(2, 2));
            for (const QPoint &p : line)
                EXPECT_GT(std::abs(luma(ring.pixel(p)) - luma(c.around.rgb())), 0.3) << p.x() << "," << p.y();
        }

        // On the picture, then beside it on the edge.
        ASSERT_TRUE(clickAt(taken.center()));
        EXPECT_TRUE(eventually([&] { return pressed.presses == 1; }));
        EXPECT_EQ(below.presses, 0);
        const int beside = c.compositor ? 6 : 1;
        const QPoint edges[] = {{taken.left() - beside, taken.center().y()},
                                {taken.center().x(), taken.bottom() + beside}};
        for (const QPoint &p : edges) {
            const int before = below.presses;
            ASSERT_TRUE(clickAt(p, &below));
            EXPECT_TRUE(eventually([&] { return below.presses == before + 1; })) << p.x() << "," << p.y();
        }
        EXPECT_EQ(pressed.presses, 1);
        pin->closeDiscard();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PinWindowStack::dropClosedPins();
    }
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-pin-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
