#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tessaron::testing {

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Reads one request; false when the peer closed or the server stops.
bool readRequest(int fd, const std::atomic<bool> &stopping, HTTPRequestRecord &out) {
    QByteArray buffer;
    qsizetype headerEnd = -1;
    qsizetype length = 0;
    while (!stopping.load()) {
        if (headerEnd < 0) headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            if (out.method.isEmpty()) {
                const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                out.method = first.value(0);
                out.target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        out.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
                }
                length = out.headers.value("content-length").toLongLong();
            }
            if (buffer.size() - headerEnd - 4 >= length) {
                out.body = buffer.mid(headerEnd + 4, length);
                return true;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, n);
    }
    return false;
}

} // namespace

bool HTTPConnection::write(const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

void HTTPConnection::reply(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers,
                           bool announce) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &[n, v] : headers) head += n + ": " + v + "\r\n";
    if (announce) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (write(head)) write(body);
}

void HTTPConnection::hang() {
    while (!stopping_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char c;
            if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return;
            // Ignore further bytes from the client.
            char sink[4096];
            if (::read(fd_, sink, sizeof sink) <= 0) return;
        }
    }
}

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler, int port) : handler_(std::move(handler)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

QByteArray LoopbackHTTPServer::baseURL(const QByteArray &path) const {
    return "http://127.0.0.1:" + QByteArray::number(port_) + path;
}

QList<HTTPRequestRecord> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHTTPServer::serve() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        HTTPRequestRecord request;
        if (readRequest(client, stopping_, request)) {
            {
                std::lock_guard lock(mutex_);
                requests_.append(request);
            }
            HTTPConnection connection(client, stopping_);
            handler_(request, connection);
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

} // namespace tessaron::testing
