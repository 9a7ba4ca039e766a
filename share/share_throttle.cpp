#include "share/share_throttle.h"

namespace tessaron {

void ShareThrottle::reset(double now) {
    global_ = Limits{};
    global_.requestWindow = now;
    peers_.clear();
}

bool ShareThrottle::count(Limits &limits, int maximum, double now) {
    if (now - limits.requestWindow >= windowSeconds) {
        limits.requests = 0;
        limits.requestWindow = now;
    }
    return ++limits.requests <= maximum;
}

void ShareThrottle::fail(Limits &limits, int maximum, double now) {
    if (++limits.failures >= maximum) {
        limits.blockedUntil = now + blockSeconds;
        limits.failures = 0;
    }
}

bool ShareThrottle::admitRequest(const std::string &peer, double now) {
    auto [it, added] = peers_.try_emplace(peer);
    if (added) it->second.requestWindow = now;
    return count(it->second, maxRequests, now) && count(global_, maxRequests * globalScale, now);
}

bool ShareThrottle::codeBlocked(const std::string &peer, double now) const {
    auto it = peers_.find(peer);
    return now < global_.blockedUntil || (it != peers_.end() && now < it->second.blockedUntil);
}

void ShareThrottle::wrongCode(const std::string &peer, double now) {
    fail(peers_[peer], maxWrongCodes, now);
    fail(global_, maxWrongCodes * globalScale, now);
}

} // namespace tessaron
