#pragma once

#include <QUuid>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tessaron {

// The one gate of all OCR work: at most two recognitions at once (one when
// the machine is constrained), none while it sleeps, foreground before
// background, at most one background recognition at a time.
class BackgroundBudget {
  public:
    explicit BackgroundBudget(std::function<bool()> constrained = isConstrained);

    // Blocks until a slot is granted; throws CancellationError when the calling
    // thread's OCR work is cancelled first (no slot is taken then).
    void acquire(bool background);
    void release(bool background);
    void resumeWaiters();
    void setSleeping(bool sleeping);
    void cancelWaiter(const QUuid &id);

    int active() const;
    int waitingCount() const;
    bool sleeping() const;

    // Power-saver profile or a thermal zone above its passive trip point.
    static bool isConstrained();

  private:
    struct Waiter {
        QUuid id;
        bool background = false;
        bool granted = false;
        bool cancelled = false;
    };
    void resumeWaitersLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int active_ = 0;
    int activeBackground_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiting_;
    bool sleeping_ = false;
    std::function<bool()> constrained_;
};

} // namespace tessaron
