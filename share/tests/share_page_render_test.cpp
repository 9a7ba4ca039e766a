// The share pages as a real browser shows them: headless Chromium opens the
// list through a small forwarding proxy that adds the access cookie (a
// browser started from the command line has no way to hold one).

#include "share/local_share_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tessaron {
namespace {

const ShareAddress kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An HTTP proxy for one origin: turns the absolute request target into a path
// and adds a Cookie header, then relays the answer until the server closes.
class CookieProxy {
  public:
    CookieProxy(int target, std::string cookie) : target_(target), cookie_(std::move(cookie)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CookieProxy() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (std::thread &t : workers_) t.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    void run() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            workers_.emplace_back([this, client] { relay(client); });
        }
    }
    void relay(int client) {
        std::string head;
        char buffer[65536];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            ::close(client);
            return;
        }
        std::string request = head.substr(0, end);
        const std::size_t scheme = request.find("http://");
        const std::size_t path = request.find('/', scheme + 7);
        if (scheme != std::string::npos && path != std::string::npos) request.erase(scheme, path - scheme);
        std::string rewritten;
        std::size_t start = 0;
        bool first = true;
        while (start <= request.size()) {
            std::size_t stop = request.find("\r\n", start);
            if (stop == std::string::npos) stop = request.size();
            const std::string line = request.substr(start, stop - start);
            const std::string lower = QString::fromStdString(line).toLower().toStdString();
            if (first || !(lower.starts_with("proxy-connection:") || lower.starts_with("cookie:") ||
                           lower.starts_with("connection:") || lower.starts_with("keep-alive:")))
                rewritten += line + "\r\n";
            first = false;
            start = stop + 2;
        }
        rewritten += "Cookie: " + cookie_ + "\r\n\r\n" + head.substr(end + 4);
        const int server = connectTo(target_);
        if (server >= 0) {
            ::send(server, rewritten.data(), rewritten.size(), MSG_NOSIGNAL);
            for (;;) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            ::close(server);
        }
        ::close(client);
    }

    int target_;
    std::string cookie_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic_bool stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x41, 0x67, 0x59));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("sans"), 40));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Screenshot"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(SharePageRender, ChromiumShowsTheAccessPageAndRunsTheCountdownOfTheList) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";

    const QString home = testing::testHome();
    LocalShareServer server;
    auto bundle = ShareBundle::prepare(
        {ShareSource::fromBytes(QStringLiteral("Screenshot 2026-12-17 <draft>.png"), pngOf(640, 360),
                                SharePreview::png),
         ShareSource::fromBytes(QStringLiteral("Meeting notes.html"),
                                QByteArray("<!doctype html><h1>Notes</h1><p>Shared from Tessaron.</p>"),
                                SharePreview::html),
         ShareSource::fromBytes(QStringLiteral("report.pdf"), QByteArray(300000, 'r'), SharePreview::none)},
        home + QStringLiteral("/runtime/render-shares"));
    const auto session = server.startAndWait(bundle, kLoopback, 600, QStringLiteral("en"), {});
    const int port = session.url.port();

    // Log in as a browser would, to learn the cookie the proxy hands on.
    const std::string body = "code=" + session.code.toStdString();
    const std::string post = "POST " + session.url.path().toStdString() +
                             "/auth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = connectTo(port);
    ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t at = answer.find("Set-Cookie: ");
    ASSERT_NE(at, std::string::npos) << answer;
    const std::string cookie = answer.substr(at + 12, answer.find(';', at) - at - 12);

    auto run = [&](const QStringList &extra, const QString &url) {
        QProcess browser;
        browser.setProgram(chromium);
        browser.setArguments(
            QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"), QStringLiteral("--hide-scrollbars"),
                        QStringLiteral("--user-data-dir=") + home + QStringLiteral("/chromium"),
                        QStringLiteral("--window-size=1100,1300"), QStringLiteral("--virtual-time-budget=3000")} +
            extra + QStringList{url});
        browser.start();
        EXPECT_TRUE(browser.waitForFinished(120000));
        return browser.readAllStandardOutput();
    };
    const QString link = session.url.toString();
    // Screenshots to look at, when asked for.
    const QString shots = qEnvironmentVariable("TESSARON_SHARE_SHOTS");

    // Without the cookie: the access page.
    const QByteArray access = run({QStringLiteral("--dump-dom")}, link);
    EXPECT_TRUE(access.contains("id=\"code\"")) << access.left(400).toStdString();
    if (!shots.isEmpty()) run({QStringLiteral("--screenshot=") + shots + QStringLiteral("/share-access.png")}, link);

    // With it: the list, whose script runs under the page's content policy.
    CookieProxy proxy(port, cookie);
    const QStringList viaProxy{QStringLiteral("--proxy-server=http://127.0.0.1:") + QString::number(proxy.port()),
                               QStringLiteral("--proxy-bypass-list=<-loopback>")};
    const QByteArray list = run(viaProxy + QStringList{QStringLiteral("--dump-dom")}, link);
    ASSERT_TRUE(list.contains("share-countdown")) << list.left(400).toStdString();
    EXPECT_TRUE(list.contains("Screenshot 2026-12-17 &lt;draft&gt;.png"));
    // The script showed the timer ("Available for 09:58") and hid the fallback.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Available for \\d\\d:\\d\\d</span>"))
                    .match(QString::fromUtf8(list))
                    .hasMatch())
        << list.toStdString();
    EXPECT_TRUE(list.contains("id=\"share-expiry-fallback\" hidden")) << list.toStdString();
    if (!shots.isEmpty())
        run(viaProxy + QStringList{QStringLiteral("--screenshot=") + shots + QStringLiteral("/share-list.png")}, link);
}

} // namespace
} // namespace tessaron
