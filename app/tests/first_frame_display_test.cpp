// The work held for the first frame waits for the first window's own frame on
// the real X server: a notice panel or another window painting sooner does
// not release it.
#include "app/first_frame.h"

#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessaron::testing {
VirtualDisplay *display();
}

namespace {

using tessaron::testing::waitUntil;

// Every event waiting now, and the ones they post, are handled.
void settle() {
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A window that notes when one of its widgets painted on the screen.
class Window : public QWidget {
  public:
    explicit Window(Qt::WindowFlags flags = {}) : QWidget(nullptr, flags) {
        resize(420, 260);
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Window text"), this);
        layout->addWidget(label);
        label->installEventFilter(this);
    }
    bool painted() const { return painted_; }
    bool shownOnScreen() const { return windowHandle() && windowHandle()->isExposed() && painted_; }
    QLabel *label = nullptr;

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) painted_ = true;
        return false;
    }

  private:
    bool painted_ = false;
};

// Long enough never to run out within a case; the fallback case sets its own.
constexpr int kNoFallback = 600'000;

} // namespace

// Windows other than the first, shown and painted before it, in the kinds a
// launch may show: each leaves the work waiting until the first window's frame.
TEST(FirstFrame, OtherWindowsPaintingFirstDoNotReleaseTheWork) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    const Qt::WindowFlags kinds[] = {
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, // a notice panel
        Qt::Window,                                                    // another window
        Qt::ToolTip,                                                   // a tooltip
    };
    for (const Qt::WindowFlags kind : kinds) {
        SCOPED_TRACE(int(kind));
        tessaron::FirstFrameGate gate(kNoFallback);
        std::vector<int> ran;
        gate.add([&] { ran.push_back(1); });
        gate.add([&] { ran.push_back(2); });
        gate.addFirst([&] { ran.push_back(0); }); // ahead of the two

        Window first;
        gate.watch(&first);
        Window other(kind);
        other.show();
        ASSERT_TRUE(waitUntil([&] { return other.shownOnScreen(); }));
        settle();
        EXPECT_TRUE(ran.empty()) << "another window's paint counted as the first frame";
        EXPECT_FALSE(gate.passed());

        first.show();
        ASSERT_TRUE(waitUntil([&] { return first.shownOnScreen(); }));
        EXPECT_TRUE(waitUntil([&] { return ran.size() == 3; }));
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
        // Work added once the frame is out runs too, after it.
        gate.add([&] { ran.push_back(3); });
        EXPECT_TRUE(waitUntil([&] { return ran.size() == 4; }));
    }
}

// Only the first window named counts: a second name, or a window painted
// before any was named, changes nothing.
TEST(FirstFrame, TheFirstWindowNamedIsTheOneWaitedFor) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    tessaron::FirstFrameGate gate(kNoFallback);
    bool ran = false;
    gate.add([&] { ran = true; });

    Window early;
    early.show();
    ASSERT_TRUE(waitUntil([&] { return early.shownOnScreen(); }));
    settle();
    EXPECT_FALSE(ran) << "a paint before the first window was named counted";

    Window first, second;
    gate.watch(first.label); // a widget inside names its window
    gate.watch(&second);
    second.show();
    ASSERT_TRUE(waitUntil([&] { return second.shownOnScreen(); }));
    settle();
    EXPECT_FALSE(ran) << "a later name replaced the first";
    first.show();
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

// A first window that never shows, or goes before its frame, leaves the
// work to the fallback instead of holding it for ever.
TEST(FirstFrame, AFirstWindowThatNeverPaintsLeavesTheWorkToTheFallback) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed);
        tessaron::FirstFrameGate gate(300);
        bool ran = false;
        gate.add([&] { ran = true; });
        auto first = std::make_unique<Window>();
        gate.watch(first.get());
        if (destroyed) first.reset();
        Window other(Qt::Tool | Qt::FramelessWindowHint);
        other.show();
        EXPECT_TRUE(waitUntil([&] { return ran; }, std::chrono::seconds(20)));
    }
}
