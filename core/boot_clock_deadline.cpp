#include "core/boot_clock_deadline.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tessaron {

using namespace std::chrono;

namespace {

// The monotonic fallback does not count a suspend; waking every second bounds
// how late it notices one.
constexpr nanoseconds kFallbackStep = seconds(1);

} // namespace

nanoseconds BootClockDeadline::bootTime() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    return seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

BootClockDeadline::BootClockDeadline(QObject *parent) : BootClockDeadline(Clock(), milliseconds(0), parent) {}

BootClockDeadline::BootClockDeadline(Clock clock, milliseconds longestWait, QObject *parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock(&BootClockDeadline::bootTime)),
      longestWait_(std::max(longestWait, milliseconds(0))) {
    fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        notifier_->setEnabled(false);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
            notifier_->setEnabled(false);
            wake();
        });
    } else {
        fallback_ = new QTimer(this);
        fallback_->setSingleShot(true);
        fallback_->setTimerType(Qt::PreciseTimer);
        connect(fallback_, &QTimer::timeout, this, [this] { wake(); });
    }
}

BootClockDeadline::~BootClockDeadline() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

bool BootClockDeadline::start(milliseconds after, std::function<void()> fired) {
    cancel();
    due_ = clock_() + std::max(after, milliseconds(0));
    fired_ = std::move(fired);
    if (wait(due_ - clock_())) return true;
    fired_ = {};
    return false;
}

void BootClockDeadline::cancel() {
    fired_ = {};
    if (fallback_) fallback_->stop();
    if (fd_ < 0) return;
    const itimerspec disarm{};
    timerfd_settime(fd_, 0, &disarm, nullptr);
    notifier_->setEnabled(false);
    std::uint64_t stale = 0;
    [[maybe_unused]] const ssize_t drained = ::read(fd_, &stale, sizeof stale); // an expiry not yet delivered
}

milliseconds BootClockDeadline::remaining() const {
    if (!fired_) return milliseconds(0);
    return std::max(ceil<milliseconds>(due_ - clock_()), milliseconds(0));
}

void BootClockDeadline::wake() {
    if (!fired_) return;
    const nanoseconds left = due_ - clock_();
    if (left > nanoseconds(0) && wait(left)) return;
    // Taken out first: the callback may start this deadline again.
    if (auto fired = std::exchange(fired_, {})) fired();
}

// Arms the wake-up for `left` (at least a millisecond, so a deadline already
// due fires from the event loop, never inside start()).
bool BootClockDeadline::wait(nanoseconds left) {
    left = std::max(left, nanoseconds(milliseconds(1)));
    if (longestWait_ > nanoseconds(0)) left = std::min(left, longestWait_);
    if (fallback_) {
        fallback_->start(ceil<milliseconds>(std::min(left, kFallbackStep)));
        return true;
    }
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(duration_cast<seconds>(left).count());
    spec.it_value.tv_nsec = long((left % seconds(1)).count());
    if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) return false;
    notifier_->setEnabled(true);
    return true;
}

} // namespace tessaron
