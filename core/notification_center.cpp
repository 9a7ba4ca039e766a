#include "core/notification_center.h"

namespace tessaron::core {

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    entries_.push_back({token, name, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry &e) { return e.token == token; });
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo) {
    // Handlers run outside the lock so that they may add or remove observers.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto &e : entries_)
            if (e.name.isEmpty() || e.name == name) targets.emplace_back(e.token, e.handler);
    }
    for (const auto &[token, handler] : targets) {
        {
            // Skip observers removed by an earlier handler of this post.
            std::lock_guard lock(mutex_);
            bool alive = false;
            for (const auto &e : entries_) alive = alive || e.token == token;
            if (!alive) continue;
        }
        (*handler)(name, userInfo);
    }
}

} // namespace tessaron::core
