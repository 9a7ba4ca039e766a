#pragma once

#include <map>
#include <string>

namespace tessaron {

// The request window, the wrong-code block and the connection count of the
// share server, kept per client address, and one budget of wrong codes for
// the whole share:
// - every address has a request window of its own, which nobody else fills;
// - wrong codes block their own address after five, longer each time it
//   happens again;
// - all addresses together have `codeBudget` wrong codes for the share's
//   life. Once they are spent no code is checked any more, the right one
//   neither, so however many addresses guess, at most `codeBudget` + 1 of
//   the million codes are ever tried. Recipients let in before keep their
//   access; someone new needs a share under a new code.
class ShareThrottle {
  public:
    static constexpr int maxRequests = 240; // per window and address
    static constexpr double windowSeconds = 60;
    static constexpr int maxWrongCodes = 5;    // then a block, per address
    static constexpr double blockSeconds = 30; // doubled for each further block
    static constexpr double longestBlockSeconds = 900;
    // Wrong codes of all addresses together for the share's life: a guess
    // succeeds with a chance of at most (50 + 1) in 1,000,000.
    static constexpr int codeBudget = 50;
    static constexpr int maxConnectionsPerAddress = 4;

    void reset(double now);
    // Counts one request of the address; false when it is one too many.
    bool admitRequest(const std::string &peer, double now);
    // Whether a code from that address is refused without being checked
    // for a while (its own block).
    bool codeBlocked(const std::string &peer, double now);
    // Whether the share's wrong codes are spent: no code is checked again.
    bool codesSpent() const { return wrongCodes_ >= codeBudget; }
    int wrongCodes() const { return wrongCodes_; }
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
    // Forgets addresses with nothing left to remember, so that the table
    // stays as small as the addresses that are active.
    void forgetIdle(double now);
    int wrongCodes_ = 0;
    std::map<std::string, Limits> peers_;
    double swept_ = 0;
};

} // namespace tessaron
