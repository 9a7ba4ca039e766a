// Speed of the web-article path, each beside its peer or budget:
// - 100 MB relayed through the public web proxy on loopback against the same
//   bytes copied over a direct loopback connection (goal: at least 0.5 of
//   the direct speed);
// - a 200 KB article page read through the proxy in fixture mode, turned into
//   a card and its first page drawn (budget 1 s).
#include "cards/document/capture_card_text_input.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_reader.h"
#include "cards/web/proxy/public_web_proxy.h"

#include "ai/tests/loopback_http_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tessaron;

namespace {

constexpr std::size_t kRelayBytes = 100u * 1024 * 1024;
double g_directMBs = 0, g_proxyMBs = 0, g_articleMs = 0;

int listenLoopback(std::uint16_t &port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readExactly(int fd, char *out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += std::size_t(r);
    }
    return true;
}

// Seconds from the sink's first byte to its last of kRelayBytes; the client
// is connected by `open` (directly, or through the proxy).
double copySeconds(const std::function<int(std::uint16_t sinkPort)> &open) {
    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    double seconds = 0;
    std::thread sink([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        std::chrono::steady_clock::time_point start;
        while (total < kRelayBytes) {
            const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (r <= 0) break;
            if (total == 0) start = std::chrono::steady_clock::now();
            total += std::size_t(r);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(fd);
    });
    const int client = open(port);
    std::vector<char> chunk(1 << 16, 'x');
    std::size_t sent = 0;
    while (client >= 0 && sent < kRelayBytes) {
        const ssize_t w = ::send(client, chunk.data(), std::min(chunk.size(), kRelayBytes - sent), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += std::size_t(w);
    }
    sink.join();
    if (client >= 0) ::close(client);
    ::close(listener);
    return seconds;
}

void BM_DirectLoopbackCopy(benchmark::State &state) {
    for (auto _ : state) {
        const double s = copySeconds([](std::uint16_t port) { return connectLoopback(port); });
        g_directMBs = kRelayBytes / 1e6 / s;
        state.SetIterationTime(s);
    }
}

void BM_ProxyRelay(benchmark::State &state) {
    const auto proxy = PublicWebProxy::start(true);
    for (auto _ : state) {
        const double s = copySeconds([&](std::uint16_t port) {
            const int fd = connectLoopback(proxy->port());
            // Greeting with the username/password method, the proxy's secret, then CONNECT.
            QByteArray request("\x05\x01\x02\x01", 4);
            request.append(char(proxy->user().size())).append(proxy->user().c_str());
            request.append(char(proxy->password().size())).append(proxy->password().c_str());
            request.append("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
            request.append(char(port >> 8)).append(char(port & 0xFF));
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char reply[14];
            if (!readExactly(fd, reply, sizeof reply) || reply[3] != 0x00 || reply[5] != 0x00) {
                ::close(fd);
                return -1;
            }
            return fd;
        });
        g_proxyMBs = kRelayBytes / 1e6 / s;
        state.SetIterationTime(s);
    }
}

QByteArray articlePage(qsizetype bytes) {
    QByteArray html = "<html><head><title>Harbour almanac</title></head><body><nav><a href='/'>Home</a></nav>"
                      "<article><h1>Harbour almanac</h1>";
    for (int i = 0; html.size() < bytes - 40; ++i)
        html += "<p>Entry " + QByteArray::number(i) +
                ": the tide rose at the quay before dawn, the fleet left on the ebb and the harbour master "
                "logged the wind, the swell and every ship that passed the light.</p>";
    return html + "</article></body></html>";
}

void BM_ArticleToCard(benchmark::State &state) {
    CaptureCardWebFixture::enableForTests(true);
    const QByteArray page = articlePage(200 * 1024);
    tessaron::testing::LoopbackHTTPServer server([&](const auto &, tessaron::testing::HTTPConnection &c) {
        c.reply(200, page, {{"Content-Type", "text/html; charset=utf-8"}});
    });
    const QString address = QStringLiteral("http://127.0.0.1:%1/almanac").arg(server.port());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::optional<WebArticle> article;
        QEventLoop loop;
        auto read = CaptureCardWebReader::read(address, {}, [&](const WebArticle *a, std::exception_ptr) {
            if (a) article = *a;
            loop.quit();
        });
        loop.exec();
        if (!article) {
            state.SkipWithError("the article was not read");
            break;
        }
        CaptureCardTextInput input;
        input.text = article->markdown;
        input.title = article->title;
        input.source = address;
        input.kind = CaptureCardInputKind::note;
        input.markdown = true;
        input.sourceURL = address;
        const QImage preview = CaptureCardLayout(captureCardDocument(input)).renderPage(0);
        benchmark::DoNotOptimize(preview.constBits());
        g_articleMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(g_articleMs / 1000.0);
    }
    CaptureCardWebFixture::enableForTests(false);
}

} // namespace

BENCHMARK(BM_DirectLoopbackCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProxyRelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArticleToCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("100 MB on loopback: direct %.0f MB/s, through the proxy %.0f MB/s: ratio %.2f (goal at least 0.50)\n",
                g_directMBs, g_proxyMBs, g_directMBs > 0 ? g_proxyMBs / g_directMBs : 0.0);
    std::printf("200 KB article read through the proxy to a card preview %.0f ms (budget 1000 ms): ratio %.2f\n",
                g_articleMs, g_articleMs / 1000.0);
    return 0;
}
