#pragma once

// A screenshot after a countdown of 3, 5 or 10 seconds, with a small panel
// near the top-right corner of the screen under the pointer; Escape in any
// application cancels it.

#include <QObject>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace tessaron {

// The countdown: ticks the whole seconds left (the full number at once, 0
// last), then finishes 0.12 s after the 0. `now` can be a fake clock, driven
// through poll().
class CaptureDelayTimer {
  public:
    CaptureDelayTimer();
    ~CaptureDelayTimer();
    std::function<double()> now; // seconds on a monotonic clock

    void start(int seconds, std::function<void(int)> tick, std::function<void()> finish);
    void cancel();
    bool running() const { return running_; }
    // One look at the clock; a timer does it every 0.1 s.
    void poll();

  private:
    QTimer *timer_ = nullptr;
    std::function<void(int)> tick_;
    std::function<void()> finish_;
    double deadline_ = 0;
    double finishAt_ = 0;
    int last_ = 0;
    bool running_ = false;
    bool finishing_ = false;
    quint64 generation_ = 0;
};

// One for the application, made in app/ with the capture its end opens
// (of the screen under the pointer): every capture it starts cancels the
// countdown first.
class DelayedCapture : public QObject {
    Q_OBJECT
  public:
    explicit DelayedCapture(std::function<void()> capture);
    ~DelayedCapture() override;

    // Only 3, 5 and 10 start a countdown; any call first cancels a running
    // countdown.
    void start(int seconds);
    void cancel();
    bool isRunning() const;

    CaptureDelayTimer &timer() { return timer_; }
    QWidget *panel() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showCountdown(int seconds);
    void finishCountdown();

    CaptureDelayTimer timer_;
    struct Monitors;
    std::unique_ptr<Monitors> monitors_;
    std::function<void()> capture_;
};

} // namespace tessaron
