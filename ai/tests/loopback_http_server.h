#pragma once

// A small HTTP/1.1 server on 127.0.0.1 running on its own thread (the client
// under test blocks the test thread). Each request is recorded and answered
// by the handler, which writes raw bytes: a whole reply, a body in pieces, a
// redirect, or nothing at all until the client gives up.

#include <QByteArray>
#include <QList>
#include <QMap>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron::testing {

struct HTTPRequestRecord {
    QByteArray method;
    QByteArray target;                    // path and query
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

class HTTPConnection {
  public:
    explicit HTTPConnection(int fd, const std::atomic<bool> &stopping) : fd_(fd), stopping_(stopping) {}
    bool write(const QByteArray &bytes);
    // A complete reply with Content-Length (unless `announce` is false: then the
    // connection closes after the body).
    void reply(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {},
               bool announce = true);
    // Blocks until the client closes the connection or the server stops.
    void hang();

  private:
    int fd_;
    const std::atomic<bool> &stopping_;
};

class LoopbackHTTPServer {
  public:
    using Handler = std::function<void(const HTTPRequestRecord &, HTTPConnection &)>;
    // Port 0 picks a free one; a taken fixed port leaves the server not listening.
    explicit LoopbackHTTPServer(Handler handler, int port = 0);
    ~LoopbackHTTPServer();

    bool listening() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    QByteArray baseURL(const QByteArray &path = "/v1") const;
    QList<HTTPRequestRecord> requests() const;

  private:
    void serve();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QList<HTTPRequestRecord> requests_;
    std::thread thread_;
};

// A JSON reply helper.
inline void replyJSON(HTTPConnection &c, const QByteArray &json, int status = 200) {
    c.reply(status, json, {{"Content-Type", "application/json"}});
}

} // namespace tessaron::testing
