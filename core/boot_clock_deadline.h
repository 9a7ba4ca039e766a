#pragma once

// A one-shot deadline measured on CLOCK_BOOTTIME: time spent suspended
// counts, so work that was running when the machine slept ends on waking
// instead of waiting out the rest of its time. The wake-up is a boot-time
// timerfd; on every wake the clock is read again and, when the deadline is
// not due yet, the timer waits for the remainder. Fires on the thread that
// started it.

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace tessaron {

class BootClockDeadline : public QObject {
  public:
    // Reads a clock that keeps counting while the machine sleeps.
    using Clock = std::function<std::chrono::nanoseconds()>;

    explicit BootClockDeadline(QObject *parent = nullptr);
    // `clock` replaces the boot-time clock (tests jump it as a suspend would);
    // `longestWait`, when positive, wakes the timer at least that often so a
    // jump of that clock is noticed.
    BootClockDeadline(Clock clock, std::chrono::milliseconds longestWait, QObject *parent = nullptr);
    ~BootClockDeadline() override;

    static std::chrono::nanoseconds bootTime();

    // Arms the deadline `after` from now; an armed one starts over. Returns
    // false only when no timer could be armed (then it never fires).
    bool start(std::chrono::milliseconds after, std::function<void()> fired);
    void cancel();
    bool armed() const { return bool(fired_); }
    // Time left by the clock; zero when due or not armed.
    std::chrono::milliseconds remaining() const;

  private:
    void wake();
    bool wait(std::chrono::nanoseconds left);

    Clock clock_;
    std::chrono::nanoseconds longestWait_{0};
    std::chrono::nanoseconds due_{0};
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *fallback_ = nullptr; // where timerfd is missing; steps of a second notice a suspend
    std::function<void()> fired_;
};

} // namespace tessaron
