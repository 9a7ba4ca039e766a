#pragma once

#include <map>
#include <string>

namespace tessaron {

// The request window, the pace of access codes and the standing of the
// share server's client addresses, kept per address, and one budget of
// wrong codes for the whole share:
// - every address has a request window of its own, which nobody else fills;
// - after a wrong code its address waits before its next code is checked,
//   longer after each one; five in a row block it, longer each time it
//   happens again;
// - all addresses together check wrong codes only at a steady pace after a
//   short burst, so that many addresses at once cannot spend the budget in
//   moments;
// - all addresses together have `codeBudget` wrong codes per share. Once
//   they are spent no code is checked any more, the right one neither, so
//   however many addresses guess, at most `codeBudget` + 1 of the million
//   codes are ever tried. Recipients let in before keep their access;
//   someone new needs a share under a new code;
// - an address whose connections mostly end without a complete request is
//   one to keep in check: it holds fewer places, waits less long for its
//   request and gives way to newcomers.
// A new share gets a new budget and new request windows; the pace, the
// waits and blocks and the standing of addresses carry over, so that the
// new code is spent no faster.
class ShareThrottle {
  public:
    static constexpr int maxRequests = 240; // per window and address
    static constexpr double windowSeconds = 60;
    static constexpr int maxWrongCodes = 5;       // then a block, per address
    static constexpr double firstWaitSeconds = 1; // after one wrong code; doubled after each further
    static constexpr double blockSeconds = 30;    // doubled for each further block
    static constexpr double longestBlockSeconds = 900;
    // Wrong codes of all addresses together: a burst of `codeBurst`, then
    // one each `codePaceSeconds`.
    static constexpr int codeBurst = 5;
    static constexpr double codePaceSeconds = 3;
    // Wrong codes of all addresses together per share: a guess succeeds with
    // a chance of at most (50 + 1) in 1,000,000.
    static constexpr int codeBudget = 50;
    static constexpr int maxConnectionsPerAddress = 4;
    static constexpr int suspectConnectionsPerAddress = 2;
    // How long connections that ended without a request count against an address.
    static constexpr double suspectMemorySeconds = 300;
    // Complete requests of an address count for at most this many empty connections after them.
    static constexpr int creditedRequests = 8;

    // A new share begins: a new budget of wrong codes.
    void reset(double now);
    // Counts one request of the address; false when it is one too many.
    bool admitRequest(const std::string &peer, double now);
    // Whether a code from that address is refused without being checked
    // for a while (its own wait or block).
    bool codeBlocked(const std::string &peer, double now);
    // Whether that is a block after five wrong codes in a row rather than
    // the short wait after one.
    bool codeBlockedLong(const std::string &peer, double now);
    // Whether codes of every address are refused unchecked for a moment:
    // wrong codes came faster than the pace.
    bool codePaced(double now);
    // Whether the share's wrong codes are spent: no code is checked again.
    bool codesSpent() const { return wrongCodes_ >= codeBudget; }
    int wrongCodes() const { return wrongCodes_; }
    void wrongCode(const std::string &peer, double now);

    // A connection of the address sent a complete request.
    void requestCompleted(const std::string &peer, double now);
    // A connection of the address ended without one (it was silent, too
    // slow, sent something unreadable, or gave its place to another).
    void stalled(const std::string &peer, double now);
    // Whether the address's connections end without a request more often
    // than with one. Addresses not seen yet are not.
    bool suspect(const std::string &peer, double now) const;

  private:
    struct Limits {
        int failures = 0;
        double blockedUntil = 0;
        int requests = 0;
        double requestWindow = 0;
        int blocks = 0;       // how often the address was blocked
        bool waiting = false; // blockedUntil is the wait after one wrong code, not a block
        int completed = 0;
        int stalls = 0;
        double lastStall = 0;
    };
    static bool count(Limits &limits, int maximum, double now);
    static bool suspect(const Limits &limits, double now);
    // Forgets addresses with nothing left to remember, so that the table
    // stays as small as the addresses that are active.
    void forgetIdle(double now);
    void refill(double now);
    int wrongCodes_ = 0;
    double tokens_ = codeBurst;
    double tokensAt_ = 0;
    bool started_ = false;
    std::map<std::string, Limits> peers_;
    double swept_ = 0;
};

} // namespace tessaron
