#include "share/share_throttle.h"

#include <algorithm>

namespace tessaron {

void ShareThrottle::reset(double now) {
    global_ = Limits{};
    global_.requestWindow = now;
    guesses_ = guessBudget;
    refilled_ = now;
    peers_.clear();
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

bool ShareThrottle::admitRequest(const std::string &peer, bool admitted, double now) {
    auto [it, added] = peers_.try_emplace(peer);
    if (added) it->second.requestWindow = now;
    if (!count(it->second, maxRequests, now)) return false;
    return admitted || count(global_, maxRequests * globalScale, now);
}

bool ShareThrottle::codeBlocked(const std::string &peer, double now) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) return false;
    if (now < it->second.blockedUntil) return true;
    if (!it->second.guessedWrong) return false;
    refill(now);
    return guesses_ < 1;
}

void ShareThrottle::wrongCode(const std::string &peer, double now) {
    Limits &limits = peers_[peer];
    limits.guessedWrong = true;
    if (++limits.failures >= maxWrongCodes) {
        limits.blockedUntil = now + blockSeconds;
        limits.failures = 0;
    }
    refill(now);
    guesses_ = std::max(0.0, guesses_ - 1);
}

} // namespace tessaron
