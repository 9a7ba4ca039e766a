#pragma once

#include <map>
#include <string>

namespace tessaron {

// The request window, the wrong-code block and the connection count of the
// share server, kept per client address. One flooding or guessing address
// slows itself, never another recipient:
// - every address has a request window of its own, which nobody else fills;
// - wrong codes block their own address after five, longer each time it
//   happens again; addresses that have been blocked also spend one budget
//   of wrong codes shared by all such addresses, so that many guessing
//   addresses together get no more tries than a few. An address that has
//   not been blocked (a recipient who mistyped once, or one who has not
//   typed yet) always has its code checked.
class ShareThrottle {
  public:
    static constexpr int maxRequests = 240; // per window and address
    static constexpr double windowSeconds = 60;
    static constexpr int maxWrongCodes = 5;    // then a block, per address
    static constexpr double blockSeconds = 30; // doubled for each further block
    static constexpr double longestBlockSeconds = 900;
    // Wrong codes of all blocked addresses together per window (refilled evenly).
    static constexpr int guessBudget = 20;
    static constexpr int maxConnectionsPerAddress = 4;

    void reset(double now);
    // Counts one request of the address; false when it is one too many.
    bool admitRequest(const std::string &peer, double now);
    // Whether a code from that address is refused without being checked.
    bool codeBlocked(const std::string &peer, double now);
    void wrongCode(const std::string &peer, double now);

  private:
    struct Limits {
        int failures = 0;
        double blockedUntil = 0;
        int requests = 0;
        double requestWindow = 0;
        int blocks = 0; // how often the address was blocked
    };
    static bool count(Limits &limits, int maximum, double now);
    void refill(double now);
    // Forgets addresses with nothing left to remember, so that the table
    // stays as small as the addresses that are active.
    void forgetIdle(double now);
    double guesses_ = guessBudget;
    double refilled_ = 0;
    std::map<std::string, Limits> peers_;
    double swept_ = 0;
};

} // namespace tessaron
