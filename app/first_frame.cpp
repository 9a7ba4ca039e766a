#include "app/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tessaron {

namespace {

// When no window shows (a start as a login item), the work runs after this.
constexpr int kFallbackMilliseconds = 5000;

QPointer<FirstFrameGate> g_gate;

FirstFrameGate &launchGate() {
    if (!g_gate) g_gate = new FirstFrameGate(kFallbackMilliseconds, QCoreApplication::instance());
    return *g_gate;
}

// The process's start on the boot clock, from the kernel's own record.
double processStartMs() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces, come after its ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    unsigned long long start = 0;
    const char *p = text.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field) p = std::strchr(p, ' ') ? std::strchr(p, ' ') + 1 : "";
    start = std::strtoull(p, nullptr, 10);
    return double(start) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double bootClockMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

} // namespace

void launchMark(const char *step) {
    static const bool enabled = !qEnvironmentVariableIsEmpty("TESSARON_LAUNCH_MARKS");
    if (!enabled) return;
    static const double start = processStartMs();
    std::fprintf(stderr, "launch %8.1f ms  %s\n", bootClockMs() - start, step);
}

void runAfterFirstFrame(std::function<void()> work) {
    if (!QCoreApplication::instance()) return;
    launchGate().add(std::move(work));
}

void runFirstAfterFirstFrame(std::function<void()> work) {
    if (!QCoreApplication::instance()) return;
    launchGate().addFirst(std::move(work));
}

void watchFirstFrameOf(QWidget *window) {
    if (!QCoreApplication::instance()) return;
    launchGate().watch(window);
}

FirstFrameGate::FirstFrameGate(int fallbackMilliseconds, QObject *parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
    startTimer(fallbackMilliseconds);
}

void FirstFrameGate::watch(QWidget *window) {
    if (named_ || passed_ || !window) return;
    named_ = true;
    window_ = window->window();
}

void FirstFrameGate::add(std::function<void()> work) {
    if (passed_) {
        QTimer::singleShot(0, this, std::move(work));
        return;
    }
    queue_.push_back(std::move(work));
}

void FirstFrameGate::addFirst(std::function<void()> work) {
    if (passed_) {
        QTimer::singleShot(0, this, std::move(work));
        return;
    }
    queue_.push_front(std::move(work));
}

bool FirstFrameGate::eventFilter(QObject *watched, QEvent *event) {
    // A widget of the first window painted while that window is on the
    // screen: its frame is being drawn. Other windows' paints say nothing.
    if (!passed_ && window_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == window_) {
        if (window_->windowHandle() && window_->windowHandle()->isExposed()) pass();
    }
    return false;
}

void FirstFrameGate::timerEvent(QTimerEvent *event) {
    killTimer(event->timerId());
    pass();
}

void FirstFrameGate::pass() {
    if (passed_) return;
    passed_ = true;
    launchMark("first frame");
    QCoreApplication::instance()->removeEventFilter(this);
    // Queued: the frame of this paint is drawn and flushed first.
    QTimer::singleShot(0, this, [this] { runNext(); });
}

void FirstFrameGate::runNext() {
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    work();
    launchMark("after-frame work");
    if (!queue_.empty()) QTimer::singleShot(0, this, [this] { runNext(); });
}

} // namespace tessaron
