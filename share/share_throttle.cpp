#include "share/share_throttle.h"

#include <algorithm>

namespace tessaron {

void ShareThrottle::reset(double now) {
    wrongCodes_ = 0;
    swept_ = now;
    peers_.clear();
}

void ShareThrottle::forgetIdle(double now) {
    if (now - swept_ < windowSeconds) return;
    swept_ = now;
    for (auto it = peers_.begin(); it != peers_.end();) {
        const Limits &limits = it->second;
        const bool idle = now - limits.requestWindow >= windowSeconds && now >= limits.blockedUntil &&
                          limits.failures == 0 && limits.blocks == 0;
        it = idle ? peers_.erase(it) : std::next(it);
    }
}

bool ShareThrottle::count(Limits &limits, int maximum, double now) {
    if (now - limits.requestWindow >= windowSeconds) {
        limits.requests = 0;
        limits.requestWindow = now;
    }
    return ++limits.requests <= maximum;
}

bool ShareThrottle::admitRequest(const std::string &peer, double now) {
    forgetIdle(now);
    auto [it, added] = peers_.try_emplace(peer);
    if (added) it->second.requestWindow = now;
    return count(it->second, maxRequests, now);
}

bool ShareThrottle::codeBlocked(const std::string &peer, double now) {
    auto it = peers_.find(peer);
    return it != peers_.end() && now < it->second.blockedUntil;
}

void ShareThrottle::wrongCode(const std::string &peer, double now) {
    wrongCodes_ = std::min(codeBudget, wrongCodes_ + 1);
    Limits &limits = peers_[peer];
    if (++limits.failures >= maxWrongCodes) {
        const double length = std::min(longestBlockSeconds, blockSeconds * double(1 << std::min(limits.blocks, 10)));
        limits.blockedUntil = now + length;
        limits.failures = 0;
        ++limits.blocks;
    }
}

} // namespace tessaron
