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

class FirstFrameWatch : public QObject {
  public:
    FirstFrameWatch() : QObject(QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        startTimer(kFallbackMilliseconds);
    }
    bool passed() const { return passed_; }
    void add(std::function<void()> work) { queue_.push_back(std::move(work)); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A widget painted in a window on the screen: its frame is being drawn.
        if (!passed_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window->windowHandle() && window->windowHandle()->isExposed()) pass();
        }
        return false;
    }
    void timerEvent(QTimerEvent *event) override {
        killTimer(event->timerId());
        pass();
    }

  private:
    void pass() {
        if (passed_) return;
        passed_ = true;
        launchMark("first frame");
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: the frame of this paint is drawn and flushed first.
        QTimer::singleShot(0, this, [this] { runNext(); });
    }
    void runNext() {
        if (queue_.empty()) return;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        work();
        launchMark("after-frame work");
        if (!queue_.empty()) QTimer::singleShot(0, this, [this] { runNext(); });
    }

    bool passed_ = false;
    std::deque<std::function<void()>> queue_;
};

QPointer<FirstFrameWatch> g_watch;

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
    if (!g_watch) g_watch = new FirstFrameWatch();
    if (g_watch->passed()) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
        return;
    }
    g_watch->add(std::move(work));
}

} // namespace tessaron
