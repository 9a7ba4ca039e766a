#include "share/share_throttle.h"

#include <algorithm>

namespace tessaron {

void ShareThrottle::reset(double now) {
    guesses_ = guessBudget;
    refilled_ = now;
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

void ShareThrottle::refill(double now) {
    if (now > refilled_)
        guesses_ = std::min<double>(guessBudget, guesses_ + (now - refilled_) * guessBudget / windowSeconds);
    refilled_ = std::max(refilled_, now);
}

bool ShareThrottle::admitRequest(const std::string &peer, double now) {
    forgetIdle(now);
    auto [it, added] = peers_.try_emplace(peer);
    if (added) it->second.requestWindow = now;
    return count(it->second, maxRequests, now);
}

bool ShareThrottle::codeBlocked(const std::string &peer, double now) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return false;
    if (now < it->second.blockedUntil) return true;
    if (it->second.blocks == 0) return false;
    refill(now);
    return guesses_ < 1;
}

void ShareThrottle::wrongCode(const std::string &peer, double now) {
    Limits &limits = peers_[peer];
    if (limits.blocks > 0) {
        refill(now);
        guesses_ = std::max(0.0, guesses_ - 1);
    }
    if (++limits.failures >= maxWrongCodes) {
        const double length = std::min(longestBlockSeconds, blockSeconds * double(1 << std::min(limits.blocks, 10)));
        limits.blockedUntil = now + length;
        limits.failures = 0;
        ++limits.blocks;
    }
}

} // namespace tessaron
