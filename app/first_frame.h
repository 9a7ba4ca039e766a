#pragma once

// Launch work the first window does not need waits until that window's first
// frame is on the screen (or a few seconds, when no window shows).

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QWidget;

namespace tessaron {

// Holds work until the first frame of one window, the one the launch shows
// first: paints of any other window (a notice panel, a tooltip) do not count.
// With no window named, or one that never paints, the work runs after
// `fallbackMilliseconds`.
class FirstFrameGate : public QObject {
  public:
    explicit FirstFrameGate(int fallbackMilliseconds, QObject *parent = nullptr);
    // The first window named is the one waited for; later names change nothing.
    void watch(QWidget *window);
    // Runs `work` on the main thread once the frame is out, each piece in turn
    // as an event of its own; at once, queued, when that has passed.
    void add(std::function<void()> work);
    // As add(), ahead of the work held so far.
    void addFirst(std::function<void()> work);
    bool passed() const { return passed_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

  private:
    void pass();
    void runNext();

    QPointer<QWidget> window_;
    bool named_ = false;
    bool passed_ = false;
    std::deque<std::function<void()>> queue_;
};

// The launch's gate: runs `work` once the first window's first frame is out.
void runAfterFirstFrame(std::function<void()> work);
// As runAfterFirstFrame(), ahead of the work held so far: a second window
// that is to follow the first at once.
void runFirstAfterFirstFrame(std::function<void()> work);

// Names the launch's first window (the first call wins).
void watchFirstFrameOf(QWidget *window);

// With TESSARON_LAUNCH_MARKS set, writes to stderr the milliseconds since the
// process started at which the launch reached `step`; nothing otherwise.
void launchMark(const char *step);

} // namespace tessaron
