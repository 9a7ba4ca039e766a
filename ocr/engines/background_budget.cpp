#include "ocr/engines/background_budget.h"

#include "ocr/engines/ocr_work.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <optional>

namespace tessaron {

namespace {
QByteArray readSmall(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(256).trimmed();
}
} // namespace

bool BackgroundBudget::isConstrained() {
    // power-profiles-daemon keeps the ACPI platform profile at "low-power"
    // while the power-saver profile is active.
    const QByteArray profile = readSmall(QStringLiteral("/sys/firmware/acpi/platform_profile"));
    if (profile == "low-power" || profile == "power-saver" || profile == "quiet") return true;
    const QDir thermal(QStringLiteral("/sys/class/thermal"));
    for (const QString &zone : thermal.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::System)) {
        const QString base = thermal.filePath(zone);
        bool ok = false;
        const long long temp = readSmall(base + QStringLiteral("/temp")).toLongLong(&ok);
        if (!ok) continue;
        for (int i = 0; i < 32; ++i) {
            const QByteArray type = readSmall(base + QStringLiteral("/trip_point_%1_type").arg(i));
            if (type.isEmpty()) break;
            if (type != "passive") continue;
            bool tripOk = false;
            const long long trip = readSmall(base + QStringLiteral("/trip_point_%1_temp").arg(i)).toLongLong(&tripOk);
            if (tripOk && trip > 0 && temp > trip) return true;
        }
    }
    return false;
}

BackgroundBudget::BackgroundBudget(std::function<bool()> constrained) : constrained_(std::move(constrained)) {}

void BackgroundBudget::resumeWaitersLocked() {
    if (sleeping_) return;
    // The machine's state is read (a sysfs file for each thermal zone and
    // trip point) only where it decides: a second slot while one is taken.
    // Every recognition passes here as it starts and as it ends.
    std::optional<bool> constrained;
    const auto limit = [&] {
        if (active_ == 0) return 1;
        if (!constrained) constrained = constrained_ ? constrained_() : false;
        return *constrained ? 1 : 2;
    };
    while (!waiting_.empty() && active_ < limit() && !sleeping_) {
        auto chosen = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if (!(*it)->background) {
                chosen = it;
                break;
            }
        if (chosen == waiting_.end()) {
            if (activeBackground_ > 0) return;
            chosen = waiting_.begin();
        }
        auto waiter = *chosen;
        waiting_.erase(chosen);
        ++active_;
        if (waiter->background) ++activeBackground_;
        waiter->granted = true;
    }
}

void BackgroundBudget::resumeWaiters() {
    {
        std::lock_guard lock(mutex_);
        resumeWaitersLocked();
    }
    changed_.notify_all();
}

void BackgroundBudget::acquire(bool background) {
    OCRWork::checkCancellation();
    auto waiter = std::make_shared<Waiter>();
    waiter->id = QUuid::createUuid();
    waiter->background = background;
    std::unique_lock lock(mutex_);
    waiting_.push_back(waiter);
    resumeWaitersLocked();
    changed_.notify_all();
    while (!waiter->granted && !waiter->cancelled) {
        if (OCRWork::isCancelled()) {
            lock.unlock();
            cancelWaiter(waiter->id);
            lock.lock();
            continue;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (waiter->cancelled) throw CancellationError();
}

void BackgroundBudget::cancelWaiter(const QUuid &id) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if ((*it)->id != id) continue;
            (*it)->cancelled = true;
            waiting_.erase(it);
            resumeWaitersLocked();
            break;
        }
    }
    changed_.notify_all();
}

void BackgroundBudget::release(bool background) {
    {
        std::lock_guard lock(mutex_);
        active_ = std::max(active_ - 1, 0);
        if (background) activeBackground_ = std::max(activeBackground_ - 1, 0);
        resumeWaitersLocked();
    }
    changed_.notify_all();
}

void BackgroundBudget::setSleeping(bool sleeping) {
    {
        std::lock_guard lock(mutex_);
        sleeping_ = sleeping;
    }
    resumeWaiters();
}

int BackgroundBudget::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}
int BackgroundBudget::waitingCount() const {
    std::lock_guard lock(mutex_);
    return int(waiting_.size());
}
bool BackgroundBudget::sleeping() const {
    std::lock_guard lock(mutex_);
    return sleeping_;
}

} // namespace tessaron
