#pragma once

#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron::core {

// Named notifications with a user-info map. Observers are called
// synchronously on the poster's thread, in the order they were added.
class NotificationCenter {
  public:
    using Handler = std::function<void(const QString &name, const QVariantMap &userInfo)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();

    // An empty name observes every notification.
    Token addObserver(const QString &name, Handler handler);
    // Once this returns the handler is not running and will not run again, so
    // whatever it uses may go: a delivery on another thread is waited for (one
    // on the calling thread, from inside the handler, is not).
    void removeObserver(Token token);
    void post(const QString &name, const QVariantMap &userInfo = {});

  private:
    struct Entry {
        Token token;
        QString name;
        std::shared_ptr<Handler> handler;
    };
    struct Delivery {
        Token token;
        std::thread::id thread;
    };
    bool deliveringElsewhere(Token token) const;

    std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<Entry> entries_;
    std::vector<Delivery> running_;
    Token next_ = 1;
};

// Removes its observer when it goes away; owners keep one per observation.
class ObserverToken {
  public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter &center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    ObserverToken(ObserverToken &&other) noexcept { *this = std::move(other); }
    ObserverToken &operator=(ObserverToken &&other) noexcept {
        reset();
        center_ = other.center_;
        token_ = other.token_;
        other.center_ = nullptr;
        return *this;
    }
    ~ObserverToken() { reset(); }
    void reset() {
        if (center_) center_->removeObserver(token_);
        center_ = nullptr;
    }

  private:
    NotificationCenter *center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

} // namespace tessaron::core
