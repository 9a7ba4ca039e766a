#pragma once

// A one-shot timer on CLOCK_BOOTTIME: time spent suspended counts, so a read
// that was running when the machine slept ends on waking instead of waiting
// out the rest of its deadline. Fires on the thread that started it.

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace tessaron {

class BootClockDeadline : public QObject {
  public:
    explicit BootClockDeadline(QObject *parent = nullptr);
    ~BootClockDeadline() override;

    // Arms the timer; an armed one starts over. Returns false when the
    // system has no such timer (then it never fires).
    bool start(std::chrono::milliseconds after, std::function<void()> fired);
    void cancel();
    bool armed() const { return bool(fired_); }

  private:
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::function<void()> fired_;
};

} // namespace tessaron
