#include "share/share_throttle.h"

#include <algorithm>

namespace tessaron {

void ShareThrottle::reset(double now) {
    wrongCodes_ = 0;
    // A new share opens new request windows; what addresses did with codes stays.
    for (auto &[peer, limits] : peers_) {
        limits.requests = 0;
        limits.requestWindow = now;
    }
    if (!started_) {
        started_ = true;
        tokens_ = codeBurst;
        tokensAt_ = now;
        swept_ = now;
    }
}

void ShareThrottle::forgetIdle(double now) {
    if (now - swept_ < windowSeconds) return;
    swept_ = now;
    for (auto it = peers_.begin(); it != peers_.end();) {
        const Limits &limits = it->second;
        const bool idle = now - limits.requestWindow >= windowSeconds && now >= limits.blockedUntil &&
                          limits.failures == 0 && limits.blocks == 0 && !suspect(limits, now);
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

bool ShareThrottle::codeBlockedLong(const std::string &peer, double now) {
    auto it = peers_.find(peer);
    return it != peers_.end() && now < it->second.blockedUntil && !it->second.waiting;
}

void ShareThrottle::refill(double now) {
    if (now > tokensAt_) tokens_ = std::min<double>(codeBurst, tokens_ + (now - tokensAt_) / codePaceSeconds);
    tokensAt_ = std::max(tokensAt_, now);
}

bool ShareThrottle::codePaced(double now) {
    refill(now);
    return tokens_ < 1;
}

void ShareThrottle::wrongCode(const std::string &peer, double now) {
    wrongCodes_ = std::min(codeBudget, wrongCodes_ + 1);
    refill(now);
    tokens_ = std::max(0.0, tokens_ - 1);
    Limits &limits = peers_[peer];
    if (++limits.failures >= maxWrongCodes) {
        const double length = std::min(longestBlockSeconds, blockSeconds * double(1 << std::min(limits.blocks, 10)));
        limits.blockedUntil = now + length;
        limits.waiting = false;
        limits.failures = 0;
        ++limits.blocks;
    } else if (const double wait = now + firstWaitSeconds * double(1 << (limits.failures - 1));
               wait > limits.blockedUntil) {
        limits.blockedUntil = wait;
        limits.waiting = true;
    }
}

void ShareThrottle::requestCompleted(const std::string &peer, double now) {
    forgetIdle(now);
    Limits &limits = peers_[peer];
    // Requests make up for connections that ended without one, but only for
    // a few: a run of empty connections shows however many came before.
    limits.completed = std::min(limits.completed + 1, limits.stalls + creditedRequests);
}

void ShareThrottle::stalled(const std::string &peer, double now) {
    forgetIdle(now);
    Limits &limits = peers_[peer];
    // Past the memory an old count is forgotten, not held against the address.
    if (limits.stalls > 0 && now - limits.lastStall >= suspectMemorySeconds) {
        limits.completed = std::max(0, limits.completed - limits.stalls);
        limits.stalls = 0;
    }
    limits.stalls = std::min(limits.stalls + 1, 1 << 20);
    limits.lastStall = now;
}

bool ShareThrottle::suspect(const Limits &limits, double now) {
    return limits.stalls > limits.completed && now - limits.lastStall < suspectMemorySeconds;
}

bool ShareThrottle::suspect(const std::string &peer, double now) const {
    auto it = peers_.find(peer);
    return it != peers_.end() && suspect(it->second, now);
}

} // namespace tessaron
