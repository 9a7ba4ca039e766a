#pragma once

// A raw HTTP client over loopback for the share server tests.

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::testing {

struct Response {
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::string body;
    bool closedWithoutBytes = false;

    std::string header(const std::string &name) const {
        for (const auto &[n, v] : headers) {
            if (n == name) return v;
        }
        return {};
    }
    bool has(const std::string &name) const {
        for (const auto &[n, v] : headers) {
            if (n == name) return true;
        }
        return false;
    }
};

class Connection {
  public:
    // `from`: the client's own address, when it is not the system's choice.
    explicit Connection(int port, const char *ip = "127.0.0.1", const char *from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in own{};
            own.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &own.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip, &address.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Reads until the server closes (or `limit` seconds of silence pass).
    std::string readAll(int limit = 20, std::size_t maxBytes = SIZE_MAX) {
        std::string out;
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, limit * 1000) <= 0) break;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
            if (out.size() >= maxBytes) break;
        }
        return out;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

inline Response parseResponse(const std::string &raw) {
    Response response;
    if (raw.empty()) {
        response.closedWithoutBytes = true;
        return response;
    }
    const std::size_t end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, end);
    response.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        std::size_t stop = head.find("\r\n", start);
        if (stop == std::string::npos) stop = head.size();
        const std::string line = head.substr(start, stop - start);
        if (first) {
            response.statusLine = line;
            response.status = std::atoi(line.substr(9, 3).c_str());
            first = false;
        } else {
            const std::size_t colon = line.find(": ");
            response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        start = stop + 2;
    }
    return response;
}

inline Response roundTrip(int port, const std::string &request, const char *ip = "127.0.0.1",
                          const char *from = nullptr) {
    Connection connection(port, ip, from);
    connection.send(request);
    return parseResponse(connection.readAll());
}

} // namespace tessaron::testing
