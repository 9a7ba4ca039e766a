#pragma once

#include <map>
#include <string>

namespace tessaron {

// The request window and the wrong-code block of the share server, kept per
// client address and for the server as a whole. A client's own bounds come
// first and what they refuse is not counted for everyone, so one guessing or
// flooding browser slows itself, not the other recipients; the shared bounds,
// scaled by the client cap, still stop guessing spread over many addresses.
class ShareThrottle {
  public:
    static constexpr int maxRequests = 240; // per window and client
    static constexpr double windowSeconds = 60;
    static constexpr int maxWrongCodes = 5; // then a block, per client
    static constexpr double blockSeconds = 30;
    static constexpr int globalScale = 8;

    void reset(double now);
    // Counts one request; false when it is one too many.
    bool admitRequest(const std::string &peer, double now);
    bool codeBlocked(const std::string &peer, double now) const;
    void wrongCode(const std::string &peer, double now);

  private:
    struct Limits {
        int failures = 0;
        double blockedUntil = 0;
        int requests = 0;
        double requestWindow = 0;
    };
    static bool count(Limits &limits, int maximum, double now);
    static void fail(Limits &limits, int maximum, double now);
    Limits global_;
    std::map<std::string, Limits> peers_;
};

} // namespace tessaron
