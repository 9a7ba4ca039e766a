#include "cards/web/boot_clock_deadline.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace tessaron {

BootClockDeadline::BootClockDeadline(QObject *parent) : QObject(parent) {
    fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
        notifier_->setEnabled(false);
        if (auto fired = std::exchange(fired_, {})) fired();
    });
}

BootClockDeadline::~BootClockDeadline() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

bool BootClockDeadline::start(std::chrono::milliseconds after, std::function<void()> fired) {
    cancel();
    if (fd_ < 0) return false;
    const auto ms = std::max<std::chrono::milliseconds::rep>(after.count(), 1);
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(ms / 1000);
    spec.it_value.tv_nsec = long(ms % 1000) * 1'000'000L;
    if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) return false;
    fired_ = std::move(fired);
    notifier_->setEnabled(true);
    return true;
}

void BootClockDeadline::cancel() {
    fired_ = {};
    if (fd_ < 0) return;
    const itimerspec disarm{};
    timerfd_settime(fd_, 0, &disarm, nullptr);
    notifier_->setEnabled(false);
    std::uint64_t stale = 0;
    [[maybe_unused]] const ssize_t drained = ::read(fd_, &stale, sizeof stale); // an expiry not yet delivered
}

} // namespace tessaron
