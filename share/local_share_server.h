#pragma once

#include "share/share_address.h"
#include "share/share_bundle.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessaron {

struct ShareHTTPRequest;

// A small HTTP/1.1 server that serves one sealed bundle to browsers on the
// local network, on one IPv4 address, for at most an hour. Every step runs on
// its own I/O thread; the public calls may come from any other thread.
class LocalShareServer {
  public:
    struct Session {
        QUrl url;     // http://<ip>:<port>/s/<token>
        QString code; // six digits
        QDateTime expires;
        QList<ShareBundle::Item> items;
    };

    struct Event {
        enum Kind { transfers, stopped };
        Kind kind = transfers;
        int active = 0;    // transfers: clients receiving a file download
        int completed = 0; // transfers: finished downloads since start
        QString reason;    // stopped: the user-facing reason
        // transfers: too many wrong codes were tried, so no code is checked
        // any more and only recipients already let in are served.
        bool codesSpent = false;
    };
    using EventHandler = std::function<void(const Event &)>;
    // Called once on the server's thread: a session, or the error of the start.
    using StartHandler = std::function<void(std::optional<Session>, std::exception_ptr)>;

    // Time limits and clocks; tests shorten the limits and move the clocks.
    struct Options {
        double requestDeadline = 8;
        // For an address whose connections mostly end without a request.
        double suspectRequestDeadline = 2;
        double connectionCap = 600;
        double readyTimeout = 8;
        // Added to the uptime and to the wall clock (seconds).
        std::function<double()> uptimeOffset;
        std::function<double()> wallOffset;
    };

    // Open connections in the common places. A browser needs only a few,
    // and one address holds at most ShareThrottle::maxConnectionsPerAddress,
    // so that a whole network of slow guessers still leaves room; past
    // this, whoever holds more than a fair share, or keeps a place without
    // asking anything, gives way (see makeRoom).
    static constexpr int maxClients = 160;
    // Of those, places that addresses whose connections mostly end without
    // a request never take: room kept for newcomers and recipients however
    // many such addresses reconnect.
    static constexpr int keptForNewcomers = 40;

    LocalShareServer();
    explicit LocalShareServer(Options options);
    ~LocalShareServer();
    LocalShareServer(const LocalShareServer &) = delete;
    LocalShareServer &operator=(const LocalShareServer &) = delete;

    void start(std::shared_ptr<ShareBundle> bundle, const ShareAddress &address, double lifetime,
               const std::optional<QString> &preferredLanguage, EventHandler onEvent, StartHandler onStarted);
    // Waits for the start on the calling thread; throws what the start threw.
    Session startAndWait(std::shared_ptr<ShareBundle> bundle, const ShareAddress &address, double lifetime,
                         const std::optional<QString> &preferredLanguage, EventHandler onEvent);
    // Shuts down with that reason and returns when done. Not from an event handler.
    void stop(const QString &reason);

    // The response head with the fixed security headers, sorted by name.
    static std::string responseHead(int status, std::size_t length, const std::string &contentType,
                                    const std::map<std::string, std::string> &headers);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tessaron
