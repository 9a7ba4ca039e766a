#include "app/first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <deque>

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
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: the frame of this paint is drawn and flushed first.
        QTimer::singleShot(0, this, [this] { runNext(); });
    }
    void runNext() {
        if (queue_.empty()) return;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        work();
        if (!queue_.empty()) QTimer::singleShot(0, this, [this] { runNext(); });
    }

    bool passed_ = false;
    std::deque<std::function<void()>> queue_;
};

QPointer<FirstFrameWatch> g_watch;

} // namespace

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
