#include "core/notification_center.h"

#include <algorithm>

namespace tessaron::core {

NotificationCenter &NotificationCenter::defaultCenter() {
    // Never destroyed: background queues may still post while the process exits.
    static auto *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    entries_.push_back({token, name, std::make_shared<Handler>(std::move(handler))});
    return token;
}

bool NotificationCenter::deliveringElsewhere(Token token) const {
    const auto self = std::this_thread::get_id();
    return std::any_of(running_.cbegin(), running_.cend(),
                       [&](const Delivery &d) { return d.token == token && d.thread != self; });
}

void NotificationCenter::removeObserver(Token token) {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [token](const Entry &e) { return e.token == token; });
    delivered_.wait(lock, [&] { return !deliveringElsewhere(token); });
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo) {
    // Handlers run outside the lock so that they may add or remove observers.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto &e : entries_)
            if (e.name.isEmpty() || e.name == name) targets.emplace_back(e.token, e.handler);
    }
    const auto self = std::this_thread::get_id();
    for (const auto &[token, handler] : targets) {
        {
            // Skip observers removed meanwhile; a running delivery holds off removal.
            std::lock_guard lock(mutex_);
            const bool alive = std::any_of(entries_.cbegin(), entries_.cend(),
                                           [token = token](const Entry &e) { return e.token == token; });
            if (!alive) continue;
            running_.push_back({token, self});
        }
        struct Finish {
            NotificationCenter *center;
            Token token;
            std::thread::id thread;
            ~Finish() {
                {
                    std::lock_guard lock(center->mutex_);
                    auto &running = center->running_;
                    const auto it = std::find_if(running.begin(), running.end(), [&](const Delivery &d) {
                        return d.token == token && d.thread == thread;
                    });
                    if (it != running.end()) running.erase(it);
                }
                center->delivered_.notify_all();
            }
        } finish{this, token, self};
        (*handler)(name, userInfo);
    }
}

} // namespace tessaron::core
