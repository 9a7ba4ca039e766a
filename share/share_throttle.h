#pragma once

#include <map>
#include <string>

namespace tessaron {

// The request window, the wrong-code block and the connection count of the
// share server, kept per client address and for the server as a whole. One
// flooding or guessing address slows itself, not the other recipients:
// - a request that carries the access cookie meets only its own address's
//   window, never the shared one that other addresses fill;
// - wrong codes block their own address after five, and all addresses
//   together spend one budget of wrong codes per window; once it is spent,
//   addresses that guessed wrong wait for it, while an address that never
//   guessed wrong still has its code checked, so a recipient typing the
//   right code is never shut out by someone else's guessing.
class ShareThrottle {
  public:
    static constexpr int maxRequests = 240; // per window and address
    static constexpr double windowSeconds = 60;
    static constexpr int maxWrongCodes = 5; // then a block, per address
    static constexpr double blockSeconds = 30;
    // Requests without the access cookie, all addresses together, per window.
    static constexpr int globalScale = 8;
    // Wrong codes of all addresses together per window (refilled evenly).
    static constexpr int guessBudget = 20;
    static constexpr int maxConnectionsPerAddress = 4;

    void reset(double now);
    // Counts one request; false when it is one too many.
    bool admitRequest(const std::string &peer, bool admitted, double now);
    // Whether a code from that address is refused without being checked.
    bool codeBlocked(const std::string &peer, double now);
    void wrongCode(const std::string &peer, double now);

  private:
    struct Limits {
        int failures = 0;
        double blockedUntil = 0;
        int requests = 0;
        double requestWindow = 0;
        bool guessedWrong = false;
    };
    static bool count(Limits &limits, int maximum, double now);
    void refill(double now);
    Limits global_;
    double guesses_ = guessBudget;
    double refilled_ = 0;
    std::map<std::string, Limits> peers_;
};

} // namespace tessaron
